/*
 * Checks the numbering rules against tables of counters and typed texts, without any store. The
 * Allocate tests hand in an occupancy function, mostly from a Ledger, and look at the result as
 * well as at the identifiers that were asked about, since the order and number of those questions
 * are part of the contract. The remaining tests cover the padding of typed identifiers and the
 * default maximum of a counter. Refusals are compared by error kind, so a failure for the wrong
 * reason does not pass.
 */
#include "quillstone/numbering/numbering.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tessaly/base/quote.h"

namespace quillstone::numbering {
namespace {

using tessaly::Context;
using tessaly::Error;
using tessaly::ErrorKind;
using tessaly::Result;

// An occupancy function over a set of used identifiers that keeps every
// identifier it was asked about.
struct Ledger {
  std::set<std::string> used;
  // Filled in the order of the calls, so a test can compare the exact sequence of candidates.
  std::vector<std::string> asked = {};

  // The returned function captures this: the Ledger has to outlive it and must stay where it is
  // while Allocate runs.
  Occupied Reader() {
    return [this](const Context&, std::string_view identifier) -> Result<bool> {
      asked.emplace_back(identifier);
      return used.contains(std::string(identifier));
    };
  }
};

TEST(AllocateTest, FindsTheNextFreeNumber) {
  struct Case {
    const char* name;
    Counter counter;
    int width;
    std::set<std::string> used;
    std::int64_t value;
    std::string identifier;
    std::vector<std::string> asked;
  };
  // The initialisers of counter are Value, Min, Max and Hex. In "wraps past used" the counter
  // stands at 9 in the range 1 to 10: 10 is taken, the search wraps to 1, which is taken too, and
  // ends at 2 after three questions.
  const Case cases[] = {
      {"next", {41, 1, 99999, false}, 6, {}, 42, "000042", {"000042"}},
      {"skips used", {41, 1, 99999, false}, 6, {"000042"}, 43, "000043", {"000042", "000043"}},
      {"wraps at max", {99999, 1, 99999, false}, 6, {}, 1, "000001", {"000001"}},
      {"below min starts at min", {0, 5, 99, false}, 2, {}, 5, "05", {"05"}},
      {"just below min", {4, 5, 99, false}, 2, {}, 5, "05", {"05"}},
      {"above max wraps", {150, 5, 99, false}, 2, {}, 5, "05", {"05"}},
      {"hexadecimal", {9, 1, 255, true}, 4, {}, 10, "000A", {"000A"}},
      {"negative min taken as one", {-3, -5, 10, false}, 2, {}, 1, "01", {"01"}},
      {"min zero stays", {10, 0, 10, false}, 2, {}, 0, "00", {"00"}},
      {"wraps past used", {9, 1, 10, false}, 2, {"10", "01"}, 2, "02", {"10", "01", "02"}},
  };
  for (const Case& c : cases) {
    // A fresh Ledger for each case keeps the questions of one case out of the next.
    Ledger ledger{.used = c.used};
    Result<Allocation> got = Allocate(Context::Background(), c.counter, c.width, ledger.Reader());
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
    EXPECT_EQ(got->Value, c.value) << c.name;
    EXPECT_EQ(got->Identifier, c.identifier) << c.name;
    EXPECT_EQ(ledger.asked, c.asked) << c.name;
  }
}

TEST(AllocateTest, RefusesWithItsErrorKinds) {
  struct Case {
    const char* name;
    Counter counter;
    int width;
    std::set<std::string> used;
    const ErrorKind& want;
    // How many candidates were asked about before the refusal; 0 means that it came before the
    // first question.
    std::size_t asked;
  };
  // "largest max" fails for its width, not its range: 9999999 is still allowed as Max, but has
  // seven digits for a field of six. In "candidate wider than the field" 999 fits and is in use,
  // and the next number, 1000, no longer fits, hence one question.
  const Case cases[] = {
      {"every number used", {5, 1, 3, false}, 1, {"1", "2", "3"}, ErrExhausted, 3},
      {"max too large", {0, 1, 10000000, false}, 8, {}, ErrRange, 0},
      {"largest max", {9999998, 1, 9999999, false}, 6, {}, ErrWidth, 0},
      {"max below min", {0, 5, 4, false}, 2, {}, ErrRange, 0},
      {"negative min above max", {0, -5, 0, false}, 2, {}, ErrRange, 0},
      {"width zero", {0, 1, 9, false}, 0, {}, ErrWidth, 0},
      {"width too large", {0, 1, 9, false}, kMaxWidth + 1, {}, ErrWidth, 0},
      {"candidate wider than the field", {998, 1, 9999, false}, 3, {"999"}, ErrWidth, 1},
  };
  for (const Case& c : cases) {
    Ledger ledger{.used = c.used};
    Result<Allocation> got = Allocate(Context::Background(), c.counter, c.width, ledger.Reader());
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_TRUE(got.error().Is(c.want)) << c.name << ": " << got.error().message();
    // The text has to be that of the kind itself, with nothing added on the way out.
    EXPECT_EQ(got.error().message(), c.want.text()) << c.name;
    EXPECT_EQ(ledger.asked.size(), c.asked) << c.name;
  }
}

TEST(AllocateTest, NeedsAnOccupancyFunction) {
  // A null pointer makes an empty std::function, which would throw when called; Allocate has to
  // refuse it beforehand.
  Result<Allocation> got = Allocate(Context::Background(), {0, 1, 9, false}, 1, nullptr);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Is(ErrNoCollisionReader));
  EXPECT_EQ(got.error().message(), "numbering: collision reader is required");
}

TEST(AllocateTest, ReturnsTheOccupancyErrorUnchanged) {
  const Error failure = Error::New("store is gone");
  Result<Allocation> got = Allocate(
      Context::Background(), {0, 1, 9, false}, 1,
      [&](const Context&, std::string_view) -> Result<bool> { return std::unexpected(failure); });
  ASSERT_FALSE(got.has_value());
  // Compared with the very error that the function returned, not with one of the numbering kinds.
  EXPECT_TRUE(got.error().Is(failure));
  EXPECT_EQ(got.error().message(), "store is gone");
}

TEST(AllocateTest, LooksAtTheContextBeforeEveryCandidate) {
  auto [ctx, cancel] = tessaly::WithCancel(Context::Background());
  std::vector<std::string> asked = {};
  Result<Allocation> got =
      Allocate(ctx, {0, 1, 9, false}, 1, [&](const Context&, std::string_view id) -> Result<bool> {
        asked.emplace_back(id);
        cancel();
        // Reporting the number as used sends Allocate into a second round, where the cancelled
        // context stops it before "2" is asked about.
        return true;
      });
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Is(tessaly::ErrCanceled));
  EXPECT_EQ(asked, std::vector<std::string>{"1"});

