// Ordered flows, line-change proposals and memory replacement.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessaly/entry/runtime.h"
#include "tessaly/entry/testing.h"

namespace tessaly::entry {
namespace {

using testing::Answering;
using testing::AnswerTo;
using testing::Callback;
using testing::DraftOf;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::IssueOf;
using testing::JumpTo;
using testing::Letters;
using testing::Move;
using testing::MustBegin;
using testing::MustStep;
using testing::NextWith;
using testing::Question;
using testing::Script;
using testing::T;
using testing::ValueText;

using Outcome = tessaly::Result<entry::Result>;

TEST(FlowTest, AForwardJumpReportsEachPassedField) {
  Script script(Letters("ABCDE"));
  std::vector<std::string> visited;
  const Context ctx =
      WithFieldVisit(Context::Background(), [&](const std::string& f) { visited.push_back(f); });
  auto rt = script.Plain();
  State s = MustBegin(*rt, DraftOf({}));
  auto jumped = rt->Step(ctx, s, JumpTo("E"));
  ASSERT_TRUE(jumped.has_value());
  EXPECT_EQ(jumped->Active, "E");
  // A is left by the step itself before the walk begins, and the walk stops on reaching E, so
  // neither is reported.
  EXPECT_THAT(visited, ElementsAre("B", "C", "D"));
  EXPECT_FALSE(jumped->FlowIntent());

  // A jump to the next field ends on the first arrival.
  visited.clear();
  auto next = rt->Step(ctx, s, JumpTo("B"));
  EXPECT_EQ(next->Active, "B");
  EXPECT_THAT(visited, IsEmpty());

  // Dialog and composed entries walk to E as well, but driveFlow does not report their fields.
  for (auto other : {script.Dialog(), script.Composed()}) {
    visited.clear();
    auto walked = other->Step(ctx, MustBegin(*other, DraftOf({})), JumpTo("E"));
    EXPECT_EQ(walked->Active, "E");
    EXPECT_THAT(visited, IsEmpty());
  }
}

TEST(FlowTest, SaveStopsAtTheFirstFieldThatRefuses) {
  Script script(Letters("ABCD"));
  script.valid["C"] = [](record::Draft&, const Eval& e) -> Outcome {
    // CallingField is where the flow began, not the field passed just before C, which is B.
    EXPECT_EQ(e.CallingField, "A");
    return entry::Result{.Message = "C is required."};
  };
  auto rt = script.Plain();
  // Saving aims past the last field, at index 4. The issue on C ends the walk there.
  State s = MustStep(*rt, MustBegin(*rt, DraftOf({})), Move(IntentKind::Save));
  EXPECT_EQ(s.Active, "C");
  EXPECT_EQ(IssueOf(s, "C"), "C is required.");
  EXPECT_FALSE(s.Pending);
  EXPECT_FALSE(s.Done);
  // The flow is dropped and not paused, so continuing takes a new intent.
  EXPECT_FALSE(s.FlowIntent());
}

TEST(FlowTest, AQuestionOnTheWayKeepsTheFlowForAfterTheAnswer) {
  Script script(Letters("ABCDE"));
  // The first call asks, and the call with the answer accepts.
  script.valid["C"] = [](record::Draft&, const Eval& e) -> Outcome {
    if (e.Resume) return entry::Result{.Accept = true};
    return entry::Result{.Decision = Question("c")};
  };
  auto rt = script.Plain();
  State asked = MustStep(*rt, MustBegin(*rt, DraftOf({})), JumpTo("E"));
  ASSERT_TRUE(asked.Pending);
  EXPECT_EQ(asked.Active, "C");
  // The pause keeps the jump with its target E, while the cursor waits at C.
  ASSERT_TRUE(asked.FlowIntent());
  EXPECT_EQ(asked.FlowIntent()->Kind, IntentKind::Jump);
  // One step completes the departure of C and then walks on through D to E.
  State answered = MustStep(*rt, asked, Answering(AnswerTo(asked, "yes")));
  EXPECT_EQ(answered.Active, "E");
  EXPECT_FALSE(answered.FlowIntent());
}

TEST(FlowTest, AGridStopsTheWalkUntilTheCallerContinues) {
  Script script({{.Name = "A"}, {.Name = "$lines.L", .Relation = "L"}, {.Name = "B"}});
  bool may_leave = false;
  // The cursor may enter a field at any time, but whether it may leave depends on may_leave.
  script.control = [&](const Field&, const Eval& e) -> tessaly::Result<bool> {
    return e.Phase == Phase::Arrive || may_leave;
  };
  auto rt = script.Plain();
  // Save aims at index 3, past the last field. Leaving A works without the control hook standing
  // in the way, and the walk then halts at index 1, the grid, with the flow still held.
  State stopped =
      MustStep(*rt, MustBegin(*rt, DraftOf({})), Intent{.Kind = IntentKind::Save, .Buffer = "a"});
  EXPECT_EQ(stopped.Active, "$lines.L");
  EXPECT_EQ(stopped.Buffer, "");
  EXPECT_FALSE(stopped.Pending);
  std::optional<Intent> walking = stopped.FlowIntent();
  ASSERT_TRUE(walking);
  EXPECT_EQ(walking->Kind, IntentKind::Save);
  // The typed "a" belonged to A. If the held intent kept it, continuing would enter that text at
  // the grid.
  EXPECT_FALSE(walking->Buffer);
  // StopFlow gives back a state without the flow and leaves the one it is called on alone, as the
  // next line checks.
  EXPECT_FALSE(stopped.StopFlow().FlowIntent());
  EXPECT_TRUE(stopped.FlowIntent());

  // The held intent is what a caller sends to go on after the grid. Here the grid may not be left
  // yet, so the step fails and stopped can be used again.
  auto held = rt->Step(Context::Background(), stopped, *walking);
  ASSERT_FALSE(held.has_value());
  EXPECT_EQ(held.error().message(), "entry: invalid transition");
  may_leave = true;
  State asked = MustStep(*rt, stopped, *walking);
  // With leaving allowed, the same intent passes the grid and B. The entry is then finished but
  // still holds a question, the case for which driveFlow tests Done before Pending.
  EXPECT_TRUE(asked.Done);
  EXPECT_TRUE(asked.Pending);
}

// A parent entry of A, the grid of relation L and B, with two rows in L.
class LineChangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    parent = DraftOf({{"A", "a"}, {"B", "b"}});
    parent.Lines.emplace();
    (*parent.Lines)["L"] = std::vector<record::Line>{{.Values = record::ValueMap{{"qty", T("1")}}},
                                                     {.Values = record::ValueMap{{"qty", T("2")}}}};
    rt = script.Plain();
    // Moves from A onto the grid, where the tests take their proposals from.
    s = MustStep(*rt, MustBegin(*rt, parent), Move(IntentKind::Next));
    ASSERT_EQ(s.Active, "$lines.L");
    // Based on the entry's own draft, so the field values match and the quantity of row 1, raised
    // from 2 to 5, is the difference.
    proposal = *s.Draft;
    (*(*proposal.Lines)["L"])[1].Values->at("qty") = T("5");
  }

