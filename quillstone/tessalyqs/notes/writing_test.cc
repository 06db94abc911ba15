/*
 * Checks what a save of a notes list leaves behind: rows, places, stamps, versions, audit entries
 * and refusals. Saves go in by two main routes, the engine's command as the window sends it and
 * writeNotes called inside a recording unit whose audit entries can be read. Tests that save more
 * than once build their lines from a fresh read, because a save can raise the versions that the
 * next one must name. Most work on order 16, which starts with four notes.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillstone/store/errors.h"
#include "quillstone/tessalyqs/notes/notes.h"
#include "quillstone/tessalyqs/notes/notes_test_util.h"

namespace quillstone::tessalyqs {
namespace {

namespace record = tessaly::record;
namespace value = tessaly::value;
namespace work = tessaly::work;
using tessaly::Context;
using namespace testing;  // NOLINT(google-build-using-namespace)

// The entity and record number of each reference, in order.
std::vector<std::pair<std::string, std::int64_t>> refs(const std::vector<work::Ref>& affected) {
  std::vector<std::pair<std::string, std::int64_t>> out;
  for (const work::Ref& ref : affected) {
    // A reference without an identity, or with one that is not an integer, shows as -1 and so
    // fails the comparison instead of stopping the test.
    out.emplace_back(ref.Entity, ref.ID ? ref.ID->front().Integer().value_or(-1) : -1);
  }
  return out;
}

// Each note's identity and version.
std::vector<std::pair<std::int64_t, std::int64_t>> versions(const std::vector<record::Record>& rows) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  for (const auto& row : rows) out.emplace_back(row.ID->front().Integer().value_or(-1), row.Version);
  return out;
}


// Opens the notes workspace for each test and offers both routes: saveWindow for the command and
// its result, write for the audit entries and the text of a refused right.
class NotesWritingTest : public NotesWorkspace {
 public:
  void SetUp() override {
    // Set before the workspace opens. At 10:00 a reminder for 16:30 is still to come and one for
    // 09:15 has passed, which the cases on blank lines rely on.
    clock_.at = onBusinessDay(10, 0);
    openNotesWorkspace();
  }

  // Saves the notes window of `entity` `id` through the engine's command.
  tessaly::Result<tessaly::engine::CommandExecution> saveWindow(
      std::string_view entity, std::int64_t id, std::vector<record::Line> lines,
      std::int64_t revision, std::vector<std::string> roles = {"*"}) {
    // These must match the names the command derives from the entity in lower case.
    const std::string relation = entity == "ORDERS" ? "orders_notes" : "customer_notes";
    // The record is read just before the save, so its version is current. Each run gets an
    // identity of its own, n1, n2 and so on, so that a repeated save is a new operation.
    return engine_->Command(Context::Background(), session(std::move(roles)),
                            {.Record = get(entity, id),
                             .Lines = {{relation, std::move(lines)}},
                             .Op = {.Principal = "MARY",
                                    .Command = "qs.notes.save",
                                    .ID = "n" + std::to_string(++runs_)},
                             .Entity = std::string(entity),
                             .Revision = revision});
  }
  // Goes by the list's owner and not by the order's number, so two orders that share a list return
  // the same notes.
  std::vector<record::Record> notesOfOrder(std::int64_t order) {
    return notesOf("NOTES001", get("ORDERS", order).Values->at("qs_note_owner"));
  }
  // Calls writeNotes directly with the order as it is stored now. Touch is on unless a test turns
  // it off, and the order counts as an existing one.
  tessaly::Status write(std::int64_t order, const std::vector<record::Line>& lines,
                        bool touch = true, std::vector<std::string> roles = {"*"}) {
    const record::Record job = get("ORDERS", order);
    return inUnit(
        [&](RecordingUnit& unit) {
          return writeNotes(Context::Background(), unit, job, lines, touch, false);
        },
        std::move(roles));
  }

  int runs_ = 0;
};

// The same unchanged lines are sent at revision 0, where nothing may change, and at revision 1,
// where the order is stamped but its notes keep their versions.
TEST_F(NotesWritingTest, UnchangedWindowAtRevisionZeroWritesNothing) {
  const record::Record before = get("ORDERS", 16);
  const std::vector<record::Record> notes = notesOfOrder(16);
  ASSERT_EQ(notes.size(), 4u);

  auto run = saveWindow("ORDERS", 16, linesOf(notes), 0);
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(run->Result.Outcome, "done");
  EXPECT_EQ(run->Result.OwnerVersion, before.Version);
  EXPECT_EQ(get("ORDERS", 16).Version, before.Version);

  run = saveWindow("ORDERS", 16, linesOf(notes), 1);
  ASSERT_TRUE(run) << run.error().message();
  const record::Record after = get("ORDERS", 16);
  EXPECT_EQ(run->Result.OwnerVersion, after.Version);
  EXPECT_GT(after.Version, before.Version);
  EXPECT_EQ(after.Values->at("LAST_DATE").String(), "2026-12-28");
  EXPECT_EQ(versions(notesOfOrder(16)), versions(notes));

  // The two saves through the engine leave nothing in `audits`, so the single entry is from this
  // one. It names the order alone, since no note was written.
  ASSERT_EQ(failure(write(16, linesOf(notes))), "");
  ASSERT_EQ(audits.size(), 1u);
  EXPECT_EQ(audits[0].Action, "notes_save");
  EXPECT_EQ(refs(audits[0].Affected), (decltype(refs({})){{"ORDERS", 16}}));
}

// With the clock at 10:00, a blank line at the end stays only if it is a reminder for later that
// day.
TEST_F(NotesWritingTest, TrailingBlankLines) {
  const std::vector<record::Record> notes = notesOfOrder(16);
  struct Case {
    std::string name;
    record::Line last;
    bool kept;
  };
  // 16:30 is after 10:00, so that line is kept. 09:15 is before it and is dropped like the line
  // without a date.
  const Case cases[] = {
      {"blank and undated", newLine("", "", ""), false},
      {"a reminder later today", newLine("", "2026-12-28", "16:30"), true},
      {"dated today, earlier", newLine("", "2026-12-28", "09:15"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<record::Line> lines = linesOf(notesOfOrder(16));
    lines.push_back(c.last);
    auto run = saveWindow("ORDERS", 16, lines, 1);
    ASSERT_TRUE(run) << run.error().message();
    const std::vector<record::Record> now = notesOfOrder(16);
    ASSERT_EQ(now.size(), notes.size() + (c.kept ? 1 : 0));
    if (c.kept) {
      EXPECT_EQ(now.back().Values->at("NOTE_TIME").String(), "16:30");
      EXPECT_EQ(now.back().Values->at("USER_NAME").String(), "MARY");
      EXPECT_EQ(now.back().Values->at("WORK_ORDER").String(), "10016");
      // The four stored notes hold places 0 to 3, so the kept line is at 4.
      EXPECT_EQ(now.back().Values->at("qs_note_position"), integerValue(4));
      // Remove it again for the next case.
      std::vector<record::Line> back = linesOf(now);
      // Each case counts from the same four notes, so the added one has to go first.
      back.back().Remove = true;
      ASSERT_TRUE(saveWindow("ORDERS", 16, back, 1));
    }
  }
}

// A save near midnight UTC stamps its notes, and keeps or drops a blank
// reminder, by the clock of the shop, not of the machine.
TEST_F(NotesWritingTest, StampsAndRemindersReadTheWorkspaceZone) {
  // 18:00 UTC is 08:00 in Honolulu, so a reminder for 09:15 is still ahead and is kept. 10:30 UTC
  // is 00:30 in Kiritimati, where 09:15 also counts as later. In UTC itself the clock reads 18:00
  // and the reminder is dropped.
  struct Case {
    std::string at;
    std::string zone;
    std::string time;
    bool reminder_kept;
  } cases[] = {{"2026-12-28T18:00:00Z", "Pacific/Honolulu", "08:00", true},
               {"2026-12-28T10:30:00Z", "Pacific/Kiritimati", "00:30", true},
               {"2026-12-28T18:00:00Z", "UTC", "18:00", false}};
  const std::size_t stored = notesOfOrder(16).size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    clock_.at = *tessaly::ParseRFC3339(c.at);
    workspaceZone = c.zone;
    std::vector<record::Line> lines = linesOf(notesOfOrder(16));
    // This line has text, so it stays in each case. Its LAST_TIME must show the shop's clock and
    // not the 07:00 it is dated with.
    lines.push_back(newLine("CALLED BACK", "2026-12-28", "07:00"));
    lines.push_back(newLine("", "2026-12-28", "09:15"));
    ASSERT_EQ(failure(write(16, lines)), "");
    std::vector<record::Record> now = notesOfOrder(16);
    // The line with text always adds one note and the reminder adds a second where it is kept.
    ASSERT_EQ(now.size(), stored + (c.reminder_kept ? 2 : 1));
    EXPECT_EQ(now[stored].Values->at("LAST_TIME").String(), c.time);
    // Remove them again for the next case.
    std::vector<record::Line> back = linesOf(now);
    // Everything behind the notes first counted was added by this case.
    for (std::size_t i = stored; i < back.size(); ++i) back[i].Remove = true;
    ASSERT_EQ(failure(write(16, back)), "");
  }
}

// Removes the second of four notes and follows it: gone from the live list, still readable on its
// own, and placed behind the notes that remain.
TEST_F(NotesWritingTest, ARemovedLineGoesToHistory) {
  const std::vector<record::Record> notes = notesOfOrder(16);
  std::vector<record::Line> lines = linesOf(notes);
  lines[1].Remove = true;
  ASSERT_EQ(failure(write(16, lines)), "");
  const std::vector<record::Record> live = notesOfOrder(16);
  EXPECT_EQ(texts(live), (std::vector<std::string>{texts(notes)[0], texts(notes)[2],
                                                   texts(notes)[3]}));
  const record::Record removed = get("NOTES001", 10);
  EXPECT_TRUE(removed.DeletedAt);
  // The live notes now hold places 0 to 2, so the removed one takes 3.
  EXPECT_EQ(removed.Values->at("qs_note_position"), integerValue(3));
  ASSERT_EQ(audits.size(), 1u);
  // The notes after it moved up a place and take the stamps of this save.
  EXPECT_EQ(refs(audits[0].Affected),
            (decltype(refs({})){{"ORDERS", 16}, {"NOTES001", 10}, {"NOTES001", 11}, {"NOTES001", 12}}));
}

// A change made through one order must raise the version of the other, so that a window open on it
// notices.
TEST_F(NotesWritingTest, ASharedListStampsTheSiblingsInAuditOrder) {
  // Orders 18 and 21 share one list; 18's list is changed through 21.
  const record::Record sibling = get("ORDERS", 18);
  std::vector<record::Line> lines = linesOf(notesOfOrder(21));
  ASSERT_FALSE(lines.empty());
  (*lines[0].Values)["NOTE"] = textOf("CHANGED THROUGH 21");
  ASSERT_EQ(failure(write(21, lines)), "");
  EXPECT_GT(get("ORDERS", 18).Version, sibling.Version);
  // The sibling gets a new version but not a new LAST_DATE, which belongs to the order the save
  // was made on.
  EXPECT_EQ(get("ORDERS", 18).Values->at("LAST_DATE"), sibling.Values->at("LAST_DATE"));
  EXPECT_EQ(get("ORDERS", 21).Values->at("LAST_DATE").String(), "2026-12-28");
  ASSERT_EQ(audits.size(), 1u);
  const std::int64_t changed = lines[0].Base->ID->front().Integer().value();
  // The order saved comes first, then the changed note, then the sibling.
  EXPECT_EQ(refs(audits[0].Affected),
            (decltype(refs({})){{"ORDERS", 21}, {"NOTES001", changed}, {"ORDERS", 18}}));
  EXPECT_EQ(texts(notesOfOrder(18))[0], "CHANGED THROUGH 21");
}

// Fills the list to its limit of 65 and then offers one line more. The 65 stored notes still read
// as a whole list, since storedNotes refuses from 66 on, so it is the added line that is refused.
TEST_F(NotesWritingTest, AtMostSixtyFiveLines) {
  std::vector<record::Line> lines = linesOf(notesOfOrder(16));
  while (lines.size() < 65) lines.push_back(newLine("LINE"));
  ASSERT_EQ(failure(write(16, lines)), "");
  EXPECT_EQ(notesOfOrder(16).size(), 65u);

  lines = linesOf(notesOfOrder(16));
  lines.push_back(newLine("ONE TOO MANY"));
  tessaly::Status refused = write(16, lines);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(store::ErrInvalid)) << refused.error().message();
}

// Three sets of lines that do not match the stored list, then an order that is itself out of date.
// All are conflicts and not invalid input, as the lines themselves are well formed.
TEST_F(NotesWritingTest, StaleOrIncompleteLinesConflict) {
  const std::vector<record::Record> notes = notesOfOrder(16);
  std::vector<std::vector<record::Line>> cases;
  cases.push_back(linesOf(notes));
  cases.back().pop_back();  // a stored note left out
  cases.push_back(linesOf(notes));
  cases.back()[0].Base->Version += 1;  // read at another version
  cases.push_back(linesOf(notes));
  // The first note now appears twice, so its second mention is refused although both carry the
  // right version.
  cases.back().push_back(cases.back()[0]);  // named twice
  for (const auto& lines : cases) {
    tessaly::Status refused = write(16, lines);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().Is(store::ErrConflict)) << refused.error().message();
  }
  // The lines are current here. The order's version is one behind, and writeNotes refuses that
  // before it looks at the lines.
  record::Record stale = get("ORDERS", 16);
  stale.Version -= 1;
  auto refused = inUnit([&](RecordingUnit& unit) {
    return writeNotes(Context::Background(), unit, stale, linesOf(notes), true, false);
  });
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(store::ErrConflict));
}

// The right to edit notes covers neither adding nor removing one.
TEST_F(NotesWritingTest, RightsPerNoteRow) {
  const std::vector<std::string> editor = {"view:ORDERS", "edit:ORDERS", "view:NOTES001",
                                           "edit:NOTES001"};
  std::vector<record::Line> added = linesOf(notesOfOrder(16));
  added.push_back(newLine("NEW LINE"));
  // The text ends in a blank where a field name would stand, so it was the right on the row that
  // was refused and not one on a field.
  EXPECT_EQ(failure(write(16, added, true, editor)), "refused add NOTES001 ");

  std::vector<record::Line> removed = linesOf(notesOfOrder(16));
  removed[0].Remove = true;
  EXPECT_EQ(failure(write(16, removed, true, editor)), "refused delete NOTES001 ");

  std::vector<std::string> adder = editor;
  adder.push_back("add:NOTES001");
  EXPECT_EQ(failure(write(16, added, true, adder)), "");
  // Four notes and the one added make 5, so the refused saves before it left nothing behind.
  EXPECT_EQ(notesOfOrder(16).size(), 5u);
}

// Follows notes typed before the customer exists: they leave the draft before the write and are
// saved under the new identity after it.
TEST_F(NotesWritingTest, ANewCustomerWithTypedNotes) {
  auto draft = engine_->NewDraftSession(Context::Background(), session(), "CUSTOMER");
  ASSERT_TRUE(draft) << draft.error().message();
  (*draft->Values)["PHONE"] = textOf("(555)123-9876");
  (*draft->Values)["ACCT_NAME"] = textOf("NOTED CUSTOMER");
  // A new draft may come without any lines, so the map is created before the relation is added.
  if (!draft->Lines) draft->Lines.emplace();
  (*draft->Lines)["customer_notes"] =
      std::vector<record::Line>{newLine("FIRST CALL", "2026-12-28", "09:00"),
                                newLine("SECOND CALL", "2026-12-28", "09:30")};
  auto run = engine_->SaveSession(Context::Background(), session(),
                                  {.Op = {.ID = "new-customer"}, .Draft = *draft});
  ASSERT_TRUE(run) << run.error().message();
  ASSERT_EQ(run->Result.Outcome, "done");
  ASSERT_TRUE(run->Result.Navigation && run->Result.Navigation->ID);
  const record::ID id = *run->Result.Navigation->ID;
  const record::Record customer = get("CUSTOMER", id.front().Integer().value());

  const std::vector<record::Record> notes = notesOf("NOTES008", id.front());
  ASSERT_EQ(texts(notes), (std::vector<std::string>{"FIRST CALL", "SECOND CALL"}));
  for (std::size_t i = 0; i < notes.size(); ++i) {
    EXPECT_EQ(notes[i].Values->at("qs_note_position"), integerValue(static_cast<std::int64_t>(i)));
    EXPECT_EQ(notes[i].Values->at("qs_note_owner"), id.front());
    // The phone number is copied from the customer onto each note; the typed lines did not carry
    // it.
    EXPECT_EQ(notes[i].Values->at("PHONE").String(), "(555)123-9876");
  }
  // The notes are written without a second update of the customer, so LAST_DATE stays null and the
  // version stays 1.
  EXPECT_TRUE(customer.Values->at("LAST_DATE").IsNull());
  EXPECT_EQ(customer.Version, 1);
}

// Sends a note as a draft of its own, outside its list, and expects a refusal.
TEST_F(NotesWritingTest, NotesAreNotEditedDirectly) {
  record::Draft note;
  note.Entity = "NOTES001";
  note.Base = get("NOTES001", 8);
  note.Values = note.Base->Values;
  (*note.Values)["NOTE"] = textOf("EDITED ON ITS OWN");
  auto run = engine_->SaveSession(Context::Background(), session(),
                                  {.Op = {.ID = "direct"}, .Draft = note});
  // The refusal may come back as a message in the result or as an error, and the test accepts
  // either. The last check shows that the stored text did not change.
  const std::string said = run ? run->Result.Message : run.error().message();
  EXPECT_THAT(said, ::testing::HasSubstr(std::string(kNotesEditedDirectly)));
  EXPECT_NE(get("NOTES001", 8).Values->at("NOTE").String(), "EDITED ON ITS OWN");
}

}  // namespace
}  // namespace quillstone::tessalyqs
