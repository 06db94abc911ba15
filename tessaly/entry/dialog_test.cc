// Nested GetBox entries opened by a question that carries a dialog.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tessaly/entry/runtime.h"
#include "tessaly/entry/testing.h"

namespace tessaly::entry {
namespace {

using testing::DraftOf;
using testing::InDialog;
using testing::IssueOf;
using testing::Letters;
using testing::Move;
using testing::MustBegin;
using testing::MustStep;
using testing::NextWith;
using testing::Script;
using testing::T;
using testing::ValueText;

using Outcome = tessaly::Result<entry::Result>;

// The tests share one question: ID "box.q", facts "f" and dialog name "box". openDialog compares
// the name and the ID with the answer it resumes from, so asking this box again counts as a re-ask
// and not as a new dialog.
work::Decision getBox(record::ValueMap initial = {}) {
  return work::Decision{
      .ID = "box.q",
      .Dialog = work::DialogRef{.Name = "box",
                                .Initial = std::move(initial),
                                .GetList = std::vector<work::GET>{{.Name = "X"}, {.Name = "Y"}}},
      .Facts = "f"};
}

// An outer entry of A and B whose Valid of A opens the GetBox "box" with
// the fields X and Y, and accepts once the box was accepted.
class GetBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The first call has no Resume and asks. Once the box ends, the same callback runs again with
    // the result in Resume. It reads box and reask through this at call time, so a test can still
    // set reask after SetUp.
    outer.valid["A"] = [this](record::Draft&, const Eval& e) -> Outcome {
      if (e.Resume && e.Resume->Dialog == "box") {
        resumes.push_back(*e.Resume);
        // A cancelled box is not asked again even with reask set, so cancelling gets the user out.
        if (reask && !e.Resume->Answer->Cancelled) return entry::Result{.Decision = box};
        // On cancelling, Accept is false and the message ends up as the issue on A.
        return entry::Result{.Accept = !e.Resume->Answer->Cancelled, .Message = "cancelled"};
      }
      return entry::Result{.Decision = box};
    };
    outer.dialog = [this](work::DialogRef ref) -> tessaly::Result<DialogEntry> {
      // Keeps the reference of each opening in order, so a reopened box can be compared with the
      // first one.
      refs.push_back(ref);
      record::Draft d =
          record::NewTemporaryDraft("box", "session", ref.Initial.value_or(record::ValueMap{}));
      // A working value is no field of the box. It shows that working values come back in
      // DialogWorking, apart from DialogValues.
      record::SetWorking(d, "w", T("working"));
      // The nested runtime is built when the box opens. A dialog_accept hook set on inner later
      // needs a new opening to take effect.
      return DialogEntry{.Runtime = inner.Dialog(), .Draft = std::move(d)};
    };
    rt = outer.Plain();
    // Leaving A with the text "a" runs its Valid, which asks. Tests therefore start with the box
    // open on X, one entry in refs and none in resumes.
    open = MustStep(*rt, MustBegin(*rt, DraftOf({})), NextWith("a"));
  }

  // The nested entry's current state.
  static const State& nested(const State& s) { return *s.Pending->Dialog; }

  // Y has an initial value and X has none, which tells carried-over values from preset ones.
  work::Decision box = getBox({{"Y", T("preset")}});
  bool reask = false;
  Script outer{Letters("AB")};
  Script inner{Letters("XY")};
  std::vector<ResumeInput> resumes;
  std::vector<work::DialogRef> refs;
  std::shared_ptr<const Runtime> rt;
  State open;
};

