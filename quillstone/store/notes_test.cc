/*
 * Exercises the planning of an edited note list: which rows are written, kept or removed, and when
 * the list is refused. Most tests start from storedRows, turn them into window lines with linesOf,
 * alter those lines and hand both to PlanNotes. The helpers planned and failure flatten the
 * outcome to text, so that one comparison covers a whole plan or error. FinishNotes and noteStamp
 * are tested on their own, with the same day and clock.
 */
#include "quillstone/store/notes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillstone::store {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

const schema::Table& notesTable() {
  // Copies the table out of the loaded schema into a static, so the returned reference stays valid
  // after the schema itself is gone, and loading happens once.
  static const schema::Table table = *schema::Load().value().Table("NOTES001");
  return table;
}

constexpr std::string_view kDay = "2024-03-01";
// The instant is 15:30 in UTC; a stamp that ignored Offset would show 15:30 and fail the tests
// below.
const ZonedTime kNow{
    .At = tessaly::Instant(std::chrono::sys_days(std::chrono::year(2024) / 3 / 1)) + 15h + 30min,
    .Offset = -5h};  // 10:30 on the business date

// Stored rows 1..n: "line i" at 09:00 on day i of February, written by OLD.
std::vector<Record> storedRows(int n) {
  std::vector<Record> rows;
  for (int i = 1; i <= n; ++i) {
    // The date has room for one digit, so n may be at most 9. Versions run from 11, so that an ID
    // mistaken for a version does not match by chance.
    rows.push_back({.ID = i,
                    .Version = 10 + i,
                    .Values = {{"NOTE_DATE", "2024-02-0" + std::to_string(i)},
                               {"NOTE_TIME", "09:00"},
                               {"NOTE", "line " + std::to_string(i)},
                               {"USER_NAME", "OLD"},
                               {"LAST_DATE", "2024-02-01"},
                               {"LAST_TIME", "08:00"}}});
  }
  return rows;
}

// The lines the window sends back for `rows` unchanged.
std::vector<NoteLine> linesOf(const std::vector<Record>& rows) {
  std::vector<NoteLine> lines;
  for (const Record& row : rows) {
    Values values;
    // Only these three fields come back from the window. The stamps must stay out, since a line
    // that carries USER_NAME is refused as an invalid record.
    for (const char* field : {"NOTE_DATE", "NOTE_TIME", "NOTE"})
      values[field] = row.Values.at(field);
    lines.push_back({.ID = row.ID, .Version = row.Version, .Values = std::move(values)});
  }
  return lines;
}

// One text per planned row: id, write flag, note and stamps.
std::vector<std::string> planned(const NotePlan& plan) {
  std::vector<std::string> rows;
  for (const PlannedNote& row : plan.Rows) {
    // New rows have ID 0 and show up as "0 write ...". Changed and Removed are not part of this
    // text and need their own checks.
    rows.push_back(std::to_string(row.ID) + (row.Write ? " write " : " keep ") +
                   Text(row.Values, "NOTE") + " / " + Text(row.Values, "USER_NAME") + " " +
                   Text(row.Values, "LAST_DATE") + " " + Text(row.Values, "LAST_TIME"));
  }
  return rows;
}

std::string failure(const Result<NotePlan>& plan) {
  // Empty text means the plan was accepted, which lets a case ask for success with an empty want.
  // Of a ValidationError only the first field is shown.
  if (plan) return "";
  if (const ValidationError* invalid = plan.error().As<ValidationError>()) {
    return invalid->Fields.begin()->first + ": " + invalid->Fields.begin()->second;
  }
  return plan.error().message();
}

TEST(PlanNotesTest, UnchangedListPlansNothing) {
  const std::vector<Record> rows = storedRows(3);
  std::vector<NoteLine> lines = linesOf(rows);
  lines[1].Values["NOTE"] = "line 2   ";
  // Six characters and 61 blanks fill the 67 a NOTE may have, and still count as unchanged.
  lines[2].Values["NOTE"] = "line 3" + std::string(61, ' ');
  const Result<NotePlan> plan = PlanNotes(notesTable(), rows, lines, "ANNA", kNow, kDay);
  ASSERT_TRUE(plan) << failure(plan);
  // An unchanged list yields no rows at all, whereas a single edit lists every row, the untouched
  // ones as "keep".
  EXPECT_EQ(*plan, NotePlan{});
}

TEST(PlanNotesTest, EditingOneLineWritesOnlyIt) {
  const std::vector<Record> rows = storedRows(5);
  std::vector<NoteLine> lines = linesOf(rows);
  lines[2].Values["NOTE"] = "line three";
  // The name has 12 characters and is cut to 10. As É takes two bytes, a cut by bytes would end in
  // "MA" instead of "MAR".
  const Result<NotePlan> plan = PlanNotes(notesTable(), rows, lines, "ÉLODIE-MARTI", kNow, kDay);
  ASSERT_TRUE(plan) << failure(plan);
  EXPECT_TRUE(plan->Changed);
  EXPECT_THAT(
      planned(*plan),
      ElementsAre("1 keep line 1 / OLD 2024-02-01 08:00", "2 keep line 2 / OLD 2024-02-01 08:00",
                  "3 write line three / ÉLODIE-MAR 2024-03-01 10:30",
                  "4 keep line 4 / OLD 2024-02-01 08:00", "5 keep line 5 / OLD 2024-02-01 08:00"));
  EXPECT_TRUE(plan->Removed.empty());
}

