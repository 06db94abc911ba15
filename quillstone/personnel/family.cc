/*
 * Builds the entry fields of a record family for a country and validates one entered field at a
 * time. The family's tables give the names, the required fields and the wording, while the country
 * decides how PHONE, ZIP and STATE are entered. Validation finds its field in that list, then
 * takes the text through upper case, the country check, layout and canonical conversion before the
 * required, class and duplicate checks, each step working on what the one before left. Problems
 * with the input come back as a Message, while a missing port or an unknown field is an error.
 */
#include "quillstone/personnel/family.h"

#include <algorithm>
#include <utility>

#include "quillstone/orders/header.h"
#include "tessaly/base/unicode.h"
#include "tessaly/base/utf8.h"
#include "tessaly/decimal/decimal.h"

namespace quillstone::personnel {
namespace {

namespace unicode = tessaly::unicode;

constexpr std::string_view kPhoneMask = "@K (999)999-9999";
// This is also compared with the picture that PostalPicture returns, so the hyphen and nine-digit
// rules below apply only while the two texts match exactly.
constexpr std::string_view kDefaultPostal = "@K 99999-9999";
constexpr std::string_view kPhoneCharacters = "()-. +";

// Blanks cut at both ends, then upper case: how countries are compared.
std::string normalized(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return unicode::ToUpper(text);
}

bool threeLetterStates(std::string_view country) {
  const std::string name = normalized(country);
  return name == "AUSTRALIA" || name == "NEW ZEALAND" || name == "U.K.";
}

// A plain range test also works on the bytes of UTF-8 text, which may be negative as char and are
// outside what std::isdigit accepts.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string withoutBlanks(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c != ' ') out.push_back(c);
  }
  return out;
}

// Punctuation does not count toward the ten digits, so "+1 234 567 8901" is refused for its
// eleven. A wrong character is reported first, as the loop returns at once.
std::string phoneProblem(std::string_view text) {
  int digits = 0;
  for (const char c : text) {
    if (isDigit(c)) {
      ++digits;
    } else if (kPhoneCharacters.find(c) == std::string_view::npos) {
      return "Use digits for this phone picture.";
    }
  }
  if (digits > 10) return "This phone picture allows up to ten digits.";
  return "";
}

std::string postalProblem(std::string_view picture, std::string_view text) {
  if (picture == "@K !9! 9!9") {
    const std::u32string runes = tessaly::utf8::Decode(withoutBlanks(text));
    // With blanks gone, A1A 1A1 has its digits at indexes 1, 3 and 5. Decoding first makes these
    // positions count characters, not bytes, and a code that is still short passes as far as it
    // goes.
    for (std::size_t i = 1; i < runes.size(); i += 2) {
      if (runes[i] < U'0' || runes[i] > U'9') return "Use the postal-code picture A1A 1A1.";
    }
    return "";
  }
  if (picture == "@K 9999" || picture == kDefaultPostal) {
    for (const char c : text) {
      if (isDigit(c) || c == ' ' || (c == '-' && picture == kDefaultPostal)) continue;
      return "Use digits for this postal-code picture.";
    }
  }
  return "";
}

// The result points at an entry of RequiredFields and must not outlive it; null means that the
// family lets the field be blank.
const Family::Required* required(const Family& family, std::string_view name) {
  for (const Family::Required& entry : family.RequiredFields) {
    if (entry.Name == name) return &entry;
  }
  return nullptr;
}

