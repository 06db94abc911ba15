/*
 * Runs line entry against the engine of the orders fixture. A test opens one line of a stored or
 * fresh order, builds the state that a finished entry would leave, and hands both to Apply; others
 * replace a collection, mark lines for removal or merge a newer stored version. A handle remembers
 * its parent, so each step must pass the draft the handle last saw, and several tests check just
 * that. Outcomes are compared as message text and revision numbers, so a reworded error breaks
 * tests here.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessaly/engine/orders_testing.h"
#include "tessaly/entry/runtime.h"
#include "tessaly/record/conflict.h"

namespace tessaly::engine {
namespace {

using enginetest::Dec;
using enginetest::Int;
using enginetest::Text;

// Turns success and failure into one comparable string; the auto parameter lets it take a Result
// of any value type.
std::string outcome(const auto& result) {
  return result ? std::string("success") : result.error().message();
}

// The state of an opened line accepted with the line draft `change` made.
entry::State accepted(const LineStart& start,
                      const std::function<void(record::Draft&)>& change = {}) {
  entry::State s = start.State;
  // The edit is made on a clone and put into a copy of the state, so the LineStart stays as
  // BeginLine gave it and can serve several cases.
  record::Draft line = record::CloneDraft(*s.Draft);
  if (change) change(line);
  s.Draft = std::make_shared<const record::Draft>(std::move(line));
  // Apply demands both flags; Discarded and Pending keep what BeginLine set.
  s.Ready = true;
  s.Done = true;
  return s;
}

// at() throws for an unknown relation, but the index is not checked, so the row must be known to
// exist.
const record::Line& lineAt(const record::Draft& d, const std::string& relation, std::size_t i) {
  return (*d.Lines->at(relation))[i];
}

class ApplyLinesTest : public enginetest::OrdersTest {
 protected:
  // Opens a line of ORDER_LINES as ann: -1 starts a new line, 0 and up take a row the parent
  // already holds.
  Result<LineStart> begin(const record::Draft& parent, std::int64_t index) {
    return engine().BeginLine(ctx_, ann_, &parent, "main", "ORDER_LINES", index, nullptr);
  }
};

// One handle is applied twice to the same parent, which works because Apply leaves the handle's
// own parent alone.
TEST_F(ApplyLinesTest, RevisionMovesOnlyWhenTheLineChanged) {
  const record::Draft d = Stored();
  Result<LineStart> line = begin(d, 1);
  ASSERT_TRUE(line) << line.error().message();
  entry::State same = accepted(*line);
  Result<record::Draft> kept = line->Line->Apply(ctx_, ann_, &d, &same);
  ASSERT_TRUE(kept) << kept.error().message();
  EXPECT_EQ(kept->Revision, d.Revision);

  entry::State changed =
      accepted(*line, [](record::Draft& l) { (*l.Values)["PRICE"] = Dec(450, 2); });
  Result<record::Draft> moved = line->Line->Apply(ctx_, ann_, &d, &changed);
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(moved->Revision, d.Revision + 1);
  // PRICE 450 at scale 2 is 4.50, and the row's AMOUNT becomes 9.00: Apply fills Virtual from the
  // new price, not from the old row.
  EXPECT_EQ(lineAt(*moved, "ORDER_LINES", 1).Virtual->at("AMOUNT").String(), "9.00");
  // The handle still holds the parent it was opened on.
  EXPECT_EQ(outcome(line->Line->Apply(ctx_, ann_, &*moved, &changed)),
            "entry: draft changed while a question was pending");
}

// Covers the branch of Apply that creates the collection when the parent has no entry for it.
TEST_F(ApplyLinesTest, NewLineStartsAMissingListWithoutParentLinks) {
  const record::Draft d = Fresh();
  // Guards the premise: with an entry already there, the test would pass without reaching that
  // branch.
  ASSERT_FALSE(d.Lines->contains("ORDER_LINES"));
  Result<LineStart> line = begin(d, -1);
  ASSERT_TRUE(line) << line.error().message();
  entry::State s = accepted(*line, [](record::Draft& l) { (*l.Values)["ITEM"] = Text("W9"); });
  Result<record::Draft> applied = line->Line->Apply(ctx_, ann_, &d, &s);
  ASSERT_TRUE(applied) << applied.error().message();
  ASSERT_EQ(applied->Lines->at("ORDER_LINES")->size(), 1u);
  // The parent link is filled in only on Apply's scratch draft, so the applied line must come back
  // without ORDNO.
  EXPECT_FALSE(lineAt(*applied, "ORDER_LINES", 0).Values->contains("ORDNO"));
  EXPECT_EQ(applied->Revision, d.Revision + 1);
}

TEST_F(ApplyLinesTest, RefreshProblemsOfANewLineNameLineMinusOne) {
  // Each line's ITEM names a customer, which must exist.
  Build([](enginetest::Builder& b) {
    // With missing set to "error", an ITEM that matches no CUSTNO fails the refresh of the line,
    // which is how Apply comes to have a problem to file.
    b.dictionary.relations.push_back(dict::Relation{.name = "LINE_CUSTOMER",
                                                    .from = "LINE",
                                                    .from_keys = {"ITEM"},
                                                    .to = "CUSTOMER",
                                                    .to_keys = {"CUSTNO"},
                                                    .missing = "error"});
  });
  const record::Draft d = Fresh();
  Result<LineStart> line = begin(d, -1);
  ASSERT_TRUE(line) << line.error().message();
  entry::State s = accepted(*line, [](record::Draft& l) { (*l.Values)["ITEM"] = Text("NOPE"); });
  Result<record::Draft> applied = line->Line->Apply(ctx_, ann_, &d, &s);
  ASSERT_FALSE(applied);
  const Invalid* invalid = applied.error().As<Invalid>();
  ASSERT_NE(invalid, nullptr) << applied.error().message();
  ASSERT_FALSE(invalid->Problems.empty());
  // The problem must name the parent's collection and the handle's index, which is -1 as the line
  // has no slot yet.
  EXPECT_EQ(invalid->Problems[0].Relation, "ORDER_LINES");
  EXPECT_EQ(invalid->Problems[0].Line, -1);
}

// Tries three wrong parents on one handle: another revision, other content and null. Then it
// replaces the notes and shows which draft the handle accepts.
TEST_F(ApplyLinesTest, ParentMustBeWhatTheHandleLastSaw) {
  const record::Draft d = Stored();
  Result<LineStart> line = begin(d, 0);
  ASSERT_TRUE(line) << line.error().message();
  entry::State s = accepted(*line);
  record::Draft revised = record::CloneDraft(d);
  // The content is the same, so the revision alone must make the draft stale.
  revised.Revision += 1;
  const std::vector<record::Line> notes = {
      {.Values = record::ValueMap{{"NOTENO", Int(5)}, {"TEXT", Text("more")}}}};
  // Here the revision is the same and only the notes differ, so the comparison must also cover
  // collections other than the one being edited.
  record::Draft noted = record::CloneDraft(d);
  (*noted.Lines)["ORDER_NOTES"] = notes;
  const std::string stale = "entry: draft changed while a question was pending";
  EXPECT_EQ(outcome(line->Line->Apply(ctx_, ann_, &revised, &s)), stale);
  EXPECT_EQ(outcome(line->Line->Apply(ctx_, ann_, &noted, &s)), stale);
  EXPECT_EQ(outcome(line->Line->Apply(ctx_, ann_, nullptr, &s)), stale);

  // Both refusals must leave the handle's parent where it was, or the valid refresh below, which
  // passes d again, would be stale.
  EXPECT_EQ(outcome(line->Line->RefreshParentCollection(ctx_, ann_, &d, "ORDER_LINES", notes)),
            "engine: the record is not in that state: cannot refresh the collection being edited");
  EXPECT_EQ(outcome(line->Line->RefreshParentCollection(ctx_, ann_, &d, "ORDER_CUSTOMER", notes)),
            "engine: invalid input: collection");
  Result<record::Draft> refreshed =
      line->Line->RefreshParentCollection(ctx_, ann_, &d, "ORDER_NOTES", notes);
  ASSERT_TRUE(refreshed) << refreshed.error().message();
  EXPECT_EQ(refreshed->Revision, d.Revision + 1);
  // The refresh moved the handle, so the refreshed draft is now the one that passes.
  EXPECT_EQ(outcome(line->Line->Apply(ctx_, ann_, &*refreshed, &s)), "success");
}

// The first four cases spoil the state and must stop at the state check; the others have an
// accepted state and must fail on what changed in the line.
TEST_F(ApplyLinesTest, RefusesLinesNotAcceptedOrChangedBeyondTheirFields) {
  const record::Draft d = Stored();
  Result<LineStart> stored = begin(d, 0);
  ASSERT_TRUE(stored) << stored.error().message();
  Result<LineStart> fresh = begin(d, -1);
  ASSERT_TRUE(fresh) << fresh.error().message();
  struct Case {
    std::string name;
    const LineStart* start;
    // Changes the flags of the finished state, while change edits the line draft inside it; either
    // may be empty.
    std::function<void(entry::State&)> state;
    std::function<void(record::Draft&)> change;
    std::string want;
  };
  const std::string first = "engine: the record is not in that state: accept the line first";
  // ORDNO fails in two ways: a stored line has an opening value, so a new one is a changed link,
  // while a fresh line has none and may not bring its own. PRICE 12345 at scale 3 is 12.345, one
  // decimal too many.
  const std::vector<Case> cases = {
      {"not done", &*stored, [](entry::State& s) { s.Done = false; }, {}, first},
      {"not ready", &*stored, [](entry::State& s) { s.Ready = false; }, {}, first},
      {"discarded", &*stored, [](entry::State& s) { s.Discarded = true; }, {}, first},
      {"pending", &*stored, [](entry::State& s) { s.Pending.emplace(); }, {}, first},
      {"removed field",
       &*stored,
       {},
       [](record::Draft& l) { l.Values->erase("ITEM"); },
       "engine: invalid input: removed line field ITEM"},
      {"changed link",
       &*stored,
       {},
       [](record::Draft& l) { (*l.Values)["ORDNO"] = Text("B"); },
       "engine: invalid input: changed parent link"},
      {"new link",
       &*fresh,
       {},
       [](record::Draft& l) { (*l.Values)["ORDNO"] = Text("A1"); },
       "engine: invalid input: parent links are assigned by the engine"},
      {"identity",
       &*stored,
       {},
       [](record::Draft& l) { l.Owner = "x"; },
       "engine: invalid input: changed line identity"},
      {"unknown",
       &*stored,
       {},
       [](record::Draft& l) { (*l.Values)["NOPE"] = Int(1); },
       "engine: invalid input: unknown line field"},
      {"kind",
       &*stored,
       {},
       [](record::Draft& l) { (*l.Values)["QTY"] = Text("1"); },
       "engine: invalid input: wrong line field type"},
      {"scale",
       &*stored,
       {},
       [](record::Draft& l) { (*l.Values)["PRICE"] = Dec(12345, 3); },
       "allows at most 2 decimal places"},
  };
  for (const Case& c : cases) {
    entry::State s = accepted(*c.start, c.change);
    // Must come after accepted, which sets Ready and Done to true and would undo the first two
    // cases.
    if (c.state) c.state(s);
    EXPECT_EQ(outcome(c.start->Line->Apply(ctx_, ann_, &d, &s)), c.want) << c.name;
  }
  // The state and parent are valid here, so only the user differs from the one who opened the
  // line.
  const app::Session bob{.ID = "s2", .Principal = enginetest::User("bob")};
  entry::State s = accepted(*stored);
  EXPECT_EQ(outcome(stored->Line->Apply(ctx_, bob, &d, &s)), "engine: not allowed");
}

TEST_F(ApplyLinesTest, RemovalMarksCheckOwnershipAndRights) {
  record::Draft d = Stored();
  auto mark = [&](const record::Draft& parent, std::int64_t index, bool remove,
                  bool related = false) {
    // The two entry points differ only in the right they need on the parent order.
    return related ? engine().SetRelatedLineRemoved(ctx_, ann_.Principal, &parent, "main",
                                                    "ORDER_LINES", index, remove)
                   : engine().SetLineRemoved(ctx_, ann_.Principal, &parent, "main", "ORDER_LINES",
                                             index, remove);
  };
  Result<record::Draft> marked = mark(d, 0, true);
  ASSERT_TRUE(marked) << marked.error().message();
  EXPECT_EQ(marked->Revision, d.Revision + 1);
  // The mark is already set on this parent, so neither it nor the revision may move.
  Result<record::Draft> again = mark(*marked, 0, true);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Revision, marked->Revision);
  Result<record::Draft> unmarked = mark(*marked, 0, false);
  ASSERT_TRUE(unmarked);
  EXPECT_EQ(unmarked->Revision, marked->Revision + 1);
  EXPECT_EQ(outcome(mark(d, 2, true)), "engine: invalid input: invalid line index");

  // Rows that have a stored base are put under an order that has none.
  record::Draft fresh = Fresh();
  (*fresh.Lines)["ORDER_LINES"] = *d.Lines->at("ORDER_LINES");
  EXPECT_EQ(outcome(mark(fresh, 0, true)),
            "engine: invalid input: an existing line cannot move to a new record");
  record::Draft moved = record::CloneDraft(d);
  (*(*moved.Lines)["ORDER_LINES"])[0].Base->Values->insert_or_assign("ORDNO", Text("Z9"));
  EXPECT_EQ(outcome(mark(moved, 0, true)),
            "engine: invalid input: the line belongs to another record");

  // An owned line needs the parent's edit right, a related one its view;
  // both need "delete" on a stored line and "add" on an unsaved one.
  rights_->Deny("ann", "edit", "ORDER", "");
  // Denials add up from here, so the order of the checks matters: with edit on ORDER gone, the
  // later calls use the related entry point to get as far as the line's own right.
  EXPECT_EQ(outcome(mark(d, 0, true)), "engine: not allowed: edit ORDER");
  EXPECT_EQ(outcome(mark(d, 0, true, true)), "success");
  rights_->Deny("ann", "delete", "LINE", "");
  EXPECT_EQ(outcome(mark(d, 0, true, true)), "engine: not allowed: delete LINE");
  record::Draft unsaved = record::CloneDraft(d);
  (*unsaved.Lines)["ORDER_LINES"]->push_back({.Values = record::ValueMap{{"ITEM", Text("n")}}});
  // Succeeds although delete on LINE is denied, because an unsaved line asks for add instead.
  EXPECT_EQ(outcome(mark(unsaved, 2, true, true)), "success");
  rights_->Deny("ann", "add", "LINE", "");
  EXPECT_EQ(outcome(mark(unsaved, 2, true, true)), "engine: not allowed: add LINE");
}

TEST_F(ApplyLinesTest, RefreshOwnerMergesOneSidedChangesOnly) {
  const record::Draft opened = Stored();
  const record::Record opening = *opened.Base;
  // Stores the other user's change, which gives saved a later version than opening.
  Result<record::Record> saved = bed_.Update(opening, {{"NOTE", Text("theirs")}});
  ASSERT_TRUE(saved) << saved.error().message();

  // The user changed DUE, the other user NOTE: both are kept.
  record::Draft d = record::CloneDraft(opened);
  (*d.Values)["DUE"] = enginetest::Date(2024, 4, 1);
  // Opened after DUE was changed: a handle on the earlier draft would not match d, and
  // RefreshOwner would return without merging.
  Result<LineStart> line = engine().BeginLine(ctx_, ann_, &d, "main", "ORDER_LINES", 0, nullptr);
  ASSERT_TRUE(line) << line.error().message();
  RefreshOwner(&d, &opening, &*saved, line->Line.get());
  EXPECT_EQ(d.Values->at("NOTE").String(), "theirs");
  EXPECT_EQ(d.Values->at("DUE").String(), "2024-04-01");
  EXPECT_EQ(d.Base->Version, saved->Version);
  EXPECT_EQ(d.Revision, opened.Revision + 1);
  entry::State s = accepted(*line);
  // Passes only if the handle's parent moved along with d.
  EXPECT_EQ(outcome(line->Line->Apply(ctx_, ann_, &d, &s)), "success");
  // Nothing moves again for the same versions.
  RefreshOwner(&d, &opening, &*saved, nullptr);
  // The base now has saved's version instead of opening's, so the second call stopped at the
  // version check.
  EXPECT_EQ(d.Revision, opened.Revision + 1);

  // Both changed NOTE: the draft stays where it was, and its save meets
  // the conflict instead of overwriting the other change.
  record::Draft both = record::CloneDraft(opened);
  (*both.Values)["NOTE"] = Text("mine");
  Result<LineStart> open = engine().BeginLine(ctx_, ann_, &both, "main", "ORDER_LINES", 0, nullptr);
  ASSERT_TRUE(open) << open.error().message();
  const record::Draft before = record::CloneDraft(both);
  RefreshOwner(&both, &opening, &*saved, open->Line.get());
  // The fallbacks differ on purpose: if neither draft could be turned into JSON, "" against "x"
  // would still fail the test.
  EXPECT_EQ(both.ToJSON().value_or(""), before.ToJSON().value_or("x"));
  entry::State t = accepted(*open);
  EXPECT_EQ(outcome(open->Line->Apply(ctx_, ann_, &both, &t)), "success");
  // The draft still rests on the opening version while the store holds saved, so the save must end
  // in a Conflict.
  Result<record::ID> written = engine().Save(ctx_, ann_.Principal, &both);
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().As<record::Conflict>(), nullptr) << written.error().message();
}

}  // namespace
}  // namespace tessaly::engine
