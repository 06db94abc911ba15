/*
 * Drives entry runtimes one intent at a time and checks the State that comes back, the refusal
 * messages and the exact order of field callbacks. A typical test gives a Script its fields, takes
 * a first State from MustBegin, passes that State and an Intent to MustStep, and reads script.log
 * to see which callbacks ran. Beginning an entry and jumping to a starting field write to the same
 * log, so script.Take() has to come before the step under test. Inside this namespace testing::
 * means the project's own helpers, while ::testing:: means GoogleMock.
 */
#include "tessaly/entry/runtime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tessaly/entry/testing.h"

namespace tessaly::entry {
namespace {

using testing::DraftOf;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::JumpTo;
using testing::Letters;
using testing::Move;
using testing::MustBegin;
using testing::MustStep;
using testing::PageTo;
using testing::Script;

// Selects the constructor that build() calls, so that one table can put the field rules to all
// three kinds of runtime.
enum class Kind { Plain, Composed, Dialog };

// Takes fields and hooks by value and moves them on: a const table entry is copied at the call, so
// its fields can still be counted after the runtime is built.
tessaly::Result<std::shared_ptr<const Runtime>> build(Kind kind, std::vector<Field> fields,
                                                      Hooks hooks) {
  switch (kind) {
    case Kind::Plain:
      return NewRuntime(std::move(fields), std::move(hooks));
    case Kind::Composed:
      return NewDraftRuntime(std::move(fields), std::move(hooks));
    case Kind::Dialog:
      return NewDialogRuntime(std::move(fields), std::move(hooks));
  }
  // Reached only by a Kind outside the three enumerators, since each case returns.
  return std::unexpected(Error::New("unreachable"));
}

// The accepted rows mark where the rules end. Pages may repeat and leave gaps, as in 0 0 1 3, but
// not decrease; undo keys must differ within one field, while two fields may share a key.
TEST(NewRuntimeTest, RefusesMalformedFieldLists) {
  Hooks parser{.Parse = [](const Context&, const std::string&, const std::string& text) {
    return value::NewText(text);
  }};
  struct Case {
    const char* name;
    Kind kind;
    std::vector<Field> fields;
    // False passes empty Hooks, which lack the Parse callback that construction requires.
    bool with_parser;
    const char* want;  // empty for success
  };
  const std::vector<Case> cases = {
      {"pages 0 0 1 3",
       Kind::Plain,
       {{.Name = "A"}, {.Name = "B"}, {.Name = "C", .Page = 1}, {.Name = "D", .Page = 3}},
       true,
       ""},
      {"no fields", Kind::Plain, {}, true, "entry: invalid transition: fields and parser required"},
      {"no parser",
       Kind::Plain,
       {{.Name = "A"}},
       false,
       "entry: invalid transition: fields and parser required"},
      {"empty name",
       Kind::Plain,
       {{.Name = ""}},
       true,
       "entry: invalid transition: invalid field order"},
      {"repeated name",
       Kind::Plain,
       {{.Name = "A"}, {.Name = "A"}},
       true,
       "entry: invalid transition: invalid field order"},
      {"decreasing page",
       Kind::Plain,
       {{.Name = "A", .Page = 1}, {.Name = "B"}},
       true,
       "entry: invalid transition: invalid field order"},
      {"negative page",
       Kind::Plain,
       {{.Name = "A", .Page = -1}},
       true,
       "entry: invalid transition: invalid field order"},
      {"undo key shared by two fields",
       Kind::Plain,
       {{.Name = "A", .UndoKeys = {"k"}}, {.Name = "B", .UndoKeys = {"k"}}},
       true,
       ""},
      {"undo key repeated",
       Kind::Plain,
       {{.Name = "A", .UndoKeys = {"k", "k"}}},
       true,
       "entry: invalid transition: undo keys must be nonempty and unique"},
      {"undo key empty",
       Kind::Plain,
       {{.Name = "A", .UndoKeys = {""}}},
       true,
       "entry: invalid transition: undo keys must be nonempty and unique"},
      {"line control on a plain runtime",
       Kind::Plain,
       {{.Name = "$lines.L", .Relation = "L"}},
       true,
       ""},
      // The line control is refused before anything else is looked at.
      {"line control on a complete draft",
       Kind::Composed,
       {{.Name = ""}, {.Name = "$lines.L", .Relation = "L"}},
       false,
       "entry: invalid transition: complete draft fields cannot be collection controls"},
      {"line control on a dialog",
       Kind::Dialog,
       {{.Name = "$lines.L", .Relation = "L"}},
       true,
       "entry: invalid transition: complete draft fields cannot be collection controls"},
      {"dialog without parser",
       Kind::Dialog,
       {{.Name = "A"}},
       false,
       "entry: invalid transition: fields and parser required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rt = build(c.kind, c.fields, c.with_parser ? parser : Hooks{});
    // An empty want marks a row that must build; any other text is compared in full, and the error
    // must also match ErrIntent.
    if (*c.want == '\0') {
      // ASSERT ends the whole test at an unexpected outcome, because the line after it reads the
      // runtime itself.
      ASSERT_TRUE(rt.has_value()) << rt.error().message();
      EXPECT_EQ((*rt)->Fields().size(), c.fields.size());
    } else {
      ASSERT_FALSE(rt.has_value());
      EXPECT_EQ(rt.error().message(), c.want);
      EXPECT_TRUE(rt.error().Is(ErrIntent));
    }
  }
}

// Pins which members are left out: an empty relation, undo key list, scroll window or key and a
// false validate_active do not appear, while those that are set come in a fixed order.
TEST(FieldTest, WritesItsJSONForm) {
  EXPECT_EQ((Field{.Name = "A", .Page = 2}).ToJSON(), R"({"name":"A","page":2})");
  EXPECT_EQ(
      (Field{.Name = "$lines.L", .Page = 1, .Relation = "L", .UndoKeys = {"x", "y"}}).ToJSON(),
      R"({"name":"$lines.L","page":1,"relation":"L","undo_keys":["x","y"]})");
  EXPECT_EQ((ShortcutInfo{.Name = "n", .Label = "Next"}).ToJSON(),
            R"({"name":"n","label":"Next"})");
  EXPECT_EQ((ShortcutInfo{.Name = "n",
                          .ScrollWindow = "w",
                          .Label = "Next",
                          .Key = "PageDown",
                          .ValidateActive = true})
                .ToJSON(),
            R"({"name":"n","scroll_window":"w","label":"Next","key":"PageDown",)"
            R"("validate_active":true})");
}

// Five fields: A and B on page 0, C and D on page 1, E on page 2.
std::vector<Field> fivePages() {
  return {{.Name = "A"},
          {.Name = "B"},
          {.Name = "C", .Page = 1},
          {.Name = "D", .Page = 1},
          {.Name = "E", .Page = 2}};
}

TEST(WalkTest, MovesDepartArriveAndSkipClosedFields) {
  // One move over the five fields: those in closed refuse entry, start is where the cursor stands
  // before the intent, and the rest is what that single step must produce.
  struct Case {
    const char* name;
    std::set<std::string> closed;
    std::string start;
    Intent intent;
    std::string active;
    // Can differ from the way the intent pointed: LastField with E closed turns back to D and
    // reports Reverse.
    Direction direction;
    // Reverse when a backward move finds no field to enter and the cursor stays; none in the other
    // rows, the stay-at-end one included.
    Direction boundary;
    // Leaving a field logs parse and valid, reaching one logs prepare and when. A closed field
    // gets prepare and when but no parse or valid, since the cursor does not rest there. With all
    // fields open, a jump from A to D validates A, B and C on the way, whereas the jump back from
    // D to A validates D alone.
    std::vector<std::string> log;
  };
  // none is the zero Direction, which BeginDirection refuses as a start.
  const Direction F = Direction::Forward, R = Direction::Reverse, none{};
  const std::vector<Case> cases = {
      {"next skips a closed field",
       {"B"},
       "A",
       Move(IntentKind::Next),
       "C",
       F,
       none,
       {"parse A", "valid A", "prepare B", "when B", "prepare C", "when C"}},
      {"previous skips a closed field",
       {"B"},
       "C",
       Move(IntentKind::Previous),
       "A",
       R,
       none,
       {"parse C", "valid C", "prepare B", "when B", "prepare A", "when A"}},
      {"previous at the top stays",
       {},
       "A",
       Move(IntentKind::Previous),
       "A",
       R,
       R,
       {"parse A", "valid A"}},
      {"previous onto closed fields only stays",
       {"A", "B"},
       "C",
       Move(IntentKind::Previous),
       "C",
       R,
       R,
       {"parse C", "valid C", "prepare B", "when B", "prepare A", "when A"}},
      {"a forward jump walks every field between",
       {},
       "A",
       JumpTo("D"),
       "D",
       F,
       none,
       {"parse A", "valid A", "prepare B", "when B", "parse B", "valid B", "prepare C", "when C",
        "parse C", "valid C", "prepare D", "when D"}},
      {"a forward jump passes a closed field",
       {"C"},
       "A",
       JumpTo("D"),
       "D",
       F,
       none,
       {"parse A", "valid A", "prepare B", "when B", "parse B", "valid B", "prepare C", "when C",
        "prepare D", "when D"}},
      {"a backward jump goes straight there",
       {},
       "D",
       JumpTo("A"),
       "A",
       R,
       none,
       {"parse D", "valid D", "prepare A", "when A"}},
      {"a page forward walks to its first field",
       {},
       "A",
       PageTo(1),
       "C",
       F,
       none,
       {"parse A", "valid A", "prepare B", "when B", "parse B", "valid B", "prepare C", "when C"}},
      {"a page whose first field is closed",
       {"C"},
       "B",
       PageTo(1),
       "D",
       F,
       none,
       {"parse B", "valid B", "prepare C", "when C", "prepare D", "when D"}},
      {"a page backward searches down from its first field",
       {"A"},
       "E",
       PageTo(0),
       "B",
       R,
       none,
       {"parse E", "valid E", "prepare A", "when A", "prepare B", "when B"}},
      {"last field closed turns back",
       {"E"},
       "C",
       Move(IntentKind::LastField),
       "D",
       R,
       none,
       {"parse C", "valid C", "prepare D", "when D", "parse D", "valid D", "prepare E", "when E",
        "prepare D", "when D"}},
      {"next with stay-at-end comes back to the last field",
       {},
       "E",
       Intent{.Kind = IntentKind::Next, .StayAtEnd = true},
       "E",
       R,
       none,
       {"parse E", "valid E", "prepare E", "when E"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh script for each row keeps one row's closed set and log out of the next.
    Script script(fivePages());
    script.closed = c.closed;
    auto rt = script.Plain();
    State s = MustBegin(*rt, DraftOf({{"A", "a"}, {"B", "b"}, {"C", "c"}, {"D", "d"}, {"E", "e"}}));
    // Begin lands on the first enterable field, so other starts are reached by a jump. With A
    // closed and start E, entry opens on B and the jump goes on to E.
    if (s.Active != c.start) s = MustStep(*rt, s, JumpTo(c.start));
    ASSERT_EQ(s.Active, c.start);
    // Drops what beginning and jumping logged, so that the log compared below belongs to the
    // tested step alone.
    script.Take();
    State next = MustStep(*rt, s, c.intent);
    EXPECT_EQ(next.Active, c.active);
    EXPECT_EQ(next.Direction, c.direction);
    EXPECT_EQ(next.Boundary, c.boundary);
    EXPECT_FALSE(next.Pending);
    // Order and length both count: a callback that runs twice, is left out or changes place fails
    // the row.
    EXPECT_THAT(script.log, ElementsAreArray(c.log));
    // Boundary and the moved cursor are reported for one step only.
    EXPECT_EQ(MustStep(*rt, next, Move(IntentKind::Input)).Boundary, none);
  }
}

// Three ways past the last field lead to the same save prompt: Next from E, Save, and page 3,
// which is one beyond the last page, 2.
TEST(WalkTest, EndOfTheListAsksToSave) {
  for (const Intent& intent : {Move(IntentKind::Next), PageTo(3), Move(IntentKind::Save)}) {
    Script script(fivePages());
    auto rt = script.Plain();
    State s = MustBegin(*rt, DraftOf({}));
    // Next has to stand on E first; the other two intents start on A and walk the whole list
    // themselves.
    if (intent.Kind == IntentKind::Next) s = MustStep(*rt, s, JumpTo("E"));
    script.Take();
    State asked = MustStep(*rt, s, intent);
    EXPECT_TRUE(asked.Done);
    // Both levels are checked before the next lines dereference them.
    ASSERT_TRUE(asked.Pending && asked.Pending->Decision);
    EXPECT_EQ(asked.Pending->Decision->ID, "tessaly.save");
    EXPECT_EQ(asked.Pending->Phase, Phase::SavePrompt);
    EXPECT_EQ(asked.Picture, "");
    EXPECT_TRUE(asked.Shortcuts.empty());
    // Every field left on the way was parsed and validated.
    int validated = 0;
    for (const std::string& entry : script.log) validated += entry.starts_with("valid ");
    // From E only E is left, which gives 1; from A the walk leaves A, B, C, D and E, which gives
    // 5.
    EXPECT_EQ(validated, intent.Kind == IntentKind::Next ? 1 : 5);
  }
}

// The last page is 2, so 3 means the end of the entry and is accepted, 4 lies beyond that, and 1
// is within range but holds no field.
TEST(WalkTest, PagesOutsideTheListAreRefused) {
  Script script({{.Name = "A"}, {.Name = "B", .Page = 2}});
  auto rt = script.Plain();
  State s = MustBegin(*rt, DraftOf({}));
  auto gap = rt->Step(Context::Background(), s, PageTo(1));
  ASSERT_FALSE(gap.has_value());
  EXPECT_EQ(gap.error().message(), "entry: invalid transition: page has no fields");
  auto beyond = rt->Step(Context::Background(), s, PageTo(4));
  ASSERT_FALSE(beyond.has_value());
  EXPECT_EQ(beyond.error().message(), "entry: invalid transition: invalid page");
  EXPECT_TRUE(MustStep(*rt, s, PageTo(3)).Done);
}

TEST(BeginTest, StartsOnTheFirstOrLastEnterableField) {
  Script script(fivePages());
  // Closing both ends shows that the search goes inward from either side: forward from A to B, in
  // reverse from E to D.
  script.closed = {"A", "E"};
  auto rt = script.Plain();
  record::Draft draft = DraftOf({{"B", "b"}});
  State forward = MustBegin(*rt, draft);
  EXPECT_EQ(forward.Active, "B");
  EXPECT_EQ(forward.Buffer, "b");
  EXPECT_EQ(forward.Picture, "@! B");
  // Undo already holds the draft's value on arrival, before anything is typed.
  EXPECT_EQ(forward.Undo.at("B"), testing::T("b"));
  State reverse = MustBegin(*rt, draft, Direction::Reverse);
  EXPECT_EQ(reverse.Active, "D");
  EXPECT_EQ(reverse.Page, 1);
  // 0 and 2 name neither direction, and the refusal carries no detail after the common prefix.
  for (int direction : {0, 2}) {
    auto refused =
        rt->BeginDirection(Context::Background(), draft, "main", static_cast<Direction>(direction));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "entry: invalid transition");
  }
}

// With nothing to enter, a forward start on a plain runtime runs off the end and comes back done
// with something pending. Dialog and composed runtimes stay open with no active field, and so does
// a plain one begun in reverse.
TEST(BeginTest, WithoutEnterableFields) {
  Script script(Letters("AB"));
  script.closed = {"A", "B"};
  State plain = MustBegin(*script.Plain(), DraftOf({}));
  EXPECT_TRUE(plain.Done);
  EXPECT_TRUE(plain.Pending);
  for (auto rt : {script.Dialog(), script.Composed()}) {
    State open = MustBegin(*rt, DraftOf({{"B", "b"}}));
    EXPECT_FALSE(open.Done);
    EXPECT_EQ(open.Active, "");
    // The draft holds a value for B, yet no text is loaded because no field is active.
    EXPECT_EQ(open.Buffer, "");
  }
  State backward = MustBegin(*script.Plain(), DraftOf({}), Direction::Reverse);
  EXPECT_FALSE(backward.Done);
  EXPECT_EQ(backward.Active, "");
}

// The same s serves every row and the successful step after them, so a refused step must not use
// the state up.
TEST(StepTest, RefusesMalformedIntents) {
  Script script(Letters("AB"));
  auto rt = script.Plain();
  State s = MustBegin(*rt, DraftOf({}));
  struct Case {
    const char* name;
    Intent intent;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"text with undo", Intent{.Kind = IntentKind::UndoField, .Buffer = "x"},
       "entry: invalid transition: buffer on non-navigation intent"},
      {"text with input", Intent{.Kind = IntentKind::Input, .Buffer = "x"},
       "entry: invalid transition: buffer on non-navigation intent"},
      {"edited without text", Intent{.Kind = IntentKind::Next, .Edited = true},
       "entry: invalid transition: assignment state requires field text"},
      {"accept on a plain runtime", Move(IntentKind::Accept), "entry: invalid transition"},
      {"jump to an unknown field", JumpTo("Z"), "entry: invalid transition: unknown field"},
      {"page below zero", PageTo(-1), "entry: invalid transition: invalid page"},
      {"answer with nothing pending", Move(IntentKind::Answer),
       "entry: invalid transition: unsupported intent"},
      {"line change", Move(IntentKind::LineChange),
       "entry: invalid transition: unsupported intent"},
      {"unknown kind", Move(static_cast<IntentKind>(99)),
       "entry: invalid transition: unsupported intent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto next = rt->Step(Context::Background(), s, c.intent);
    ASSERT_FALSE(next.has_value());
    EXPECT_EQ(next.error().message(), c.want);
    EXPECT_TRUE(next.error().Is(ErrIntent));
  }
  // The state is untouched and still current.
  EXPECT_EQ(MustStep(*rt, s, Move(IntentKind::Next)).Active, "B");

  // A copy that names a field the runtime does not have: the state is checked too, not just the
  // intent.
  State active_elsewhere = s;
  active_elsewhere.Active = "Z";
  EXPECT_FALSE(rt->Step(Context::Background(), active_elsewhere, Move(IntentKind::Next)));
}

TEST(StepTest, FailedStepLeavesTheStateUnchanged) {
  Script script(Letters("AB"));
  // The hook captures this by reference, so flipping it later changes the answer without building
  // a new runtime.
  bool fail = true;
  script.valid["A"] = [&](record::Draft&, const Eval&) -> tessaly::Result<entry::Result> {
    if (fail) return std::unexpected(Error::New("valid broke"));
    return entry::Result{.Accept = true};
  };
  auto rt = script.Plain();
  State s = MustBegin(*rt, DraftOf({{"A", "a"}}));
  const auto draft = s.Draft;
  // The typed text goes in with this step but must not show in s once the validator has returned
  // an error.
  auto failed = rt->Step(Context::Background(), s, testing::NextWith("typed"));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "valid broke");
  EXPECT_EQ(s.Buffer, "a");
  EXPECT_EQ(s.Draft, draft);
  EXPECT_EQ(testing::ValueText(s, "A"), "a");
  fail = false;
  // Retrying from the same s succeeds and yields revision 1, so the failed attempt left nothing
  // behind that counts.
  State next = MustStep(*rt, s, testing::NextWith("typed"));
  EXPECT_EQ(next.Active, "B");
  EXPECT_EQ(testing::ValueText(next, "A"), "typed");
  EXPECT_EQ(next.Draft->Revision, 1);
}

// No field follows A, so on a composed runtime Next ends the entry with Ready and Done set; from
// then on even Previous is refused.
TEST(StepTest, EndedEntryTakesNoIntent) {
  Script script(Letters("A"));
  auto rt = script.Composed();
  State s = MustStep(*rt, MustBegin(*rt, DraftOf({})), Move(IntentKind::Next));
  EXPECT_TRUE(s.Ready && s.Done);
  auto after = rt->Step(Context::Background(), s, Move(IntentKind::Previous));
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().message(), "entry: invalid transition: entry has ended");
}

// The cancel hook answers false, so the entry stays open on A, but the Edited flag of the intent
// must survive in the new state although the intent carried no text.
TEST(StepTest, CancelOrsTheEditedFlag) {
  Script script(Letters("AB"));
  script.cancel = [] { return false; };
  auto rt = script.Plain();
  State s = MustBegin(*rt, DraftOf({}));
  State kept = MustStep(*rt, s, Intent{.Kind = IntentKind::Cancel, .Edited = true});
  EXPECT_FALSE(kept.Done);
  EXPECT_TRUE(kept.Edited());
  EXPECT_EQ(kept.Active, "A");
}

TEST(ArriveTest, APrepareThatKeepsSendingTheCursorBackDoesNotSettle) {
  Script script(Letters("ABC"));
  // Focus names the very field being prepared, so each arrival at B asks for another arrival at B.
  script.prepare["B"] = [](record::Draft&, const Eval&) -> tessaly::Result<entry::Result> {
    return entry::Result{.Accept = true, .Focus = "B"};
  };
  auto rt = script.Plain();
  State s = MustBegin(*rt, DraftOf({}));
  script.Take();
  auto looped = rt->Step(Context::Background(), s, Move(IntentKind::Next));
  ASSERT_FALSE(looped.has_value());
  EXPECT_TRUE(looped.error().Is(ErrLoop));
  // The walk was allowed twice the field count of passes, and one more.
  int prepares = 0;
  for (const std::string& entry : script.log) prepares += entry == "prepare B";
  // Three fields allow 2 × 3 = 6 passes, and the seventh is the one that ends in ErrLoop.
  EXPECT_EQ(prepares, 7);
}

}  // namespace
}  // namespace tessaly::entry
