/*
 * Turns counters and personal preferences into JSON and back, decides which files a profile may
 * open, and checks requested changes. ValidateCounters tests counter changes against the counters
 * held by the object. PersonalPatch sends each field through PersonalPreferenceValue, which finds
 * its rule in a table, applies it and, tax rates apart, has the store make the canonical form.
 * Mistakes in values are collected under a key and returned together, while an unknown name, or a
 * counter named twice, ends the check at once with ErrInvalid.
 */
#include "quillstone/store/preferences.h"

#include <array>
#include <charconv>
#include <set>
#include <utility>

#include "tessaly/base/json_codec.h"
#include "tessaly/base/unicode.h"
#include "tessaly/base/utf8.h"
#include "tessaly/decimal/decimal.h"

namespace quillstone::store {
namespace {

namespace unicode = tessaly::unicode;
using tessaly::Errorf;

// The parent whose right a line or notes file shares.
std::string_view parentFile(std::string_view file) {
  if (file == "CO_LINES" || file == "NOTES011") return "CONTRACT";
  if (file == "OR_LINES" || file == "TE_LINES" || file == "NOTES001") return "ORDERS";
  if (file == "NOTES008") return "CUSTOMER";
  return file;
}

// A file outside this list needs no flag: a profile with an ID may open it, save for SYSTEM, which
// CheckFile tests apart.
bool flaggedFile(std::string_view file) {
  static constexpr std::array<std::string_view, 7> kFlagged = {
      "ORDERS", "PERSON", "CATALOG", "SOURCES", "CUSTOMER", "REGISTER", "SCHEDULE"};
  for (const std::string_view flagged : kFlagged) {
    if (file == flagged) return true;
  }
  return false;
}

// An optional sign, then digits; nothing else, no blanks.
std::optional<std::int64_t> wholeNumber(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '+' || negative)) text.remove_prefix(1);
  // A sign alone leaves nothing and is refused, as is "+-5". The digit test is needed because
  // from_chars stops at the first other character and would read "12x" as 12.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  std::int64_t number = 0;
  const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (err != std::errc()) return std::nullopt;
  return negative ? -number : number;
}

// How a personal preference is brought into its legacy form.
enum class Rule { None, Upper, TaxRate, Answer, JobLines, Company, InterestRate, Country };

struct PersonalField {
  std::string_view Name;
  Rule Apply;
  // An absent value clears the field; otherwise it is taken as empty.
  bool ClearedWhenAbsent;
};

// A name missing here is refused with ErrInvalid, so a new preference needs a row. Fields marked
// false go through their rule as empty text when absent: a tax rate becomes 0.0000, while
// SUM_ORDER, JOB_LINES, DEF_COMP and COUNTRY are refused.
constexpr std::array<PersonalField, 22> kPersonalFields = {{
    {"AREA_CODE", Rule::None, true},     {"CITY", Rule::Upper, true},
    {"STATE", Rule::Upper, true},        {"ZIP", Rule::Upper, true},
    {"SALUTATION", Rule::Upper, true},   {"TAX_RATE", Rule::TaxRate, false},
    {"TAX_RATE2", Rule::TaxRate, false}, {"TAXOVERTAX", Rule::None, true},
    {"SUM_ORDER", Rule::Answer, false},  {"PRINTPRICE", Rule::Answer, false},
    {"PRINT_TIME", Rule::Answer, false}, {"PRE_PRINT", Rule::None, true},
    {"PRINT_UNDE", Rule::None, true},    {"GRAPHIC_PR", Rule::None, true},
    {"USE_PO", Rule::None, true},        {"TEST_DATE", Rule::None, true},
    {"HIDE_VOID", Rule::None, true},     {"JOB_LINES", Rule::JobLines, false},
    {"DEF_COMP", Rule::Company, false},  {"INT_RATE", Rule::InterestRate, false},
    {"COUNTRY", Rule::Country, false},   {"CLASSIC_SC", Rule::None, true},
}};

const PersonalField* personalField(std::string_view name) {
  for (const PersonalField& field : kPersonalFields) {
    if (field.Name == name) return &field;
  }
  return nullptr;
}

// A plain error, not ErrInvalid: PersonalPatch ties it to the field and goes on with the others.
Error refused(std::string_view message) { return Error::New(std::string(message)); }

// The decimal at `places` within ±limit units, or nothing.
std::optional<std::int64_t> decimalWithin(std::string_view text, int places, std::int64_t low,
                                          std::int64_t high) {
  // The bounds count units of the last decimal place: at four places 999999 stands for 99.9999.
  const auto units = tessaly::decimal::Parse(text, places);
  if (!units || *units < low || *units > high) return std::nullopt;
  return *units;
}