// The family's rule for the name field: another record of the same name is
// asked about once, then accepted only when the user said so.
tessaly::Status checkDuplicate(const Family& family, const tessaly::Context& ctx,
                               const Input& input, const Ports& ports, Result& result) {
  const std::string value = result.Value.value_or("");
  // A stored record that keeps its name needs no question, and then the reader is not needed
  // either.
  if (!input.New && value == input.Original.value_or("")) return {};
  if (!ports.NameExists) {
    return std::unexpected(
        tessaly::Error::New(std::string(family.Label) + " duplicate-name reader is required"));
  }
  TY_ASSIGN_OR_RETURN(const bool exists, ports.NameExists(ctx, input.RecordID, value));
  if (!exists) return {};
  const std::string key = NameKey(family, value);
  // The first pass hands the key back in DuplicateKey. The caller returns it as ApprovedDuplicate
  // with the user's answer, and since the key contains the name, an answer given for one name does
  // not cover another.
  if (key != input.ApprovedDuplicate) {
    result.DuplicateKey = key;
  } else if (!input.AcceptedDuplicate) {
    result.Message = "Choose another name or explicitly accept the duplicate.";
  }
  return {};
}

}  // namespace

std::vector<Field> Fields(const Family& family, const Country& country) {
  std::vector<Field> fields;
  fields.reserve(family.Entries.size());
  // Names are tested before the entry's own settings, so a numeric picture or date flag has no
  // effect on ACCT_ID, PHONE, ZIP or STATE.
  for (const Family::Entry& entry : family.Entries) {
    Field field{.Name = std::string(entry.Name), .Picture = "@K!", .Uppercase = true};
    if (entry.Name == "ACCT_ID") {
      field.ReadOnly = true;
    } else if (entry.Name == "PHONE") {
      if (orders::PhoneMasked(country.Configured, country.Name)) {
        field.Picture = std::string(kPhoneMask);
        field.Uppercase = false;
      }
    } else if (entry.Name == "ZIP") {
      field.Picture = orders::PostalPicture(country.Name);
      field.Uppercase = field.Picture.find('!') != std::string::npos;
      const std::string name = normalized(country.Name);
      // Seven characters hold "A1A 1A1" with its blank, and ten hold 99999-9999 with its hyphen.
      field.MaxLength = name == "CANADA" ? 7 : name == "AUSTRALIA" ? 4 : 10;
    } else if (entry.Name == "STATE") {
      field.MaxLength = threeLetterStates(country.Name) ? 3 : 2;
      field.Picture = "@K " + std::string(static_cast<std::size_t>(field.MaxLength), '!');
    } else if (!entry.NumericPicture.empty()) {
      field.Picture.clear();
      field.NumericPicture = std::string(entry.NumericPicture);
      field.Uppercase = false;
    } else if (entry.Date) {
      field.Picture = "@KD";
      field.Uppercase = false;
    }
    fields.push_back(std::move(field));
  }
  return fields;
}

// Trailing blanks do not make a different name: "ABC" and "ABC  " share a key. Leading blanks and
// case do count.
std::string NameKey(const Family& family, std::string_view name) {
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  return std::string(family.KeyPrefix) + std::string(name);
}

// Any field other than PHONE is judged as a postal code, so ask just about PHONE and ZIP. A phone
// without a mask accepts every text.
std::string CountryInputProblem(bool configured, std::string_view country, std::string_view field,
                                std::string_view text) {
  if (field == "PHONE") {
    return orders::PhoneMasked(configured, country) ? phoneProblem(text) : "";
  }
  return postalProblem(orders::PostalPicture(country), text);
}

std::string LayOutPostalCode(std::string_view country, std::string_view text) {
  const std::string compact = withoutBlanks(text);
  const std::u32string runes = tessaly::utf8::Decode(compact);
  // Six characters without blanks are split in the middle, so "A1B2C3" becomes "A1B 2C3". Other
  // lengths are not touched.
  if (normalized(country) == "CANADA" && runes.size() == 6) {
    return tessaly::utf8::Encode(runes.substr(0, 3)) + " " + tessaly::utf8::Encode(runes.substr(3));
  }
  // "123456789" becomes "12345-6789". A code that already has its hyphen is ten long and is
  // returned as it came.
  if (orders::PostalPicture(country) == kDefaultPostal && compact.size() == 9 &&
      std::all_of(compact.begin(), compact.end(), isDigit)) {
    return compact.substr(0, 5) + "-" + compact.substr(5);
  }
  return std::string(text);
}

