// Callback results, the save question, answers and their staleness,
// lookups, cancelling, undo and duplicate.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tessaly/entry/runtime.h"
#include "tessaly/entry/testing.h"

namespace tessaly::entry {
namespace {

using testing::Answering;
using testing::AnswerTo;
using testing::DraftOf;
using ::testing::ElementsAre;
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
using testing::Typed;
using testing::ValueText;

using Outcome = tessaly::Result<entry::Result>;

// Each row answers the same question and checks which of the three end flags are set and where the
// cursor stands.
TEST(SaveQuestionTest, ThreeAnswers) {
  struct Case {
    const char* button;
    std::map<std::string, std::string> mapped;  // SaveChoice, when not empty
    bool ready, discarded, done;
    const char* active;
  };
  // The last row presses "save" but has SaveChoice map it to "discard", so the hook's word decides
  // and the state ends discarded, not ready.
  const std::vector<Case> cases = {
      {"save", {}, true, false, true, "C"},
      {"discard", {}, false, true, true, "C"},
      // Back to where entry ended, moving backward to an enterable field.
      {"return", {}, false, false, false, "B"},
      {"save", {{"save", "discard"}}, false, true, true, "C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    Script script(Letters("ABC"));
    if (!c.mapped.empty()) {
      script.save_choice = [&](const std::string& choice) -> tessaly::Result<std::string> {
        return c.mapped.at(choice);
      };
    }
    auto rt = script.Plain();
    State s = MustStep(*rt, MustBegin(*rt, DraftOf({})), JumpTo("C"));
    // C is closed only once the cursor is already on it. Entry can then still end there, but
    // "return" finds C shut and walks back to B.
    script.closed = {"C"};
    State asked = MustStep(*rt, s, Move(IntentKind::Next));
    ASSERT_TRUE(asked.Pending);
    const work::Decision& d = *asked.Pending->Decision;
    EXPECT_EQ(d.Question, "Save this record?");
    EXPECT_EQ(d.Buttons.size(), 3u);
    EXPECT_EQ(d.Buttons[2].Label, "Return to editing");
    EXPECT_EQ(d.Default, "save");
    EXPECT_EQ(d.Cancel, "return");

    // A pending question has to be answered first: a plain Next is refused, and asked can still be
    // used for the real answer below.
    auto next = rt->Step(Context::Background(), asked, Move(IntentKind::Next));
    ASSERT_FALSE(next.has_value());
    EXPECT_EQ(next.error().message(), "entry: invalid transition: answer required");

    State answered = MustStep(*rt, asked, Answering(AnswerTo(asked, c.button)));
    EXPECT_EQ(answered.Ready, c.ready);
    EXPECT_EQ(answered.Discarded, c.discarded);
    EXPECT_EQ(answered.Done, c.done);
    EXPECT_FALSE(answered.Pending);
    EXPECT_EQ(answered.Active, c.active);
    // The "return" row is skipped because its entry is open again; after the other answers a
    // further step must fail.
    if (c.done) {
      auto after = rt->Step(Context::Background(), answered, Move(IntentKind::Next));
      ASSERT_FALSE(after.has_value());
      EXPECT_EQ(after.error().message(), "entry: invalid transition: entry has ended");
    }
  }
}

// SaveChoice may return only the words completeResume knows. "later" is none of them, so the step
// fails even though the button pressed was valid.
TEST(SaveQuestionTest, RefusesAChoiceItDoesNotKnow) {
  Script script(Letters("A"));
  script.save_choice = [](const std::string&) -> tessaly::Result<std::string> { return "later"; };
  auto rt = script.Plain();
  State asked = MustStep(*rt, MustBegin(*rt, DraftOf({})), Move(IntentKind::Next));
  auto answered = rt->Step(Context::Background(), asked, Answering(AnswerTo(asked, "save")));
  ASSERT_FALSE(answered.has_value());
  EXPECT_EQ(answered.error().message(), "entry: invalid transition: invalid Save choice");
}

// Reopening works on a state that was answered with "save", but not while the save question is
// still waiting.
TEST(ReopenTest, TakesAReadyStateBackToAField) {
  Script script(Letters("ABC"));
  auto rt = script.Plain();
  State asked = MustStep(*rt, MustBegin(*rt, DraftOf({})), Move(IntentKind::Save));
  auto waiting = rt->Reopen(Context::Background(), asked, "B", "taken");
  ASSERT_FALSE(waiting.has_value());
  EXPECT_EQ(waiting.error().message(), "entry: invalid transition");
  State saved = MustStep(*rt, asked, Answering(AnswerTo(asked, "save")));
  // Closing B after the save forces Reopen to look further than the field it was given.
  script.closed = {"B"};
  auto reopened = rt->Reopen(Context::Background(), saved, "B", "Number already taken.");
  ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
  // B may not be entered, so the cursor walks on to C.
  EXPECT_EQ(reopened->Active, "C");
  // The message follows the cursor: it was passed for B but is set on C, where the user now
  // stands.
  EXPECT_EQ(IssueOf(*reopened, "C"), "Number already taken.");
  EXPECT_FALSE(reopened->Done || reopened->Ready);
  EXPECT_EQ(reopened->Picture, "@! C");
}

// A runtime whose Valid of A asks the question "q" and accepts once it is
// answered.
class QuestionTest : public ::testing::Test {
 protected:
  // The first call of Valid has no Resume and asks. The second carries the answer, records it and
  // accepts. The starting step changes A from "a" to "typed", so every test begins with a waiting
  // question and a changed draft.
  void SetUp() override {
    script.valid["A"] = [this](record::Draft&, const Eval& e) -> Outcome {
      if (e.Resume && e.Resume->Answer) {
        answers.push_back(*e.Resume->Answer);
        return entry::Result{.Accept = true};
      }
      return entry::Result{.Decision = Question("q", "facts")};
    };
    rt = script.Plain();
    asked = MustStep(*rt, MustBegin(*rt, DraftOf({{"A", "a"}})), NextWith("typed"));
  }

  // The runtime is declared after the script and is therefore destroyed before it. The answers
  // list shows what actually reached the callback.
  Script script{Letters("AB")};
  std::vector<work::Answer> answers;
  std::shared_ptr<const Runtime> rt;
  State asked;
};

// A question on departure holds the cursor on A but does not hold back the typed value, which is
// already in the draft.
TEST_F(QuestionTest, KeepsTheTypedValueAndWaits) {
  ASSERT_TRUE(asked.Pending);
  EXPECT_EQ(asked.Pending->Phase, Phase::Depart);
  EXPECT_EQ(asked.Pending->Field, "A");
  EXPECT_EQ(asked.Active, "A");
  EXPECT_EQ(ValueText(asked, "A"), "typed");
  // The draft went from 0 to 1 when "typed" was stored, and the question carries the revision
  // after that change. With 0 here, the answer below would be refused as stale.
  EXPECT_EQ(asked.Pending->Revision, 1);
  EXPECT_TRUE(asked.Shortcuts.empty());

  // The interrupted Next is carried on after the answer, so the cursor reaches B without a second
  // move.
  State answered = MustStep(*rt, asked, Answering(AnswerTo(asked, "yes")));
  EXPECT_EQ(answered.Active, "B");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].Button, "yes");
  EXPECT_FALSE(answers[0].Cancelled);
}

// An answer must match the question in decision, facts and revision and have no scope. Each row
// spoils one of these in an otherwise good answer.
TEST_F(QuestionTest, RefusesStaleAnswersAndKeepsTheQuestion) {
  struct Case {
    const char* name;
    std::function<void(work::Answer&)> change;
  };
  // The question carries revision 1, so the first row answers for revision 0.
  const std::vector<Case> cases = {
      {"an older revision", [](work::Answer& a) { a.Revision--; }},
      {"other facts", [](work::Answer& a) { a.Facts = "other"; }},
      {"another decision", [](work::Answer& a) { a.DecisionID = "other"; }},
      {"a scope", [](work::Answer& a) { a.Scope = "unit"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    work::Answer answer = AnswerTo(asked, "yes");
    c.change(answer);
    auto stale = rt->Step(Context::Background(), asked, Answering(answer));
    ASSERT_FALSE(stale.has_value());
    EXPECT_EQ(stale.error().message(), "entry: draft changed while a question was pending");
    EXPECT_TRUE(stale.error().Is(ErrStale));
    // The failed step did not touch the state passed in, so the same question can be answered
    // again.
    EXPECT_TRUE(asked.Pending);
  }
  // A draft that moved on since the question was asked.
  State moved = asked;
  // The draft is shared and const, so it is copied, raised from 1 to 2 and put behind a new
  // pointer. The answer still fits the question's revision 1, but the draft no longer does. asked
  // keeps its own draft.
  record::Draft changed = *asked.Draft;
  changed.Revision++;
  moved.Draft = std::make_shared<const record::Draft>(changed);
  auto stale = rt->Step(Context::Background(), moved, Answering(AnswerTo(asked, "yes")));
  ASSERT_FALSE(stale.has_value());
  EXPECT_TRUE(stale.error().Is(ErrStale));

  // After all the refusals the original state still takes a good answer and moves on.
  EXPECT_EQ(MustStep(*rt, asked, Answering(AnswerTo(asked, "yes"))).Active, "B");
}

// These answers fit the question's identity and revision but not what it offers, so the error is
// an invalid transition and not a stale one.
TEST_F(QuestionTest, RefusesAnswersTheQuestionDoesNotAllow) {
  struct Case {
    const char* name;
    std::function<void(work::Answer&)> change;
    const char* want;
  };
  // The first row sets the cancelled flag on "yes", which is not the cancel button. An unknown
  // button and unexpected values share one check and so have the same message.
  const std::vector<Case> cases = {
      {"cancelled with another button", [](work::Answer& a) { a.Cancelled = true; },
       "entry: invalid transition: invalid cancellation"},
      {"an unknown button", [](work::Answer& a) { a.Button = "maybe"; },
       "entry: invalid transition: unknown answer"},
      {"values", [](work::Answer& a) { a.Values["X"] = T("x"); },
       "entry: invalid transition: unknown answer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    work::Answer answer = AnswerTo(asked, "yes");
    c.change(answer);
    auto refused = rt->Step(Context::Background(), asked, Answering(answer));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), c.want);
  }
  // New text is refused with a message of its own, because it would replace the buffer under a
  // step that is still waiting.
  auto text = rt->Step(Context::Background(), asked, NextWith("x"));
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().message(),
            "entry: invalid transition: buffer cannot replace a pending step");
  // A Cancel goes to the question like any other intent.
  auto cancel = rt->Step(Context::Background(), asked, Move(IntentKind::Cancel));
  ASSERT_FALSE(cancel.has_value());
  EXPECT_EQ(cancel.error().message(), "entry: invalid transition: answer required");

  // The cancel button alone counts as cancelled.
  MustStep(*rt, asked, Answering(AnswerTo(asked, "no")));
  // One recorded answer shows that none of the refused ones above reached Valid.
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].Cancelled);
}

