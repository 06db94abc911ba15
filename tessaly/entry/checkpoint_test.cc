// Parking an entry in a checkpoint and resuming it, once.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tessaly/entry/runtime.h"
#include "tessaly/entry/testing.h"

namespace tessaly::entry {
namespace {

using testing::Answering;
using testing::AnswerTo;
using testing::DraftOf;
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

// Each test starts from an entry on a form with the fields A and B, begun with "a" in A, and from
// a runtime whose hooks come from the script. Tests that need another hook set it on the script
// and then build the runtime again with Plain.
class CheckpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    script.shortcuts = []() -> tessaly::Result<std::vector<ShortcutInfo>> {
      return std::vector<ShortcutInfo>{{.Name = "notes", .Label = "Notes"}};
    };
    // The flag is read when the hook runs, so a test can turn failure on and off without a new
    // runtime. On success the hook writes a working value, which makes the draft differ and so
    // moves its revision on.
    script.resume = [this](record::Draft& d) -> Status {
      if (resume_fails) return std::unexpected(Error::New("resume refused"));
      record::SetWorking(d, "resumed", T("yes"));
      return {};
    };
    rt = script.Plain();
    s = MustBegin(*rt, DraftOf({{"A", "a"}}));
  }

  // Parks for "user/1", the owner the tests resume with. A failure is recorded without stopping
  // the test, and the null pointer returned then makes a later Resume report ErrStale.
  std::shared_ptr<Checkpoint> park(const State& state, std::optional<std::string> text = {},
                                   std::optional<bool> edited = {}) {
    auto cp = rt->Suspend(Context::Background(), state, "user/1", text, edited);
    EXPECT_TRUE(cp.has_value()) << cp.error().message();
    return cp ? *cp : nullptr;
  }

  Script script{Letters("AB")};
  bool resume_fails = false;
  std::shared_ptr<const Runtime> rt;
  State s;
};

// Follows one checkpoint through its whole life: parked with text that was never stepped, resumed,
// then refused.
TEST_F(CheckpointTest, ResumesOnceWithTheUnsavedText) {
  auto cp = park(s, "typ", true);
  auto resumed = rt->Resume(Context::Background(), cp.get(), "user/1");
  ASSERT_TRUE(resumed.has_value()) << resumed.error().message();
  EXPECT_EQ(resumed->Buffer, "typ");
  EXPECT_TRUE(resumed->Edited());
  EXPECT_EQ(resumed->Picture, "@! A");
  ASSERT_EQ(resumed->Shortcuts.size(), 1u);
  // The Resume hook's change was adopted.
  EXPECT_EQ(resumed->Draft->Working->at("resumed"), T("yes"));
  // Only the Resume hook changes the draft here, so parking and resuming together raise the
  // revision by exactly one.
  EXPECT_EQ(resumed->Draft->Revision, s.Draft->Revision + 1);
  // The given state was never changed.
  EXPECT_EQ(s.Buffer, "a");

  // The first resume left the checkpoint Used and without a state, so even the right runtime and
  // owner are turned away.
  auto again = rt->Resume(Context::Background(), cp.get(), "user/1");
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().Is(ErrStale));
  EXPECT_FALSE(rt->Resume(Context::Background(), nullptr, "user/1").has_value());
}