// The text the field's own rule makes of `text`, before its canonical form.
Result<std::string> applyRule(Rule rule, std::string text) {
  switch (rule) {
    case Rule::None:
      return text;
    case Rule::Upper:
      return unicode::ToUpper(text);
    case Rule::TaxRate: {
      if (unicode::TrimSpace(text).empty()) text = "0";
      const auto units = decimalWithin(text, 4, -999999, 999999);
      if (!units) {
        return std::unexpected(
            refused("Enter a tax rate with up to two integer and four decimal places"));
      }
      // Written at four places because roundedRate parses this text again at four.
      return tessaly::decimal::Format(*units, 4);
    }
    case Rule::Answer: {
      const std::string answer = unicode::ToUpper(unicode::TrimSpace(text));
      if (answer != "Y" && answer != "N" && answer != "A") {
        return std::unexpected(refused("Choose Yes, No or Ask"));
      }
      return answer;
    }
    case Rule::JobLines: {
      const auto lines = wholeNumber(text);
      if (!lines || *lines < 6 || *lines > 99) {
        return std::unexpected(refused("Enter a number from 6 to 99"));
      }
      // Writing the number anew drops a plus sign and leading zeros: "+08" is read as 8 and
      // becomes "8".
      return std::to_string(*lines);
    }
    case Rule::Company: {
      const auto company = wholeNumber(text);
      if (!company || *company < 0 || *company > 99) {
        return std::unexpected(refused("Enter a company from 00 to 99"));
      }
      // Pads to two digits: "7" and "007" both become "07".
      return std::string(*company < 10 ? "0" : "") + std::to_string(*company);
    }
    case Rule::InterestRate: {
      const auto units = decimalWithin(text, 2, 0, 999);
      if (!units) return std::unexpected(refused("Enter a monthly rate from 0.00 to 9.99"));
      return tessaly::decimal::Format(*units, 2);
    }
    case Rule::Country: {
      // Not trimmed, so "canada" is found but " canada" is refused.
      std::string country = unicode::ToUpper(text);
      for (const std::string_view known : {"U.K.", "U.S.", "CANADA", "AUSTRALIA", "NEW ZEALAND"}) {
        if (country == known) return country;
      }
      return std::unexpected(refused("Choose a supported country"));
    }
  }
  return text;
}

// A rate at four places rounded half away from zero and written at two.
std::string roundedRate(std::string_view four_places) {
  // The text must already have passed the tax rate rule, since the parsed value is used without a
  // test.
  const std::int64_t units = *tessaly::decimal::Parse(four_places, 4);
  // Division drops the remainder toward zero, so the half takes the sign of the rate. 8.1250 is
  // 81250 units; plus 50 and divided by 100 that is 813, or 8.13, while 8.1249 gives 812, or 8.12.
  // -8.1250 gives -8.13.
  const std::int64_t half = units < 0 ? -50 : 50;
  return tessaly::decimal::Format((units + half) / 100, 2);
}

void checkRange(std::map<std::string, std::string>& problems, const std::string& key,
                std::int64_t current, std::int64_t wanted) {
  // A number left as it stands passes this test even when out of range: 120000 kept as 120000
  // passes, while a change to 120001 is refused.
  if (wanted != current && (wanted < 0 || wanted > 99999)) {
    problems[key] = "Enter a whole number from 0 to 99999";
  }
}

}  // namespace

namespace json = tessaly::json;

// The keys must stay the same as those in ReadJSON, or a counter written here is not read back
// whole.
Status GlobalCounter::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "name", Name));
  TY_TRY(json::WriteMember(out, "id", ID));
  TY_TRY(json::WriteMember(out, "version", Version));
  TY_TRY(json::WriteMember(out, "minimum", Minimum));
  TY_TRY(json::WriteMember(out, "maximum", Maximum));
  TY_TRY(json::WriteMember(out, "next", Next));
  TY_TRY(json::WriteMember(out, "hex", Hex));
  out.EndObject();
  return {};
}

Result<GlobalCounter> GlobalCounter::ReadJSON(const nlohmann::json& tree) {
  GlobalCounter counter;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, "GlobalCounter"));
  // No object gives a default counter, not an error; the other readers here do the same.
  if (!present) return counter;
  TY_TRY(json::ReadMember(tree, "name", counter.Name));
  TY_TRY(json::ReadMember(tree, "id", counter.ID));
  TY_TRY(json::ReadMember(tree, "version", counter.Version));
  TY_TRY(json::ReadMember(tree, "minimum", counter.Minimum));
  TY_TRY(json::ReadMember(tree, "maximum", counter.Maximum));
  TY_TRY(json::ReadMember(tree, "next", counter.Next));
  TY_TRY(json::ReadMember(tree, "hex", counter.Hex));
  return counter;
}

