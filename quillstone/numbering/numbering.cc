/*
 * Picks the next unused number of a counter and gives numbers the zero-padded form in which they
 * are stored and looked up. Allocate walks the range and asks the caller's function about one
 * formatted candidate after another; SearchIdentifier brings typed text to the same width. Both
 * compare the length with the width before they call padded, which relies on that.
 */
#include "quillstone/numbering/numbering.h"

#include <fmt/format.h>

#include "tessaly/base/utf8.h"

namespace quillstone::numbering {
namespace {

using tessaly::Context;
using tessaly::Error;
using tessaly::Result;

bool validWidth(int width) { return width >= 1 && width <= kMaxWidth; }

// `text` with zeros in front up to `width` characters.
std::string padded(std::string_view text, std::size_t characters, int width) {
  // The subtraction is unsigned: characters must not exceed width, or the count of zeros wraps to
  // a huge value.
  std::string out(static_cast<std::size_t>(width) - characters, '0');
  out += text;
  return out;
}

}  // namespace

Result<Allocation> Allocate(const Context& ctx, Counter counter, int width,
                            const Occupied& occupied) {
  const std::int64_t min = counter.Min < 0 ? 1 : counter.Min;
  const std::int64_t max = counter.Max;
  if (max < min || max > kMaxNumber) return std::unexpected(Error(ErrRange));
  if (!validWidth(width)) return std::unexpected(Error(ErrWidth));
  if (!occupied) return std::unexpected(Error(ErrNoCollisionReader));

  std::int64_t current = counter.Value;
  for (std::int64_t tries = 0;; ++tries) {
    // A range holds max - min + 1 numbers and gets as many tries: with 1 to 3 the fourth round,
    // tries = 3, ends here.
    if (tries > max - min) return std::unexpected(Error(ErrExhausted));
    TY_TRY(ctx.Err());
    // min - 1 stands just before the range: with 5 to 99, a counter at 4 steps to 5, while 0, 99
    // and 150 restart at 5.
    current = current < max && current >= min - 1 ? current + 1 : min;
    const std::string digits =
        counter.Hex ? fmt::format("{:X}", current) : fmt::format("{}", current);
    if (digits.size() > static_cast<std::size_t>(width)) return std::unexpected(Error(ErrWidth));
    std::string identifier = padded(digits, digits.size(), width);
    TY_ASSIGN_OR_RETURN(const bool used, occupied(ctx, identifier));
    if (!used) return Allocation{.Value = current, .Identifier = std::move(identifier)};
  }
}

Result<std::string> SearchIdentifier(std::string_view raw, int width) {
  if (!validWidth(width)) return std::unexpected(Error(ErrWidth));
  if (!tessaly::utf8::Valid(raw) || raw.find('\0') != std::string_view::npos) {
    return std::unexpected(Error(ErrIdentifier));
  }
  const std::size_t first = raw.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::string();
  const std::string_view text = raw.substr(first, raw.find_last_not_of(' ') - first + 1);
  // Counted in characters, not bytes: "é1" takes three bytes but gets two zeros at width 4.
  const std::size_t characters = tessaly::utf8::RuneCount(text);
  if (characters > static_cast<std::size_t>(width)) return std::unexpected(Error(ErrWidth));
  return padded(text, characters, width);
}

Result<std::int64_t> DefaultMaximum(int width) {
  if (width < 1) return std::unexpected(Error(ErrWidth));
  // Nines up to four digits, and five nines for any wider field.
  std::int64_t max = 9;
  // Width 3 runs the loop twice: 9, 99, 999.
  for (int digits = 1; digits < width && digits < 5; ++digits) max = max * 10 + 9;
  return max;
}

}  // namespace quillstone::numbering