// Refusals at two stages are compared: one by the parser, which yields no value to store, and one
// by Valid, which comes after the value has been parsed.
TEST(ResultTest, RefusalsBecomeFieldIssues) {
  Script script(Letters("ABC"));
  script.refused = {"bad"};
  script.valid["B"] = [](record::Draft&, const Eval&) -> Outcome {
    // Accept is left unset, which makes this a refusal; the patch for C is still meant to be kept.
    return entry::Result{.Message = "B is wrong.", .Patch = {{"C", T("patched")}}};
  };
  auto rt = script.Plain();
  State s = MustBegin(*rt, DraftOf({{"A", "a"}}));

  // The draft keeps "a" at revision 0 while the buffer keeps "bad", so the user can correct the
  // text that was typed.
  State parsed = MustStep(*rt, s, NextWith("bad"));
  EXPECT_EQ(parsed.Active, "A");
  EXPECT_EQ(parsed.Buffer, "bad");
  EXPECT_EQ(IssueOf(parsed, "A"), "Not valid: bad");
  EXPECT_EQ(ValueText(parsed, "A"), "a");
  EXPECT_EQ(parsed.Draft->Revision, 0);

  // Accepting the field clears its issue.
  State fixed = MustStep(*rt, parsed, NextWith("good"));
  EXPECT_EQ(fixed.Active, "B");
  EXPECT_EQ(IssueOf(fixed, "A"), "<none>");

  // A refusing Valid keeps its patch and the typed value, and stays.
  State refused = MustStep(*rt, fixed, NextWith("b"));
  EXPECT_EQ(refused.Active, "B");
  EXPECT_EQ(IssueOf(refused, "B"), "B is wrong.");
  EXPECT_EQ(ValueText(refused, "C"), "patched");
  EXPECT_EQ(ValueText(refused, "B"), "b");
  // Two values changed, B's typed one and C's patched one, but both were published together and
  // the revision rises by one.
  EXPECT_EQ(refused.Draft->Revision, fixed.Draft->Revision + 1);
}