// Carries the three numbers a save may change and the name that finds the counter. ID, Version and
// Hex are left out.
Status GlobalCounterPatch::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "name", Name));
  TY_TRY(json::WriteMember(out, "minimum", Minimum));
  TY_TRY(json::WriteMember(out, "maximum", Maximum));
  TY_TRY(json::WriteMember(out, "next", Next));
  out.EndObject();
  return {};
}

Result<GlobalCounterPatch> GlobalCounterPatch::ReadJSON(const nlohmann::json& tree) {
  GlobalCounterPatch patch;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, "GlobalCounterPatch"));
  if (!present) return patch;
  TY_TRY(json::ReadMember(tree, "name", patch.Name));
  TY_TRY(json::ReadMember(tree, "minimum", patch.Minimum));
  TY_TRY(json::ReadMember(tree, "maximum", patch.Maximum));
  TY_TRY(json::ReadMember(tree, "next", patch.Next));
  return patch;
}

Status GlobalPreferencesSave::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "context", Context));
  TY_TRY(json::WriteMember(out, "counters", Counters));
  out.EndObject();
  return {};
}

Result<GlobalPreferencesSave> GlobalPreferencesSave::ReadJSON(const nlohmann::json& tree) {
  GlobalPreferencesSave save;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, "GlobalPreferencesSave"));
  if (!present) return save;
  TY_TRY(json::ReadMember(tree, "context", save.Context));
  TY_TRY(json::ReadMember(tree, "counters", save.Counters));
  return save;
}

Status GlobalPreferences::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "counters", Counters));
  TY_TRY(json::WriteMember(out, "numbering_mode", NumberingMode));
  TY_TRY(json::WriteMember(out, "context", Context));
  out.EndObject();
  return {};
}

Result<GlobalPreferences> GlobalPreferences::ReadJSON(const nlohmann::json& tree) {
  GlobalPreferences prefs;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, "GlobalPreferences"));
  if (!present) return prefs;
  TY_TRY(json::ReadMember(tree, "counters", prefs.Counters));
  TY_TRY(json::ReadMember(tree, "numbering_mode", prefs.NumberingMode));
  TY_TRY(json::ReadMember(tree, "context", prefs.Context));
  return prefs;
}

Status PersonalPreferences::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "profile_id", ProfileID));
  TY_TRY(json::WriteMember(out, "version", Version));
  TY_TRY(json::WriteMember(out, "user_name", UserName));
  TY_TRY(json::WriteMember(out, "values", Values));
  out.EndObject();
  return {};
}

Result<PersonalPreferences> PersonalPreferences::ReadJSON(const nlohmann::json& tree) {
  PersonalPreferences prefs;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, "PersonalPreferences"));
  if (!present) return prefs;
  TY_TRY(json::ReadMember(tree, "profile_id", prefs.ProfileID));
  TY_TRY(json::ReadMember(tree, "version", prefs.Version));
  TY_TRY(json::ReadMember(tree, "user_name", prefs.UserName));
  TY_TRY(json::ReadMember(tree, "values", prefs.Values));
  return prefs;
}

Status SecurityAccess::CheckFile(std::string_view file) const {
  // Tested ahead of Supervisor, so a profile without an ID opens nothing, whatever its flags.
  if (ProfileID == 0) {
    return std::unexpected(
        Errorf("{}: define a Security profile matching the signed-in user", ErrForbidden));
  }
  // The parent must be found before the tests below: OR_LINES is then held to the ORDERS flag,
  // while NOTES011 becomes CONTRACT, which needs none.
  file = parentFile(file);
  // SYSTEM is not a flagged file, so without this test a profile that is no supervisor could open
  // it.
  if (file == "SYSTEM") {
    if (Supervisor) return {};
    return std::unexpected(Errorf("{}: only a supervisor may open Security", ErrForbidden));
  }
  if (Supervisor || !flaggedFile(file)) return {};
  const auto flag = Values.find(std::string(file));
  if (flag != Values.end() && flag->second == "true") return {};
  return std::unexpected(Errorf("{}: you are not authorized to open this file", ErrForbidden));
}

Result<std::string> SecurityUserName(std::string_view text) {
  const std::string_view name = unicode::TrimSpace(text);
  const std::size_t length = tessaly::utf8::RuneCount(name);
  // The length counts runes, so a letter of several bytes counts once. The 4 is given because the
  // list starts with a zero byte, at which a plain literal would end.
  if (length >= 1 && length <= 64 &&
      name.find_first_of(std::string_view("\0\r\n\t", 4)) == std::string_view::npos) {
    return std::string(name);
  }
  // The literal is split since a hex escape takes in all hex digits after it and would swallow the
  // "64".
  return std::unexpected(
      Error::New("Enter a user name of 1\xE2\x80\x93"
                 "64 characters"));
}

