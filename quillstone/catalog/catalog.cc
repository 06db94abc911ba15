/*
 * Judges one catalog field entry at a time. Validate prepares the raw text (upper case, duration
 * form, zero for a blank number), passes it through the caller's Canonical function, and then
 * applies the rules for price type, name or tax to the canonical text. Mistakes of the user travel
 * in Result::Message, while a missing port or a failed name lookup comes back as an error. The
 * field list, the name key and the duration reader can also be used on their own.
 */
#include "quillstone/catalog/catalog.h"

#include <re2/re2.h>

#include <utility>

#include "tessaly/base/json_codec.h"
#include "tessaly/base/unicode.h"
#include "tessaly/decimal/decimal.h"

namespace quillstone::catalog {
namespace {

namespace unicode = tessaly::unicode;

// Compiled on first use and then shared; initialising a function's static is thread-safe in C++.
const RE2& durationPattern() {
  static const RE2 pattern("[0-9]{2}:[0-9]{2}:[0-9]{2}");
  return pattern;
}

const RE2& sixDigitsPattern() {
  static const RE2 pattern("[0-9]{6}");
  return pattern;
}

// Cuts only the space character: a tab at the end stays and also shields any blanks before it.
std::string_view trimTrailingBlanks(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

bool isUppercaseField(std::string_view name) {
  return name == "VENDOR" || name == "ITEM_GROUP" || name == "ITEM_NAME" || name == "ITEM_UNIT";
}

// The name counts as changed for a new item, or when it differs from the
// stored name other than in letter case.
bool nameChanged(const Input& input, std::string_view name) {
  // An absent original counts as empty text, so any non-empty name differs from it.
  return input.New || !unicode::EqualFold(name, input.Original.value_or(""));
}

// Runs after Validate has filled Set and Value, so a blank name leaves both in place and adds a
// message.
tessaly::Status checkName(const tessaly::Context& ctx, const Input& input, const Ports& ports,
                          const std::string& name, Result& result) {
  if (unicode::TrimSpace(name).empty()) {
    result.Message = "Enter a service name.";
    return {};
  }
  const std::string key = NameKey(name);
  // Decided before the port is looked at, so an unchanged or approved name needs no NameExists.
  // The approval is bound to one key: after a further change of the name the question comes up
  // again.
  if (!nameChanged(input, name) || key == input.ApprovedDuplicate) return {};
  if (!ports.NameExists) {
    return std::unexpected(tessaly::Error::New("catalog: duplicate-name reader is required"));
  }
  TY_ASSIGN_OR_RETURN(const bool exists, ports.NameExists(ctx, input.RecordID, name));
  // A taken name is a question and not a refusal: Message stays empty, and the caller can send
  // this key back as ApprovedDuplicate.
  if (exists) result.DuplicateKey = key;
  return {};
}

}  // namespace

tessaly::Status Options::Check() const {
  if (Currency == "$" || Currency == kPound) return {};
  return std::unexpected(tessaly::Error::New("Catalog currency must be $ or \xC2\xA3"));
}

tessaly::Status Options::WriteJSON(tessaly::json::Writer& out) const {
  out.BeginObject();
  TY_TRY(tessaly::json::WriteMember(out, "inventory", Inventory));
  TY_TRY(tessaly::json::WriteMember(out, "currency", Currency));
  out.EndObject();
  return {};
}

tessaly::Result<Options> Options::ReadJSON(const nlohmann::json& tree) {
  Options options;
  TY_ASSIGN_OR_RETURN(const bool present, tessaly::json::ReadObject(tree, "options"));
  // Without an object the defaults stand, with an empty currency that Check() refuses.
  if (!present) return options;
  TY_TRY(tessaly::json::ReadMember(tree, "inventory", options.Inventory));
  TY_TRY(tessaly::json::ReadMember(tree, "currency", options.Currency));
  return options;
}

std::vector<Field> Fields() {
  constexpr std::string_view kPrice = "999,999.9999";
  constexpr std::string_view kCount = "999,999";
  return {
      {.Name = "ITEM_ID", .ReadOnly = true},
      {.Name = "ITEM_NAME", .Uppercase = true},
      {.Name = "ITEM_UNIT", .Uppercase = true},
      // Digits, or the letters of the placeholder "HH:MM:SS" in upper case:
      // hours typed over the placeholder keep its minutes and seconds,
      // which NormalizeDuration reads as zero.
      {.Name = "ITEM_TIME", .Picture = "@! NN:NN:NN"},
      {.Name = "ITEM_PRICE", .Picture = std::string(kPrice), .Numeric = true},
      {.Name = "PRICE_TYPE", .Uppercase = true},
      {.Name = "ITEM_TAX", .Picture = "9", .Numeric = true},
      {.Name = "ITEM_GROUP", .Uppercase = true},
      {.Name = "COMMISSION", .Picture = "9.9", .Numeric = true},
      {.Name = "I_MATERIAL", .Picture = std::string(kPrice), .Numeric = true},
      {.Name = "I_LABOR", .Picture = std::string(kPrice), .Numeric = true},
      {.Name = "I_OTHER", .Picture = std::string(kPrice), .Numeric = true},
      {.Name = "ON_HAND", .Picture = std::string(kCount), .Numeric = true, .ReadOnly = true},
      {.Name = "AVAILABLE", .Picture = std::string(kCount), .Numeric = true, .ReadOnly = true},
      {.Name = "FROZEN", .Picture = std::string(kCount), .Numeric = true, .ReadOnly = true},
      {.Name = "OPTIMUM", .Picture = std::string(kCount), .Numeric = true, .InventoryOnly = true},
      {.Name = "MINIMUM", .Picture = std::string(kCount), .Numeric = true, .InventoryOnly = true},
      {.Name = "VENDOR", .Uppercase = true, .InventoryOnly = true},
  };
}

// Leading blanks stay part of the key, so " X" and "X" are different names.
std::string NameKey(std::string_view name) { return unicode::ToUpper(trimTrailingBlanks(name)); }

tessaly::Result<std::string> NormalizeDuration(std::string_view raw) {
  // Upper case first, so that placeholders typed as "hh:mm:ss" match the comparisons below.
  std::string text = unicode::ToUpper(unicode::TrimSpace(raw));
  if (text.empty() || text == "HH:MM:SS") return std::string();
  if (RE2::FullMatch(text, sixDigitsPattern())) {
    text = text.substr(0, 2) + ":" + text.substr(2, 2) + ":" + text.substr(4, 2);
  }
  const std::size_t first = text.find(':');
  const std::size_t second = first == std::string::npos ? first : text.find(':', first + 1);
  // Only a text with exactly two colons is taken apart. "0130" and "01:30:00:00" skip this step
  // unchanged and fail the final pattern.
  if (second != std::string::npos && text.find(':', second + 1) == std::string::npos) {
    std::string hours = text.substr(0, first);
    std::string minutes = text.substr(first + 1, second - first - 1);
    std::string seconds = text.substr(second + 1);
    // Each placeholder counts only in its own position: "HH:30:SS" becomes "00:30:00", while
    // "MM:30:00" keeps its letters and is refused below.
    if (hours == "HH") hours = "00";
    if (minutes == "MM") minutes = "00";
    if (seconds == "SS") seconds = "00";
    text = hours + ":" + minutes + ":" + seconds;
  }
  // Checks the shape alone: "12:75:99" passes, and "1:30:00" fails for its single hour digit.
  if (RE2::FullMatch(text, durationPattern())) return text;
  return std::unexpected(
      tessaly::Error::New("use HH:MM:SS, six digits, or leave the duration blank"));
}

tessaly::Result<Result> Validate(const tessaly::Context& ctx, const Input& input,
                                 const Options& options, const Ports& ports) {
  const std::string& name = input.Field.Name;
  Result result;
  // Going backwards out of the name puts back the text from when the cursor entered, even an empty
  // or null one, without calling any port.
  if (name == "ITEM_NAME" && input.Reverse) {
    result.Set = true;
    result.Value = input.EntryValue;
    return result;
  }
  std::string raw = input.Value.value_or("");
  // A value equal to the stored one keeps its case, so old mixed-case data is not rewritten merely
  // by visiting the field: "Ea" over "Ea" stays, "box" over "Ea" becomes "BOX".
  if (isUppercaseField(name) && raw != input.Original.value_or("")) raw = unicode::ToUpper(raw);
  if (name == "ITEM_TIME") {
    auto duration = NormalizeDuration(raw);
    if (!duration) {
      result.Message = duration.error().message();
      return result;
    }
    raw = std::move(*duration);
  }
  // Has to come before Canonical, which then sees a number: a blank price with four decimals turns
  // into "0.0000". An absent value has already become empty text and ends up as zero too.
  if (input.Field.Type == "N" && unicode::TrimSpace(raw).empty()) {
    raw = tessaly::decimal::Format(0, input.Field.Decimals);
  }
  if (!ports.Canonical) {
    return std::unexpected(tessaly::Error::New("catalog: canonical conversion is required"));
  }
  // The port's error is taken as a verdict on the entry and not as a fault; Set stays false.
  auto canonical = ports.Canonical(input.Field, raw);
  if (!canonical) {
    result.Message = canonical.error().message();
    return result;
  }
  // Filled in before the field rules run, so an entry they refuse has Set true and a Message at
  // once. That is why callers must read Message before Set.
  result.Set = true;
  result.Value = std::move(*canonical);
  const std::string text = result.Value.value_or("");
  if (name == "PRICE_TYPE") {
    if (text != "%" && text != options.Currency)
      result.Message = "Choose unit price or percentage.";
  } else if (name == "ITEM_NAME") {
    TY_TRY(checkName(ctx, input, ports, text, result));
  } else if (name == "ITEM_TAX") {
    if (text != "0" && text != "1" && text != "2" && text != "3") {
      result.Message = "Choose no tax, tax 1, tax 2, or both.";
    }
  }
  return result;
}

}  // namespace quillstone::catalog
