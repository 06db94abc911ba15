/*
 * Turns field texts into typed values and back, which gives each accepted value one canonical
 * spelling. The way in is normalize, which picks a rule by the field's type letter; decode is the
 * way out, and validation uses the first half alone to collect refusals. New records start from
 * blank values, receive the date and table defaults on top, and lose their managed fields last.
 * Nothing here keeps state between calls.
 */
#include "quillstone/store/values.h"

#include <fmt/format.h>

#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include "quillstone/store/clock.h"
#include "quillstone/store/names.h"
#include "tessaly/base/unicode.h"
#include "tessaly/base/utf8.h"
#include "tessaly/decimal/decimal.h"

namespace quillstone::store {
namespace {

using tessaly::Errorf;
namespace unicode = tessaly::unicode;

// A value in the form a field's type keeps it: units of an N field or the
// flag of an L field as an integer, texts of C and D fields as they are.
using Typed = std::variant<std::int64_t, std::string>;

Error refusal(std::string message) { return Error::New(std::move(message)); }

// A text of blanks alone becomes an empty text, not a missing value; that is how C differs from
// the other types.
Result<std::optional<Typed>> normalizeCharacter(const schema::Field& field,
                                                const std::string& text) {
  // The encoding is checked before the characters are counted, so the width below is measured on
  // valid text. It counts characters, not bytes: "ÉÀÇ" takes three places of a field.
  if (text.find('\0') != std::string::npos || !tessaly::utf8::Valid(text)) {
    return std::unexpected(refusal("contains invalid text"));
  }
  // Blanks count: the DBF field holds them until they are cut.
  if (tessaly::utf8::RuneCount(text) > static_cast<std::size_t>(field.Width)) {
    return std::unexpected(Errorf("maximum {} characters", field.Width));
  }
  return Typed(std::string(TrimTrailingBlanks(text)));
}

// Reads the text into an integer count of the smallest unit: with two decimals " 7 " becomes 700.
Result<std::optional<Typed>> normalizeNumber(const schema::Field& field, const std::string& text) {
  if (unicode::TrimSpace(text).empty()) return std::nullopt;
  TY_ASSIGN_OR_RETURN(const std::int64_t units, tessaly::decimal::Parse(text, field.Decimals));
  // The width is measured on the canonical text, with its sign, point and padded decimals, not on
  // what was typed. For width 6 and two decimals "-99.99" just fits, while "1000.00" needs seven
  // places.
  if (tessaly::decimal::Format(units, field.Decimals).size() >
      static_cast<std::size_t>(field.Width)) {
    return std::unexpected(Errorf("value exceeds original field width {}", field.Width));
  }
  return Typed(units);
}

// True for an empty text as well, so callers check the length themselves.
bool digits(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Expects digits only and does not guard against overflow; the date parts passed here have at most
// four digits.
int number(std::string_view text) {
  int n = 0;
  for (const char c : text) n = n * 10 + (c - '0');
  return n;
}

// Exactly YYYY-MM-DD, a real day of the years 1 to 9999.
bool isDate(std::string_view text) {
  // The fixed length keeps the substr calls below in range. Nothing is trimmed, so a leading blank
  // is enough to refuse a date.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  const std::string_view year = text.substr(0, 4);
  const std::string_view month = text.substr(5, 2);
  const std::string_view day = text.substr(8, 2);
  // The digit checks must come before number(), which would turn other characters into nonsense.
  // Year 0 is excluded by hand because the chrono calendar accepts it.
  if (!digits(year) || !digits(month) || !digits(day) || number(year) == 0) return false;
  const std::chrono::year_month_day date{std::chrono::year(number(year)),
                                         std::chrono::month(number(month)),
                                         std::chrono::day(number(day))};
  // Catches months and days out of range, leap years included: 2024-02-29 passes and 2023-02-29
  // does not.
  return date.ok();
}

// Only a truly empty text means no date; unlike a number, a text of blanks is refused.
Result<std::optional<Typed>> normalizeDate(const std::string& text) {
  if (text.empty()) return std::nullopt;
  if (!isDate(text)) return std::unexpected(refusal("use a valid YYYY-MM-DD date"));
  return Typed(text);
}

// Whole words are compared after trimming and lowering, so " y " is true but "no" is refused.
Result<std::optional<Typed>> normalizeLogical(const std::string& text) {
  const std::string flag = unicode::ToLower(unicode::TrimSpace(text));
  if (flag.empty() || flag == "?") return std::nullopt;
  if (flag == "1" || flag == "t" || flag == "y" || flag == "true") return Typed(std::int64_t{1});
  if (flag == "0" || flag == "f" || flag == "n" || flag == "false") return Typed(std::int64_t{0});
  return std::unexpected(refusal("use true, false, or unknown"));
}

Result<std::optional<Typed>> normalize(const schema::Field& field,
                                       const std::optional<std::string>& text) {
  // Tested before the type, so a missing value is accepted even for a field type that is otherwise
  // unsupported.
  if (!text) return std::nullopt;
  if (field.Type == "C") return normalizeCharacter(field, *text);
  if (field.Type == "N") return normalizeNumber(field, *text);
  if (field.Type == "D") return normalizeDate(*text);
  if (field.Type == "L") return normalizeLogical(*text);
  return std::unexpected(refusal("unsupported field type"));
}

// Undoes normalize and needs the same field: L and N both arrive as integers, and only the type
// and decimals tell 1 as "true" from 1 as "0.01".
std::optional<std::string> decode(const schema::Field& field, const std::optional<Typed>& value) {
  if (!value) return std::nullopt;
  if (const auto* text = std::get_if<std::string>(&*value)) return *text;
  const std::int64_t units = std::get<std::int64_t>(*value);
  if (field.Type == "L") return units != 0 ? "true" : "false";
  return tessaly::decimal::Format(units, field.Decimals);
}

Values defaultsAt(tessaly::Instant at, std::chrono::seconds utc_offset,
                  const schema::Table& table) {
  Values values;
  for (const schema::Field& field : table.Fields) {
    // Fields of other types get no entry at all, whereas a D field gets an entry without a value.
    if (field.Type == "L" || field.Type == "N" || field.Type == "C" || field.Type == "D") {
      values[field.Name] = BlankFieldValue(field);
    }
  }
  // Skips names the table does not have, so one list of defaults can serve every table without
  // adding stray keys.
  auto set = [&](std::string_view field, std::string text) {
    if (table.Field(field) != nullptr) values[std::string(field)] = std::move(text);
  };
  set("COMPANY_ID", "01");
  const std::string today = ClockDate({.At = at, .Offset = utc_offset});
  for (const std::string_view entered :
       {"ORDER_DATE", "RECE_DATE", "NOTE_DATE", "SCHD_DATE", "T_DATE", "I_DATE"}) {
    set(entered, today);
  }
  if (table.Name == "ORDERS") {
    set("TYPE", "J");
  } else if (table.Name == "CATALOG") {
    set("PRICE_TYPE", "$");
    set("ITEM_TAX", "0");
    set("COMMISSION", "1.0");
  } else if (table.Name == "CUSTOMER") {
    set("SITE_BILL", "2");
    set("MAIL_OK", "true");
  }
  return values;
}

// An absent key and a key without a value look the same to the caller.
std::optional<std::string> lookup(const Values& values, const std::string& field) {
  const auto found = values.find(field);
  return found == values.end() ? std::nullopt : found->second;
}

// The fields a record of `table` cannot be saved without.
std::vector<std::string> requiredFields(std::string_view table) {
  if (table == "CATALOG") return {"ITEM_NAME"};
  if (table == "PERSON" || table == "SOURCES") return {"ACCT_NAME"};
  if (table == "CUSTOMER") return {"PHONE", "ACCT_NAME"};
  if (table == "SCHEDULE") return {"SCHD_DATE"};
  if (table == "COUNTERS") return {"NAME"};
  return {};
}

}  // namespace

Result<std::optional<std::string>> CanonicalFieldValue(const schema::Field& field,
                                                       const std::optional<std::string>& text) {
  TY_ASSIGN_OR_RETURN(const std::optional<Typed> value, normalize(field, text));
  return decode(field, value);
}

std::optional<std::string> BlankFieldValue(const schema::Field& field) {
  if (field.Type == "L") return "false";
  if (field.Type == "N") return tessaly::decimal::Format(0, field.Decimals);
  if (field.Type == "C") return "";
  return std::nullopt;
}

Values RecordDefaultsAt(tessaly::Instant at, std::chrono::seconds utc_offset,
                        const schema::Table& table) {
  Values values = defaultsAt(at, utc_offset, table);
  // Runs after the defaults are set, so a managed field is dropped even if it was just given a
  // date.
  std::erase_if(values, [&](const auto& entry) { return table.ManagedField(entry.first); });
  return values;
}

// Later checks overwrite earlier messages for the same field, so the order of the blocks decides
// which one the user sees. Keys in `values` that the table lacks are not examined.
Status validation(const Values& values, const schema::Table& table) {
  std::map<std::string, std::string> problems;
  for (const schema::Field& field : table.Fields) {
    if (Result<std::optional<Typed>> value = normalize(field, lookup(values, field.Name)); !value) {
      problems[field.Name] = value.error().message();
    }
  }
  for (const std::string& field : requiredFields(table.Name)) {
    // A required field filled with too many blanks first gets the width message and then ends up
    // as "required".
    if (unicode::TrimSpace(Text(values, field)).empty()) problems[field] = "required";
  }
  if (table.Name == "CATALOG") {
    const std::string price_type = Text(values, "PRICE_TYPE");
    if (price_type != "$" && price_type != "£" && price_type != "%") {
      problems["PRICE_TYPE"] = "choose a unit price or percentage";
    }
    const std::string tax = Text(values, "ITEM_TAX");
    // This is a substring search, so "01" passes here; texts longer than one character are left to
    // the field's width check above. An empty text is allowed as well.
    if (!tax.empty() && std::string_view("0123").find(tax) == std::string_view::npos) {
      problems["ITEM_TAX"] = "choose no tax, tax 1, tax 2, or both";
    }
  }
  if (table.Name == "CUSTOMER") {
    const std::string site_bill = Text(values, "SITE_BILL");
    // The comparison is exact: a lower-case "s" or a missing value is refused.
    if (site_bill != "S" && site_bill != "B" && site_bill != "2") {
      problems["SITE_BILL"] = "choose site, billing, or both";
    }
  }
  if (problems.empty()) return {};
  return std::unexpected(NewValidationError(std::move(problems)));
}

bool IsCompanyNumber(std::string_view text) { return text.size() == 2 && digits(text); }

}  // namespace quillstone::store
