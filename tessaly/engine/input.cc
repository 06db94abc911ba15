/*
 * Turns text into a value of a dictionary field and words the common refusals. Input calls input,
 * which sends empty text, decimals and texts to their own helpers and other text to value::Parse.
 * Input then checks a good value against the listed items, or rewords the value layer's error by
 * its class. Engine::Field looks up a field's definition by exact names.
 */
#include "tessaly/engine/input.h"

#include <cstdint>
#include <string>

#include "tessaly/base/utf8.h"
#include "tessaly/engine/engine.h"
#include "tessaly/engine/internal.h"
#include "tessaly/value/errors.h"

namespace tessaly::engine {
namespace {

// An error made here matches none of the classes that Input tests, so its message reaches the
// caller unchanged.
std::unexpected<Error> refuse(std::string message) {
  return std::unexpected(Error::New(std::move(message)));
}

Result<value::Value> emptyValue(const dict::Field& field) {
  if (field.blank == "null") return value::Null(field.type);
  if (field.type == value::Text) return value::NewText("");
  if (field.type == value::Decimal) return value::NewDecimal(0, field.scale);
  if (field.type == value::Integer) return value::NewInteger(0);
  if (field.type == value::Bool) return value::NewBool(false);
  return refuse(fmt::format("{} has no empty value; leave it blank only if it may be null",
                            field.type.String()));
}

// The decimal digits of |units|; zero has one.
int digitCount(std::int64_t units) {
  // Negating in unsigned arithmetic also covers the lowest int64 value, whose magnitude does not
  // fit in int64. For -5, ~ gives 4 and + 1 gives 5.
  std::uint64_t magnitude =
      units < 0 ? ~static_cast<std::uint64_t>(units) + 1 : static_cast<std::uint64_t>(units);
  int digits = 1;
  while (magnitude >= 10) {
    magnitude /= 10;
    ++digits;
  }
  return digits;
}

Result<value::Value> decimalInput(const dict::Field& field, std::string_view text) {
  TY_ASSIGN_OR_RETURN(value::Value parsed, value::ParseDecimal(text, field.scale));
  TY_ASSIGN_OR_RETURN(const value::ScaledUnits units, parsed.DecimalUnits());
  // Digits are counted in scaled units: at scale 2, 999.99 is 99999 units and fits width 5, while
  // 1000.00 is 100000 and does not.
  if (field.width > 0 && digitCount(units.units) > field.width) {
    return refuse(fmt::format("more than {} digits", field.width));
  }
  return parsed;
}

Result<value::Value> textInput(const dict::Field& field, std::string_view text) {
  if (text.ends_with(' ')) return refuse("ends with a space");
  if (field.width > 0 && utf8::RuneCount(text) > static_cast<std::size_t>(field.width)) {
    return refuse(fmt::format("longer than {} characters", field.width));
  }
  return value::NewText(text);
}

bool listed(const dict::Field& field, const value::Value& v) {
  const std::string text = v.String();
  for (const dict::Choice& item : field.items) {
    if (item.value == text) return true;
  }
  return false;
}

}  // namespace

Result<value::Value> input(const dict::Field& field, std::string_view text) {
  if (text.empty()) return emptyValue(field);
  if (field.type == value::Decimal) return decimalInput(field, text);
  if (field.type == value::Text) return textInput(field, text);
  return value::Parse(field.type, text);
}

Result<value::Value> Input(const dict::Field& field, std::string_view text) {
  Result<value::Value> parsed = input(field, text);
  if (parsed) {
    // Null passes, but any other empty value must be listed: with the items A and I, empty text is
    // refused.
    if (!field.items.empty() && !parsed->IsNull() && !listed(field, *parsed)) {
      return refuse("choose a listed value");
    }
    return parsed;
  }
  const Error& err = parsed.error();
  if (err.Is(value::ErrPrecision)) {
    return refuse(fmt::format("allows at most {} decimal places", field.scale));
  }
  if (err.Is(value::ErrOverflow)) return refuse("is too large");
  if (err.Is(value::ErrInvalid))
    return refuse(fmt::format("is not a valid {}", field.type.String()));
  // Refusals worded by the helpers, and classes not tested above such as ErrScale, pass through as
  // they are.
  return parsed;
}

std::optional<dict::Field> Engine::Field(std::string_view entity, std::string_view field) const {
  auto it = entities_.find(entity);
  if (it == entities_.end()) return std::nullopt;
  const dict::Field* found = findField(*it->second, field);
  if (found == nullptr) return std::nullopt;
  return *found;
}

}  // namespace tessaly::engine