  // Takes in hooks set after SetUp.
  void rebuild() { rt = script.Plain(); }

  // Row 1 is the default because it is the row that SetUp changed.
  tessaly::Result<State> propose(const record::Draft& d, std::int64_t row = 1,
                                 const std::string& relation = "L") {
    return rt->ChangeLines(Context::Background(), s, d, relation, row);
  }

  Script script{{{.Name = "A"}, {.Name = "$lines.L", .Relation = "L"}, {.Name = "B"}}};
  record::Draft parent;
  record::Draft proposal;
  std::shared_ptr<const Runtime> rt;
  State s;
};

TEST_F(LineChangeTest, AnAcceptedChangeIsAdopted) {
  // The hook is set after SetUp built the runtime, so rebuild has to follow before the proposal is
  // made.
  script.line_changed = [](record::Draft&, const Eval& e) -> Outcome {
    EXPECT_EQ(e.Phase, Phase::ChangingLines);
    EXPECT_EQ(e.Field, "$lines.L");
    EXPECT_EQ(e.Line, 1);
    return entry::Result{.Accept = true};
  };
  rebuild();
  auto changed = propose(proposal);
  ASSERT_TRUE(changed.has_value()) << changed.error().message();
  std::optional<LineChangeResult> decided = changed->LineChangeResult();
  ASSERT_TRUE(decided);
  EXPECT_TRUE(decided->Accepted);
  EXPECT_EQ(decided->Relation, "L");
  EXPECT_EQ(decided->Index, 1);
  EXPECT_EQ((*changed->Draft->Lines->at("L"))[1].Values->at("qty"), T("5"));
  // The proposal is given the parent's revision and goes up by one on being adopted, whatever
  // number it brought along.
  EXPECT_EQ(changed->Draft->Revision, s.Draft->Revision + 1);
  // The decision stands in the returned state; the state the proposal was made from knows nothing
  // of it.
  EXPECT_FALSE(s.LineChangeResult());
  // The next step forgets the decision.
  EXPECT_FALSE(MustStep(*rt, *changed, Move(IntentKind::UndoField)).LineChangeResult());
}

