/*
 * Checks that errors are matched by identity and never by text, that kinds and payloads are found
 * through wraps and joins, and that the macros pass on the first failure. Kinds are compared by
 * address and errors by their shared record, which is why several cases build a second error or
 * kind with equal text and expect no match.
 */
#include "tessaly/base/error.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

inline constexpr ErrorKind ErrFirst{"test: first"};
inline constexpr ErrorKind ErrSecond{"test: second"};
inline constexpr ErrorKind ErrSameText{"test: first"};

// Its Error() method is what MakeError requires, and supplies the message.
struct Conflict {
  int found = 0;
  std::string Error() const { return "conflict at version " + std::to_string(found); }
};

TEST(Error, KindMatchesItselfOnlyByIdentity) {
  Error err = ErrFirst;
  EXPECT_EQ(err.message(), "test: first");
  EXPECT_TRUE(err.Is(ErrFirst));
  EXPECT_FALSE(err.Is(ErrSameText));
  EXPECT_FALSE(Error::New("test: first").Is(ErrFirst));
}

TEST(Error, ErrorfPrintsAndWrapsEveryErrorArgument) {
  // The 12 is neither a kind nor an error, so it is printed but adds nothing to match.
  Error inner = Errorf("{}: scale {}", ErrSecond, 12);
  Error err = Errorf("{} and {}", ErrFirst, inner);
  EXPECT_EQ(err.message(), "test: first and test: second: scale 12");
  EXPECT_TRUE(err.Is(ErrFirst));
  // ErrSecond was not an argument of the outer call; it is found by going down into the inner
  // error.
  EXPECT_TRUE(err.Is(ErrSecond));
  EXPECT_TRUE(err.Is(inner));
  EXPECT_FALSE(Errorf("plain {}", 1).Is(ErrFirst));
}

TEST(Error, IsSeesThroughTwoWrapsAndAJoin) {
  Status joined = Join({Errorf("{}: a", ErrFirst), Error::New("b")});
  ASSERT_FALSE(joined);
  // The search for ErrFirst passes the middle error, the joined one and its first member before it
  // meets the kind.
  Error err = Errorf("outer: {}", Errorf("middle: {}", joined.error()));
  EXPECT_TRUE(err.Is(ErrFirst));
  EXPECT_FALSE(err.Is(ErrSecond));
  EXPECT_EQ(err.message(), "outer: middle: test: first: a\nb");
}

TEST(Error, JoinPutsOneMessageALineAndMatchesEachMember) {
  EXPECT_TRUE(Join({}));
  Error plain = Error::New("plain");
  Status joined = Join({Error(ErrFirst), plain, Error(ErrSecond)});
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error().message(), "test: first\nplain\ntest: second");
  EXPECT_TRUE(joined.error().Is(ErrFirst));
  EXPECT_TRUE(joined.error().Is(ErrSecond));
  EXPECT_TRUE(joined.error().Is(plain));
  // Equal text is not enough: this temporary has a record of its own and no kind to match by.
  EXPECT_FALSE(joined.error().Is(Error::New("plain")));
}

TEST(Error, AsFindsAPayloadThroughWraps) {
  Error err = MakeError(Conflict{.found = 7});
  EXPECT_EQ(err.message(), "conflict at version 7");
  Error wrapped = Errorf("save: {}", err).Wrap("request failed");
  ASSERT_NE(wrapped.As<Conflict>(), nullptr);
  EXPECT_EQ(wrapped.As<Conflict>()->found, 7);
  EXPECT_EQ(Error(ErrFirst).As<Conflict>(), nullptr);
  EXPECT_EQ(wrapped.As<int>(), nullptr);

  // Adding a payload keeps the kinds collected by Errorf, so the result answers both Is and As.
  Error kinded = Errorf("{}: conflict", ErrFirst).WithPayload(Conflict{.found = 2});
  EXPECT_TRUE(kinded.Is(ErrFirst));
  EXPECT_EQ(kinded.As<Conflict>()->found, 2);
}

Result<int> half(int n) {
  if (n % 2 != 0) return std::unexpected(Errorf("{}: {} is odd", ErrFirst, n));
  return n / 2;
}

Result<int> quarter(int n) {
  // The first use declares h and the second assigns to it; each gets its own temporary name from
  // the counter. 12 gives 6 and then 3, while 6 gives 3 and then fails in the second call, so the
  // message names 3.
  TY_ASSIGN_OR_RETURN(int h, half(n));
  TY_ASSIGN_OR_RETURN(h, half(h));
  return h;
}

Status checkEven(int n) {
  // Only the failure matters here; the halved value is dropped.
  TY_TRY(half(n));
  return {};
}

TEST(Error, TryMacrosReturnTheFirstFailure) {
  EXPECT_EQ(quarter(12).value(), 3);
  Result<int> odd = quarter(6);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().message(), "test: first: 3 is odd");
  EXPECT_TRUE(checkEven(4));
  EXPECT_FALSE(checkEven(5));
}

}  // namespace
}  // namespace tessaly