TEST(PlanNotesTest, DeletingTheFirstLineRestampsTheMovedOnes) {
  const std::vector<Record> rows = storedRows(3);
  std::vector<NoteLine> lines = linesOf(rows);
  lines.erase(lines.begin());
  lines.push_back({.Values = {{"NOTE_DATE", "2024-03-01"}, {"NOTE", "new"}}});
  const Result<NotePlan> plan = PlanNotes(notesTable(), rows, lines, "ANNA", kNow, kDay);
  ASSERT_TRUE(plan) << failure(plan);
  EXPECT_THAT(planned(*plan), ElementsAre("2 write line 2 / ANNA 2024-03-01 10:30",
                                          "3 write line 3 / ANNA 2024-03-01 10:30",
                                          "0 write new / ANNA 2024-03-01 10:30"));
  ASSERT_EQ(plan->Removed.size(), 1u);
  // The removed entry is the full stored record, not just its ID.
  EXPECT_EQ(plan->Removed[0], rows[0]);
}

TEST(PlanNotesTest, Refusals) {
  const std::vector<Record> rows = storedRows(2);
  const std::vector<NoteLine> stored = linesOf(rows);
  std::string accents;
  // 67 characters but 134 bytes: the longest NOTE accepted, provided the limit counts characters.
  for (int i = 0; i < 67; ++i) accents += "é";
  // Each case alters its own copy, so no change leaks into the next one.
  auto changed = [&](auto change) {
    std::vector<NoteLine> lines = stored;
    change(lines);
    return lines;
  };
  // The conflict cases each have one thing wrong. The row named twice carries version 11, which is
  // right for row 1, so only the repetition is refused; version 12 belongs to row 2 and is
  // therefore stale on row 1.
  const struct {
    std::string name;
    std::vector<NoteLine> lines;
    std::string want;  // empty when accepted
  } cases[] = {
      {"65 lines", std::vector<NoteLine>(65, NoteLine{.Values = {{"NOTE", accents}}}), ""},
      {"66 lines", std::vector<NoteLine>(66, NoteLine{}), "invalid record"},
      {"a row named twice", changed([](auto& l) { l[1].ID = 1, l[1].Version = 11; }),
       "the record changed; reload it before saving"},
      {"a stale version", changed([](auto& l) { l[0].Version = 12; }),
       "the record changed; reload it before saving"},
      {"a missing row", changed([](auto& l) { l[0].ID = 9; }),
       "the record changed; reload it before saving"},
      {"a new line with a version", changed([](auto& l) { l.push_back({.Version = 1}); }),
       "invalid record"},
      {"an unknown field", changed([](auto& l) { l[0].Values["USER_NAME"] = "X"; }),
       "invalid record"},
      {"a NOTE of 68 characters", changed([&](auto& l) { l[0].Values["NOTE"] = accents + "x"; }),
       "NOTE: maximum 67 characters"},
      {"a bad date", changed([](auto& l) { l[0].Values["NOTE_DATE"] = "2024-02-30"; }),
       "NOTE_DATE: use a valid YYYY-MM-DD date"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure(PlanNotes(notesTable(), rows, c.lines, "ANNA", kNow, kDay)), c.want)
        << c.name;
  }
  // The right table name is not enough: with no fields in the schema, even the unchanged list is
  // refused.
  const schema::Table without{.Name = "NOTES001"};
  EXPECT_EQ(failure(PlanNotes(without, rows, stored, "ANNA", kNow, kDay)), "invalid record");
}

TEST(FinishNotesTest, DropsAnUnusedTrailingLine) {
  // The first line always has text, so a count of 1 means the trailing line was dropped and 2 that
  // it was kept.
  auto last = [](Values values) {
    return std::vector<NoteLine>{{.ID = 1, .Values = {{"NOTE", "kept"}}}, {.Values = values}};
  };
  // A blank trailing line goes when it has no date or lies before the current minute today: 10:29
  // is dropped, 10:30 kept. The same 10:29 on another day stays. With two blank lines only the
  // last one goes.
  const struct {
    std::string name;
    std::vector<NoteLine> lines;
    std::size_t want;
  } cases[] = {
      {"nothing", {}, 0},
      {"no date", last({{"NOTE", "  "}}), 1},
      {"an earlier minute today", last({{"NOTE_DATE", "2024-03-01"}, {"NOTE_TIME", "10:29"}}), 1},
      {"the current minute", last({{"NOTE_DATE", "2024-03-01"}, {"NOTE_TIME", "10:30"}}), 2},
      {"another day", last({{"NOTE_DATE", "2024-02-29"}, {"NOTE_TIME", "10:29"}}), 2},
      {"text", last({{"NOTE", " x"}}), 2},
      {"only one", {{.Values = {{"NOTE", ""}}}, {.Values = {{"NOTE", ""}}}}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(FinishNotes(c.lines, kDay, kNow).size(), c.want) << c.name;
}

TEST(NoteStampTest, FirstTenCharactersAndTheFirstSelectedDay) {
  Values values;
  // The first day is taken by position, not as the earliest; the time still comes from the clock.
  const std::array<std::string, 2> days = {"2024-02-29", "2024-01-01"};
  noteStamp(values, "ÉLODIE-MARTI", kNow, days);
  EXPECT_EQ(
      values,
      (Values{{"USER_NAME", "ÉLODIE-MAR"}, {"LAST_DATE", "2024-02-29"}, {"LAST_TIME", "10:30"}}));
  // Without selected days the date falls back to the clock's local one, replacing the stamp left
  // by the first call.
  noteStamp(values, "ANNA", kNow, {});
  EXPECT_EQ(Text(values, "LAST_DATE"), "2024-03-01");
}

}  // namespace
}  // namespace quillstone::store