TEST_F(CheckpointTest, OnlyTheRuntimeAndOwnerThatParkedItMayResume) {
  auto cp = park(s);
  // Built from the same script as rt, so the two differ only in being separate runtimes. The
  // serial kept in the checkpoint tells them apart.
  auto twin = script.Plain();
  struct Case {
    const char* name;
    const Runtime* runtime;
    const char* owner;
  };
  const std::vector<Case> cases = {
      {"another owner", rt.get(), "user/2"},
      {"an empty owner", rt.get(), ""},
      {"another runtime for the same form", twin.get(), "user/1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = c.runtime->Resume(Context::Background(), cp.get(), c.owner);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().Is(ErrStale));
  }
  // The refusals above were decided before the stage left Parked, so they did not use the
  // checkpoint up.
  EXPECT_TRUE(rt->Resume(Context::Background(), cp.get(), "user/1").has_value());
}

// Three attempts share one checkpoint. The first passes the hook and fails in the step, the second
// fails in the hook itself, and the third succeeds because both failures put the checkpoint back
// to Parked.
TEST_F(CheckpointTest, AFailedResumeLeavesItParked) {
  auto cp = park(s);
  auto refused = rt->ResumeStep(Context::Background(), cp.get(), "user/1", testing::JumpTo("Z"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "entry: invalid transition: unknown field");
  resume_fails = true;
  auto hook_failed = rt->Resume(Context::Background(), cp.get(), "user/1");
  ASSERT_FALSE(hook_failed.has_value());
  EXPECT_EQ(hook_failed.error().message(), "resume refused");
  resume_fails = false;
  // The step runs on the parked state, where A is still active: "typed" is stored in A and the
  // entry moves on to B.
  auto stepped = rt->ResumeStep(Context::Background(), cp.get(), "user/1", NextWith("typed"));
  ASSERT_TRUE(stepped.has_value()) << stepped.error().message();
  EXPECT_EQ(stepped->Active, "B");
  EXPECT_EQ(ValueText(*stepped, "A"), "typed");
}

TEST_F(CheckpointTest, RefusesWhatCannotBeParked) {
  // Saving first asks a question, so this state is Done with a Pending interaction. Answering it
  // gives the ready state below.
  State asked = MustStep(*rt, s, Move(IntentKind::Save));
  State saved = MustStep(*rt, asked, Answering(AnswerTo(asked, "save")));
  State discarded = MustStep(*rt, s, Move(IntentKind::Cancel));
  // Taking the question away by hand leaves Done alone, which separates the two halves of the Done
  // check in Suspend.
  State ended = asked;
  ended.Pending.reset();
  const char* unfinished = "entry: invalid transition: unfinished entry and owner required";
  struct Case {
    const char* name;
    State state;
    const char* owner;
    std::optional<std::string> text;
    std::optional<bool> edited;
    const char* want;  // empty for success
  };
  // The refusals come from different checks, so the exact message shows which one answered. Text
  // over a pending question gets past the first check, because a waiting question makes a Done
  // state parkable, and is stopped only when the text would replace the buffer.
  const std::vector<Case> cases = {
      {"waiting for the save question", asked, "u", {}, {}, ""},
      {"ready", saved, "u", {}, {}, unfinished},
      {"discarded", discarded, "u", {}, {}, unfinished},
      {"done without a question", ended, "u", {}, {}, unfinished},
      {"no owner", s, "", {}, {}, unfinished},
      {"no draft", State{}, "u", {}, {}, unfinished},
      {"an edited flag without text", s, "u", {}, true, "entry: invalid transition"},
      {"text over a pending question",
       asked,
       "u",
       "x",
       {},
       "entry: invalid transition: cannot replace suspended pending input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto cp = rt->Suspend(Context::Background(), c.state, c.owner, c.text, c.edited);
    if (*c.want == '\0') {
      EXPECT_TRUE(cp.has_value()) << cp.error().message();
    } else {
      ASSERT_FALSE(cp.has_value());
      EXPECT_EQ(cp.error().message(), c.want);
    }
  }

  // The form's only field shows a relation. It is a valid active field but holds no text, so
  // parking with text is refused while parking without it succeeds.
  Script grid(std::vector<Field>{{.Name = "$lines.L", .Relation = "L"}});
  auto grt = grid.Plain();
  State on_grid = MustBegin(*grt, DraftOf({}));
  auto text = grt->Suspend(Context::Background(), on_grid, "u", "x");
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().message(), "entry: invalid transition: no active text field");
  EXPECT_TRUE(grt->Suspend(Context::Background(), on_grid, "u").has_value());
}

TEST_F(CheckpointTest, UnsavedTextKeepsTheHelpMarkOnlyWhenUnchanged) {
  // Enters "picked" together with a selected record and not as an edit, which sets the help mark
  // that the two rounds below keep or lose.
  State selected = MustStep(*rt, s,
                            Intent{.Kind = IntentKind::Input,
                                   .Edited = false,
                                   .Value = "picked",
                                   .Selection = record::Record{.Entity = "customers"}});
  // Both rounds park the same state, which works because Suspend changes only its own copy. The
  // first text equals the buffer and keeps the mark; the second differs and clears it.
  for (const char* text : {"picked", "other"}) {
    SCOPED_TRACE(text);
    auto cp = park(selected, std::string(text));
    State resumed =
        rt->ResumeStep(Context::Background(), cp.get(), "user/1", Move(IntentKind::Next)).value();
    EXPECT_EQ(ValueText(resumed, "A"), text);
    // The last recorded parse is the one made by the Next step, and it shows whether the help mark
    // outlived the parking.
    EXPECT_EQ(script.parses.back().Programmatic, std::string(text) == "picked");
    // Text given without a flag leaves the edited flag as it was.
    EXPECT_EQ(script.parses.back().Assigned, std::string(text) != "picked");
  }
}

TEST_F(CheckpointTest, ASuspendHookMayNotChangeValuesUnderAQuestion) {
  std::string write;
  // The hook captures write by reference, so the test decides before each Suspend whether it
  // changes B. While write is empty the hook runs but leaves the draft alone.
  script.suspend = [&](record::Draft& d) -> Status {
    if (!write.empty()) (*d.Values)["B"] = T(write);
    return {};
  };
  // Validating A answers with a question, so the Next step below stops with Pending set.
  script.valid["A"] = [](record::Draft&, const Eval&) -> Outcome {
    return entry::Result{.Decision = Question("q")};
  };
  rt = script.Plain();
  State editing = MustBegin(*rt, DraftOf({}));
  State asked = MustStep(*rt, editing, NextWith("x"));
  ASSERT_TRUE(asked.Pending);

  // A hook that runs without changing a value does no harm to the open question, so parking is
  // allowed.
  EXPECT_TRUE(rt->Suspend(Context::Background(), asked, "u").has_value());
  write = "changed";
  auto refused = rt->Suspend(Context::Background(), asked, "u");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "entry: draft changed while a question was pending: finish the pending interaction "
            "before a suspension hook changes its draft");
  EXPECT_TRUE(refused.error().Is(ErrStale));

  // The same write that was just refused is adopted here, because this state has no open question.
  auto cp = rt->Suspend(Context::Background(), editing, "u");
  ASSERT_TRUE(cp.has_value());
  State resumed = rt->Resume(Context::Background(), cp->get(), "u").value();
  EXPECT_EQ(ValueText(resumed, "B"), "changed");
  // One change adopted when parking, one when resuming.
  EXPECT_EQ(resumed.Draft->Revision, editing.Draft->Revision + 2);
}

TEST_F(CheckpointTest, TwoThreadsResumingOneCheckpointHaveOneWinner) {
  // The winner's Resume hook waits until the other resume has returned, so
  // the two always overlap.
  std::atomic<int> returned{0};
  // The winner holds the checkpoint in Resuming while it waits here. The loser meets that stage,
  // returns ErrStale and raises returned, which lets the winner go on.
  script.resume = [&](record::Draft&) -> Status {
    // If both threads ever got into the hook, neither would return to free the other. The time
    // limit turns that hang into failed counts.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (returned.load() == 0 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::yield();
    }
    return {};
  };
  rt = script.Plain();
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    // Both resumes of the previous round were counted, so without this reset the hook would not
    // wait and the overlap would no longer be certain.
    returned = 0;
    auto cp = park(MustBegin(*rt, DraftOf({})));
    std::atomic<int> won{0}, stale{0};
    auto resume = [&] {
      auto result = rt->Resume(Context::Background(), cp.get(), "user/1");
      if (result) {
        // An error other than ErrStale is counted in neither total, so it shows up as a wrong
        // count below.
        won++;
      } else if (result.error().Is(ErrStale)) {
        stale++;
      }
      // Raised last, after the outcome is counted, because it is the signal that frees the waiting
      // hook.
      returned++;
    };
    std::thread first(resume);
    std::thread second(resume);
    first.join();
    second.join();
    EXPECT_EQ(won.load(), 1);
    EXPECT_EQ(stale.load(), 1);
    // The winner used the checkpoint up, so this call is refused before it reaches the hook.
    EXPECT_FALSE(rt->Resume(Context::Background(), cp.get(), "user/1").has_value());
  }
}

}  // namespace
}  // namespace tessaly::entry