std::vector<std::string> companyPreferenceFields(std::string_view kind) {
  if (kind == "header") {
    return {"COMPANY", "STREET", "STATEZIP", "LINE1", "LINE2", "SLOGAN", "LUSEHEADER"};
  }
  if (kind == "footer") {
    return {"FOOTER1", "FOOTER2", "FOOTER3", "FOOTER4", "FOOTER5",
            "FOOTER6", "FOOTER7", "FOOTER8", "MESSAGE", "LUSEFOOTER"};
  }
  return {};
}

std::string CountryCurrency(const std::optional<std::string>& country, std::string_view fallback) {
  // The fallback serves only when there is no country. One that is present but blank gives "$".
  if (!country) return std::string(fallback);
  if (unicode::ToUpper(unicode::TrimSpace(*country)) == "U.K.") return "\xC2\xA3";
  return "$";
}

// On success returns the stored counters by name; the requested numbers are checked but not put
// into them.
Result<std::map<std::string, GlobalCounter>> GlobalPreferences::ValidateCounters(
    const GlobalPreferencesSave& save) const {
  std::map<std::string, GlobalCounter> current;
  for (const GlobalCounter& counter : Counters) current.emplace(counter.Name, counter);
  std::set<std::string> seen;
  std::map<std::string, std::string> problems;
  for (const GlobalCounterPatch& patch : save.Counters) {
    const auto found = current.find(patch.Name);
    // A counter may appear once in a save. An unknown or repeated name drops the problems found so
    // far.
    if (found == current.end() || !seen.insert(patch.Name).second) {
      return std::unexpected(Error(ErrInvalid));
    }
    const GlobalCounter& counter = found->second;
    checkRange(problems, patch.Name + "/MIN", counter.Minimum, patch.Minimum);
    checkRange(problems, patch.Name + "/MAX", counter.Maximum, patch.Maximum);
    checkRange(problems, patch.Name + "/NEXT", counter.Next, patch.Next);
    // This and the next test hold for unchanged numbers too, and replace a message checkRange left
    // under the same key. With a minimum of 100 and a maximum of 500, a next of 500 passes and 501
    // does not.
    if (patch.Maximum < patch.Minimum) {
      problems[patch.Name + "/MAX"] = "Maximum must be at least Minimum";
    }
    if (patch.Next < patch.Minimum || patch.Next > patch.Maximum) {
      problems[patch.Name + "/NEXT"] = "Out of your range";
    }
  }
  if (!problems.empty()) return std::unexpected(NewValidationError(std::move(problems)));
  return current;
}

Result<std::optional<std::string>> PersonalPreferenceValue(const Store& store,
                                                           std::string_view field,
                                                           const std::optional<std::string>& text) {
  const PersonalField* personal = personalField(field);
  if (personal == nullptr) return std::unexpected(Error(ErrInvalid));
  if (!text && personal->ClearedWhenAbsent) return std::optional<std::string>();
  TY_ASSIGN_OR_RETURN(std::string ruled, applyRule(personal->Apply, text.value_or("")));
  // A tax rate skips the store and keeps its four places; PersonalPatch rounds it to two.
  if (personal->Apply == Rule::TaxRate) return std::optional<std::string>(std::move(ruled));
  return store.CanonicalValue("SYSTEM", field, ruled);
}

// The patch holds requested fields alone; current is read only to pair CITY with ZIP.
Result<Values> PersonalPatch(const Store& store, const tessaly::Context&,
                             const PersonalPreferences& current,
                             const PersonalPreferences& requested) {
  Values patch;
  std::map<std::string, std::string> problems;
  for (const auto& [field, text] : requested.Values) {
    auto value = PersonalPreferenceValue(store, field, text);
    if (!value) {
      // ErrInvalid ends the whole request; another error becomes the message of its field, which
      // stays out of the patch.
      if (value.error().Is(ErrInvalid)) return std::unexpected(value.error());
      problems[field] = value.error().message();
      continue;
    }
    if ((field == "TAX_RATE" || field == "TAX_RATE2") && *value) {
      *value = roundedRate(**value);
    }
    patch[field] = std::move(*value);
  }
  // Runs only when one of the two is in the patch, so a stored ZIP without a city doesn't block
  // other changes.
  if (patch.contains("CITY") || patch.contains("ZIP")) {
    const auto pick = [&](const char* field) {
      // A cleared field is in the patch as an empty optional and still wins, so the stored CITY
      // can't stand in for one being cleared.
      return patch.contains(field) ? Text(patch, field) : Text(current.Values, field);
    };
    if (!unicode::TrimSpace(pick("ZIP")).empty() && unicode::TrimSpace(pick("CITY")).empty()) {
      problems["ZIP"] = "Enter City first";
    }
  }
  if (!problems.empty()) return std::unexpected(NewValidationError(std::move(problems)));
  return patch;
}

}  // namespace quillstone::store