// Commit refuses only qualified commits. Leaving A first tries "9" as qualified, is refused, and
// then stores it unqualified with the first message as the issue.
TEST(ResultTest, AValueThatFailsOnlyItsQualificationIsKept) {
  Script script(Letters("AB"));
  script.commit = [](const record::Draft&, record::Draft&, const Eval& e) -> Status {
    if (e.Qualified) return std::unexpected(MakeError(Rejection{.Message = "Too high."}));
    return {};
  };
  auto rt = script.Plain();
  State s = MustStep(*rt, MustBegin(*rt, DraftOf({{"A", "1"}})), NextWith("9"));
  EXPECT_EQ(s.Active, "A");
  EXPECT_EQ(ValueText(s, "A"), "9");
  EXPECT_EQ(s.Buffer, "9");
  EXPECT_EQ(IssueOf(s, "A"), "Too high.");
  // The refused first attempt does not count: only the second publish raises the revision from 0
  // to 1.
  EXPECT_EQ(s.Draft->Revision, 1);
}

// A result that contradicts itself is an error of the step, unlike a refusal, which would come
// back as an issue in a valid state.
TEST(ResultTest, RefusesMalformedResults) {
  struct Case {
    const char* name;
    entry::Result result;
    const char* want;
  };
  // The second row leaves the lookup name empty. The third is a decision with neither buttons nor
  // a dialog, so its message comes from the decision's own validation. The last row fails because
  // Valid runs on departure, while items are taken only on arrival.
  const std::vector<Case> cases = {
      {"question and lookup",
       {.Decision = Question("q"), .Lookup = "customers"},
       "entry: invalid transition: question and lookup together"},
      {"new lookup without lookup",
       {.LookupNew = true},
       "entry: invalid transition: new lookup requires a lookup"},
      {"invalid question",
       {.Decision = work::Decision{.ID = "q"}},
       "decision: exactly one of buttons or dialog is required"},
      {"unknown focus",
       {.Accept = true, .Focus = "Z"},
       "entry: invalid transition: unknown callback focus"},
      {"items from Valid",
       {.Items = std::vector<dict::Choice>{}, .Accept = true},
       "entry: invalid transition: Cargo requires an engine-bound field Prepare"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script script(Letters("AB"));
    script.valid["A"] = [&](record::Draft&, const Eval&) -> Outcome { return c.result; };
    auto rt = script.Plain();
    auto step = rt->Step(Context::Background(), MustBegin(*rt, DraftOf({})), NextWith("x"));
    ASSERT_FALSE(step.has_value());
    EXPECT_EQ(step.error().message(), c.want);
  }
  // Items need a ValidateItems hook even from Prepare.
  Script script(Letters("AB"));
  script.prepare["A"] = [](record::Draft&, const Eval&) -> Outcome {
    return entry::Result{.Items = std::vector<dict::Choice>{{.value = "1"}}, .Accept = true};
  };
  // Begin already prepares the first field, so the error appears here and no step is needed.
  auto begun = script.Plain()->Begin(Context::Background(), DraftOf({}), "main");
  ASSERT_FALSE(begun.has_value());
  EXPECT_EQ(begun.error().message(),
            "entry: invalid transition: Cargo requires an engine-bound field Prepare");
}

// Items offered by Prepare are followed all the way: checked by the hook, stored under the field's
// name, then handed to the parser.
TEST(ResultTest, PreparedItemsReachTheParser) {
  Script script(Letters("AB"));
  script.prepare["A"] = [](record::Draft&, const Eval&) -> Outcome {
    return entry::Result{.Items = std::vector<dict::Choice>{{.value = "1", .label = "One"}},
                         .Accept = true,
                         .InputSkip = 2};
  };
  Hooks hooks = script.hooks();
  std::vector<std::string> validated;
  // Plain has no ValidateItems hook, so it is added to the script's hooks and the runtime is built
  // by hand.
  hooks.ValidateItems = [&](const Context&, const std::string& field,
                            const std::vector<dict::Choice>&) -> Status {
    validated.push_back(field);
    return {};
  };
  auto rt = NewRuntime(script.fields, hooks).value();
  State s = MustBegin(*rt, DraftOf({}));
  EXPECT_THAT(validated, ElementsAre("A"));
  EXPECT_EQ(s.InputSkip, 2);
  ASSERT_EQ(s.Items.at("A").size(), 1u);
  MustStep(*rt, s, NextWith("1"));
  ASSERT_EQ(script.parses.size(), 1u);
  // ItemsSet tells the parser that a list was supplied, and the label shows that it is the list
  // from Prepare.
  EXPECT_TRUE(script.parses[0].ItemsSet);
  EXPECT_EQ(script.parses[0].Items[0].label, "One");
}

// The first three steps all start from the same state s, so each is judged against the value "a"
// and not against the step before it.
TEST(ResultTest, ParseContextTellsHowTheTextCame) {
  Script script(Letters("AB"));
  auto rt = script.Plain();
  State s = MustBegin(*rt, DraftOf({{"A", "a"}}));
  // Unedited text that equals the value's text is not an assignment; the
  // same text typed, or other text, is.
  MustStep(*rt, s, Intent{.Kind = IntentKind::Next, .Buffer = "a", .Edited = false});
  MustStep(*rt, s, Intent{.Kind = IntentKind::Next, .Buffer = "b", .Edited = false});
  MustStep(*rt, s, Intent{.Kind = IntentKind::Next, .Buffer = "a", .Edited = true});
  // A Help selection marks the text as placed for this field until a move
  // brings other text.
  State selected = MustStep(*rt, s,
                            Intent{.Kind = IntentKind::Input,
                                   .Edited = false,
                                   .Value = "picked",
                                   .Selection = record::Record{.Entity = "customers"}});
  MustStep(*rt, selected, Intent{.Kind = IntentKind::Next, .Buffer = "picked"});
  MustStep(*rt, selected, Intent{.Kind = IntentKind::Next, .Buffer = "typed over"});
  // Six steps give six parses in order: 0 to 2 are the moves from s, 3 is the selection itself, 4
  // the move with the selected text and 5 the move with other text.
  ASSERT_EQ(script.parses.size(), 6u);
  EXPECT_FALSE(script.parses[0].Assigned);
  EXPECT_TRUE(script.parses[1].Assigned);
  EXPECT_TRUE(script.parses[2].Assigned);
  EXPECT_EQ(script.parses[0].Original, T("a"));
  EXPECT_TRUE(script.parses[3].Programmatic);
  EXPECT_TRUE(script.parses[4].Programmatic);
  EXPECT_FALSE(script.parses[5].Programmatic);
}

TEST(ResultTest, AWindowOrAFocusMovesTheCursor) {
  Script script(Letters("ABCD"));
  // Captured by reference, so each section below changes what B's Valid returns without building a
  // new runtime.
  std::string focus, window;
  script.valid["B"] = [&](record::Draft&, const Eval& e) -> Outcome {
    if (e.Intent.Kind == IntentKind::Jump) return entry::Result{.Accept = true};
    return entry::Result{.Accept = true, .Focus = focus, .Window = window};
  };
  auto rt = script.Plain();
  State at_b = MustStep(*rt, MustBegin(*rt, DraftOf({})), JumpTo("B"));

  window = "lines";
  // Take empties the script's log, so the next check sees the calls of a single step.
  script.Take();
  State opened = MustStep(*rt, at_b, Move(IntentKind::Next));
  EXPECT_EQ(opened.Window, "lines");
  EXPECT_EQ(opened.Active, "B");
  // Opening a window accepts B but does not leave it: B is parsed and validated, then prepared
  // again as if the cursor had just arrived.
  EXPECT_THAT(script.Take(), ElementsAre("parse B", "valid B", "prepare B", "when B"));
  window = "";
  // The window name holds for one step; the next one clears it.
  EXPECT_EQ(MustStep(*rt, opened, Move(IntentKind::Input)).Window, "");

  // A focus further ahead is reached by walking. C on the way is prepared, parsed and validated
  // like a field the user had passed through.
  focus = "D";
  script.Take();
  State ahead = MustStep(*rt, at_b, Move(IntentKind::Next));
  EXPECT_EQ(ahead.Active, "D");
  // Copied first, because Take empties the evals together with the log.
  const std::vector<Eval> evals = script.evals;
  EXPECT_THAT(script.Take(), ElementsAre("parse B", "valid B", "prepare C", "when C", "parse C",
                                         "valid C", "prepare D", "when D"));
  // C was passed by the flow: its Valid saw B as the calling field.
  ASSERT_EQ(evals.size(), 6u);
  EXPECT_EQ(evals[3].Field, "C");
  EXPECT_EQ(evals[3].Phase, Phase::Depart);
  EXPECT_EQ(evals[3].CallingField, "B");

  focus = "A";
  State back = MustStep(*rt, at_b, Move(IntentKind::Next));
  EXPECT_EQ(back.Active, "A");
  // A focus on an earlier field turns the direction around.
  EXPECT_EQ(back.Direction, Direction::Reverse);
}

TEST(ResultTest, WhenMayChangeTheDraft) {
  Script script(Letters("AB"));
  Hooks hooks = script.hooks();
  // This replaces the script's own When hook. It writes only for B, so the call for A at the start
  // leaves the draft alone.
  hooks.When = [](const Context&, record::Draft& d, const Eval& e) -> tessaly::Result<bool> {
    if (e.Field == "B") record::SetWorking(d, "seen", T("B"));
    return true;
  };
  auto rt = NewRuntime(script.fields, hooks).value();
  State s = MustStep(*rt, MustBegin(*rt, DraftOf({})), Move(IntentKind::Next));
  ASSERT_TRUE(s.Draft->Working);
  EXPECT_EQ(s.Draft->Working->at("seen"), T("B"));
  EXPECT_EQ(s.Draft->Revision, 2);  // A's value, then the working value
}

TEST(LookupTest, SelectOrCancel) {
  Script script(Letters("AB"));
  std::vector<ResumeInput> resumes;
  script.valid["A"] = [&](record::Draft&, const Eval& e) -> Outcome {
    // LookupNew asks for the typed value to travel with the lookup, which requires that the field
    // has a parsed value.
    if (!e.Resume) return entry::Result{.Lookup = "customers", .LookupNew = true};
    resumes.push_back(*e.Resume);
    return entry::Result{.Accept = true};
  };
  auto rt = script.Plain();
  // "Smi" is stored in the draft before the lookup waits, and the pending step takes LookupValue
  // from that draft.
  State waiting = MustStep(*rt, MustBegin(*rt, DraftOf({})), NextWith("Smi"));
  ASSERT_TRUE(waiting.Pending);
  EXPECT_EQ(waiting.Pending->Lookup, "customers");
  EXPECT_EQ(waiting.Pending->LookupValue, T("Smi"));

  // A plain Cancel does not give up a lookup; that takes CancelLookup, as further below.
  auto cancel = rt->Step(Context::Background(), waiting, Move(IntentKind::Cancel));
  ASSERT_FALSE(cancel.has_value());
  EXPECT_EQ(cancel.error().message(), "entry: invalid transition: lookup selection required");

  State chosen = MustStep(*rt, waiting,
                          Intent{.Kind = IntentKind::Select,
                                 .Selection = record::Record{.Entity = "customers", .Version = 3}});
  EXPECT_EQ(chosen.Active, "B");
  ASSERT_EQ(resumes.size(), 1u);
  EXPECT_EQ(resumes[0].Selection->Version, 3);

  // Given up, the lookup leaves the cursor on its field.
  State given_up = MustStep(*rt, waiting, Move(IntentKind::CancelLookup));
  EXPECT_EQ(given_up.Active, "A");
  EXPECT_FALSE(given_up.Pending);
  ASSERT_EQ(resumes.size(), 2u);
  EXPECT_TRUE(resumes[1].Answer->Cancelled);
  // No button was pressed, so the callback gets an answer made up for it: cancelled, with the
  // lookup's name as the decision and the revision of the waiting step.
  EXPECT_EQ(resumes[1].Answer->DecisionID, "customers");
  EXPECT_EQ(resumes[1].Answer->Revision, waiting.Pending->Revision);
}

// AbortControl runs before the Cancel hook. It is tried with a question, a refusal and an
// acceptance; the hook is then tried alone.
TEST(AbortTest, AbortControlMayAskAndTheCancelHookMayRefuse) {
  Script script(Letters("AB"));
  script.abort_control = [](record::Draft&, const Eval& e) -> Outcome {
    if (e.Resume && e.Resume->Answer->Button == "yes") return entry::Result{.Accept = true};
    if (e.Resume) return entry::Result{.Message = "Kept."};
    return entry::Result{.Decision = Question("leave")};
  };
  auto rt = script.Plain();
  ASSERT_TRUE(rt->HasAbortControl());
  State s = MustBegin(*rt, DraftOf({}));
  State asked = MustStep(*rt, s, Intent{.Kind = IntentKind::Cancel, .Buffer = "x", .Edited = true});
  ASSERT_TRUE(asked.Pending);
  EXPECT_EQ(asked.Pending->Phase, Phase::Aborting);
  // Text typed but not yet moved on from is shown to the callback: the buffer arrives in the
  // intent and its edited flag as Assigned. The last eval is read before further steps add more.
  EXPECT_TRUE(script.evals.back().Assigned);
  EXPECT_EQ(*script.evals.back().Intent.Buffer, "x");

  // Refusing the abort keeps entry open and puts the message on the field the cursor was on.
  State kept = MustStep(*rt, asked, Answering(testing::AnswerTo(asked, "no")));
  EXPECT_FALSE(kept.Done);
  EXPECT_EQ(IssueOf(kept, "A"), "Kept.");
  State left = MustStep(*rt, asked, Answering(testing::AnswerTo(asked, "yes")));
  EXPECT_TRUE(left.Discarded && left.Done);

  // This script has no abort control, so Cancel goes straight to the hook, whose false leaves
  // entry open.
  Script guarded(Letters("A"));
  guarded.cancel = [] { return false; };
  auto grt = guarded.Plain();
  State open = MustBegin(*grt, DraftOf({}));
  State still = MustStep(*grt, open, Move(IntentKind::Cancel));
  EXPECT_FALSE(still.Done || still.Discarded);
  EXPECT_EQ(still.Active, "A");
}

// Errors from a callback normally fail the step. One that wraps ErrCancelled ends entry as
// discarded instead, and the step itself succeeds.
TEST(AbortTest, APrepareCancelledAfterItsQuestionDiscardsTheEntry) {
  Script script(Letters("AB"));
  script.prepare["B"] = [](record::Draft&, const Eval& e) -> Outcome {
    if (!e.Resume) return entry::Result{.Decision = Question("ok")};
    return std::unexpected(Errorf("{}: user said no", work::ErrCancelled));
  };
  auto rt = script.Plain();
  State asked = MustStep(*rt, MustBegin(*rt, DraftOf({})), Move(IntentKind::Next));
  ASSERT_TRUE(asked.Pending);
  EXPECT_EQ(asked.Pending->Phase, Phase::Arrive);
  State gone = MustStep(*rt, asked, Answering(AnswerTo(asked, "no")));
  EXPECT_TRUE(gone.Discarded && gone.Done);
}

TEST(UndoTest, RestoresTheValueAndWorkingKeysOfArrival) {
  // UndoKeys names the working values that are undone together with the field.
  Script script({{.Name = "A", .UndoKeys = {"kept", "added"}}, {.Name = "B"}});
  script.valid["A"] = [](record::Draft& d, const Eval&) -> Outcome {
    record::SetWorking(d, "kept", T("changed"));
    record::SetWorking(d, "added", T("new"));
    // The refusal keeps the cursor on A while its changes stay in the draft, so there is something
    // to undo on the same visit.
    return entry::Result{.Message = "stay"};
  };
  auto rt = script.Plain();
  record::Draft draft = DraftOf({});
  // Set before Begin so that it is part of what the field finds on arrival. "added" is missing
  // then, which is why undo must remove it and not just empty it.
  record::SetWorking(draft, "kept", T("original"));
  State s = MustStep(*rt, MustBegin(*rt, draft), NextWith("typed"));
  EXPECT_EQ(ValueText(s, "A"), "typed");
  EXPECT_EQ(IssueOf(s, "A"), "stay");

  State undone = MustStep(*rt, s, Move(IntentKind::UndoField));
  EXPECT_EQ(ValueText(undone, "A"), "<absent>");
  EXPECT_EQ(undone.Draft->Working->at("kept"), T("original"));
  EXPECT_FALSE(undone.Draft->Working->contains("added"));
  EXPECT_EQ(undone.Buffer, "");
  EXPECT_FALSE(undone.Edited());
  EXPECT_EQ(IssueOf(undone, "A"), "<none>");
}

// A rejection during undo is returned as the step's error, whereas a rejected commit on leaving a
// field becomes an issue.
TEST(UndoTest, ARefusedUndoCommitFailsTheStep) {
  Script script(Letters("AB"));
  script.commit = [](const record::Draft&, record::Draft&, const Eval& e) -> Status {
    if (e.Intent.Kind == IntentKind::UndoField) {
      return std::unexpected(MakeError(Rejection{.Message = "No."}));
    }
    return {};
  };
  auto rt = script.Plain();
  State s = MustStep(*rt, MustBegin(*rt, DraftOf({})), Typed("x"));
  auto undone = rt->Step(Context::Background(), s, Move(IntentKind::UndoField));
  ASSERT_FALSE(undone.has_value());
  EXPECT_EQ(undone.error().message(), "No.");
}

TEST(DuplicateTest, CopiesTheSourceValueWithoutValidating) {
  Script script({{.Name = "A"}, {.Name = "$lines.L", .Relation = "L"}});
  auto plain = script.Plain();
  State s = MustBegin(*plain, DraftOf({}));
  EXPECT_FALSE(plain->CanDuplicate(s));
  State refused = MustStep(*plain, s, Move(IntentKind::DuplicateField));
  // Without a duplicate hook the step still succeeds and the refusal is shown as an issue on the
  // field.
  EXPECT_EQ(IssueOf(refused, "A"), "Duplicate is not available in this field.");

  // Clearing this string later makes the same hook refuse, with no need for another runtime.
  std::string source = "copied";
  script.duplicate = [&](const std::string&) -> tessaly::Result<value::Value> {
    if (source.empty()) return std::unexpected(MakeError(Rejection{.Message = "Nothing to copy."}));
    return T(source);
  };
  auto rt = script.Plain();
  s = MustBegin(*rt, DraftOf({}));
  EXPECT_TRUE(rt->CanDuplicate(s));
  script.Take();
  State copied = MustStep(*rt, s, Move(IntentKind::DuplicateField));
  EXPECT_EQ(ValueText(copied, "A"), "copied");
  EXPECT_EQ(copied.Buffer, "copied");
  EXPECT_EQ(IssueOf(copied, "A"), "<none>");
  EXPECT_EQ(copied.Active, "A");
  EXPECT_TRUE(script.log.empty());  // no Valid, no parse

  source.clear();
  State nothing = MustStep(*rt, s, Move(IntentKind::DuplicateField));
  EXPECT_EQ(IssueOf(nothing, "A"), "Nothing to copy.");

  State on_grid = MustStep(*rt, s, Move(IntentKind::Next));
  ASSERT_EQ(on_grid.Active, "$lines.L");
  // The hook is present now, but a field with a relation still cannot be duplicated.
  EXPECT_FALSE(rt->CanDuplicate(on_grid));
  EXPECT_EQ(on_grid.Picture, "");
  // Undo on a line control field changes nothing.
  State undone = MustStep(*rt, on_grid, Move(IntentKind::UndoField));
  // The pointers are compared, so this also rules out a new draft with equal contents.
  EXPECT_EQ(undone.Draft, on_grid.Draft);
}

}  // namespace
}  // namespace tessaly::entry