TEST_F(GetBoxTest, OpensOnTheDialogsFirstField) {
  ASSERT_TRUE(open.Pending && open.Pending->Dialog);
  EXPECT_EQ(open.Active, "A");
  // The question came up while leaving A, so that departure is still unfinished and A stays the
  // outer active field.
  EXPECT_EQ(open.Pending->Phase, Phase::Depart);
  EXPECT_EQ(nested(open).Active, "X");
  EXPECT_EQ(nested(open).Form, "box");
  EXPECT_EQ(nested(open).Picture, "@! X");
  EXPECT_EQ(open.Pending->DialogFields().size(), 2u);

  // The outer entry takes nothing but steps of the nested one.
  for (IntentKind kind : {IntentKind::Next, IntentKind::Save, IntentKind::Cancel}) {
    // resumeDialog checks the kind of intent before it runs the nested entry, so even Cancel must
    // be wrapped in a DialogStep to reach the box.
    auto refused = rt->Step(Context::Background(), open, Move(kind));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(),
              "entry: invalid transition: GetBox requires a nested entry intent");
  }
  State moved = MustStep(*rt, open, InDialog(NextWith("x")));
  EXPECT_EQ(nested(moved).Active, "Y");
  EXPECT_EQ(nested(moved).Buffer, "preset");
  EXPECT_EQ(moved.Active, "A");
  // The nested step worked on a copy: the open state did not move.
  EXPECT_EQ(nested(open).Active, "X");
}

TEST_F(GetBoxTest, AcceptingReturnsTheValuesToTheAskingCallback) {
  State moved = MustStep(*rt, open, InDialog(NextWith("x")));
  // Leaving Y, the last field, finishes the box. The same outer step then resumes Valid of A,
  // which accepts, and goes on to B.
  State done = MustStep(*rt, moved, InDialog(NextWith("y")));
  EXPECT_FALSE(done.Pending);
  EXPECT_EQ(done.Active, "B");
  ASSERT_EQ(resumes.size(), 1u);
  const ResumeInput& in = resumes[0];
  EXPECT_EQ(in.Dialog, "box");
  EXPECT_EQ(in.Answer->DecisionID, "box.q");
  EXPECT_EQ(in.Answer->Facts, "f");
  // The answer takes its revision from the pending question, not from the nested draft.
  EXPECT_EQ(in.Answer->Revision, open.Pending->Revision);
  EXPECT_FALSE(in.Answer->Cancelled);
  // The typed "y" has replaced the preset. After accepting, Values and DialogValues agree; they
  // differ after a cancel.
  const record::ValueMap want{{"X", T("x")}, {"Y", T("y")}};
  EXPECT_EQ(in.Answer->Values, want);
  EXPECT_EQ(in.DialogValues, want);
  EXPECT_EQ(in.DialogWorking, (record::ValueMap{{"w", T("working")}}));
}

TEST_F(GetBoxTest, CancellingReportsWhatWasTyped) {
  // want_x is the value of X in DialogValues, where "<absent>" means that X has no entry at all.
  struct Case {
    const char* name;
    Intent cancel;
    const char* want_x;
  };
  // X is active and has no stored value. "typed" parses and assigns, so it is reported. Unedited
  // empty text changes nothing, and "bad" fails to parse; both leave X out, yet the cancel itself
  // still goes through.
  const std::vector<Case> cases = {
      {"typed text that parses", Intent{.Kind = IntentKind::Cancel, .Buffer = "typed"}, "typed"},
      {"the stored text unedited",
       Intent{.Kind = IntentKind::Cancel, .Buffer = "", .Edited = false}, "<absent>"},
      {"text the parser refuses", Intent{.Kind = IntentKind::Cancel, .Buffer = "bad"}, "<absent>"},
  };
  inner.refused = {"bad"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases all start from the same open state, which a step leaves as it was. The recorded
    // resumes would pile up, so they are cleared.
    resumes.clear();
    State back = MustStep(*rt, open, InDialog(c.cancel));
    EXPECT_FALSE(back.Pending);
    EXPECT_EQ(IssueOf(back, "A"), "cancelled");
    ASSERT_EQ(resumes.size(), 1u);
    EXPECT_TRUE(resumes[0].Answer->Cancelled);
    // A cancelled answer carries no values; what was typed reaches the callback through
    // DialogValues.
    EXPECT_TRUE(resumes[0].Answer->Values.empty());
    auto x = resumes[0].DialogValues.find("X");
    EXPECT_EQ(x == resumes[0].DialogValues.end() ? "<absent>" : x->second.String(), c.want_x);
  }
}

