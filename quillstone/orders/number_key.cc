/*
 * Pads typed numbers to key width: the text is trimmed, tested for a leading non-zero number and
 * filled with zeros on the left, or else returned trimmed.
 */
#include "quillstone/orders/number_key.h"

#include "tessaly/base/unicode.h"
#include "tessaly/base/utf8.h"

namespace quillstone::orders {
namespace {

const RE2& leadingNumber() {
  static const RE2 pattern(R"(^[+-]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+))");
  return pattern;
}

}  // namespace

const RE2& referenceNumberPrefix() { return leadingNumber(); }
const RE2& catalogNumberPrefix() { return leadingNumber(); }

std::string padNumberKey(std::string_view typed, std::size_t width, const RE2& prefix) {
  const std::string_view trimmed = tessaly::unicode::TrimSpace(typed);
  re2::StringPiece number;
  // At least one digit from 1 to 9 is needed, so 0 or 0.00 stays unpadded.
  const bool numeric = prefix.Match(trimmed, 0, trimmed.size(), RE2::ANCHOR_START, &number, 1) &&
                       std::string_view(number.data(), number.size()).find_first_of("123456789") !=
                           std::string_view::npos;
  const std::size_t length = tessaly::utf8::RuneCount(trimmed);
  // Returning here also keeps the unsigned width - length from wrapping.
  if (!numeric || length >= width) return std::string(trimmed);
  return std::string(width - length, '0') + std::string(trimmed);
}

}  // namespace quillstone::orders
