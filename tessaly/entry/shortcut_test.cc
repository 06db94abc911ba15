// Shortcuts offered with each state and run through the RunShortcut hook.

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
using testing::IssueOf;
using testing::JumpTo;
using testing::Letters;
using testing::Move;
using testing::MustBegin;
using testing::MustStep;
using testing::Question;
using testing::Script;
using testing::T;
using testing::ValueText;

using Outcome = tessaly::Result<entry::Result>;

// With `text`, the intent carries typed text marked as edited, as if the user had not left the
// field yet. Without it both Buffer and Edited stay unset.
Intent runShortcut(const std::string& name, std::optional<std::string> text = {}) {
  return Intent{.Kind = IntentKind::RunShortcut,
                .Buffer = text,
                .Edited = text ? std::optional<bool>(true) : std::nullopt,
                .Name = name};
}

// The installed hooks read `offered` and `run` when they are called, so a test can assign either
// one in its body and keep the same runtime.
class ShortcutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    script.refused = {"bad"};
    script.shortcuts = [this]() -> tessaly::Result<std::vector<ShortcutInfo>> { return offered; };
    script.run_shortcut = [this](record::Draft& d, const Eval& e) -> Outcome { return run(d, e); };
    rt = script.Plain();
    // Starting on B leaves a field on both sides, so a shortcut can send the focus backward or
    // patch a later field. The draft has no C, which lets the tests tell a stored patch from a
    // dropped one.
    s = MustStep(*rt, MustBegin(*rt, DraftOf({{"A", "a"}, {"B", "b"}})), JumpTo("B"));
    // Drops the callbacks logged while beginning and jumping, so each test sees only its own.
    script.Take();
  }

  std::vector<ShortcutInfo> offered = {
      {.Name = "plain", .Label = "Plain"},
      {.Name = "checked", .Label = "Checked", .ValidateActive = true}};
  Callback run = [](record::Draft&, const Eval&) -> Outcome {
    return entry::Result{.Accept = true};
  };
  Script script{Letters("ABC")};
  // Its hooks point into `script`, so it is declared after it and destroyed before it.
  std::shared_ptr<const Runtime> rt;
  State s;
};

TEST_F(ShortcutTest, OffersTheHooksListWhileEditing) {
  ASSERT_EQ(s.Shortcuts.size(), 2u);
  EXPECT_EQ(s.Shortcuts[1].Name, "checked");
  // Saving leaves a question pending here, and a pending question empties the offered list.
  State asked = MustStep(*rt, s, Move(IntentKind::Save));
  EXPECT_TRUE(asked.Pending);
  EXPECT_TRUE(asked.Shortcuts.empty());
  auto pending = rt->Step(Context::Background(), asked, runShortcut("plain"));
  ASSERT_FALSE(pending.has_value());
  EXPECT_EQ(pending.error().message(), "entry: invalid transition: answer required");

  for (const std::vector<ShortcutInfo>& bad :
       {std::vector<ShortcutInfo>{{.Name = "x"}, {.Name = "x"}},
        std::vector<ShortcutInfo>{{.Name = ""}}}) {
    offered = bad;
    // The step is a plain move, yet it fails: the offered list is checked on steps that run no
    // shortcut too.
    auto step = rt->Step(Context::Background(), s, Move(IntentKind::Previous));
    ASSERT_FALSE(step.has_value());
    EXPECT_EQ(step.error().message(),
              "entry: invalid transition: shortcut names must be nonempty and unique");
  }
}

TEST_F(ShortcutTest, RunsOnlyWhatIsOffered) {
  auto unknown = rt->Step(Context::Background(), s, runShortcut("other"));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message(), "entry: invalid transition: shortcut is unavailable");

  Hooks no_handler = script.hooks();
  // Only the handler is removed. The list is still offered, so the name is found and the error
  // comes from the later handler check.
  no_handler.RunShortcut = nullptr;
  auto bare = NewRuntime(script.fields, no_handler).value();
  auto refused =
      bare->Step(Context::Background(), MustBegin(*bare, DraftOf({})), runShortcut("plain"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "entry: invalid transition: shortcut handler required");
}

