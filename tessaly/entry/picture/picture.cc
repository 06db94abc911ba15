/*
 * Compiles a mask by splitting it into function letters and a template, checking the letters
 * against the field's kind, and then applying that kind's own template rules. Text and numeric
 * masks keep their template in the spec, while date and bool masks are checked and then leave the
 * defaults in place. Assign picks its path from the stored kind: text is matched slot by slot,
 * numbers are parsed and bounded, dates and bools are tested whole. Numeric rules all start from
 * measureNumeric, so a compiled spec, NumericBounds and CheckNumeric agree on what a template
 * allows. User input failing a check yields an error or message, not an exception.
 */
#include "tessaly/entry/picture/picture.h"

#include <fmt/format.h>

#include <utility>

#include "tessaly/base/quote.h"
#include "tessaly/base/unicode.h"
#include "tessaly/base/utf8.h"
#include "tessaly/value/value.h"

namespace tessaly::entry::picture {
namespace {

// Masks, templates and viewports beyond this many characters are refused.
constexpr int kMaxLength = 65535;
// Numeric templates: at most this many fraction positions and positions in
// all, so that every limit fits 64-bit units.
constexpr int kMaxFraction = 8;
constexpr int kMaxPositions = 18;

// Slots of a text template; any other character there is a literal. The letters are upper-case
// only, so compileText must fold a mask before this set is consulted. Bool masks use a set of
// their own in checkBool.
constexpr std::u32string_view kEditableSlots = U"!ANXLY9#";

bool contains(std::u32string_view runes, char32_t rune) {
  return runes.find(rune) != std::u32string_view::npos;
}

bool isAsciiDigit(char32_t rune) { return rune >= U'0' && rune <= U'9'; }

bool isEditable(char32_t slot) { return contains(kEditableSlots, slot); }

// Whether `typed`, not a blank, may stand at `slot`. Any slot without a rule
// of its own takes the "X" rule: everything but NUL and line control.
bool slotAccepts(char32_t slot, char32_t typed) {
  // "!" and "X" both end up in the default branch. The upper-casing that "!" implies is done by
  // assignTemplated, not here.
  switch (slot) {
    case U'9':
      return isAsciiDigit(typed);
    case U'#':
      return isAsciiDigit(typed) || typed == U'.' || typed == U'+' || typed == U'-' ||
             typed == U' ';
    case U'A':
      return unicode::IsLetter(typed);
    case U'N':
      return unicode::IsLetter(typed) || unicode::IsNumber(typed);
    case U'L':
      return contains(U"YNTFyntf", typed);
    case U'Y':
      return contains(U"YNyn", typed);
    default:
      return typed != U'\0' && typed != U'\t' && typed != U'\n' && typed != U'\r';
  }
}

std::string_view trimBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  // Without this return, an all-blank text would pass npos to substr, which throws.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string trimTrailingBlanks(std::string text) {
  // For an all-blank or empty text find_last_not_of gives npos, and npos + 1 wraps to 0, so the
  // whole text is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// A typed number in the form ParseDecimal reads: ".5" becomes "0.5" and "5."
// becomes "5.0"; the empty text reads as zero. A lone point or sign is left
// for the parser to refuse.
std::string normalNumericText(std::string_view text) {
  text = trimBlanks(text);
  if (text.empty()) return "0";
  std::string sign;
  // The sign is set aside so that the point rules see the digits first: "-.5" splits into "-" and
  // ".5" and comes back as "-0.5".
  if (text.front() == '+' || text.front() == '-') {
    sign = text.front();
    text.remove_prefix(1);
  }
  std::string rest(text);
  // A lone "." has to be skipped, since the two steps below would turn it into "0." and then
  // "0.0", and it would pass as zero.
  if (rest != ".") {
    if (rest.starts_with('.')) rest.insert(0, "0");
    if (rest.ends_with('.')) rest.push_back('0');
  }
  return sign + rest;
}

// Digit positions on each side of the point. Commas and the point itself are not counted.
struct Positions {
  int whole;
  int fraction;
};

// Counts digit positions in one pass: "999,999.99" gives 6 whole and 2 fraction. A comma after the
// point or a second point falls through to the refusal, as does any other character.
Result<Positions> measureNumeric(std::u32string_view numeric_template) {
  auto invalid = [&] {
    return std::unexpected(
        Errorf("invalid numeric picture {}", Quote(utf8::Encode(numeric_template))));
  };
  Positions positions{0, 0};
  bool point = false;
  for (char32_t c : numeric_template) {
    if (c == U'9' || c == U'#' || c == U'$' || c == U'*') {
      ++(point ? positions.fraction : positions.whole);
    } else if (c == U',' && !point) {
      continue;
    } else if (c == U'.' && !point) {
      point = true;
    } else {
      return invalid();
    }
  }
  // At least one whole position is required, so ".99" and the empty template fail. A point must be
  // followed by a fraction position, so "99." fails too.
  if (positions.whole == 0 || positions.fraction > kMaxFraction ||
      positions.whole + positions.fraction > kMaxPositions || (point && positions.fraction == 0)) {
    return invalid();
  }
  return positions;
}

// The largest amount in units of the last position: 6 whole and 2 fraction positions give 10^8 - 1
// = 99999999, read as 999999.99. measureNumeric's cap of 18 positions keeps the product at 10^18,
// within 64 bits.
std::int64_t limitOf(Positions positions) {
  std::int64_t limit = 1;
  for (int i = 0; i < positions.whole + positions.fraction; ++i) limit *= 10;
  return limit - 1;
}

// Returns the empty string on success. Text that does not parse and a number out of range get the
// same message, which names the bounds and the scale.
std::string checkNumeric(std::u32string_view numeric_template, std::string_view text) {
  Result<Positions> positions = measureNumeric(numeric_template);
  if (!positions) return positions.error().message();
  const int scale = positions->fraction;
  const std::int64_t limit = limitOf(*positions);
  Result<value::Value> number = value::ParseDecimal(normalNumericText(text), scale);
  if (number) {
    // Comparing whole units avoids rounding: at scale 2, "1000000" is 100000000 units and exceeds
    // the limit 99999999.
    const std::int64_t units = number->DecimalUnits()->units;
    if (units >= -limit && units <= limit) return {};
  }
  const std::string bound = value::NewDecimal(limit, scale)->String();
  return fmt::format("Enter -{} to {} ({} {}).", bound, bound, scale,
                     scale == 1 ? "decimal place" : "decimal places");
}

struct Parts {
  std::u32string functions;  // upper-cased
  std::u32string template_;
};

// Cuts at the first blank only, so later blanks belong to the template. Function letters are
// upper-cased here, which lets later checks look for capitals alone.
Parts splitMask(std::string_view mask) {
  if (!mask.starts_with('@')) return {{}, utf8::Decode(mask)};
  mask.remove_prefix(1);
  const std::size_t blank = mask.find(' ');
  std::string_view functions = mask.substr(0, blank);
  // The npos case needs its own branch: npos + 1 wraps to 0, and the function part would be
  // returned again as the template.
  std::string_view rest =
      blank == std::string_view::npos ? std::string_view() : mask.substr(blank + 1);
  return {utf8::Decode(unicode::ToUpper(functions)), utf8::Decode(rest)};
}

// The function letters a kind accepts besides "S"; empty for a kind that
// takes no mask at all.
std::u32string_view acceptedFunctions(value::Kind kind) {
  if (kind == value::Text || kind == value::Bool) return U"!KR";
  if (kind == value::Decimal || kind == value::Integer) return U"!KBZECX()";
  if (kind == value::Date) return U"DKE";
  return {};
}

// Walks the letters by hand because "S" consumes the digits after it. In "!S60K" the "60" is read
// as the viewport and the scan resumes at "K".
Status checkFunctions(std::u32string_view functions, std::u32string_view accepted) {
  for (std::size_t i = 0; i < functions.size();) {
    const char32_t letter = functions[i++];
    if (letter != U'S') {
      if (!contains(accepted, letter)) {
        return std::unexpected(Errorf("unsupported input picture function {}", QuoteRune(letter)));
      }
      continue;
    }
    const std::size_t start = i;
    int viewport = 0;
    for (; i < functions.size() && isAsciiDigit(functions[i]); ++i) {
      // Accumulation stops once the value passes kMaxLength, so a long digit run cannot overflow
      // int. The loop still consumes the remaining digits, which would otherwise be reported as
      // unsupported letters.
      if (viewport <= kMaxLength) viewport = viewport * 10 + static_cast<int>(functions[i] - U'0');
    }
    if (i == start || viewport < 1 || viewport > kMaxLength) {
      return std::unexpected(Errorf("invalid input picture viewport"));
    }
  }
  return {};
}

// "D", "K" or "E" suffices when there is no template. With a template the letters no longer matter
// and it must be exactly "99/99/9999".
Status checkDate(const Parts& parts) {
  const bool by_function = parts.template_.empty() &&
                           (contains(parts.functions, U'D') || contains(parts.functions, U'K') ||
                            contains(parts.functions, U'E'));
  if (by_function || parts.template_ == U"99/99/9999") return {};
  return std::unexpected(Errorf("unsupported date picture"));
}

Status checkBool(const Parts& parts) {
  std::u32string_view shown = parts.template_;
  // A mask without a template, such as "@K", is treated as a single "L" position.
  if (shown.empty()) shown = U"L";
  if (shown.size() > kMaxLength) return std::unexpected(Errorf("logical picture is too long"));
  // Without "R" only the first position can be edited.
  if (!contains(parts.functions, U'R')) shown = shown.substr(0, 1);
  // With "R" an editable position may stand anywhere, so "@R XYZ" passes on its "Y", while "XYZ"
  // is cut to "X" and refused.
  if (shown.find_first_of(U"LY#ly") == std::u32string_view::npos) {
    return std::unexpected(Errorf("logical picture has no editable positions or is too long"));
  }
  return {};
}

Result<std::u32string> compileText(std::u32string_view mask_template) {
  if (mask_template.size() > kMaxLength)
    return std::unexpected(Errorf("input picture is too long"));
  std::u32string compiled(mask_template);
  for (char32_t& c : compiled) {
    // Lower-case slot letters are folded, so "x9a" compiles to "X9A". Other characters stay as
    // written, because literals are later compared exactly.
    if (contains(U"alnxy", c)) c = unicode::ToUpper(c);
  }
  // An empty template is accepted: it means free text, which Assign sends to assignText.
  if (!compiled.empty() && compiled.find_first_of(kEditableSlots) == std::u32string::npos) {
    return std::unexpected(Errorf("input picture has no editable positions"));
  }
  return compiled;
}

// The template a numeric mask with functions but no template stands for:
// the field's width in nines with its scale after the point.
std::u32string impliedNumeric(int width, int field_scale) {
  // Callers must keep 0 <= field_scale < width; a negative difference would convert to a huge
  // string length. Width 7 and scale 2 give "99999.99".
  std::u32string implied(width - field_scale, U'9');
  if (field_scale > 0) implied += U'.' + std::u32string(field_scale, U'9');
  return implied;
}

}  // namespace

Result<InputSpec> CompileScaledInput(std::string_view mask, value::Kind kind, int width,
                                     int field_scale) {
  InputSpec spec;
  spec.kind_ = kind;
  spec.mask_ = mask;
  spec.width_ = width;
  if (width < 0) return std::unexpected(Errorf("invalid input picture width"));
  if (kind == value::Bool && mask == "Y") return spec;

  Parts parts = splitMask(mask);
  // The mask "@9" is rewritten before the function check, which would refuse "9" as a letter.
  // Width 5 stands for the template "99999".
  if (kind == value::Text && mask == "@9") {
    if (width < 1 || width > kMaxLength) {
      return std::unexpected(Errorf("@9 requires a character width from 1 to 65535"));
    }
    parts = {{}, std::u32string(width, U'9')};
  }
  const std::u32string_view accepted = acceptedFunctions(kind);
  if (accepted.empty())
    return std::unexpected(Errorf("input picture is not supported for {}", kind.String()));
  TY_TRY(checkFunctions(parts.functions, accepted));

  // Date and bool return before the flags are set, so Upper() and Remove() stay false even for a
  // bool mask like "@!R".
  if (kind == value::Date) {
    TY_TRY(checkDate(parts));
    return spec;
  }
  if (kind == value::Bool) {
    TY_TRY(checkBool(parts));
    return spec;
  }
  spec.upper_ = contains(parts.functions, U'!');
  spec.remove_ = contains(parts.functions, U'R');
  if (kind == value::Text) {
    TY_ASSIGN_OR_RETURN(spec.template_, compileText(parts.template_));
    return spec;
  }

  std::u32string numeric = std::move(parts.template_);
  // When these conditions fail the template stays empty and measureNumeric refuses it. An empty
  // mask takes that path too, as it has no functions.
  if (numeric.empty() && !parts.functions.empty() && width <= kMaxPositions && field_scale >= 0 &&
      field_scale < width) {
    numeric = impliedNumeric(width, field_scale);
  }
  TY_ASSIGN_OR_RETURN(Positions positions, measureNumeric(numeric));
  if (kind == value::Integer && positions.fraction > 0) {
    return std::unexpected(Errorf("integer input picture has fractional positions"));
  }
  spec.debit_ = contains(parts.functions, U'X') && !contains(parts.functions, U'(') &&
                !contains(parts.functions, U')');
  spec.scale_ = positions.fraction;
  spec.whole_ = positions.whole;
  spec.template_ = std::move(numeric);
  return spec;
}

Result<std::string> InputSpec::Assign(std::string_view text) const {
  if (!kind_.Valid()) return std::unexpected(Errorf("input picture is missing"));
  // Has to precede the branches below, which decode the text as UTF-8.
  if (!utf8::Valid(text)) return std::unexpected(Errorf("input contains invalid text"));
  if (kind_ == value::Date) {
    if (text.empty() || value::ParseDate(text)) return std::string(text);
    return std::unexpected(Errorf("Enter a complete, valid calendar date."));
  }
  if (kind_ == value::Bool) {
    if (text.empty() || text == "true" || text == "false") return std::string(text);
    return std::unexpected(Errorf("This checkbox requires a Boolean value."));
  }
  if (kind_ == value::Text) {
    const std::u32string typed = utf8::Decode(text);
    return template_.empty() ? assignText(typed) : assignTemplated(typed);
  }
  return assignNumber(text);
}

Result<std::string> InputSpec::assignText(std::u32string_view typed) const {
  // Length is counted in code points and before trimming, so trailing blanks use up width. A width
  // of 0 means no limit.
  if (width_ > 0 && typed.size() > static_cast<std::size_t>(width_)) {
    return std::unexpected(Errorf("This field allows up to {} characters.", width_));
  }
  std::u32string out(typed);
  for (char32_t& c : out) {
    if (!slotAccepts(U'X', c))
      return std::unexpected(Errorf("This character is not allowed in this field."));
    if (upper_) c = unicode::ToUpper(c);
  }
  return trimTrailingBlanks(utf8::Encode(out));
}

// Compares typed text with the slots position by position. Text shorter than the template is
// accepted, so "(555)1" passes "(999)999-9999".
Result<std::string> InputSpec::assignTemplated(std::u32string_view typed) const {
  // With "R" the typed text holds the editable positions alone.
  std::u32string editable;
  std::u32string_view slots = template_;
  if (remove_) {
    for (char32_t slot : template_) {
      if (isEditable(slot)) editable.push_back(slot);
    }
    // `slots` now views `editable`, which is why that string is declared outside this block. No
    // literals remain, so reported positions count editable slots.
    slots = editable;
  }
  if (typed.size() > slots.size())
    return std::unexpected(Errorf("The value exceeds this field's input width."));

  std::u32string out(typed);
  bool entered = false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const char32_t slot = slots[i];
    char32_t& c = out[i];
    if (!isEditable(slot)) {
      if (c != slot)
        return std::unexpected(Errorf("Expected {} at position {}.", QuoteRune(slot), i + 1));
      continue;
    }
    if (c != U' ') {
      if (!slotAccepts(slot, c))
        return std::unexpected(Errorf("This character is not allowed at position {}.", i + 1));
      // Literals and blanks do not count as input, so "(   )   -    " comes back as the empty
      // text.
      entered = true;
    }
    if (upper_ || slot == U'!') c = unicode::ToUpper(c);
  }
  if (!entered) return std::string();
  return trimTrailingBlanks(utf8::Encode(out));
}

