/*
 * Checks how cancellation, deadlines and values travel down chains of derived contexts, and where
 * a detached or finishing context stops them. Err returns a Status, so EXPECT_TRUE on it means
 * that the context is still live. No test waits for time to pass: deadlines lie an hour or more
 * ahead, or a millisecond back for the expired case.
 */
#include "tessaly/base/context.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaly {
namespace {

struct RequestID {
  std::string id;
};
struct Depth {
  int n;
};

TEST(Context, BackgroundIsLiveForever) {
  Context ctx = Context::Background();
  EXPECT_TRUE(ctx.Err());
  EXPECT_FALSE(ctx.Deadline());
  EXPECT_EQ(ctx.Value<RequestID>(), nullptr);
}

TEST(Context, CancelReachesEveryDescendantButNotTheParent) {
  auto [parent, cancel_parent] = WithCancel(Context::Background());
  auto [child, cancel_child] = WithCancel(WithValue(parent, Depth{1}));
  Context grandchild = WithValue(child, Depth{2});

  cancel_child();
  cancel_child();  // a second call does nothing
  EXPECT_TRUE(parent.Err());
  ASSERT_FALSE(grandchild.Err());
  EXPECT_TRUE(grandchild.Err().error().Is(ErrCanceled));
  EXPECT_EQ(grandchild.Err().error().message(), "context canceled");

  // Nothing has cancelled this context itself when it is checked, so its error can only come from
  // the parent.
  auto [other, cancel_other] = WithCancel(parent);
  cancel_parent();
  EXPECT_FALSE(other.Err());
  cancel_other();
}

TEST(Context, DeadlinePassesAndTheEarliestWins) {
  auto now = Context::Clock::now();
  auto [outer, cancel_outer] = WithDeadline(Context::Background(), now + std::chrono::hours(1));
  auto [inner, cancel_inner] = WithDeadline(outer, now + std::chrono::hours(2));
  EXPECT_EQ(inner.Deadline(), now + std::chrono::hours(1));
  EXPECT_TRUE(inner.Err());

  // A negative timeout puts the deadline in the past at once, while the inherited one is still an
  // hour away.
  auto [expired, cancel_expired] = WithTimeout(inner, -std::chrono::milliseconds(1));
  ASSERT_FALSE(expired.Err());
  EXPECT_TRUE(expired.Err().error().Is(ErrDeadlineExceeded));
  cancel_outer();
  cancel_inner();
  cancel_expired();
}

TEST(Context, ValuesAreFoundNearestFirstByType) {
  Context ctx = WithValue(WithValue(Context::Background(), Depth{1}), RequestID{"r-1"});
  // The new Depth hides the first without removing it, and the RequestID between them is still
  // found by walking on.
  ctx = WithValue(ctx, Depth{2});
  EXPECT_EQ(ctx.Value<Depth>()->n, 2);
  EXPECT_EQ(ctx.Value<RequestID>()->id, "r-1");
}

TEST(Context, WithoutCancelKeepsValuesAndDropsCancellation) {
  auto [ctx, cancel] =
      WithTimeout(WithValue(Context::Background(), RequestID{"r-2"}), std::chrono::hours(1));
  cancel();
  // Detaching works even after the cancel, because the cut is applied when the chain is read.
  Context detached = WithoutCancel(ctx);
  EXPECT_TRUE(detached.Err());
  EXPECT_FALSE(detached.Deadline());
  EXPECT_EQ(detached.Value<RequestID>()->id, "r-2");

  // A cut hides only what lies above it; this cancellation sits below and is met first.
  auto [again, cancel_again] = WithCancel(detached);
  cancel_again();
  EXPECT_FALSE(again.Err());
}

// A finishable context ends with its parent until the work below it
// finishes from there on; then its parent's end and deadline no longer
// reach it, nor anything made from it, and a context that had ended
// before cannot be finished.
TEST(Context, AFinishableContextOutlivesItsParentOnceFinishing) {
  auto [parent, stop] =
      WithTimeout(WithValue(Context::Background(), RequestID{"r-3"}), std::chrono::hours(1));
  const Context finishable = Finishable(parent);
  auto [work, cancel_work] = WithCancel(WithValue(finishable, 7));
  EXPECT_TRUE(work.Deadline());
  // Called on the derived context, so the walk has to pass its cancel and value nodes to reach the
  // finishable one.
  ASSERT_TRUE(FinishFrom(work));
  stop();
  EXPECT_TRUE(work.Err());
  EXPECT_TRUE(finishable.Err());
  EXPECT_FALSE(work.Deadline());
  EXPECT_EQ(work.Value<RequestID>()->id, "r-3");
  cancel_work();
  EXPECT_FALSE(work.Err());

  // The parent has already been stopped, so FinishFrom refuses and leaves the flag unset, and the
  // context stays ended.
  const Context late = Finishable(parent);
  const Status refused = FinishFrom(late);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(ErrCanceled));
  EXPECT_FALSE(late.Err());
  EXPECT_TRUE(FinishFrom(Context::Background()));  // none to finish: nothing happens
}

}  // namespace
}  // namespace tessaly