TEST_F(ShortcutTest, ValidatingShortcutsDepartTheFieldFirst) {
  State refused = MustStep(*rt, s, runShortcut("checked", "bad"));
  EXPECT_EQ(IssueOf(refused, "B"), "Not valid: bad");
  // The parser refused the text, so neither the Valid hook nor the shortcut was reached.
  EXPECT_THAT(script.Take(), ElementsAre("parse B"));

  State ran = MustStep(*rt, s, runShortcut("checked", "good"));
  // This order is the point of ValidateActive: the shortcut sees a draft that already holds the
  // accepted "good".
  EXPECT_THAT(script.Take(), ElementsAre("parse B", "valid B", "shortcut checked"));
  EXPECT_EQ(ValueText(ran, "B"), "good");
  EXPECT_EQ(ran.Active, "B");

  // A plain shortcut leaves the typed text alone, even text that would not
  // parse.
  State plain = MustStep(*rt, s, runShortcut("plain", "bad"));
  EXPECT_THAT(script.Take(), ElementsAre("shortcut plain"));
  EXPECT_EQ(plain.Buffer, "bad");
  EXPECT_TRUE(plain.Edited());
  // The typed "bad" lives only in the buffer; the draft keeps the old value.
  EXPECT_EQ(ValueText(plain, "B"), "b");
}

TEST_F(ShortcutTest, ResultsApplyLikeAnyCallbacks) {
  run = [](record::Draft&, const Eval& e) -> Outcome {
    EXPECT_EQ(e.CallingField, "B");
    // This is the value B held on arrival, not the text "typed" sent along with the intent.
    EXPECT_EQ(e.EntryValue, T("b"));
    EXPECT_EQ(e.Phase, Phase::Shortcut);
    return entry::Result{.Accept = true, .Patch = {{"C", T("other")}}};
  };
  State other = MustStep(*rt, s, runShortcut("plain", "typed"));
  EXPECT_EQ(ValueText(other, "C"), "other");
  // The patch went to C, so B's value is unchanged and its buffer is left alone.
  EXPECT_EQ(other.Buffer, "typed");
  EXPECT_TRUE(other.Edited());

  run = [](record::Draft&, const Eval&) -> Outcome {
    return entry::Result{.Accept = true, .Patch = {{"B", T("patched")}}};
  };
  State own = MustStep(*rt, s, runShortcut("plain", "typed"));
  // Here the patch hits the active field itself, so the typed text gives way to the new value and
  // no longer counts as edited.
  EXPECT_EQ(own.Buffer, "patched");
  EXPECT_FALSE(own.Edited());

  // A refusal stores nothing, not even its patch.
  run = [](record::Draft&, const Eval&) -> Outcome {
    // Accept is left unset, which makes this a refusal, and the message becomes the issue on the
    // active field.
    return entry::Result{.Message = "Not here.", .Patch = {{"C", T("other")}}};
  };
  State refused = MustStep(*rt, s, runShortcut("plain"));
  EXPECT_EQ(IssueOf(refused, "B"), "Not here.");
  EXPECT_EQ(ValueText(refused, "C"), "<absent>");
  EXPECT_EQ(refused.Draft, s.Draft);

  run = [](record::Draft&, const Eval&) -> Outcome {
    // A comes before B, so following this focus turns the direction to Reverse.
    return entry::Result{.Accept = true, .Focus = "A"};
  };
  State back = MustStep(*rt, s, runShortcut("plain"));
  EXPECT_EQ(back.Active, "A");
  EXPECT_EQ(back.Direction, Direction::Reverse);
}

// The first run damages its draft in two ways, by erasing A directly and by patching C, and then
// asks. Both must be gone while the question waits. The second run starts from a fresh copy and is
// told apart by its Resume.
TEST_F(ShortcutTest, AQuestionDropsThePatchAndRunsTheShortcutAgain) {
  std::vector<Eval> runs;
  run = [&](record::Draft& d, const Eval& e) -> Outcome {
    runs.push_back(e);
    if (e.Resume) return entry::Result{.Accept = true, .Patch = {{"C", T("after")}}};
    // Changes the candidate itself, which clearing the patch alone would not undo.
    d.Values->erase("A");
    return entry::Result{.Patch = {{"C", T("before")}}, .Decision = Question("sure")};
  };
  State asked = MustStep(*rt, s, runShortcut("plain"));
  ASSERT_TRUE(asked.Pending);
  EXPECT_EQ(asked.Pending->Phase, Phase::Shortcut);
  EXPECT_EQ(asked.Draft, s.Draft);
  State answered = MustStep(*rt, asked, Answering(AnswerTo(asked, "yes")));
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1].Resume->Answer->Button, "yes");
  EXPECT_EQ(ValueText(answered, "C"), "after");
  // A is still there, so the erase from the first run never reached the stored draft.
  EXPECT_EQ(ValueText(answered, "A"), "a");
}

}  // namespace
}  // namespace tessaly::entry