TEST_F(LineChangeTest, RefusalsShowAtTheGrid) {
  // A hook left null is not called, so each case has a single source of refusal.
  struct Case {
    const char* name;
    Callback line_changed;
    std::function<Status(const record::Draft&, record::Draft&, const Eval&)> commit;
    const char* issue;
  };
  // An empty result does not accept and has no message, which brings up the general text. The last
  // case is refused in Commit, before LineChanged would be asked.
  const std::vector<Case> cases = {
      {"refused without a message",
       [](record::Draft&, const Eval&) -> Outcome { return entry::Result{}; }, nullptr,
       "This row change was not accepted."},
      {"refused with a message",
       [](record::Draft&, const Eval&) -> Outcome { return entry::Result{.Message = "No."}; },
       nullptr, "No."},
      {"rejected by the commit", nullptr,
       [](const record::Draft&, record::Draft&, const Eval& e) -> Status {
         // Commits in other phases pass, which limits the rejection to the row change.
         if (e.Phase != Phase::ChangingLines) return {};
         return std::unexpected(MakeError(Rejection{.Message = "Row is locked."}));
       },
       "Row is locked."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script refusing(script.fields);
    refusing.line_changed = c.line_changed;
    refusing.commit = c.commit;
    auto rrt = refusing.Plain();
    // This entry still stands on A, so finding the cursor on the grid later proves that the
    // refusal moved it.
    State at_a = MustBegin(*rrt, parent);
    // The proposal comes from an entry of another runtime. It fits all the same, since ChangeLines
    // compares field values and rows and sets the revision itself.
    auto changed = rrt->ChangeLines(Context::Background(), at_a, proposal, "L", 1);
    // A refusal is a normal outcome with a state, not an error of the call.
    ASSERT_TRUE(changed.has_value()) << changed.error().message();
    ASSERT_TRUE(changed->LineChangeResult());
    EXPECT_FALSE(changed->LineChangeResult()->Accepted);
    EXPECT_EQ(changed->Active, "$lines.L");
    EXPECT_EQ(IssueOf(*changed, "$lines.L"), c.issue);
    // Compares the pointers: after a refusal the entry still holds the very same draft.
    EXPECT_EQ(changed->Draft, at_a.Draft);
  }
}

TEST_F(LineChangeTest, RefusesProposalsThatDoNotFit) {
  // One draft alters a field value and the other adds one. Both count as field entry, which a row
  // proposal must not carry.
  record::Draft other_value = proposal;
  other_value.Values->at("A") = T("changed");
  record::Draft extra_value = proposal;
  (*extra_value.Values)["Z"] = T("z");
  // Working values and row marks lie outside the comparison of field values, so this draft is let
  // through. A row marked for removal still counts as a row, which keeps index 0 in range.
  record::Draft working_only = *s.Draft;
  record::SetWorking(working_only, "note", T("n"));
  (*(*working_only.Lines)["L"])[0].Remove = true;
  EXPECT_TRUE(propose(working_only, 0).has_value());

  struct Case {
    const char* name;
    record::Draft draft;
    std::int64_t row;
    std::string relation;
    const char* want;
  };
  // L has two rows, so 2 is the first index past the end. The empty relation must fail as well,
  // though A and B have an empty Relation of their own.
  const std::vector<Case> cases = {
      {"a parent value changed", other_value, 1, "L",
       "entry: invalid transition: a line proposal cannot replace parent field entry"},
      {"a parent value added", extra_value, 1, "L",
       "entry: invalid transition: a line proposal cannot replace parent field entry"},
      {"a row past the end", proposal, 2, "L",
       "entry: invalid transition: declared collection and proposed row required"},
      {"a negative row", proposal, -1, "L",
       "entry: invalid transition: declared collection and proposed row required"},
      {"no grid for the relation", proposal, 0, "M",
       "entry: invalid transition: declared collection and proposed row required"},
      {"no relation", proposal, 0, "",
       "entry: invalid transition: declared collection and proposed row required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = propose(c.draft, c.row, c.relation);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), c.want);
  }
  // Saving from the grid walks past B and finishes the entry. The proposal would fit otherwise, so
  // the finished parent is what gets it refused.
  State asked = MustStep(*rt, s, Move(IntentKind::Save));
  auto finished = rt->ChangeLines(Context::Background(), asked, proposal, "L", 1);
  ASSERT_FALSE(finished.has_value());
  EXPECT_EQ(finished.error().message(),
            "entry: invalid transition: unfinished parent entry required");
}

TEST_F(LineChangeTest, AQuestionDefersTheDecision) {
  script.line_changed = [](record::Draft&, const Eval& e) -> Outcome {
    // The first run asks. The run with the answer accepts and sends the cursor to A.
    if (!e.Resume) return entry::Result{.Decision = Question("row")};
    return entry::Result{.Accept = true, .Focus = "A"};
  };
  rebuild();
  auto asked = propose(proposal);
  ASSERT_TRUE(asked.has_value());
  ASSERT_TRUE(asked->Pending);
  EXPECT_EQ(asked->Pending->Phase, Phase::ChangingLines);
  // Until the answer comes the change is undecided, so there is no result, neither accepted nor
  // refused.
  EXPECT_FALSE(asked->LineChangeResult());
  // The proposed rows wait beside the entry's draft and do not show in it yet.
  EXPECT_EQ(asked->Draft, s.Draft);

  // The answer runs the held proposal again, so the caller does not send it a second time.
  State answered = MustStep(*rt, *asked, Answering(AnswerTo(*asked, "yes")));
  ASSERT_TRUE(answered.LineChangeResult());
  EXPECT_TRUE(answered.LineChangeResult()->Accepted);
  EXPECT_EQ(answered.LineChangeResult()->Focus, "A");
  EXPECT_EQ(answered.Active, "A");
  // A is index 0 and the grid index 1, so the move to the focus goes backwards.
  EXPECT_EQ(answered.Direction, Direction::Reverse);
  EXPECT_EQ((*answered.Draft->Lines->at("L"))[1].Values->at("qty"), T("5"));
}

TEST(ReplaceMemoryTest, InstallsAChangedCopyOfTheSameRecord) {
  Script script(Letters("AB"));
  auto rt = script.Plain();
  const State s = MustBegin(*rt, DraftOf({{"A", "a"}}));
  // Other fields only: the buffer and its edit mark stay.
  State typed = s;
  // Stands for text in progress that has not been stored. The value of A is still "a".
  typed.Buffer = "typing";
  record::Draft others = *s.Draft;
  (*others.Values)["B"] = T("from outside");
  ASSERT_TRUE(rt->ReplaceMemory(typed, others).has_value());
  EXPECT_EQ(ValueText(typed, "B"), "from outside");
  EXPECT_EQ(typed.Buffer, "typing");

  // Copied from s, so it lacks the outside value of B. Without a pending question the values may
  // differ freely; what must match is the record.
  record::Draft active = *s.Draft;
  (*active.Values)["A"] = T("replaced");
  ASSERT_TRUE(rt->ReplaceMemory(typed, active).has_value());
  // A went from "a" to "replaced", so the buffer is loaded again and the text in progress gives
  // way.
  EXPECT_EQ(typed.Buffer, "replaced");
  EXPECT_FALSE(typed.Edited());

  record::Draft stranger = *s.Draft;
  // Another entity means another record, which is refused before anything is written.
  stranger.Entity = "customers";
  State unchanged = s;
  auto refused = rt->ReplaceMemory(unchanged, stranger);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().Is(ErrStale));
  // The same draft pointer shows that the refused call left the state alone.
  EXPECT_EQ(unchanged.Draft, s.Draft);
}

TEST(ReplaceMemoryTest, KeepsAPendingQuestionAnswerable) {
  Script script(Letters("AB"));
  script.valid["A"] = [](record::Draft&, const Eval& e) -> Outcome {
    if (e.Resume) return entry::Result{.Accept = true};
    return entry::Result{.Decision = Question("q")};
  };
  auto rt = script.Plain();
  State asked = MustStep(*rt, MustBegin(*rt, DraftOf({})), NextWith("x"));
  ASSERT_TRUE(asked.Pending);
  work::Answer answer = AnswerTo(asked, "yes");

  // B is not the field in question, but a pending question requires all values to stay as they
  // were when it was asked.
  record::Draft changed_values = *asked.Draft;
  (*changed_values.Values)["B"] = T("b");
  State kept = asked;
  auto refused = rt->ReplaceMemory(kept, changed_values);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().Is(ErrStale));

  record::Draft same_values = *asked.Draft;
  // A higher revision with the same values is accepted, and the pending question moves along by
  // the same 3.
  same_values.Revision += 3;
  ASSERT_TRUE(rt->ReplaceMemory(kept, same_values).has_value());
  EXPECT_EQ(kept.Pending->Revision, asked.Draft->Revision + 3);
  // The answer was made for the old revision, so it has to take over the one the question now has.
  answer.Revision = kept.Pending->Revision;
  EXPECT_EQ(MustStep(*rt, kept, Answering(answer)).Active, "B");
}

