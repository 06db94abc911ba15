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

  auto [expired, cancel_expired] = WithTimeout(inner, -std::chrono::milliseconds(1));
  ASSERT_FALSE(expired.Err());
  EXPECT_TRUE(expired.Err().error().Is(ErrDeadlineExceeded));
  cancel_outer();
  cancel_inner();
  cancel_expired();
}

TEST(Context, ValuesAreFoundNearestFirstByType) {
  Context ctx = WithValue(WithValue(Context::Background(), Depth{1}), RequestID{"r-1"});
  ctx = WithValue(ctx, Depth{2});
  EXPECT_EQ(ctx.Value<Depth>()->n, 2);
  EXPECT_EQ(ctx.Value<RequestID>()->id, "r-1");
}

TEST(Context, WithoutCancelKeepsValuesAndDropsCancellation) {
  auto [ctx, cancel] =
      WithTimeout(WithValue(Context::Background(), RequestID{"r-2"}), std::chrono::hours(1));
  cancel();
  Context detached = WithoutCancel(ctx);
  EXPECT_TRUE(detached.Err());
  EXPECT_FALSE(detached.Deadline());
  EXPECT_EQ(detached.Value<RequestID>()->id, "r-2");

  auto [again, cancel_again] = WithCancel(detached);
  cancel_again();
  EXPECT_FALSE(again.Err());
}

}  // namespace
}  // namespace tessaly