  Ledger ledger;
  // The context is cancelled already, so even the first candidate must not be asked about.
  got = Allocate(ctx, {0, 1, 9, false}, 1, ledger.Reader());
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Is(tessaly::ErrCanceled));
  EXPECT_TRUE(ledger.asked.empty());
}

TEST(SearchIdentifierTest, PadsWhatWasTyped) {
  struct Case {
    std::string raw;
    int width;
    std::string want;
  };
  // Spaces are cut at the ends but kept inside, and a tab counts as a character: "\t42" has three
  // and gets three zeros. Text made of spaces alone stays empty instead of becoming "000000".
  const Case cases[] = {
      {" 42 ", 6, "000042"},  {"42", 2, "42"},   {"   ", 6, ""},    {"", 6, ""},
      {"\t42", 6, "000\t42"}, {"a1", 4, "00a1"}, {"é1", 4, "00é1"},  // characters, not bytes
      {"4 2", 4, "04 2"},
  };
  for (const Case& c : cases) {
    Result<std::string> got = SearchIdentifier(c.raw, c.width);
    ASSERT_TRUE(got.has_value()) << tessaly::Quote(c.raw) << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << tessaly::Quote(c.raw);
  }
}

TEST(SearchIdentifierTest, Refuses) {
  struct Case {
    std::string raw;
    int width;
    const ErrorKind& want;
  };
  // The tabs around 12345 are not cut, which makes seven characters for a field of six. The texts
  // with a NUL are built with an explicit length, because a plain literal would end at the NUL.
  const Case cases[] = {
      {"1234567", 6, ErrWidth},
      {"\t12345\t", 6, ErrWidth},
      {"42", 0, ErrWidth},
      {"42", 65536, ErrWidth},
      {std::string("4\0002", 3), 6, ErrIdentifier},
      {"4\xff", 6, ErrIdentifier},
      {std::string("\0", 1), 0, ErrWidth},  // the width is looked at first
  };
  for (const Case& c : cases) {
    Result<std::string> got = SearchIdentifier(c.raw, c.width);
    ASSERT_FALSE(got.has_value()) << tessaly::Quote(c.raw);
    EXPECT_TRUE(got.error().Is(c.want)) << tessaly::Quote(c.raw) << ": " << got.error().message();
  }
  // The widest width is itself allowed: two digits and 65533 zeros.
  EXPECT_EQ(SearchIdentifier("42", 65535)->size(), 65535u);
}

TEST(DefaultMaximumTest, GrowsWithTheWidthUpToFiveDigits) {
  const std::pair<int, std::int64_t> cases[] = {{1, 9},     {3, 999},   {4, 9999},
                                                {5, 99999}, {6, 99999}, {10, 99999}};
  for (auto [width, want] : cases) EXPECT_EQ(DefaultMaximum(width), want) << width;
  // Zero and negative widths are refused alike.
  for (int width : {0, -1}) EXPECT_TRUE(DefaultMaximum(width).error().Is(ErrWidth)) << width;
}

}  // namespace
}  // namespace quillstone::numbering
