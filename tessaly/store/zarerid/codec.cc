/*
 * Turns typed values into the bytes of fixed-width DBF fields, and the text of read rows back into
 * values. For a write, patches walks the projected fields of a binding and hands encodeField a
 * copy of the field carrying the column's scale; encodeField picks the null or the value form,
 * checks its length and pads it, and hexLower makes it printable. For a read, decodeField branches
 * on the kind, with helpers for dates and logicals. bindColumn decides beforehand which column a
 * field maps to and at what scale. Bad input comes back as an error, while a wrong count of widths
 * goes to Fatal.
 */
#include "tessaly/store/zarerid/codec.h"

#include <fmt/format.h>

#include <array>
#include <set>

#include "tessaly/base/check.h"
#include "tessaly/base/quote.h"
#include "tessaly/store/store.h"
#include "tessaly/store/zarerid/binding.h"
#include "tessaly/store/zarerid/errors.h"
#include "tessaly/value/errors.h"
#include "xbase/codepage.h"
#include "xbase/names.h"

namespace tessaly::store::zarerid {
namespace {

constexpr int kMaxWidth = 65535;
constexpr int kDateWidth = 8;

// The DBF type letter of a kind; empty for a kind without one.
std::string_view typeOf(value::Kind kind) {
  if (kind == value::Text) return "C";
  if (kind == value::Decimal || kind == value::Integer) return "N";
  if (kind == value::Date) return "D";
  if (kind == value::Bool) return "L";
  return {};
}

}  // namespace

std::string hexLower(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    // Without the cast a byte such as 0x80 could be negative where char is signed, and the shift
    // would index outside kDigits. As unsigned it gives "80".
    auto b = static_cast<unsigned char>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
  return out;
}

namespace {

Result<value::Value> decodeDate(std::string_view text) {
  if (text.empty() || text == "00000000") return value::Null(value::Date);
  // The length has to be checked before the code below reads text[0] to text[7]. Whether the eight
  // characters make a real day is left to ParseDate: 20240230 gets past this test and fails there.
  if (text.size() != 8) {
    return std::unexpected(Errorf("{}: DBF date {}", value::ErrInvalid, Quote(text)));
  }
  // A whole-table read decodes one per record: the text is put together
  // in place.
  const std::array<char, 10> iso = {text[0], text[1], text[2], text[3], '-', text[4],
                                    text[5], '-',     text[6], text[7]};
  // The array has no terminating zero, so its length is passed along: 20240305 is parsed as
  // 2024-03-05.
  return value::ParseDate(std::string_view(iso.data(), iso.size()));
}

Result<value::Value> decodeBool(std::string_view text) {
  if (text.empty()) return value::NewBool(false);
  if (text.size() == 1) {
    switch (text[0]) {
      case 'T':
      case 't':
      case 'Y':
      case 'y':
        return value::NewBool(true);
      case 'F':
      case 'f':
      case 'N':
      case 'n':
        return value::NewBool(false);
      case '?':
        return value::Null(value::Bool);
      default:
        break;
    }
  }
  return std::unexpected(Errorf("{}: DBF logical {}", value::ErrInvalid, Quote(text)));
}

// The stored text of a null value, before padding.
Result<std::string> encodeNull(const dict::Field& field, int width) {
  value::Kind kind = field.type;
  if (kind == value::Date) return std::string(static_cast<std::size_t>(width), ' ');
  if (kind == value::Bool) return std::string("?");
  bool blankable = kind == value::Text || kind == value::Decimal || kind == value::Integer;
  // Blanks in such a field read back as the empty text or as 0, not as null, so they are written
  // only where the blank policy accepts that.
  if (blankable && field.blank == "empty") return std::string(static_cast<std::size_t>(width), ' ');
  return std::unexpected(
      Errorf("{}: DBF has no distinct null for {}", value::ErrInvalid, kind.String()));
}

// The stored text of a non-null value, before padding.
Result<std::string> encodeValue(const dict::Field& field, int width, const value::Value& v) {
  value::Kind kind = field.type;
  if (kind == value::Text) {
    TY_ASSIGN_OR_RETURN(std::string text, v.Text());
    // Encoding comes before the width check in encodeField, so the width is compared with
    // Windows-1252 bytes: the euro sign takes three bytes in UTF-8 but one here.
    Result<std::string> bytes = xbase::EncodeCp1252(text);
    if (!bytes) {
      return std::unexpected(
          Errorf("{}: cannot represent text in Windows-1252", value::ErrInvalid));
    }
    return *std::move(bytes);
  }
  if (kind == value::Decimal) {
    // Parsing again at the field's scale fixes the number of decimals: at scale 2, 12.5 becomes
    // 12.50 and 1.500 becomes 1.50, while 1.005 fails rather than being rounded.
    TY_ASSIGN_OR_RETURN(value::Value scaled, value::ParseDecimal(v.String(), field.scale));
    return scaled.String();
  }
  if (kind == value::Integer) return v.String();
  if (kind == value::Date) {
    // In a field of width 10 encodeField would otherwise put two blanks before the eight digits.
    if (width != kDateWidth) {
      return std::unexpected(Errorf("{}: date field of width {}", ErrSchema, width));
    }
    std::string text = v.String();
    std::erase(text, '-');
    return text;
  }
  if (kind == value::Bool) {
    if (width != 1) {
      return std::unexpected(Errorf("{}: logical field of width {}", ErrSchema, width));
    }
    TY_ASSIGN_OR_RETURN(bool flag, v.Bool());
    return std::string(flag ? "T" : "F");
  }
  return std::unexpected(Errorf("{}: {} field", ErrUnsupported, kind.String()));
}

}  // namespace

Result<column> bindColumn(const dict::Field& field) {
  column out{.Name = xbase::AsciiUpper(field.column), .Scale = field.scale};
  std::string_view type = typeOf(field.type);
  if (type.empty()) {
    return std::unexpected(
        Errorf("{}: field {} of kind {}", ErrUnsupported, field.name, field.type.String()));
  }
  out.Type = type;
  bool decimal = field.type == value::Decimal;
  // The scale is judged before the import is looked at, so a bad dictionary scale fails even where
  // the import names a good one.
  if (field.scale < 0 || field.scale > value::MaxScale || (!decimal && field.scale != 0)) {
    return std::unexpected(Errorf("{}: field {} has scale {}", ErrSchema, field.name, field.scale));
  }
  if (const std::optional<dict::ImportRep>& rep = field.import) {
    // A decimal of scale 4 may sit in a column that keeps 2, and the column then gets Scale 2. For
    // other kinds both scales have to be 0 at this point.
    bool scale_agrees =
        rep->scale == field.scale || (decimal && rep->scale >= 0 && rep->scale <= field.scale);
    if (rep->type != out.Type || !scale_agrees || rep->width < 0) {
      return std::unexpected(
          Errorf("{}: inconsistent physical declaration for {}", ErrSchema, field.name));
    }
    out.Width = rep->width;
    out.Scale = rep->scale;
  }
  return out;
}

Result<value::Value> decodeField(const dict::Field& field, std::string_view text) {
  value::Kind kind = field.type;
  if (kind == value::Text) return value::NewText(text);
  if (kind == value::Decimal) return value::ParseDecimal(text.empty() ? "0" : text, field.scale);
  if (kind == value::Integer) return value::Parse(value::Integer, text.empty() ? "0" : text);
  if (kind == value::Date) return decodeDate(text);
  if (kind == value::Bool) return decodeBool(text);
  return std::unexpected(
      Errorf("{}: field {} of kind {}", value::ErrInvalid, field.name, kind.String()));
}

Result<std::string> encodeField(const dict::Field& field, int width, const value::Value& v) {
  // The lower bound also keeps the later conversions of width to an unsigned size from wrapping
  // round.
  if (width < 1 || width > kMaxWidth) {
    return std::unexpected(Errorf("{}: field {} of width {}", ErrSchema, field.name, width));
  }
  // A null carries a kind too, so a null text is refused for a date field instead of being stored
  // as a blank date.
  if (v.Kind() != field.type) {
    return std::unexpected(Errorf("{}: {} value for the {} field {}", value::ErrKind,
                                  v.Kind().String(), field.type.String(), field.name));
  }
  Result<std::string> text = v.IsNull() ? encodeNull(field, width) : encodeValue(field, width, v);
  if (!text) return text;
  auto size = static_cast<int>(text->size());
  if (size > width) {
    return std::unexpected(Errorf("{}: {} bytes exceed width {}", value::ErrOverflow, size, width));
  }
  std::string padding(static_cast<std::size_t>(width - size), ' ');
  // Text is filled on the right and the other kinds on the left: -42 in a width of 5 becomes two
  // blanks and "-42".
  return field.type == value::Text ? *text + padding : padding + *text;
}

Result<std::vector<Patch>> patches(const binding& bound, std::span<const int> widths,
                                   const record::ValueMap& values) {
  // Below, one index i serves projected, columns and widths alike, so a count that differs would
  // pair a field with another field's width or read past the end.
  if (widths.size() != bound.projected.size()) {
    Fatal(fmt::format("zarerid: {} widths for {} projected fields of {}", widths.size(),
                      bound.projected.size(), bound.entity.name));
  }
  // Holds the names not yet matched to a column. The views point into the keys of values, which
  // outlives the set.
  std::set<std::string_view> unused;
  for (const auto& [name, v] : values) {
    if (!bound.expressions.contains(name)) unused.insert(name);
  }
  std::vector<Patch> out;
  // Going by projected field rather than by values makes the patches come out in ascending
  // position, whatever order the map has.
  for (std::size_t i = 0; i < bound.projected.size(); ++i) {
    const dict::Field& declared = bound.projected[i];
    auto found = values.find(declared.name);
    if (found == values.end() || bound.expressions.contains(declared.name)) continue;
    unused.erase(declared.name);
    // Copied only for a field the change sets: a batch of changes of one
    // field each would otherwise copy every field of every record.
    dict::Field field = declared;
    // The column may keep fewer decimals than the dictionary field. With scale 4 in the field and
    // 2 in the column, 12.5000 is written as 12.50, and 1.005 is refused.
    field.scale = bound.columns[i].Scale;
    Result<std::string> bytes = encodeField(field, widths[i], found->second);
    if (!bytes) {
      return std::unexpected(Errorf("{}.{}: {}", bound.entity.name, field.name, bytes.error()));
    }
    out.push_back(Patch{.position = static_cast<int>(i + 1), .hex = hexLower(*bytes)});
  }
  // Checked after the loop, so a value that cannot be encoded is reported ahead of an unknown
  // name. Either way the patches already built are dropped.
  if (!unused.empty()) {
    return std::unexpected(
        Errorf("{}: attempted to set identity, virtual or unknown field", ErrUnknown));
  }
  return out;
}

}  // namespace tessaly::store::zarerid