TEST_F(GetBoxTest, AskingAgainReopensWithTheEnteredValues) {
  reask = true;
  State moved = MustStep(*rt, open, InDialog(NextWith("x")));
  State again = MustStep(*rt, moved, InDialog(NextWith("y")));
  ASSERT_TRUE(again.Pending && again.Pending->Dialog);
  // refs[0] is the first opening and refs[1] the reopening. X = x and Y = y were entered, but the
  // preset of Y wins in Reask, so the typed "y" is gone.
  ASSERT_EQ(refs.size(), 2u);
  // The entered values, under the dialog's own initial value of Y.
  EXPECT_EQ(refs[1].Initial, (record::ValueMap{{"X", T("x")}, {"Y", T("preset")}}));
  // The box starts again at X, this time with the earlier text in the buffer.
  EXPECT_EQ(nested(again).Buffer, "x");
}

TEST_F(GetBoxTest, DialogAcceptMayRefuse) {
  inner.dialog_accept = [](const record::Draft& d) -> tessaly::Result<AcceptVerdict> {
    // at() finds Y from the start, because the box opens with a preset for it.
    if (d.Values->at("Y") == T("ok")) return AcceptVerdict{.OK = true};
    return AcceptVerdict{.Message = "Y must be ok.", .Focus = "Y"};
  };
  // The box opened in SetUp got its runtime before dialog_accept was set, so the test opens a new
  // one.
  open = MustStep(*rt, MustBegin(*rt, DraftOf({})), NextWith("a"));
  State moved = MustStep(*rt, open, InDialog(NextWith("x")));
  // The refusal leaves the nested entry unfinished. resumeDialog then just stores its new state,
  // and Valid of A is not resumed.
  State refused = MustStep(*rt, moved, InDialog(NextWith("no")));
  ASSERT_TRUE(refused.Pending);
  EXPECT_EQ(nested(refused).Active, "Y");
  EXPECT_EQ(IssueOf(nested(refused), "Y"), "Y must be ok.");
  EXPECT_FALSE(nested(refused).Done);
  State accepted = MustStep(*rt, refused, InDialog(NextWith("ok")));
  EXPECT_FALSE(accepted.Pending);
  EXPECT_EQ(accepted.Active, "B");
}

