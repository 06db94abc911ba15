#include "quillstone/calendar/names.h"

#include <optional>
#include <utility>

#include "quillstone/dbf/codepage.h"
#include "quillstone/store/errors.h"
#include "tessaly/base/unicode.h"
#include "tessaly/base/utf8.h"

namespace quillstone::calendar {
namespace {

using tessaly::Errorf;

// Counters write numbers of at most five digits.
constexpr std::int64_t kCounterLimit = 99999;

constexpr char32_t kNoBreakSpace = U'\u00A0';

// A character a calendar board can show: no control and no no-break space,
// which would read as an empty symbol.
bool printableSymbol(std::string_view text) {
  const std::u32string runes = tessaly::utf8::Decode(text);
  if (runes.size() != 1) return false;
  const char32_t rune = runes.front();
  return !(rune < 0x20 || (rune >= 0x7F && rune < 0xA0) || rune == kNoBreakSpace);
}

}  // namespace

tessaly::Result<std::string> CalendarRouteName(const store::Store& store, std::string_view name) {
  const std::string upper = tessaly::unicode::ToUpper(tessaly::unicode::TrimSpace(name));
  const tessaly::Result<std::optional<std::string>> canonical =
      store.CanonicalValue("ROUTES", "SCHEDULER", upper);
  if (!canonical) {
    return std::unexpected(Errorf("{}: route: {}", store::ErrInvalid, canonical.error()));
  }
  if (!canonical->has_value() || canonical->value().empty() ||
      canonical->value() == kGlobalCalendar) {
    return std::unexpected(
        Errorf("{}: enter a nonempty route name other than global!", store::ErrInvalid));
  }
  return std::move(canonical->value());
}

tessaly::Result<CalendarSymbol> NextCalendarSymbol(std::int64_t value, std::int64_t minimum,
                                                   std::int64_t maximum, bool hex) {
  if (hex || value < 0 || value > kCounterLimit || minimum < 0 || maximum < minimum ||
      maximum > kCounterLimit) {
    return std::unexpected(Errorf(
        "{}: Calendar counter cannot supply a character; enter a symbol or review Number settings",
        store::ErrInvalid));
  }
  const std::int64_t next = value == maximum ? minimum : value + 1;
  const char byte = static_cast<char>(next & 0xFF);
  tessaly::Result<std::string> symbol =
      dbf::Decode(std::string_view(&byte, 1), dbf::Encoding::kCp1252);
  if (!symbol || !printableSymbol(*symbol)) {
    // The counter row is named with its range, which is what a user
    // mends: the values 65 to 90 are the letters A to Z.
    return std::unexpected(
        Errorf("{}: automatic calendar symbol is not printable; enter a symbol or review Number "
               "settings (the Calendar counter runs from {} to {}; 65 to 90 give A to Z)",
               store::ErrInvalid, minimum, maximum));
  }
  return CalendarSymbol{.Symbol = std::move(*symbol), .Value = next};
}

}  // namespace quillstone::calendar