tessaly::Result<Result> Validate(const Family& family, const tessaly::Context& ctx,
                                 const Input& input, const Country& country, const Ports& ports) {
  const std::string& name = input.Field.Name;
  const Family::Required* needed = required(family, name);
  const bool function_class = family.FunctionClass && name == "CLASS";
  // With Reverse set, a required field or a family's CLASS goes back to its EntryValue without any
  // check, so a blank one does not hold the user there.
  if (input.Reverse && (needed != nullptr || function_class)) {
    return Result{.Set = true, .Value = input.EntryValue};
  }
  if (input.Help) return Result{};

  const std::vector<Field> fields = Fields(family, country);
  const auto field = std::find_if(fields.begin(), fields.end(),
                                  [&](const Field& candidate) { return candidate.Name == name; });
  if (field == fields.end()) {
    return std::unexpected(
        tessaly::Error::New("unknown " + std::string(family.Label) + " field " + name));
  }

  const std::string original = input.Original.value_or("");
  std::string raw = input.Value.value_or("");
  // Text equal to the original is left in its stored case, so passing through a field does not
  // change it. Typing "abc" over "ABC" is no assignment either, as the comparison below comes
  // after the upper case.
  if (field->Uppercase && raw != original) raw = unicode::ToUpper(raw);
  const bool assigned = raw != original || input.Assigned;

  if (assigned && (name == "PHONE" || name == "ZIP")) {
    std::string problem = CountryInputProblem(country.Configured, country.Name, name, raw);
    if (!problem.empty()) return Result{.Message = std::move(problem)};
  }
  if (assigned && name == "ZIP") {
    // This matters when Assigned is set on unchanged text, which the step above did not put in
    // upper case.
    if (field->Uppercase) raw = unicode::ToUpper(raw);
    raw = LayOutPostalCode(country.Name, raw);
  }
  if (assigned && name == "PHONE") {
    Country current = country;
    // When the port is given, its country replaces the one passed in for formatting; the check
    // above and the field list used the latter.
    if (ports.PhoneCountry) {
      TY_ASSIGN_OR_RETURN(current, ports.PhoneCountry(ctx));
    }
    if (!orders::PhoneMasked(current.Configured, current.Name)) raw = unicode::ToUpper(raw);
    raw = orders::FormatPhone(current.Configured, current.Name, current.AreaCode, raw);
  }
  if (input.Field.Type == "N" && unicode::TrimSpace(raw).empty()) {
    raw = tessaly::decimal::Format(0, input.Field.Decimals);
  }

  if (!ports.Canonical) {
    return std::unexpected(
        tessaly::Error::New(std::string(family.Label) + " canonical conversion is required"));
  }
  auto canonical = ports.Canonical(input.Field, raw);
  // A failed conversion is the user's to correct, so its text becomes the Message and not an error
  // of the call.
  if (!canonical) return Result{.Message = canonical.error().message()};
  Result result{.Set = true, .Value = std::move(*canonical)};
  const std::string value = result.Value.value_or("");

  // The canonical value is what gets tested, and the result still carries it beside the message.
  if (needed != nullptr && unicode::TrimSpace(value).empty()) {
    result.Message = std::string(needed->Blank);
    return result;
  }
  // Just the first character counts, and a blank class passes unless the family also lists the
  // field as required.
  if (function_class && !value.empty() && value[0] != 'T' && value[0] != 'A' && value[0] != 'O') {
    result.Message = "Choose Tech, Agent, or Other.";
    return result;
  }
  // The duplicate check comes last so that a name already refused as blank does not reach the
  // reader.
  if (name == "ACCT_NAME") {
    TY_TRY(checkDuplicate(family, ctx, input, ports, result));
  }
  return result;
}

}  // namespace quillstone::personnel
