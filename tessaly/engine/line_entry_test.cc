/*
 * Checks how the engine opens one line of an order for entry, and how that line is then stepped,
 * suspended and resumed. A test takes a parent draft from Fresh() or Stored(), may change the
 * draft or the rights, and opens a line through begin() or a direct engine call. Refusals are
 * compared by their full message text, so a change of wording in the engine breaks these tests.
 * Rights denied in a test stay in force for its later calls until Clear().
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessaly/engine/enginetest/draft_hooks.h"
#include "tessaly/engine/orders_testing.h"
#include "tessaly/entry/runtime.h"

namespace tessaly::engine {
namespace {

using enginetest::Int;
using enginetest::Text;
using ::testing::ElementsAre;

// Folds a result into one string, so that a table can hold "success" and error texts in the same
// column. It needs no more than a bool conversion and error(), which lets it take results of
// different types.
std::string outcome(const auto& result) {
  return result ? std::string("success") : result.error().message();
}

// Keeps the order of the fields, so the ElementsAre checks below also pin the column order.
std::vector<std::string> names(const std::vector<entry::Field>& fields) {
  std::vector<std::string> out;
  for (const entry::Field& f : fields) out.push_back(f.Name);
  return out;
}

// A parent with `n` unsaved lines of ORDER_LINES.
record::Draft withLines(record::Draft d, int n) {
  // The lines get Values but no Base. The caller's draft must already have its Lines map, since it
  // is dereferenced unchecked.
  std::vector<record::Line> lines(static_cast<std::size_t>(n),
                                  record::Line{.Values = record::ValueMap{{"ITEM", Text("X")}}});
  (*d.Lines)["ORDER_LINES"] = std::move(lines);
  return d;
}

class LineEntryTest : public enginetest::OrdersTest {
 protected:
  // An index of -1 asks for a new line, and an index from 0 up names a line the parent already
  // has. The parent goes in by address, so a temporary such as Stored() lives just until the
  // call's full expression ends.
  Result<LineStart> begin(const record::Draft& parent, std::int64_t index,
                          std::string form = "main", std::string relation = "ORDER_LINES") {
    return engine().BeginLine(ctx_, ann_, &parent, form, relation, index, nullptr);
  }
};

// With MaxLines at 1000, `almost` holds 999 lines at indexes 0 to 998. Adding with -1 makes the
// thousandth and succeeds, while index 999 is one past the last line and is refused. `full` has no
// room for another line, -2 has no meaning, and index 0 of a draft without lines names nothing.
TEST_F(LineEntryTest, IndexMustNameALineOrAddOneBelowTheLimit) {
  const record::Draft fresh = Fresh();
  const record::Draft full = withLines(fresh, MaxLines);
  const record::Draft almost = withLines(fresh, MaxLines - 1);
  struct Case {
    const record::Draft* parent;
    std::int64_t index;
    std::string want;
  };
  const std::string refused = "engine: invalid input: invalid line index";
  const std::vector<Case> cases = {
      {&almost, -1, "success"}, {&full, -1, refused},    {&almost, MaxLines - 1, refused},
      {&almost, -2, refused},   {&fresh, -1, "success"}, {&fresh, 0, refused},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(begin(*c.parent, c.index)), c.want)
        << c.index << " of " << (c.parent->Lines->contains("ORDER_LINES") ? "lines" : "none");
  }
}

// ORDNO ties a line to its order, so a Defaults hook may not choose its value. Writing a null
// there is tolerated, but the key is then absent from the new line's values.
TEST_F(LineEntryTest, DefaultsMayNotAssignParentLinks) {
  for (bool assign : {false, true}) {
    // The lambda captures `assign` by value, because the hook runs later, inside begin().
    auto defaults = std::make_shared<enginetest::DefaultsFake>(
        [assign](const app::Session&, store::Reader&, record::Draft& line) -> Status {
          (*line.Values)["ORDNO"] = assign ? Text("A1") : value::Null(value::Text);
          return {};
        });
    // The engine is built anew in each round, so the hook in use is the one made for this value of
    // `assign`.
    Build([&](enginetest::Builder& b) {
      b.options.push_back(WithDefaults(enginetest::HookFor("LINE", defaults)));
    });
    Result<LineStart> started = begin(Stored(), -1);
    if (assign) {
      EXPECT_EQ(outcome(started),
                "engine: invalid input: owned-row Defaults cannot assign parent links");
    } else {
      ASSERT_TRUE(started) << started.error().message();
      EXPECT_FALSE(started->State.Draft->Values->contains("ORDNO"));
    }
  }
}

// The expected columns leave out the link ORDNO and the key LINENO. Denying edit on a single field
// removes just its column. Once ITEM, QTY and PRICE are all denied nothing is left to edit, and
// the start itself is refused instead of giving a line without fields.
TEST_F(LineEntryTest, ColumnsSkipKeysLinksStampsAndFieldsWithoutRights) {
  const record::Draft d = Stored();
  Result<LineStart> lines = begin(d, 0);
  ASSERT_TRUE(lines) << lines.error().message();
  // AMOUNT is calculated: its policy refuses an edit.
  EXPECT_THAT(names(lines->Line->Fields()), ElementsAre("ITEM", "QTY", "PRICE"));
  Result<LineStart> notes = begin(d, -1, "$tessaly.notes", "ORDER_NOTES");
  ASSERT_TRUE(notes) << notes.error().message();
  EXPECT_THAT(names(notes->Line->Fields()), ElementsAre("TEXT"));

  // The denials add up: this one still holds when ITEM and PRICE are denied below.
  rights_->Deny("ann", "edit", "LINE", "QTY");
  lines = begin(d, 0);
  ASSERT_TRUE(lines) << lines.error().message();
  EXPECT_THAT(names(lines->Line->Fields()), ElementsAre("ITEM", "PRICE"));
  rights_->Deny("ann", "edit", "LINE", "ITEM");
  rights_->Deny("ann", "edit", "LINE", "PRICE");
  EXPECT_EQ(outcome(begin(d, 0)), "engine: not allowed: no editable line fields");
}

// The right that is checked depends on the line, not on the call. A line with a stored base needs
// "edit", and one that exists just in the draft needs "add", even though both are named by an
// index from 0 up.
TEST_F(LineEntryTest, StoredLinesAreEditedAndUnsavedOnesAdded) {
  record::Draft d = Stored();
  (*d.Lines)["ORDER_LINES"]->push_back(
      record::Line{.Values = record::ValueMap{{"ITEM", Text("new")}}});
  // The pushed line sits at index 2, after the two from Stored(). With "add" denied, index 0 still
  // opens and index 2 does not.
  rights_->Deny("ann", "add", "LINE", "");
  Result<LineStart> stored = begin(d, 0);
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_TRUE(stored->Line->CanDuplicate(stored->State));
  EXPECT_EQ(outcome(begin(d, 2)), "engine: not allowed: add LINE");

  // Clear() is followed by a grant of everything, so that the "edit" denial below is the one
  // restriction in force and the earlier "add" denial is gone.
  rights_->Clear();
  rights_->Allow(enginetest::Any, enginetest::Any, enginetest::Any, enginetest::Any);
  rights_->Deny("ann", "edit", "LINE", "");
  EXPECT_EQ(outcome(begin(d, 0)), "engine: not allowed: edit LINE");
  Result<LineStart> unsaved = begin(d, 2);
  ASSERT_TRUE(unsaved) << unsaved.error().message();
  // An unsaved line cannot be duplicated, in contrast to the stored line above.
  EXPECT_FALSE(unsaved->Line->CanDuplicate(unsaved->State));
}

TEST_F(LineEntryTest, RefusesRemovedLinesUnknownEditorsAndBadModes) {
  record::Draft d = Stored();
  (*(*d.Lines)["ORDER_LINES"])[1].Remove = true;
  // Removal counts per line: index 1 is refused here, while index 0 of the same draft opens
  // further down.
  EXPECT_EQ(outcome(begin(d, 1)), "engine: the record is not in that state: line is removed");
  EXPECT_EQ(outcome(begin(d, 0, "lines", "ORDER_NOTES")),
            "store: unknown entity, field, statement or sequence: no declared line editor");
  // The last argument lists the acceptance modes, and this pair of a prompt and a composed mode is
  // refused as a whole.
  EXPECT_EQ(outcome(engine().BeginLine(ctx_, ann_, &d, "main", "ORDER_LINES", 0, nullptr,
                                       {LineMode::PromptLine, LineMode::ComposedLine})),
            "engine: invalid input: invalid line acceptance mode");
  Result<LineStart> prompt = begin(d, 0);
  ASSERT_TRUE(prompt) << prompt.error().message();
  EXPECT_FALSE(prompt->Line->Composed());
  // The state's form is named after the relation, not after the form "main" that begin() passed
  // in.
  EXPECT_EQ(prompt->State.Form, "ORDER_LINES");
}

// BeginRelatedLine refuses a parent that was never stored, here with the bare "invalid input" text
// and no detail.
TEST_F(LineEntryTest, IndependentLinesNeedAStoredParent) {
  const record::Draft fresh = Fresh();
  EXPECT_EQ(outcome(engine().BeginRelatedLine(ctx_, ann_, &fresh, "$tessaly.notes", "ORDER_NOTES",
                                              -1, nullptr, LineMode::ComposedLine)),
            "engine: invalid input");
  // A stored parent needs only to be viewed.
  rights_->Deny("ann", "edit", "ORDER", "");
  const record::Draft d = Stored();
  Result<LineStart> note = engine().BeginRelatedLine(
      ctx_, ann_, &d, "$tessaly.notes", "ORDER_NOTES", -1, nullptr, LineMode::ComposedLine);
  ASSERT_TRUE(note) << note.error().message();
  EXPECT_TRUE(note->Line->Composed());
  // The same draft, form and relation through BeginLine need the right to edit the parent, which
  // is still denied.
  EXPECT_EQ(outcome(begin(d, -1, "$tessaly.notes", "ORDER_NOTES")),
            "engine: not allowed: edit ORDER");
}

// A line belongs to the user who opened it. Each of the four ways to go on with it is tried as bob
// and refused, and the refusals leave both the state and the checkpoint usable for ann.
TEST_F(LineEntryTest, OnlyTheOpeningUserMayStepTheLine) {
  const record::Draft d = Stored();
  Result<LineStart> started = begin(d, 0);
  ASSERT_TRUE(started) << started.error().message();
  // A reference into `started`, which therefore has to outlive the calls below.
  const LineEntry& line = *started->Line;
  const app::Session bob{.ID = "s2", .Principal = enginetest::User("bob")};
  const entry::Intent next{.Kind = entry::IntentKind::Next};
  EXPECT_EQ(outcome(line.Step(ctx_, bob, &started->State, next)), "engine: not allowed");
  EXPECT_EQ(outcome(line.Suspend(ctx_, bob, started->State, "k")), "engine: not allowed");
  Result<std::shared_ptr<entry::Checkpoint>> parked = line.Suspend(ctx_, ann_, started->State, "k");
  ASSERT_TRUE(parked) << parked.error().message();
  EXPECT_EQ(outcome(line.Resume(ctx_, bob, parked->get(), "k")), "engine: not allowed");
  EXPECT_EQ(outcome(line.ResumeStep(ctx_, bob, parked->get(), "k", next)), "engine: not allowed");
  // The checkpoint still works after bob's two failed attempts, given the same key "k" it was
  // suspended with.
  EXPECT_EQ(outcome(line.ResumeStep(ctx_, ann_, parked->get(), "k", next)), "success");
  // A null state is reported as an error, even for the right user.
  EXPECT_EQ(outcome(line.Step(ctx_, ann_, nullptr, next)),
            "engine: invalid input: line state required");
}

}  // namespace
}  // namespace tessaly::engine
