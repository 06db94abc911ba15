/*
 * Checks two calendar helpers against tables of inputs and expected outcomes: the clean-up of a
 * route name and the drawing of a symbol from a counter. Both tables hold the expected value and
 * the expected error message in one text field, so a call that wrongly succeeds or fails shows up
 * as a text mismatch. Refusals must also match store::ErrInvalid, whatever their wording.
 */
#include "quillstone/calendar/names.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "quillstone/schema/catalog.h"
#include "quillstone/store/errors.h"

namespace quillstone::calendar {
namespace {

// The store is built on the first call and lives until the process ends, so the returned reference
// stays valid between calls.
const store::Store& legacyStore() {
  static const store::Store store(*schema::Load());
  return store;
}

TEST(CalendarRouteNameTest, TrimsUpperCasesAndRefusesWhatIsNoCalendar) {
  // Blank names and the reserved one share this message. The reserved name is matched whole, after
  // trimming and without regard to case: " Global! " is refused while "GLOBAL!!" passes.
  const std::string reserved = "invalid record: enter a nonempty route name other than global!";
  struct Case {
    std::string name;
    // The limit counts characters after trimming: eight É pass although they take 16 bytes in
    // UTF-8, and " 12345678 " passes although it is ten characters long.
    std::string want;
  } cases[] = {
      {"  north \t", "NORTH"},
      {"crew 2", "CREW 2"},
      // Simple case mapping: one code point for one, so the width holds.
      {"straße", "STRAßE"},
      {"éàü", "ÉÀÜ"},
      {"12345678", "12345678"},
      {"ÉÉÉÉÉÉÉÉ", "ÉÉÉÉÉÉÉÉ"},
      {"123456789", "invalid record: route: maximum 8 characters"},
      {" 12345678 ", "12345678"},
      {"", reserved},
      {" \t ", reserved},
      {"global!", reserved},
      {" Global! ", reserved},
      {"GLOBAL!!", "GLOBAL!!"},
      {std::string("A\0B", 3), "invalid record: route: contains invalid text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const tessaly::Result<std::string> got = CalendarRouteName(legacyStore(), c.name);
    if (got) {
      EXPECT_EQ(*got, c.want);
    } else {
      EXPECT_EQ(got.error().message(), c.want);
      EXPECT_TRUE(got.error().Is(store::ErrInvalid));
    }
  }
}

TEST(NextCalendarSymbolTest, DrawsTheNextPrintableWindows1252Character) {
  const std::string refused =
      "invalid record: Calendar counter cannot supply a character; enter a symbol or review "
      "Number settings";
  // The message quotes the counter's bounds, so a case has to pass the same minimum and maximum
  // that it runs with.
  const auto unprintable = [](std::int64_t minimum, std::int64_t maximum) {
    return fmt::format(
        "invalid record: automatic calendar symbol is not printable; enter a symbol or review "
        "Number settings (the Calendar counter runs from {} to {}; 65 to 90 give A to Z)",
        minimum, maximum);
  };
  struct Case {
    std::string label;
    // The draw takes the number after value, or the minimum once value has reached the maximum,
    // and the low byte of that number names the character. 0x100 + 64 gives 0x141, whose low byte
    // 0x41 is A; 90 with a maximum of 90 goes back to 65.
    std::int64_t value, minimum, maximum;
    bool hex;
    std::string symbol;  // or the error's text
    // The counter value to store after the draw. It is compared on success alone, so the 0 in
    // refused cases is a filler.
    std::int64_t next;
  } cases[] = {
      {"fresh counter", 64, 65, 99999, false, "A", 65},
      {"next letter", 65, 65, 99999, false, "B", 66},
      {"tilde", 125, 65, 99999, false, "~", 126},
      {"delete is a control", 126, 65, 99999, false, unprintable(65, 99999), 0},
      {"wraps at the maximum", 90, 65, 90, false, "A", 65},
      {"low byte only", 0x100 + 64, 65, 99999, false, "A", 0x141},
      {"euro sign", 0x7F, 0, 99999, false, "€", 0x80},
      {"undefined 81", 0x80, 0, 99999, false, unprintable(0, 99999), 0},
      {"undefined 8D", 0x8C, 0, 99999, false, unprintable(0, 99999), 0},
      {"undefined 8F", 0x8E, 0, 99999, false, unprintable(0, 99999), 0},
      {"undefined 90", 0x8F, 0, 99999, false, unprintable(0, 99999), 0},
      {"undefined 9D", 0x9C, 0, 99999, false, unprintable(0, 99999), 0},
      {"y diaeresis", 0x9E, 0, 99999, false, "Ÿ", 0x9F},
      {"no-break space", 0x9F, 0, 99999, false, unprintable(0, 99999), 0},
      {"inverted exclamation", 0xA0, 0, 99999, false, "¡", 0xA1},
      {"y with diaeresis", 0xFE, 0, 99999, false, "ÿ", 0xFF},
      {"NUL after 255", 0xFF, 0, 99999, false, unprintable(0, 99999), 0},
      {"space", 31, 0, 99999, false, " ", 32},
      {"tab", 8, 0, 99999, false, unprintable(0, 99999), 0},
      {"wrap to an unprintable minimum", 99999, 1, 99999, false, unprintable(1, 99999), 0},
      {"a letter counter of 1 to 26", 5, 1, 26, false, unprintable(1, 26), 0},
      {"hex", 64, 65, 99999, true, refused, 0},
      {"negative value", -1, 65, 99999, false, refused, 0},
      {"value too large", 100000, 65, 99999, false, refused, 0},
      {"negative minimum", 64, -1, 99999, false, refused, 0},
      {"maximum below minimum", 64, 65, 64, false, refused, 0},
      {"maximum too large", 64, 65, 100000, false, refused, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const tessaly::Result<CalendarSymbol> got =
        NextCalendarSymbol(c.value, c.minimum, c.maximum, c.hex);
    if (got) {
      EXPECT_EQ(got->Symbol, c.symbol);
      EXPECT_EQ(got->Value, c.next);
    } else {
      EXPECT_EQ(got.error().message(), c.symbol);
      EXPECT_TRUE(got.error().Is(store::ErrInvalid));
    }
  }
}

}  // namespace
}  // namespace quillstone::calendar