TEST(GetBoxOpenTest, RefusesWhatCannotBeOpened) {
  struct Case {
    const char* name;
    bool hook;
    bool plain_runtime;
    std::map<std::string, std::string> issues;
    const char* want;  // empty for success
  };
  // The cases follow the order of checks in openDialog: the hook, then the binding, then the
  // issues. Z is neither X nor Y and is refused, while an empty field name skips the lookup and
  // stands for the box as a whole.
  const std::vector<Case> cases = {
      {"no Dialog hook",
       false,
       false,
       {},
       "entry: invalid transition: GetBox binding is not connected"},
      {"a runtime that is no dialog",
       true,
       true,
       {},
       "entry: invalid transition: invalid GetBox binding"},
      {"an issue for an unknown field",
       true,
       false,
       {{"Z", "?"}},
       "entry: invalid transition: unknown GetBox issue field"},
      {"issues for a field and for no field",
       true,
       false,
       {{"X", "Fill me."}, {"", "General."}},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script outer(Letters("A"));
    Script inner(Letters("XY"));
    work::Decision box = getBox();
    box.Issues = c.issues;
    outer.valid["A"] = [&](record::Draft&, const Eval&) -> Outcome {
      return entry::Result{.Decision = box};
    };
    if (c.hook) {
      outer.dialog = [&](work::DialogRef) -> tessaly::Result<DialogEntry> {
        // A plain runtime is present but not marked as a dialog, so the binding is refused before
        // a nested entry begins.
        return DialogEntry{.Runtime = c.plain_runtime ? inner.Plain() : inner.Dialog(),
                           .Draft = record::NewTemporaryDraft("box", "s", {})};
      };
    }
    auto rt = outer.Plain();
    auto step = rt->Step(Context::Background(), MustBegin(*rt, DraftOf({})), NextWith("a"));
    if (*c.want == '\0') {
      ASSERT_TRUE(step.has_value()) << step.error().message();
      const State& nested = *step->Pending->Dialog;
      EXPECT_EQ(IssueOf(nested, "X"), "Fill me.");
      EXPECT_EQ(IssueOf(nested, ""), "General.");
    } else {
      ASSERT_FALSE(step.has_value());
      EXPECT_EQ(step.error().message(), c.want);
    }
  }
}

TEST(GetBoxDepthTest, SixteenLevelsNestAndTheSeventeenthIsRefused) {
  // Every level's field X asks for another GetBox of the same kind.
  Script script(Letters("X"));
  script.valid["X"] = [](record::Draft&, const Eval&) -> Outcome {
    return entry::Result{.Decision = getBox()};
  };
  // The runtime opens itself as its own dialog. The hook holds this pointer by reference, so it
  // can be filled after the runtime is built; nestedAt gives each opening its depth.
  std::shared_ptr<const Runtime> dialog_rt;
  script.dialog = [&](work::DialogRef) -> tessaly::Result<DialogEntry> {
    return DialogEntry{.Runtime = dialog_rt, .Draft = record::NewTemporaryDraft("box", "s", {})};
  };
  dialog_rt = script.Dialog();
  auto rt = script.Plain();
  State s = MustBegin(*rt, DraftOf({}));
  // wrapped(0) steps the top entry, and wrapped(2) reaches the entry two levels below it.
  auto wrapped = [](int levels) {
    Intent intent = NextWith("x");
    for (int i = 0; i < levels; ++i) intent = InDialog(intent);
    return intent;
  };
  // Step number k leaves X at depth k and opens depth k + 1. The last one, 15, opens depth 16.
  for (int level = 0; level < 16; ++level) {
    SCOPED_TRACE(level);
    s = MustStep(*rt, s, wrapped(level));
  }
  int depth = 0;
  for (const State* at = &s; at->Pending && at->Pending->Dialog; at = at->Pending->Dialog.get()) {
    ++depth;
  }
  EXPECT_EQ(depth, 16);
  // This leaves X at depth 16, where the limit is reached and openDialog refuses another level.
  auto refused = rt->Step(Context::Background(), s, wrapped(16));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "entry: field traversal did not settle: nested GetBox depth");
  // Too much nesting is a loop error, so callers can tell it from an intent that does not fit.
  EXPECT_TRUE(refused.error().Is(ErrLoop));
  EXPECT_FALSE(refused.error().Is(ErrIntent));
}

TEST(DialogRuntimeTest, AcceptWithoutAnActiveFieldAsksDialogAccept) {
  Script script(Letters("XY"));
  // With both fields closed the cursor finds no place, which leaves Active empty.
  script.closed = {"X", "Y"};
  std::string focus;
  script.dialog_accept = [&](const record::Draft&) -> tessaly::Result<AcceptVerdict> {
    return AcceptVerdict{.Message = "Not yet.", .Focus = focus};
  };
  auto rt = script.Dialog();
  State s = MustBegin(*rt, DraftOf({{"X", "x"}}));
  ASSERT_EQ(s.Active, "");
  State refused = MustStep(*rt, s, Move(IntentKind::Accept));
  // acceptDialog tries the verdict's focus, then the active field, then the first field. The first
  // two are empty here, so X gets the cursor although it is closed.
  EXPECT_EQ(refused.Active, "X");
  EXPECT_EQ(refused.Buffer, "x");
  EXPECT_EQ(IssueOf(refused, "X"), "Not yet.");
  // The hook reads focus by reference. Z names no field, so the step fails instead of falling back
  // to X.
  focus = "Z";
  auto unknown = rt->Step(Context::Background(), s, Move(IntentKind::Save));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message(), "entry: invalid transition: unknown DialogAccept focus");
}

}  // namespace
}  // namespace tessaly::entry
