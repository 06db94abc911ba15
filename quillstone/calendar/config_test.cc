/*
 * Pins the order calendar's time-slot configuration: building slots from legacy labels, decoding
 * the saved label array, JSON, validation, slot and start lookups, local dates, and the choice
 * among stored, imported and default settings. Most tests walk a table of cases, start from
 * Defaults() and compare whole Config values, so a field changed by accident fails as well.
 * WithLegacyLabels and the decoder answer an Outcome, whose config is meaningful even when its
 * status is an error. The last test reads its rows through a scripted FakeReader.
 */
#include "quillstone/calendar/config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillstone/calendar/fake_reader_testing.h"
#include "quillstone/calendar/order_config.h"
#include "tessaly/base/json_codec.h"

namespace quillstone::calendar {
namespace {

// A TIME_GRP array of `labels`, each element as the earlier release saved
// it: its length in three blank-padded digits, "C", its bytes.
std::string timeGroup(const std::vector<std::string>& labels, std::string count = "  5") {
  // Name and count make a 13-byte header. The count is passed apart from `labels`, so a case can
  // write one that is wrong or no number.
  std::string out = "TIME_GROUP" + count;
  // The length is counted in bytes, not characters, before any decoding.
  for (const std::string& label : labels) out += fmt::format("{:>3}C{}", label.size(), label);
  return out;
}

// Each label has five bytes, so each element takes 3 + 1 + 5 = 9 and the whole array 13 + 45 = 58.
// The substr offsets in the decoding cases depend on this.
const std::vector<std::string> kReleased = {"08-10", "10-12", "12-02", "02-04", "04-06"};

// A decoder that passes bytes through unchanged, for cases that test only the array's framing.
Result<std::string> asText(std::string_view bytes) { return std::string(bytes); }

// In the second table row, 8.25 hours round to 8.3, which is 08:18, and the blank end becomes
// 12:00. "1-2  " loses its blanks and is read as afternoon hours, 13:00 to 14:00. "11-9" gives
// 23:00 to 21:00: an end before its start is accepted here.
TEST(ConfigTest, LegacyLabelsGiveTheirHours) {
  struct Case {
    std::string name;
    std::vector<std::string> labels;
    std::vector<Slot> slots;
  } cases[] = {
      {"the released labels", kReleased, Defaults().Slots},
      {"a first label without hyphen starts at 08:00, a fractional start rounds to tenths",
       {"12", "8.25-", "1-2  ", "*****", "11-9"},
       {{"12", "08:00", "12:00"},
        {"8.25-", "08:18", "12:00"},
        {"1-2", "13:00", "14:00"},
        {"*****", "12:00", "12:00"},
        {"11-9", "23:00", "21:00"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config base = Defaults();
    // Zone, source and version differ from the defaults to show that new labels replace the slots
    // and leave these fields alone.
    base.Timezone = "Europe/London";
    base.Source = "mine";
    base.Version = 3;
    Outcome got = base.WithLegacyLabels(c.labels);
    ASSERT_TRUE(got.status) << got.status.error().message();
    Config want = base;
    want.Slots = c.slots;
    EXPECT_EQ(got.config, want);
  }
}

TEST(ConfigTest, LegacyLabelsRefused) {
  struct Case {
    std::string name;
    std::vector<std::string> labels;
    std::string zone;
    std::string error;
    // True when the slots are built before the refusal, so the outcome carries the new slots;
    // false when the outcome must be the untouched base.
    bool built;
  } cases[] = {
      {"four labels", {"1", "2", "3", "4"}, "Local", "define the five time groups", false},
      {"six characters",
       {"08-10", "10-12", "12-02", "02-04", "04-06x"},
       "Local",
       "time-group labels may contain up to five characters",
       false},
      {"a line feed",
       {"08-10", "10\n12", "12-02", "02-04", "04-06"},
       "Local",
       "time-group labels may contain up to five characters",
       false},
      {"a zone the database lacks", kReleased, "Mars/Olympus",
       "choose a valid IANA timezone, or Local", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The single slot "x" can't come from any of the label lists, so the result shows whether the
    // slots were replaced.
    Config base{.Slots = {{"x", "01:00", "02:00"}}, .Timezone = c.zone, .Source = "mine"};
    Outcome got = base.WithLegacyLabels(c.labels);
    ASSERT_FALSE(got.status);
    EXPECT_EQ(got.status.error().message(), c.error);
    if (c.built) {
      // A refused zone still leaves the finished legacy slots in the outcome; a caller has to look
      // at the status, not at the slots, to learn of the refusal.
      EXPECT_TRUE(got.config.LegacyGroups);
      EXPECT_EQ(got.config.Slots, Defaults().Slots);
    } else {
      EXPECT_EQ(got.config, base);
    }
  }
  // Five labels of five characters, a multi-byte one among them, pass.
  Config accented = Defaults();
  // The first label is six bytes but four characters, so it passes only if the limit of five
  // counts characters.
  Outcome five = accented.WithLegacyLabels(
      std::vector<std::string>{"\xC3\xA9t\xC3\xA9s", "10-12", "12-02", "02-04", "04-06"});
  EXPECT_TRUE(five.status);
}

TEST(ConfigTest, DecodesTheLegacyArray) {
  // Expected from failed decodings too: the outcome then holds the default slots under the
  // import's source name, with the error in the status.
  Config imported = Defaults();
  imported.Source = "Imported TIME_GRP.DBF";
  // Offsets used below: substr(10) drops the name, and substr(22) drops the header and first
  // element (13 + 9), so a case can put its own element there. The fifth element starts at 49.
  // Cutting at 51 leaves two of its four prefix bytes, which is "truncated"; cutting at 55 leaves
  // the prefix and two of five label bytes, which is "unsupported".
  struct Case {
    std::string name;
    std::string bytes;
    std::string error;  // empty: decodes to `imported`
  } cases[] = {
      {"the saved array", timeGroup(kReleased), ""},
      {"a lower-case name and trailing line breaks and blanks",
       "time_group" + timeGroup(kReleased).substr(10) + "\r\n  \n", ""},
      {"twelve bytes", "TIME_GROUP 5", "invalid TIME_GRP array header"},
      {"another name", "TIME_GRUPS" + timeGroup(kReleased).substr(10),
       "invalid TIME_GRP array header"},
      {"four elements", timeGroup({"08-10", "10-12", "12-02", "02-04"}, "  4"),
       "TIME_GRP must contain five slots"},
      {"a count that is no number", timeGroup(kReleased, " x5"),
       "TIME_GRP must contain five slots"},
      {"a numeric element", "TIME_GROUP  5  1N8" + timeGroup(kReleased).substr(22),
       "unsupported TIME_GRP element"},
      {"a label of six bytes", "TIME_GROUP  5  6C08-100" + timeGroup(kReleased).substr(22),
       "unsupported TIME_GRP element"},
      {"a length that is no number", "TIME_GROUP  5 x5C08-10" + timeGroup(kReleased).substr(22),
       "unsupported TIME_GRP element"},
      {"a label past the end", timeGroup(kReleased).substr(0, 55), "unsupported TIME_GRP element"},
      {"an element cut short", timeGroup(kReleased).substr(0, 51), "truncated TIME_GRP element"},
      {"a trailing letter", timeGroup(kReleased) + " x", "unexpected bytes after TIME_GRP array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome got = DecodeLegacySlotsText(c.bytes, asText);
    // Checked before the status, because the config must be the same whether decoding succeeds or
    // fails.
    EXPECT_EQ(got.config, imported);
    if (c.error.empty()) {
      EXPECT_TRUE(got.status) << got.status.error().message();
    } else {
      ASSERT_FALSE(got.status);
      EXPECT_EQ(got.status.error().message(), c.error);
    }
  }
}

TEST(ConfigTest, DecodingHandsEachLabelToTheDecoder) {
  std::vector<std::string> seen;
  // Records what it is given and refuses the fourth label.
  auto upper = [&](std::string_view bytes) -> Result<std::string> {
    seen.emplace_back(bytes);
    if (bytes == "02-04") return std::unexpected(tessaly::Error::New("no such code"));
    return std::string(bytes);
  };
  Outcome refused = DecodeLegacySlotsText(timeGroup(kReleased), upper);
  ASSERT_FALSE(refused.status);
  // The decoder's own message comes back without a prefix.
  EXPECT_EQ(refused.status.error().message(), "no such code");
  // Decoding goes in array order and stops at the first refusal, so "04-06" is not handed over.
  EXPECT_EQ(seen, (std::vector<std::string>{"08-10", "10-12", "12-02", "02-04"}));

  auto decoded = [](std::string_view bytes) -> Result<std::string> {
    return bytes == "\xE9" ? "\xC3\xA9" : std::string(bytes);
  };
  // The element's length is 1, the size of the raw byte, though the decoded label takes two bytes
  // in UTF-8.
  Outcome accented =
      DecodeLegacySlotsText(timeGroup({"\xE9", "10-12", "12-02", "02-04", "04-06"}), decoded);
  ASSERT_TRUE(accented.status) << accented.status.error().message();
  EXPECT_EQ(accented.config.Slots[0].Label, "\xC3\xA9");
}

// The text is compared exactly, so member order matters. A false legacy_groups and an empty issue
// are left out, while a version of 0 is still written. Reading the text back must restore an equal
// Config, left-out members included.
TEST(ConfigTest, JSON) {
  Config issue{.Slots = {{"a", "08:00", "09:00"}},
               .Timezone = "UTC",
               .Version = 2,
               .Source = "Saved",
               .Issue = "check"};
  struct Case {
    Config config;
    std::string text;
  } cases[] = {
      {Defaults(),
       R"({"legacy_groups":true,"slots":[{"label":"08-10","start":"08:00","end":"10:00"},)"
       R"({"label":"10-12","start":"10:00","end":"12:00"},)"
       R"({"label":"12-02","start":"12:00","end":"14:00"},)"
       R"({"label":"02-04","start":"14:00","end":"16:00"},)"
       R"({"label":"04-06","start":"16:00","end":"18:00"}],)"
       R"("timezone":"Local","version":0,"source":"Released default slots"})"},
      {issue, R"({"slots":[{"label":"a","start":"08:00","end":"09:00"}],"timezone":"UTC",)"
              R"("version":2,"source":"Saved","issue":"check"})"},
  };
  for (const Case& c : cases) {
    Result<std::string> text = tessaly::json::ToText(c.config);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, c.text);
    Result<Config> back = tessaly::json::FromText<Config>(c.text);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, c.config);
  }
}

// Turns a passed check into "", so that one string comparison covers both good and refused
// configurations.
std::string checked(const Config& config) {
  Status status = config.Check();
  return status ? "" : status.error().message();
}

TEST(ConfigTest, Check) {
  const std::string labels = "slot labels must be unique and 1\u20135 characters";
  const std::string times = "slot times must be valid, ordered and non-overlapping";
  auto plain = [](std::vector<Slot> slots) {
    return Config{.Slots = std::move(slots), .Timezone = "UTC"};
  };
  // A valid day to vary: slots may touch, as A and B do at 10:00, may leave a gap, as from 12:00
  // to 13:00, and may end at 24:00.
  const std::vector<Slot> day = {{"A", "08:00", "10:00"},
                                 {"B", "10:00", "12:00"},
                                 {"C", "13:00", "14:00"},
                                 {"D", "14:00", "16:00"},
                                 {"E", "16:00", "24:00"}};
  // Copies the valid day and replaces one slot, so that a refusal comes from that slot alone.
  auto with = [&](std::size_t i, Slot slot) {
    std::vector<Slot> slots = day;
    slots[i] = std::move(slot);
    return plain(slots);
  };
  Config released = Defaults();
  Config no_zone = Defaults();
  no_zone.Timezone = "";
  Config paris = Defaults();
  paris.Timezone = "Europe/Paris";
  Config mars = Defaults();
  mars.Timezone = "Mars/Olympus";
  Config four = Defaults();
  four.Slots.pop_back();
  Config moved = Defaults();
  // The label still says 10-12, so only the stored hour disagrees with it.
  moved.Slots[1].Start = "10:30";
  Config long_label = Defaults();
  long_label.Slots[0].Label = "08-100";
  Config unordered = Defaults();
  std::swap(unordered.Slots[0], unordered.Slots[4]);
  // Rebuilding from the labels keeps hours and labels in step, which Check demands of legacy
  // slots.
  unordered =
      unordered
          .WithLegacyLabels(std::vector<std::string>{"04-06", "10-12", "12-02", "02-04", "08-10"})
          .config;
  struct Case {
    std::string name;
    Config config;
    std::string error;
  } cases[] = {
      {"the defaults", released, ""},
      {"no zone", no_zone, ""},
      {"a named zone", paris, ""},
      {"a zone the database lacks", mars, "choose a valid IANA timezone, or Local"},
      {"four legacy slots", four, "define the five legacy time slots"},
      {"legacy hours that differ from the label", moved,
       "time-group hours must match their labels"},
      {"a legacy label of six characters", long_label,
       "time-group labels may contain up to five characters"},
      {"legacy groups need no order", unordered, ""},
      {"plain slots, adjacent, with a gap and 24:00 as an end", plain(day), ""},
      {"a plain label with a leading blank", with(0, {" A", "08:00", "10:00"}), labels},
      {"a plain label of six letters", with(0, {"ABCDEF", "08:00", "10:00"}), labels},
      {"an empty plain label", with(0, {"", "08:00", "10:00"}), labels},
      {"a repeated plain label", with(1, {"A", "10:00", "12:00"}), labels},
      {"overlapping slots", with(1, {"B", "09:00", "11:00"}), times},
      {"24:00 as a start", with(4, {"E", "24:00", "24:00"}), times},
      {"a start at its end", with(2, {"C", "13:00", "13:00"}), times},
      {"an unreadable end", with(2, {"C", "13:00", "2pm"}), times},
      {"a plain zone first", Config{.Slots = day, .Timezone = "Nowhere"},
       "choose a valid IANA timezone, or Local"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(checked(c.config), c.error);
  }
}

// Legacy slots cover the whole day: minutes before 10:00 belong to the first slot, even midnight,
// and 1200 (20:00) belongs to the last, though it ends at 18:00. Plain slots hold only their own
// hours, start included: 479 is outside, 480 is in A, and 750 (12:30) falls in the gap.
TEST(ConfigTest, SlotsOfMinutesAndLabels) {
  const Config legacy = Defaults();
  // D's start can't be read, so the slot holds no minute (900, or 15:00, gives -1) and has no
  // start, while the slots around it keep working.
  Config plain{.Slots = {{"A", "08:00", "10:00"},
                         {"B", "10:00", "12:00"},
                         {"C", "13:00", "14:00"},
                         {"D", "bad", "16:00"},
                         {"E", "16:00", "24:00"}}};
  struct Case {
    const Config* config;
    std::int64_t minute;
    int slot;
  } cases[] = {
      {&legacy, 0, 0},    {&legacy, 599, 0}, {&legacy, 600, 1}, {&legacy, 1079, 4},
      {&legacy, 1200, 4}, {&plain, 479, -1}, {&plain, 480, 0},  {&plain, 750, -1},
      {&plain, 780, 2},   {&plain, 900, -1}, {&plain, 1439, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.minute);
    EXPECT_EQ(c.config->SlotAt(c.minute), c.slot);
  }
  // Trailing blanks, as in a padded field, don't count in the comparison.
  EXPECT_EQ(legacy.SlotIndex("12-02  "), 2);
  EXPECT_EQ(legacy.SlotIndex("12-03"), -1);
  EXPECT_EQ(legacy.StartOf("02-04"), 840);
  EXPECT_EQ(legacy.StartOf("99-99"), std::nullopt);
  EXPECT_EQ(plain.StartOf("C"), 780);
  EXPECT_EQ(plain.StartOf("D"), std::nullopt);
  Config starred =
      legacy.WithLegacyLabels(std::vector<std::string>{"08-10", "10-12", "12-02", "02-04", "*****"})
          .config;
  // Asterisks start at midnight here, even when a slot bears that label.
  EXPECT_EQ(starred.StartOf("*****"), 0);
}

// A best time before noon is moved on by twelve hours: 03:15 is 195 minutes, and 195 + 720 = 915.
// At 15:15 it is left alone. The rule ignores the slot, so 07:00 in 08-10 becomes 19:00 (1140).
// Asterisks are the exception and keep 07:00 as 420.
TEST(ConfigTest, BookingStarts) {
  const Config legacy = Defaults();
  const Config plain{.Slots = {{"A", "08:00", "10:00"},
                               {"B", "10:00", "12:00"},
                               {"C", "13:00", "14:00"},
                               {"D", "14:00", "16:00"},
                               {"E", "16:00", "18:00"}}};
  const Config none{};
  using Start = std::optional<std::int64_t>;
  // The two functions part on labels that no slot bears. With no best time, LegacyEventStart falls
  // back to the last slot's start (960), or to 0 for asterisks, while LegacyStart answers nothing.
  // With 09:00 the event moves to 21:00 (1260), but LegacyStart keeps 540.
  struct Case {
    std::string name;
    // Points at the configurations above, which outlive the table.
    const Config* config;
    std::string label;
    std::string best;
    // What LegacyEventStart must answer, in minutes after midnight.
    Start event;
    // What LegacyStart must answer for the same label and best time.
    Start start;
  } cases[] = {
      {"a slot's start", &legacy, "02-04", "", 840, 840},
      {"a morning best time is an afternoon one", &legacy, "02-04", "03:15", 915, 915},
      {"an afternoon best time", &legacy, "02-04", "15:15", 915, 915},
      {"07:00 in the first slot", &legacy, "08-10", "07:00", 1140, 1140},
      {"a lone colon is blank", &legacy, "02-04", " : ", 840, 840},
      {"a best time that does not read", &legacy, "02-04", "25:00", std::nullopt, std::nullopt},
      {"an exact time no slot holds", &legacy, "*****", "", 0, std::nullopt},
      {"an exact time no slot holds, at its best time", &legacy, "*****", "07:00", 420, 420},
      {"a label no slot bears", &legacy, "11-13", "", 960, std::nullopt},
      {"a label no slot bears at a best time", &legacy, "11-13", "09:00", 1260, 540},
      {"past the day", &legacy, "04-06", "11:59", 1439, 1439},
      {"a plain slot", &plain, "C", "", 780, 780},
      {"a plain slot at a best time", &plain, "C", "09:00", 1260, 1260},
      {"a plain unknown label takes the last start", &plain, "X", "", 960, std::nullopt},
      {"no slots at all", &none, "X", "", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.config->LegacyEventStart(c.label, c.best), c.event);
    EXPECT_EQ(c.config->LegacyStart(c.label, c.best), c.start);
  }
}

TEST(ConfigTest, LocalTimeAndToday) {
  // 23:30 UTC, half an hour before midnight, so that a zone one hour ahead is already on the next
  // day.
  const tessaly::Instant late = std::chrono::sys_days(std::chrono::year(2024) / 3 / 10) +
                                std::chrono::hours(23) + std::chrono::minutes(30);
  Config paris = Defaults();
  paris.Timezone = "Europe/Paris";
  // Paris is still on winter time on 10 March.
  EXPECT_EQ(paris.LocalTime(late).Offset, std::chrono::hours(1));
  EXPECT_EQ(paris.Today(late), "2024-03-11");
  Config utc = Defaults();
  utc.Timezone = "";
  // With an empty zone the date stays that of UTC.
  EXPECT_EQ(utc.Today(late), "2024-03-10");
}

TEST(ConfigTest, ImportedConfiguration) {
  // The ORDERS entry with an empty encoding doesn't settle the matter; the later one does. Member
  // names match in any case ("Table", "ENCODING"), but the table's value does not: "orders" is
  // refused below.
  const std::string cp850 = R"({"sources":[{"table":"CUSTOMER","encoding":"cp437"},)"
                            R"({"Table":"ORDERS","encoding":""},)"
                            R"({"table":"ORDERS","ENCODING":"cp850","rows":[]}]})";
  // 0x82 is "é" in code page 850 and is no ASCII.
  const std::string bytes = timeGroup({"\x82", "10-12", "12-02", "02-04", "04-06"});
  Config got = ImportedCalendarConfig(bytes, cp850);
  EXPECT_EQ(got.Source, "Imported TIME_GRP.DBF");
  EXPECT_EQ(got.Issue, "");
  EXPECT_EQ(got.Slots[0].Label, "\xC3\xA9");

  // Without a usable encoding for ORDERS, a non-ASCII label can't be decoded. The result is then
  // the default slots with a source asking for confirmation, not a partly decoded set.
  for (const char* report :
       {"", "not json", R"({"sources":[{"table":"orders","encoding":"cp850"}]})"}) {
    SCOPED_TRACE(report);
    Config refused = ImportedCalendarConfig(bytes, report);
    Config want = Defaults();
    want.Source = "Imported time slots require confirmation";
    // Copied so that the comparison covers the other fields; the line after it checks the wording
    // only for "non-ASCII".
    want.Issue = refused.Issue;
    EXPECT_EQ(refused, want);
    EXPECT_NE(refused.Issue.find("non-ASCII"), std::string::npos) << refused.Issue;
  }
}

TEST(ConfigTest, TheConfigurationInForce) {
  using testing::FakeReader;
  using testing::text;
  // Scripts one stored row and no imported slots.
  auto stored = [](std::string json) {
    FakeReader reader;
    reader.Answers("qs.report.calendar", {{text(json)}});
    reader.Answers("qs.report.importedSlots", {});
    return reader;
  };
  std::string hex;
  // The imported bytes are stored as hexadecimal text. Going through unsigned char keeps each byte
  // at two digits.
  for (unsigned char b : timeGroup(kReleased)) hex += fmt::format("{:02x}", b);
  Config saved = Defaults();
  saved.Version = 4;
  saved.Source = "Saved";
  Config imported = Defaults();
  imported.Source = "Imported TIME_GRP.DBF";
  Config four = Defaults();
  four.Slots.pop_back();

  struct Case {
    std::string name;
    FakeReader reader;
    // Empty means success, and "?" means that some error is expected whose wording is left to the
    // JSON reader.
    std::string error;
    Config want;
  } cases[] = {
      {"a stored configuration", stored(tessaly::json::ToText(saved).value()), "", saved},
      {"four stored slots",
       stored(tessaly::json::ToText(four).value()),
       "define the five legacy time slots",
       {}},
      {"stored text that is no JSON", stored("{"), "?", {}},
      {"no rows", {}, "", Defaults()},
      {"imported bytes", {}, "", imported},
      {"imported text that is no hexadecimal", {}, "invalid hexadecimal TIME_GRP bytes", {}},
      {"a statement that fails", {}, "store: unknown entity, field, statement or sequence", {}},
  };
  // The readers are filled in by position, so a case added or moved in the table above must shift
  // these indexes too.
  cases[3].reader.Answers("qs.report.calendar", {});
  cases[3].reader.Answers("qs.report.importedSlots", {});
  cases[4].reader.Answers("qs.report.calendar", {});
  cases[4].reader.Answers("qs.report.importedSlots", {{text(hex), text("")}});
  cases[5].reader.Answers("qs.report.calendar", {});
  cases[5].reader.Answers("qs.report.importedSlots", {{text("5x"), text("")}});
  // Scripted for one argument but run with none, which the fake answers with the store's
  // unknown-statement error.
  cases[6].reader.Answers("qs.report.calendar", {}, 1);
  // Not const, since running a query records it in the reader.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Config> got = orderCalendarConfig(tessaly::Context::Background(), c.reader);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got);
      if (c.error != "?") {
        EXPECT_EQ(got.error().message(), c.error);
      }
    }
  }

  FakeReader failing;
  // Replaces the whole scripted answer, so it has to come before the cursor and close errors are
  // set on it.
  failing.Answers("qs.report.calendar", {});
  // With no rows, the first Next() fails and Err() reports this. An empty result must not be taken
  // for "nothing stored" before Err() is asked.
  failing.answers["qs.report.calendar"].cursor = std::unexpected(tessaly::Error::New("cursor"));
  EXPECT_EQ(orderCalendarConfig(tessaly::Context::Background(), failing).error().message(),
            "cursor");
  // Clears the cursor error, so that the next failure can come only from closing.
  failing.answers["qs.report.calendar"].cursor = {};
  // A failed close counts even after a complete read. If it were ignored, the imported slots would
  // be asked for next, and that statement isn't scripted here.
  failing.answers["qs.report.calendar"].close = std::unexpected(tessaly::Error::New("close"));
  EXPECT_EQ(orderCalendarConfig(tessaly::Context::Background(), failing).error().message(),
            "close");
}

}  // namespace
}  // namespace quillstone::calendar