Result<std::string> InputSpec::assignNumber(std::string_view text) const {
  text = trimBlanks(text);
  // Must come before checkNumeric, which reads an empty text as zero; a blank field would
  // otherwise become a number.
  if (text.empty()) return std::string();
  if (std::string message = checkNumeric(template_, text); !message.empty()) {
    return std::unexpected(Error::New(std::move(message)));
  }
  TY_ASSIGN_OR_RETURN(value::Value number, value::ParseDecimal(normalNumericText(text), scale_));
  std::string canonical = number.String();
  std::string_view whole = std::string_view(canonical).substr(0, canonical.find('.'));
  // The sign normally takes a whole position. For "999.99", "-999.99" has the four-character whole
  // part "-999" and is refused, unless debit_ drops the sign and leaves three.
  if (debit_ && whole.starts_with('-')) whole.remove_prefix(1);
  if (whole.size() > static_cast<std::size_t>(whole_)) {
    return std::unexpected(Errorf("The number and its sign exceed this field's input width."));
  }
  return canonical;
}

Result<NumericLimits> NumericBounds(std::string_view numeric_template) {
  TY_ASSIGN_OR_RETURN(Positions positions, measureNumeric(utf8::Decode(numeric_template)));
  return NumericLimits{positions.fraction, limitOf(positions)};
}

// Applies the bounds alone. The rule that a sign takes up a whole position belongs to
// assignNumber, so "-999.99" passes here for "999.99" but can fail in Assign.
std::string CheckNumeric(std::string_view numeric_template, std::string_view text) {
  return checkNumeric(utf8::Decode(numeric_template), text);
}

// Position and order are ignored, and an empty text counts as empty. A tab is not a blank, so it
// makes the result false unless `literals` holds it.
bool Empty(std::string_view text, std::string_view literals) {
  const std::u32string allowed = utf8::Decode(literals);
  for (char32_t c : utf8::Decode(text)) {
    if (c != U' ' && !contains(allowed, c)) return false;
  }
  return true;
}

}  // namespace tessaly::entry::picture