TEST(ComposedAcceptTest, AcceptAtTheTopFinishesWithoutWalking) {
  Script script(Letters("ABC"));
  auto rt = script.Composed();
  // There is no field before A, so moving back leaves the cursor there and sets the boundary to
  // Reverse.
  State top = MustStep(*rt, MustBegin(*rt, DraftOf({{"A", "a"}})), Move(IntentKind::Previous));
  ASSERT_EQ(top.Boundary, Direction::Reverse);
  // Discards the calls logged so far, so the next Take shows what Accept alone caused.
  script.Take();
  State done = MustStep(*rt, top, Move(IntentKind::Accept));
  EXPECT_TRUE(done.Ready && done.Done);
  // An ordinary walk to the end would have checked A, B and C. Here not even A is departed,
  // because no text came with the intent.
  EXPECT_THAT(script.Take(), IsEmpty());
  EXPECT_EQ(ValueText(done, "A"), "a");
}

TEST(ComposedAcceptTest, AcceptAtTheTopKeepsTextTypedWithIt) {
  // value is what A holds at the end, whether or not the text differs from the stored "a".
  struct Case {
    const char* name;
    Intent accept;
    const char* value;
  };
  // The second case types the stored value again. Being marked as edited is enough to have A
  // parsed and validated, even though its value does not change.
  const std::vector<Case> cases = {
      {"new text", Intent{.Kind = IntentKind::Accept, .Buffer = "typed"}, "typed"},
      {"the same text marked edited",
       Intent{.Kind = IntentKind::Accept, .Buffer = "a", .Edited = true}, "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script script(Letters("ABC"));
    auto rt = script.Composed();
    State top = MustStep(*rt, MustBegin(*rt, DraftOf({{"A", "a"}})), Move(IntentKind::Previous));
    script.Take();
    State done = MustStep(*rt, top, c.accept);
    EXPECT_TRUE(done.Ready && done.Done);
    EXPECT_EQ(ValueText(done, "A"), c.value);
    // Only the active field was departed; the fields after it were not walked.
    EXPECT_THAT(script.Take(), ElementsAre("parse A", "valid A"));
  }

  // Text the field refuses keeps the entry open at the field.
  Script script(Letters("ABC"));
  // The parser turns down "bad", so the departure of A fails before its Valid could accept.
  script.refused = {"bad"};
  auto rt = script.Composed();
  State top = MustStep(*rt, MustBegin(*rt, DraftOf({{"A", "a"}})), Move(IntentKind::Previous));
  State refused = MustStep(*rt, top, Intent{.Kind = IntentKind::Accept, .Buffer = "bad"});
  // The finish depends on that departure: an issue on A keeps the entry open, and a later Accept
  // can try again.
  EXPECT_FALSE(refused.Done);
  EXPECT_EQ(refused.Active, "A");
  EXPECT_EQ(IssueOf(refused, "A"), "Not valid: bad");
  // Refused text does not reach the draft, so the earlier value is still there.
  EXPECT_EQ(ValueText(refused, "A"), "a");
}

}  // namespace
}  // namespace tessaly::entry
