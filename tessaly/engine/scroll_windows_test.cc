/*
 * Exercises the scroll windows through the three ways into them: projection when a draft is
 * initialized or loaded, the view call that returns a moved copy, and the hooks wrapped around an
 * entry. A dictionary with two windows over the same lines is built first, then drafts whose row
 * values tell which row a slot shows. Most checks compare the slots and offset in the draft's
 * values with the rows in its lines, which shows whether an edit was written back or only
 * displayed. Counting hooks underneath the wrappers show when a call is passed on.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tessaly/engine/enginetest/draft_hooks.h"
#include "tessaly/engine/enginetest/enginetest.h"
#include "tessaly/engine/enginetest/peer.h"
#include "tessaly/engine/help_testing.h"
#include "tessaly/engine/internal.h"
#include "tessaly/entry/model.h"

namespace tessaly::engine {
namespace {

using enginetest::Any;
using enginetest::Failure;
using enginetest::Int;
using enginetest::Peer;
using enginetest::Text;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Returns a reference into the dictionary, so changes made through it alter the dictionary itself.
dict::Entity& orderOf(dict::Dictionary& d) {
  for (dict::Entity& e : d.entities) {
    if (e.name == "ORDER") return e;
  }
  throw std::logic_error("no ORDER");
}

// Returns a copy, so the caller may append it to the same field list it was taken from.
dict::Field slotLike(const dict::Entity& order, const std::string& like, std::string name) {
  for (const dict::Field& f : order.fields) {
    if (f.name == like) {
      dict::Field out = f;
      out.name = std::move(name);
      return out;
    }
  }
  throw std::logic_error("no field " + like);
}

// The fixture's window LINES of the form "main" grown to four slots
// (ITEM1..4, QTY1..4), and a second window W2 on the form "lines": ITEM
// through ITEMB1 and ITEMB2, offset LOFS2.
void twoForms(dict::Dictionary& d) {
  dict::Entity& order = orderOf(d);
  order.fields.push_back(slotLike(order, "ITEM3", "ITEM4"));
  order.fields.push_back(slotLike(order, "QTY3", "QTY4"));
  order.fields.push_back(slotLike(order, "LINEOFS", "LOFS2"));
  order.fields.push_back(slotLike(order, "ITEM1", "ITEMB1"));
  order.fields.push_back(slotLike(order, "ITEM1", "ITEMB2"));
  dict::Form& main = order.forms[0];
  // Both columns grow together, so each row of the window still has one slot per column. The order
  // of the fields is the order of the slots.
  main.scroll_windows[0].columns[0].fields.push_back("ITEM4");
  main.scroll_windows[0].columns[1].fields.push_back("QTY4");
  main.screens[1].regions[1].rows.push_back({"ITEM4", "QTY4"});
  dict::Form& lines = order.forms[1];
  lines.screens[0].regions.push_back(
      {.title = "Quick", .wide = false, .rows = {{"ITEMB1"}, {"ITEMB2"}}, .lines = {}});
  // Works on the same relation as LINES but with two slots and its own offset, so the two windows
  // share rows and scroll apart.
  lines.scroll_windows.push_back({.name = "W2",
                                  .relation = "ORDER_LINES",
                                  .offset = "LOFS2",
                                  .columns = {{.source = "ITEM", .fields = {"ITEMB1", "ITEMB2"}}}});
}

// The number shows in each value, so an expected slot names its row: row 7 has ITEM "I7" and QTY
// 70. With `stored` false the line has no Base.
record::Line row(int n, bool stored = true) {
  record::Line line;
  line.Values = record::ValueMap{{"ORDNO", Text("A1")},
                                 {"LINENO", Int(n)},
                                 {"ITEM", Text("I" + std::to_string(n))},
                                 {"QTY", Int(n * 10)}};
  if (stored) {
    line.Base = record::Record{.Entity = "LINE",
                               .ID = record::ID{Text("A1"), Int(n)},
                               .Version = 1,
                               .Values = line.Values};
  }
  return line;
}

// A stored order A1 with `rows` lines numbered from 1.
record::Draft order(int rows) {
  record::Draft d;
  d.Entity = "ORDER";
  d.Base = record::Record{.Entity = "ORDER", .ID = record::ID{Text("A1")}, .Version = 1};
  // No LINEOFS is set, so tests start from a draft that has never been projected.
  d.Values = record::ValueMap{{"ORDNO", Text("A1")}};
  std::vector<record::Line> lines;
  for (int n = 1; n <= rows; ++n) lines.push_back(row(n));
  d.Lines = record::LineMap{{"ORDER_LINES", lines}};
  return d;
}

// "NAME=text" for each value of the draft whose name starts with one of
// the prefixes.
std::vector<std::string> shown(const record::Draft& draft,
                               const std::vector<std::string>& prefixes) {
  // The result follows the order of the map, and the expected lists count on that being by name:
  // ITEM, then LINEOFS, then QTY.
  std::vector<std::string> out;
  if (!draft.Values) return out;
  for (const auto& [name, v] : *draft.Values) {
    for (const std::string& p : prefixes) {
      if (name.starts_with(p)) {
        out.push_back(name + "=" + (v.IsNull() ? "null" : v.String()));
        // Keeps a name that matches two prefixes from being listed twice.
        break;
      }
    }
  }
  return out;
}

// Reads the rows, not the slots, so it shows what was written back. The draft must have
// ORDER_LINES, and each line an ITEM.
std::vector<std::string> items(const record::Draft& draft) {
  std::vector<std::string> out;
  for (const record::Line& line : *draft.Lines->at("ORDER_LINES")) {
    out.push_back(line.Values->at("ITEM").String());
  }
  return out;
}

// Everything is allowed by default, and a test takes away the single right it is about. Tests that
// change the dictionary later call Rebuild() before using the engine.
class ScrollWindowsTest : public enginetest::EngineTest {
 protected:
  ScrollWindowsTest() {
    twoForms(builder_.dictionary);
    rights().Allow(Any, Any, Any, Any);
  }

  const dict::Entity& entity() { return *Peer::entity(engine(), "ORDER").value(); }

  Status init(record::Draft& draft, std::string_view form = "") {
    return Peer::initializeScrollWindows(engine(), ctx_, ann_, draft, form);
  }

  // The hooks of an entry on `form`, the scroll wrappers over a Commit
  // and a RunShortcut that count their calls.
  entry::Hooks bound(std::string_view form) {
    // The counting hooks are set before binding because the wrappers keep what they find.
    // Shortcuts is left unset, so the wrapper for it also runs with nothing underneath.
    entry::Hooks hooks;
    hooks.Commit = [this](const Context&, const record::Draft&, record::Draft&,
                          const entry::Eval&) -> Status {
      ++commits_;
      return {};
    };
    hooks.RunShortcut = [this](const Context&, record::Draft&, const entry::Eval&,
                               const std::string&,
                               const std::map<std::string, std::string>&) -> Result<entry::Result> {
      ++runs_;
      return entry::Result{};
    };
    app::Session session;
    session.Principal = ann_;
    Peer::bindScrollWindowActions(engine(), hooks, entity(), session, form);
    return hooks;
  }

  // Departing and qualified together are what makes the Commit wrapper write slots back; a test
  // clears one of them to see the write skipped.
  static entry::Eval leaving(std::string field) {
    entry::Eval eval;
    eval.Field = std::move(field);
    eval.Phase = entry::Phase::Depart;
    eval.Qualified = true;
    return eval;
  }

  // The scroll runner uses only the field, both to check that it lies in the window and to return
  // it as the focus.
  static entry::Eval at(std::string field) {
    entry::Eval eval;
    eval.Field = std::move(field);
    eval.Phase = entry::Phase::Shortcut;
    return eval;
  }

  // Raised only when a commit gets past the scroll wrapper, so it stands still when a slot is
  // refused.
  int commits_ = 0;
  // Raised only when a shortcut is not one of the scroll windows' own.
  int runs_ = 0;
};

// The number is the length of the form name: 4 for "main", 0 for an empty one.
TEST_F(ScrollWindowsTest, Names) {
  EXPECT_EQ(windowAction("main", "items"), "$scroll:4:mainitems");
  EXPECT_EQ(windowAction("", "x"), "$scroll:0:x");
}

TEST_F(ScrollWindowsTest, InitializeProjectsTheFirstForm) {
  struct testCase {
    std::string name;
    int rows;
    std::optional<value::Value> offset;
    std::vector<std::string> want;
  };
  // With ten rows and four slots the last offset is 10 - 4 = 6, so 40 ends there and the slots
  // show rows 7 to 10. With fewer rows than slots the offset stays 0 and the rest take the blank:
  // empty text for ITEM, null for QTY.
  const std::vector<testCase> cases = {
      {.name = "no offset starts at the top; empty slots hold each column's blank",
       .rows = 2,
       .offset = std::nullopt,
       .want = {"ITEM1=I1", "ITEM2=I2", "ITEM3=", "ITEM4=", "LINEOFS=0", "QTY1=10", "QTY2=20",
                "QTY3=null", "QTY4=null"}},
      {.name = "a stored offset beyond the end is clamped and written back",
       .rows = 10,
       .offset = Int(40),
       .want = {"ITEM1=I7", "ITEM2=I8", "ITEM3=I9", "ITEM4=I10", "LINEOFS=6", "QTY1=70", "QTY2=80",
                "QTY3=90", "QTY4=100"}},
      {.name = "a null offset counts as 0",
       .rows = 1,
       .offset = value::Null(value::Integer),
       .want = {"ITEM1=I1", "ITEM2=", "ITEM3=", "ITEM4=", "LINEOFS=0", "QTY1=10", "QTY2=null",
                "QTY3=null", "QTY4=null"}},
  };
  for (const testCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    record::Draft draft = order(tc.rows);
    // Inserted only when the case gives an offset, so the first case has no LINEOFS entry at all,
    // unlike the case with a null one.
    if (tc.offset) draft.Values->insert_or_assign("LINEOFS", *tc.offset);
    ASSERT_EQ(Failure(init(draft)), "");
    // LOFS2 is among the prefixes though no case expects it, which shows that the second form's
    // window is not projected.
    EXPECT_THAT(shown(draft, {"ITEM", "QTY", "LINEOFS", "LOFS2"}), ElementsAreArray(tc.want));
  }
}

TEST_F(ScrollWindowsTest, InvalidOffsets) {
  // The first offset fails on its range and the second on its kind.
  for (const value::Value& offset : {Int(-1), Text("3")}) {
    SCOPED_TRACE(offset.String());
    record::Draft draft = order(3);
    draft.Values->insert_or_assign("LINEOFS", offset);
    Status initialized = init(draft);
    // Initializing checks the offset itself and gives the bare error; the view leaves the check to
    // the projection, whose error has a detail.
    EXPECT_EQ(Failure(initialized), "engine: invalid input");
    Result<record::Draft> viewed =
        engine().ScrollWindowView(ctx_, ann_, &draft, "main", "LINES", "DOWN", 0);
    EXPECT_EQ(Failure(viewed), "engine: invalid input: invalid scroll offset");
  }
}

TEST_F(ScrollWindowsTest, ADeniedWindowIsLeftOut) {
  // One denied slot takes the whole window with it, so ITEM1 and the offset are missing as well.
  rights().Deny("ann", "view", "ORDER", "QTY2");
  record::Draft draft = order(2);
  ASSERT_EQ(Failure(init(draft, "main")), "");
  EXPECT_THAT(shown(draft, {"ITEM", "QTY", "LINEOFS"}), IsEmpty());

  entry::Hooks hooks = bound("main");
  Result<std::vector<entry::ShortcutInfo>> offered = hooks.Shortcuts(ctx_, draft, "main", "ITEM1");
  ASSERT_TRUE(offered) << offered.error().message();
  EXPECT_THAT(*offered, IsEmpty());
  // Initializing and offering pass over a denied window in silence, while viewing or running it by
  // name returns the denial with the refused field.
  EXPECT_EQ(Failure(engine().ScrollWindowView(ctx_, ann_, &draft, "main", "LINES", "UP", 0)),
            "engine: not allowed: view ORDER.QTY2");
  record::Draft candidate = draft;
  EXPECT_EQ(Failure(hooks.RunShortcut(ctx_, candidate, at("ITEM1"), windowAction("main", "LINES"),
                                      {{"motion", "UP"}})),
            "engine: not allowed: view ORDER.QTY2");
}

TEST_F(ScrollWindowsTest, View) {
  // Five rows over four slots leave two positions, 0 and 1, so one DOWN reaches the end.
  record::Draft draft = order(5);
  draft.Revision = 3;
  ASSERT_EQ(Failure(init(draft)), "");

  Result<record::Draft> down =
      engine().ScrollWindowView(ctx_, ann_, &draft, "main", "LINES", "DOWN", 0);
  ASSERT_TRUE(down) << down.error().message();
  EXPECT_EQ(down->Revision, 4);
  EXPECT_THAT(shown(*down, {"ITEM", "LINEOFS"}),
              ElementsAre("ITEM1=I2", "ITEM2=I3", "ITEM3=I4", "ITEM4=I5", "LINEOFS=1"));
  // The draft passed in still stands at 0, because the view moved a clone.
  EXPECT_THAT(shown(draft, {"LINEOFS"}), ElementsAre("LINEOFS=0"));

  // At the last position DOWN moves nothing, yet gives a new revision.
  Result<record::Draft> again =
      engine().ScrollWindowView(ctx_, ann_, &*down, "main", "LINES", "DOWN", 0);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->Revision, 5);
  EXPECT_EQ(shown(*again, {"ITEM", "QTY", "LINEOFS"}), shown(*down, {"ITEM", "QTY", "LINEOFS"}));

  struct refusal {
    std::string name;
    // Optional so that a case can pass a null pointer.
    std::optional<record::Draft> draft;
    std::string window;
    std::string want;
  };
  const std::vector<refusal> refusals = {
      {.name = "no draft",
       .draft = std::nullopt,
       .window = "LINES",
       .want = "engine: invalid input"},
      {.name = "a temporary draft",
       .draft = record::NewTemporaryDraft("period", "s1", {}),
       .window = "LINES",
       .want = "engine: invalid input"},
      {.name = "an undeclared window",
       .draft = draft,
       .window = "W2",
       .want = "engine: invalid input: unknown scroll window"},
  };
  // W2 is declared, but on the form "lines", so asking for it under "main" finds nothing.
  for (const refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Failure(engine().ScrollWindowView(ctx_, ann_, r.draft ? &*r.draft : nullptr, "main",
                                                r.window, "UP", 0)),
              r.want);
  }
}

TEST_F(ScrollWindowsTest, ADeletedRecordShowsItsLines) {
  record::Draft draft = order(3);
  // The record and each of its lines are deleted together, and the second line is also marked for
  // removal. The deletion must not hide the rows, but the removal still does: I3 moves up into the
  // second slot.
  draft.Base->DeletedAt = bed_.clock->Now();
  for (record::Line& line : *draft.Lines->at("ORDER_LINES")) {
    line.Base->DeletedAt = bed_.clock->Now();
  }
  (*draft.Lines->at("ORDER_LINES"))[1].Remove = true;
  ASSERT_EQ(Failure(init(draft)), "");
  EXPECT_THAT(shown(draft, {"ITEM"}), ElementsAre("ITEM1=I1", "ITEM2=I3", "ITEM3=", "ITEM4="));
  // The projection drops Base from its own copy of the lines; the draft's line must still have it.
  ASSERT_TRUE((*draft.Lines->at("ORDER_LINES"))[0].Base);
}

TEST_F(ScrollWindowsTest, AColumnTakesItsBlankFromItsFirstSlot) {
  for (dict::Field& f : orderOf(builder_.dictionary).fields) {
    // Only ITEM1 is changed. The other slots keep their own blank, yet all the empty ones show
    // null, since the column asks its first slot alone.
    if (f.name == "ITEM1") f.blank = "null";
  }
  Rebuild();
  record::Draft draft = order(1);
  ASSERT_EQ(Failure(init(draft)), "");
  EXPECT_THAT(shown(draft, {"ITEM"}),
              ElementsAre("ITEM1=I1", "ITEM2=null", "ITEM3=null", "ITEM4=null"));
}

TEST_F(ScrollWindowsTest, CommitWritesASlotBack) {
  entry::Hooks hooks = bound("main");
  record::Draft draft = order(2);
  ASSERT_EQ(Failure(init(draft)), "");

  // The edit is made on a copy, so `draft` can serve as the current state beside the candidate.
  record::Draft typed = draft;
  typed.Values->insert_or_assign("ITEM2", Text("NEW"));
  ASSERT_EQ(Failure(hooks.Commit(ctx_, draft, typed, leaving("ITEM2"))), "");
  // At offset 0 the second slot stands for the second row, which takes the text.
  EXPECT_THAT(items(typed), ElementsAre("I1", "NEW"));
  EXPECT_EQ(commits_, 1);

  // With two rows the third slot has no row to take the text, so the commit is refused and the
  // hook underneath is not reached.
  record::Draft below = draft;
  below.Values->insert_or_assign("ITEM3", Text("X"));
  Status refused = hooks.Commit(ctx_, draft, below, leaving("ITEM3"));
  ASSERT_FALSE(refused);
  const entry::Rejection* rejection = refused.error().As<entry::Rejection>();
  ASSERT_NE(rejection, nullptr);
  EXPECT_EQ(rejection->Message, "scroll: insert a row before assigning unused GET ITEM3");
  EXPECT_EQ(commits_, 1);

  // An untouched empty slot, a field outside the window and an unqualified
  // commit go straight on.
  record::Draft same = draft;
  EXPECT_EQ(Failure(hooks.Commit(ctx_, draft, same, leaving("ITEM3"))), "");
  EXPECT_EQ(Failure(hooks.Commit(ctx_, draft, same, leaving("NOTE"))), "");
  entry::Eval unqualified = leaving("ITEM3");
  unqualified.Qualified = false;
  // The same draft that was refused above passes now, because an unqualified commit skips the
  // write-back.
  EXPECT_EQ(Failure(hooks.Commit(ctx_, draft, below, unqualified)), "");
  // One from the first commit and three from those passed on; the refused one added nothing.
  EXPECT_EQ(commits_, 4);
}

TEST_F(ScrollWindowsTest, Shortcuts) {
  entry::Hooks hooks = bound("main");
  record::Draft draft = order(6);
  ASSERT_EQ(Failure(init(draft)), "");
  const std::string action = windowAction("main", "LINES");

  Result<std::vector<entry::ShortcutInfo>> offered = hooks.Shortcuts(ctx_, draft, "main", "QTY2");
  ASSERT_TRUE(offered) << offered.error().message();
  ASSERT_EQ(offered->size(), 1u);
  EXPECT_EQ((*offered)[0].ToJSON(),
            R"({"name":"$scroll:4:mainLINES","scroll_window":"LINES","label":"Scroll LINES",)"
            R"("validate_active":true})");
  // NOTE is a slot of no window, so nothing is offered, and that is not an error.
  offered = hooks.Shortcuts(ctx_, draft, "main", "NOTE");
  ASSERT_TRUE(offered);
  EXPECT_THAT(*offered, IsEmpty());

  // An edited slot reaches its row before the window moves.
  record::Draft edited = draft;
  edited.Values->insert_or_assign("ITEM1", Text("EDIT"));
  // The position cannot be read as a number, but DOWN does not look at it.
  Result<entry::Result> ran = hooks.RunShortcut(ctx_, edited, at("ITEM1"), action,
                                                {{"motion", "DOWN"}, {"position", "abc"}});
  ASSERT_TRUE(ran) << ran.error().message();
  EXPECT_TRUE(ran->Accept);
  EXPECT_EQ(ran->Focus, "ITEM1");
  // All six rows are still there, including the two outside the window, and only the first has
  // changed.
  EXPECT_THAT(items(edited), ElementsAre("EDIT", "I2", "I3", "I4", "I5", "I6"));
  EXPECT_THAT(shown(edited, {"ITEM", "LINEOFS"}),
              ElementsAre("ITEM1=I2", "ITEM2=I3", "ITEM3=I4", "ITEM4=I5", "LINEOFS=1"));

  struct testCase {
    std::string name;
    std::string field;
    std::map<std::string, std::string> args;
    std::string want;  // the offset after, or the error
  };
  const std::vector<testCase> cases = {
      {.name = "to a position",
       .field = "ITEM1",
       .args = {{"motion", "THUMBPOS"}, {"position", "2"}},
       .want = "LINEOFS=2"},
      {.name = "an unreadable position",
       .field = "ITEM1",
       .args = {{"motion", "THUMBPOS"}, {"position", "abc"}},
       .want = "engine: invalid input"},
      {.name = "no position",
       .field = "ITEM1",
       .args = {{"motion", "THUMBPOS"}},
       .want = "engine: invalid input"},
      {.name = "UP ignores the position",
       .field = "QTY4",
       .args = {{"motion", "UP"}, {"position", "abc"}},
       .want = "LINEOFS=0"},
      {.name = "a field outside the window",
       .field = "NOTE",
       .args = {{"motion", "UP"}},
       .want = "engine: invalid input"},
  };
  // Each case starts from a copy of `edited`, which stands at offset 1: UP gives 0, and position 2
  // is the last one for six rows and four slots.
  for (const testCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    record::Draft copy = edited;
    Result<entry::Result> result = hooks.RunShortcut(ctx_, copy, at(tc.field), action, tc.args);
    // `want` holds either an error message or the offset, so a failed run is compared here and
    // goes no further.
    if (!result) {
      EXPECT_EQ(result.error().message(), tc.want);
      continue;
    }
    EXPECT_THAT(shown(copy, {"LINEOFS"}), ElementsAre(tc.want));
  }

  // Other shortcuts go to the runner underneath.
  record::Draft copy = draft;
  EXPECT_TRUE(hooks.RunShortcut(ctx_, copy, at("ITEM1"), "other", {}));
  EXPECT_EQ(runs_, 1);
}

// Binding returns at once when the form has no windows. Shortcuts therefore stays unset, and even
// the name of the other form's window goes to the counting runner.
TEST_F(ScrollWindowsTest, AFormWithoutWindowsKeepsItsHooks) {
  builder_.dictionary = enginetest::Fixture();
  Rebuild();
  entry::Hooks hooks = bound("lines");
  EXPECT_FALSE(hooks.Shortcuts);
  record::Draft draft = order(1);
  EXPECT_EQ(Failure(hooks.RunShortcut(ctx_, draft, at("ITEM1"), windowAction("main", "LINES"),
                                      {{"motion", "UP"}})),
            "");
  EXPECT_EQ(runs_, 1);
}

// A loaded draft shows the windows of the first form. Entered on the
// second form, that form's window is projected first by moving it to its
// stored offset; only then can its slots be left and its shortcut run.
TEST_F(ScrollWindowsTest, TheWindowsOfAnotherForm) {
  ASSERT_TRUE(bed_.Insert("ORDER", {{"ORDNO", Text("A1")}}));
  // Only the values are needed to insert a line, so the rows are made without a Base.
  for (int n = 1; n <= 3; ++n) {
    ASSERT_TRUE(bed_.Insert("LINE", *row(n, false).Values));
  }
  Result<record::Draft> loaded =
      engine().Load(enginetest::DatedContext(ann_), ann_, "ORDER", {Text("A1")});
  ASSERT_TRUE(loaded) << loaded.error().message();
  const record::Draft draft = *std::move(loaded);
  EXPECT_THAT(shown(draft, {"LINEOFS"}), ElementsAre("LINEOFS=0"));
  // Loading leaves the second form's slots and offset absent, not zero; the next commit depends on
  // the difference.
  EXPECT_THAT(shown(draft, {"ITEMB", "LOFS2"}), IsEmpty());

  entry::Hooks hooks = bound("lines");
  record::Draft typed = draft;
  typed.Values->insert_or_assign("ITEMB1", Text("NEW"));
  // The draft has no LOFS2, so the first slot cannot be matched to a row and the edit is refused.
  EXPECT_EQ(Failure(hooks.Commit(ctx_, draft, typed, leaving("ITEMB1"))), "engine: invalid input");

  Result<std::vector<entry::ShortcutInfo>> offered =
      hooks.Shortcuts(ctx_, draft, "lines", "ITEMB1");
  ASSERT_TRUE(offered);
  ASSERT_EQ(offered->size(), 1u);
  EXPECT_EQ((*offered)[0].Name, "$scroll:5:linesW2");
  // The form passed in the call decides, not the one bound: ITEMB1 is in no window of "main".
  offered = hooks.Shortcuts(ctx_, draft, "main", "ITEMB1");
  ASSERT_TRUE(offered);
  EXPECT_THAT(*offered, IsEmpty());

  // An absent offset counts as 0 here, so the view can make the first projection and store LOFS2.
  Result<record::Draft> projected =
      engine().ScrollWindowView(ctx_, ann_, &draft, "lines", "W2", "THUMBPOS", 0);
  ASSERT_TRUE(projected) << projected.error().message();
  EXPECT_THAT(shown(*projected, {"ITEMB", "LOFS2"}),
              ElementsAre("ITEMB1=I1", "ITEMB2=I2", "LOFS2=0"));

  // Starts from the projected draft, which holds the offset that the refused commit lacked.
  typed = *projected;
  typed.Values->insert_or_assign("ITEMB1", Text("NEW"));
  ASSERT_EQ(Failure(hooks.Commit(ctx_, *projected, typed, leaving("ITEMB1"))), "");
  EXPECT_THAT(items(typed), ElementsAre("NEW", "I2", "I3"));

  // The main form's entry still runs the second form's shortcut by name.
  entry::Hooks main = bound("main");
  // ITEMB2 lies in W2, so the field check passes although the entry is bound to "main". Three rows
  // over two slots allow one step down, from 0 to 1.
  Result<entry::Result> ran =
      main.RunShortcut(ctx_, typed, at("ITEMB2"), "$scroll:5:linesW2", {{"motion", "DOWN"}});
  ASSERT_TRUE(ran) << ran.error().message();
  EXPECT_THAT(shown(typed, {"ITEMB", "LOFS2"}), ElementsAre("ITEMB1=I2", "ITEMB2=I3", "LOFS2=1"));
}

}  // namespace
}  // namespace tessaly::engine
