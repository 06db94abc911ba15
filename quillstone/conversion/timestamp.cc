/*
 * Turns a stamp of the earlier store into a timestamp value, or refuses it with an error that
 * quotes the text. Null and the word "legacy" are settled first, as their meaning depends on
 * whether the stamp marks a deletion; other text is tried as RFC 3339 and then as the spaced form,
 * which digitsAt reads number by number.
 */
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quillstone/conversion/conversion.h"
#include "tessaly/base/quote.h"
#include "tessaly/base/time.h"

namespace quillstone::conversion {
namespace {

namespace value = tessaly::value;
using tessaly::Instant;

// The number of `digits` characters at `at` of `text`, or none when one is
// not a digit.
std::optional<int> digitsAt(std::string_view text, std::size_t at, std::size_t digits) {
  // Comes first so that the loop never reads past the end of text.
  if (text.size() < at + digits) return std::nullopt;
  int number = 0;
  for (std::size_t i = at; i < at + digits; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    number = number * 10 + (text[i] - '0');
  }
  return number;
}

// "YYYY-MM-DD HH:MM:SS" in UTC, optionally followed by a point and the
// digits of a fraction of the second (those below a microsecond dropped).
std::optional<Instant> parseSpaced(std::string_view text) {
  constexpr std::string_view shape = "0000-00-00 00:00:00";
  if (text.size() < shape.size()) return std::nullopt;
  // Compares the separators only; a '0' in the shape stands for a digit, which digitsAt checks
  // below.
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] != '0' && text[i] != shape[i]) return std::nullopt;
  }
  auto year = digitsAt(text, 0, 4);
  auto month = digitsAt(text, 5, 2);
  auto day = digitsAt(text, 8, 2);
  auto hour = digitsAt(text, 11, 2);
  auto minute = digitsAt(text, 14, 2);
  auto second = digitsAt(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  std::chrono::year_month_day date{std::chrono::year(*year),
                                   std::chrono::month(static_cast<unsigned>(*month)),
                                   std::chrono::day(static_cast<unsigned>(*day))};
  // ok() knows month lengths and leap years, so 2024-02-30 is refused instead of rolling into
  // March.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  std::int64_t micros = 0;
  std::string_view fraction = text.substr(shape.size());
  if (!fraction.empty()) {
    if (fraction.size() < 2 || fraction[0] != '.') return std::nullopt;
    // The first digit counts 100000 microseconds, so ".5" gives 500000. After six digits the scale
    // is 0: further digits add nothing but must still be digits.
    std::int64_t scale = 100000;
    for (char c : fraction.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      micros += (c - '0') * scale;
      scale /= 10;
    }
  }
  return std::chrono::sys_days(date) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
         std::chrono::seconds(*second) + std::chrono::microseconds(micros);
}

}  // namespace

Result<value::Value> legacySourceTimestamp(const value::Value& raw, bool deletion) {
  if (raw.IsNull()) {
    if (deletion) return value::Null(value::Timestamp);
    return std::unexpected(tessaly::Error::New("missing required timestamp"));
  }
  TY_ASSIGN_OR_RETURN(std::string text, raw.Text());
  // Applies to deletions only; for a creation the word falls through both parsers and is refused.
  if (deletion && text == "legacy") return value::NewTimestamp(Instant{});
  if (tessaly::Result<Instant> parsed = tessaly::ParseRFC3339(text)) {
    return value::NewTimestamp(*parsed);
  }
  if (std::optional<Instant> parsed = parseSpaced(text)) return value::NewTimestamp(*parsed);
  return std::unexpected(tessaly::Errorf("unrecognized timestamp {}", tessaly::Quote(text)));
}

}  // namespace quillstone::conversion
