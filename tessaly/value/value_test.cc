/*
 * Checks how values are made, read, copied, rescaled and compared, mostly with tables of inputs
 * and the exact text or error message expected. Small helpers build values from input known to be
 * valid, and failure takes the error out of a result that should have failed. Messages are
 * compared whole, so a row also shows which check ran first when its input breaks several rules.
 * The assignment tests compare buffer addresses to prove that copies and moves share one buffer,
 * and one test makes and drops copies on several threads.
 */
#include "tessaly/value/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <latch>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tessaly/value/testing.h"

namespace tessaly::value {
namespace {

using std::chrono::microseconds;
using std::chrono::sys_days;
using std::chrono::year;

// The two limits are not mirror images: the magnitude of the lowest number is 9223372036854775808,
// one more than the highest, so the tests try each end by itself.
constexpr std::int64_t kMinInt64 = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMaxInt64 = std::numeric_limits<std::int64_t>::max();

// These helpers dereference the result without a check, so they may be given only arguments that
// the factories accept. A refusal is tested on the factory itself.
Value decimal(std::int64_t units, int scale) { return *NewDecimal(units, scale); }
Value text(std::string_view s) { return *NewText(s); }
Value date(int y, int m, int d) { return *NewDate(y, m, d); }

Instant instantOf(year y, unsigned month, unsigned day) {
  return std::chrono::time_point_cast<microseconds>(sys_days{y / month / day});
}

// The error of a failed result, for checks of kind and message.
template <class T>
Error failure(const Result<T>& result) {
  // The expectation does not end the test, so the next line still needs an error to return:
  // reading error() from a result that holds a value is undefined behavior.
  EXPECT_FALSE(result.has_value());
  return result ? Error::New("no error") : result.error();
}

// A tab, leading spaces and the two-byte no-break space must stay, so only U+0020 at the end is
// removed. Text of blanks alone becomes empty but not null.
TEST(NewTextTest, TrimsOnlyTrailingBlanks) {
  const struct {
    std::string_view in, want;
  } cases[] = {
      {"abc  ", "abc"},
      {"  abc\t", "  abc\t"},
      {"", ""},
      {"   ", ""},
      {"a b", "a b"},
      {"\xc3\xa9 ", "\xc3\xa9"},
      {"abc\xc2\xa0", "abc\xc2\xa0"},  // NO-BREAK SPACE is not trimmed
  };
  for (const auto& c : cases) {
    Result<Value> v = NewText(c.in);
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_FALSE(v->IsNull());
    EXPECT_EQ(*v->Text(), c.want) << Quote(c.in);
  }
}

TEST(NewTextTest, RefusesInvalidUTF8BeforeNUL) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the whole literal. Converted from a plain character pointer, "\0\xff"
  // would end at its first byte and be empty. That row breaks both rules, so its message shows
  // that UTF-8 is checked before NUL.
  const struct {
    std::string_view in, message;
  } cases[] = {
      {"a\0b"sv, "value: invalid input: text contains NUL"},
      {"\xff"sv, "value: invalid input: text is not valid UTF-8"},
      {"\0\xff"sv, "value: invalid input: text is not valid UTF-8"},
      {"\xed\xa0\x80"sv, "value: invalid input: text is not valid UTF-8"},  // a surrogate
  };
  for (const auto& c : cases) {
    Error err = failure(NewText(c.in));
    EXPECT_TRUE(err.Is(ErrInvalid));
    EXPECT_EQ(err.message(), c.message);
  }
}

TEST(NewDecimalTest, RefusesScalesOutsideTheRange) {
  EXPECT_TRUE(NewDecimal(kMinInt64, 0));
  EXPECT_TRUE(NewDecimal(kMaxInt64, MaxScale));
  // -1 and 10 lie just outside the range at either end. 300 does not fit the eight bits the scale
  // is stored in, so it also shows that the message gives the number as passed.
  for (int scale : {-1, 10, 300}) {
    Error err = failure(NewDecimal(1, scale));
    EXPECT_TRUE(err.Is(ErrScale));
    EXPECT_EQ(err.message(), fmt::format("value: scale outside 0..MaxScale: {}", scale));
  }
}

// The rows try both ends of the year, month and day ranges. In the last one the year is padded to
// four digits and the day 300 is printed in full, since the widths in the format are minimums.
TEST(NewDateTest, RefusesDaysThatDoNotExist) {
  const struct {
    int y, m, d;
    const ErrorKind& kind;
    std::string_view message;
  } cases[] = {
      {0, 1, 1, ErrOverflow, "value: out of range: year 0"},
      {10000, 1, 1, ErrOverflow, "value: out of range: year 10000"},
      {-5, 13, 1, ErrOverflow, "value: out of range: year -5"},  // the year is checked first
      {2024, 0, 1, ErrInvalid, "value: invalid input: date 2024-00-01"},
      {2024, 13, 1, ErrInvalid, "value: invalid input: date 2024-13-01"},
      {2024, 1, 0, ErrInvalid, "value: invalid input: date 2024-01-00"},
      {2024, 4, 31, ErrInvalid, "value: invalid input: date 2024-04-31"},
      {2023, 2, 29, ErrInvalid, "value: invalid input: date 2023-02-29"},
      {1900, 2, 29, ErrInvalid, "value: invalid input: date 1900-02-29"},
      {999, 2, 300, ErrInvalid, "value: invalid input: date 0999-02-300"},
  };
  for (const auto& c : cases) {
    Error err = failure(NewDate(c.y, c.m, c.d));
    EXPECT_TRUE(err.Is(c.kind)) << err.message();
    EXPECT_EQ(err.message(), c.message);
  }
  // 2000 is a leap year because 400 divides it, whereas 1900 in the table above is not. 2024 is
  // the plain case of a year divisible by 4.
  EXPECT_TRUE(NewDate(2000, 2, 29));
  EXPECT_TRUE(NewDate(2024, 2, 29));
}

// Every date of the calendar survives the trip through its day number, and
// consecutive dates stay distinct and in order.
TEST(NewDateTest, EveryDateRoundTrips) {
  for (int y = 1; y <= 9999; ++y) {
    for (int m = 1; m <= 12; ++m) {
      // The month lengths come from the standard library, not from the code under test, so a wrong
      // leap year rule there would show up here as a date that NewDate refuses or never sees.
      const int days =
          static_cast<int>(static_cast<unsigned>((year{y} / m / std::chrono::last).day()));
      for (int d = 1; d <= days; ++d) {
        const CivilDate got = *date(y, m, d).DateParts();
        // A plain comparison keeps this loop of over 3.6 million dates cheap, and FAIL returns at
        // the first date that differs.
        if (got.year != y || got.month != m || got.day != d) {
          FAIL() << fmt::format("{:04}-{:02}-{:02} came back as {:04}-{:02}-{:02}", y, m, d,
                                got.year, got.month, got.day);
        }
      }
    }
  }
}

// Both limits are tried to the microsecond. The instant just before year 1 must be reported as
// year 0, which needs the day to be rounded down and not toward zero. The extreme instants show
// that the year is worked out without overflow before it is refused.
TEST(NewTimestampTest, AcceptsUTCYearsOneTo9999) {
  const Instant first = instantOf(year{1}, 1, 1);
  const Instant after_last = instantOf(year{10000}, 1, 1);
  const struct {
    Instant at;
    std::string_view message;  // empty when accepted
  } cases[] = {
      {first, ""},
      {after_last - microseconds(1), ""},
      {Instant(), ""},
      {first - microseconds(1), "value: out of range: timestamp year 0"},
      {after_last, "value: out of range: timestamp year 10000"},
      {Instant::min(), "value: out of range: timestamp year -290308"},
      {Instant::max(), "value: out of range: timestamp year 294247"},
  };
  for (const auto& c : cases) {
    Result<Value> v = NewTimestamp(c.at);
    if (c.message.empty()) {
      ASSERT_TRUE(v) << v.error().message();
      EXPECT_EQ(*v->Time(), c.at);
    } else {
      Error err = failure(v);
      EXPECT_TRUE(err.Is(ErrOverflow));
      EXPECT_EQ(err.message(), c.message);
    }
  }
}

TEST(NewFloatTest, RefusesNonFiniteNumbers) {
  const struct {
    double number;
    std::string_view message;
  } cases[] = {
      {std::nan(""), "value: invalid input: float NaN"},
      {HUGE_VAL, "value: invalid input: float +Inf"},
      {-HUGE_VAL, "value: invalid input: float -Inf"},
  };
  for (const auto& c : cases) {
    Error err = failure(NewFloat(c.number));
    EXPECT_TRUE(err.Is(ErrInvalid));
    EXPECT_EQ(err.message(), c.message);
  }
  EXPECT_EQ(*NewFloat(-0.0)->Float(), 0.0);
  // 0.0 == -0.0 holds, so the line above cannot tell whether the sign was kept; signbit can.
  EXPECT_TRUE(std::signbit(*NewFloat(-0.0)->Float()));
}

// Changes are made on both sides: to the vector the value was made from, and to the vector an
// accessor returned. Neither may reach the value.
TEST(NewBytesTest, SharesNothingWithTheCaller) {
  std::vector<std::uint8_t> source = {1, 2, 3};
  const Value v = NewBytes(source);
  source[0] = 9;
  std::vector<std::uint8_t> got = *v.Bytes();
  EXPECT_EQ(got, (std::vector<std::uint8_t>{1, 2, 3}));
  got[1] = 9;
  EXPECT_EQ(*v.Bytes(), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(*NewBytes({}).Bytes(), std::vector<std::uint8_t>());
}

// The length of the bytes is their count, not the place of their first zero.
TEST(NewBytesTest, KeepsZeroBytesAnywhere) {
  const std::vector<std::uint8_t> zeros = {0, 'a', 0, 0};
  const Value v = NewBytes(zeros);
  EXPECT_EQ(*v.Bytes(), zeros);
  // The base64 text covers four bytes, 00 61 00 00. If the length stopped at a zero, the text
  // would be shorter and the round trip below would lose the tail.
  EXPECT_EQ(v.String(), "AGEAAA==");
  EXPECT_EQ(*Parse(Bytes, v.String()), v);
  // The first neighbor differs only in length and the second only in its last byte, after a zero,
  // so equality has to use both the count and every byte.
  EXPECT_NE(v, NewBytes(std::vector<std::uint8_t>{0, 'a', 0}));
  EXPECT_NE(v, NewBytes(std::vector<std::uint8_t>{0, 'a', 0, 1}));
}

TEST(NullTest, HasAKindAndNoContent) {
  for (Kind kind : {Text, Decimal, Integer, Date, Timestamp, Bool, Bytes, Float}) {
    const Value v = Null(kind);
    EXPECT_EQ(v.Kind(), kind);
    EXPECT_TRUE(v.IsNull());
    EXPECT_EQ(v.String(), "");
  }
  // Only the zero Value has kind 0.
  for (std::uint8_t number : {0, 9}) {
    // 0 and 9 are the numbers on either side of the valid kinds. The result is not flagged null,
    // which keeps it distinct from a null value of a real kind.
    const Value v = Null(Kind(number));
    EXPECT_EQ(v.Kind(), Kind());
    EXPECT_FALSE(v.IsNull());
    EXPECT_EQ(v, Value());
  }
}

TEST(AccessorTest, GiveTheContentOfTheirOwnKind) {
  const std::vector<std::uint8_t> bytes = {0, 255};
  EXPECT_EQ(*text("é").Text(), "é");
  EXPECT_EQ(decimal(-5, 2).DecimalUnits()->units, -5);
  EXPECT_EQ(decimal(-5, 2).DecimalUnits()->scale, 2);
  EXPECT_EQ(*NewInteger(kMinInt64).Integer(), kMinInt64);
  const CivilDate parts = *date(2024, 3, 5).DateParts();
  EXPECT_EQ(parts.year, 2024);
  EXPECT_EQ(parts.month, 3);
  EXPECT_EQ(parts.day, 5);
  EXPECT_EQ(*NewTimestamp(Instant(microseconds(120)))->Time(), Instant(microseconds(120)));
  EXPECT_TRUE(*NewBool(true).Bool());
  EXPECT_FALSE(*NewBool(false).Bool());
  EXPECT_EQ(*NewBytes(bytes).Bytes(), bytes);
  EXPECT_EQ(*NewFloat(2.5)->Float(), 2.5);
}

TEST(AccessorTest, RefuseOtherKindsAndNull) {
  // The table stores the results themselves, so the temporary values they came from may be gone by
  // the time the loop reads the errors.
  const struct {
    Result<std::int64_t> got;
    std::string_view message;
  } cases[] = {
      {text("5").Integer(), "value: wrong kind for operation: have text, want integer"},
      {decimal(5, 0).Integer(), "value: wrong kind for operation: have decimal, want integer"},
      {Null(Integer).Integer(), "value: wrong kind for operation: null integer"},
      {Value().Integer(), "value: wrong kind for operation: have kind(0), want integer"},
  };
  for (const auto& c : cases) {
    Error err = failure(c.got);
    EXPECT_TRUE(err.Is(ErrKind));
    EXPECT_EQ(err.message(), c.message);
  }
  EXPECT_EQ(failure(Null(Text).Text()).message(), "value: wrong kind for operation: null text");
  EXPECT_EQ(failure(NewBool(true).Bytes()).message(),
            "value: wrong kind for operation: have bool, want bytes");
}

// The view is of the text alone: bytes share the same buffer, and a null
// text or any other kind has no text to show. It outlives the value it was
// taken from as long as a copy holds the text.
TEST(AccessorTest, TextViewShowsOnlyText) {
  std::string_view view;
  Value copy;
  {
    const Value held = text("Smith & Sons");
    view = held.TextView();
    copy = held;
  }
  EXPECT_EQ(view, "Smith & Sons");
  // Equal addresses prove that the copy shares the buffer. With a buffer of its own, the view
  // would dangle once the first value was destroyed.
  EXPECT_EQ(copy.TextView().data(), view.data());
  const std::vector<std::uint8_t> bytes = {'a', 'b'};
  // The bytes value does hold a buffer, so its empty view shows that the kind is tested and not
  // just whether there is content.
  for (const Value& other : {NewBytes(bytes), Null(Text), decimal(150, 2), *ParseDate("2024-03-05"),
                             text(""), Value()}) {
    EXPECT_EQ(other.TextView(), "") << other.String();
  }
}

// One value assigned every kind in turn, over itself, and moved: each time
// it reads back as the value it was given, and a move takes the content
// without copying it.
TEST(AssignmentTest, KeepsTheContentOfEachKind) {
  const std::vector<std::uint8_t> zeros = {0, 7, 0};
  const Value long_text = text("Smith & Sons Garden Services Ltd");
  // The order makes v switch between the number, the float and the byte count in its content word,
  // and between having a buffer and having none. A stale size or pointer would show as a wrong
  // value.
  const Value sequence[] = {*NewFloat(-2.5), long_text,        decimal(-31059, 2),
                            NewBytes(zeros), text(""),         NewBytes({}),
                            Null(Text),      *NewFloat(0.125), text("ab"),
                            Value()};
  Value v;
  for (const Value& next : sequence) {
    v = next;
    Value& same = v;
    v = same;
    EXPECT_EQ(v, next) << testing::PrintToString(next);
    EXPECT_EQ(v.String(), next.String());
    // This moves v onto itself. Move assignment tests for that case; otherwise it would release
    // the buffer and then go on pointing to it.
    v = std::move(same);
    EXPECT_EQ(v, next) << testing::PrintToString(next);
  }
  EXPECT_EQ(*sequence[0].Float(), -2.5);
  EXPECT_EQ(*sequence[3].Bytes(), zeros);

  // Assigned to itself as the only holder of its text.
  Value alone = text("Held by this value alone, and long");
  Value& itself = alone;
  // With a single holder, releasing first would bring the count to 0 and free the text. Retaining
  // first takes the count from 1 to 2 and back to 1.
  alone = itself;
  alone = std::move(itself);
  EXPECT_EQ(*alone.Text(), "Held by this value alone, and long");

  Value source = long_text;
  const char* const held = source.TextView().data();
  Value moved = std::move(source);
  EXPECT_EQ(moved.TextView().data(), held);
  // Both variables have been moved from at some point when they are assigned again, so a value
  // left without its buffer must still accept new content.
  source = std::move(moved);
  EXPECT_EQ(source.TextView().data(), held);
  moved = source;
  EXPECT_EQ(moved.TextView().data(), held);
  EXPECT_EQ(*moved.Text(), "Smith & Sons Garden Services Ltd");

  // Growing the vector relocates its elements several times, and each must still point to the one
  // buffer at the end.
  std::vector<Value> grown;
  for (int i = 0; i < 100; ++i) grown.push_back(long_text);
  for (const Value& copy : grown) EXPECT_EQ(copy.TextView().data(), long_text.TextView().data());
}

// Copies of one text and one bytes value are made, read and dropped on many
// threads at once, and the last holder may be any of them.
TEST(AssignmentTest, CopiesLiveAndDieOnAnyThread) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  const std::string want = "Customer with a name longer than any small buffer";
  const std::vector<std::uint8_t> bytes = {0, 1, 2, 0, 255};
  auto shared_text = std::make_unique<Value>(text(want));
  auto shared_bytes = std::make_unique<Value>(NewBytes(bytes));
  // One count per thread and one for the main thread, so that no thread starts copying before all
  // are running and the main thread is ready to drop the originals.
  std::latch start(kThreads + 1);
  // Each thread writes only its own element, so the counts need no lock. They are read after the
  // joins.
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The captured copies are made on this thread while the originals still exist. The other
    // captures are references, which stay valid because the threads are joined before the test
    // returns.
    threads.emplace_back([&, t, text_copy = *shared_text, bytes_copy = *shared_bytes] {
      start.arrive_and_wait();
      std::vector<Value> kept;
      for (int round = 0; round < kRounds; ++round) {
        Value a = text_copy;
        Value b = bytes_copy;
        kept.push_back(a);
        kept.push_back(std::move(b));
        // The bytes were pushed last, so back() is the bytes value; b itself was moved from and is
        // no longer read.
        if (a.TextView() != want || *kept.back().Bytes() != bytes) ++wrong[t];
        // Two values are added per round, so the vector is emptied at 66, after 33 rounds. That
        // drops many holders at once while other threads are adding theirs.
        if (kept.size() > 64) kept.clear();
      }
    });
  }
  start.arrive_and_wait();
  // The originals go while the threads may still be copying, so the buffers must live on through
  // the copies alone.
  shared_text.reset();
  shared_bytes.reset();
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
}

// Ties go away from zero for both signs: 1.005 gives 1.01 and -1.005 gives -1.01. The rows with
// the limits round 9223372036.854775808 up to 9223372037, keep the lowest number at its own scale,
// and widen -922337203685477580 to a product only 8 short of the limit.
TEST(RescaleTest, RoundsHalfAwayFromZero) {
  const struct {
    Value in;
    int scale;
    std::string_view want;
  } cases[] = {
      {decimal(1005, 3), 2, "1.01"},
      {decimal(-1005, 3), 2, "-1.01"},
      {decimal(1004, 3), 2, "1.00"},
      {decimal(-1004, 3), 2, "-1.00"},
      {decimal(125, 3), 2, "0.13"},
      {decimal(-125, 3), 2, "-0.13"},
      {decimal(-4, 1), 0, "0"},  // never a negative zero
      {decimal(-5, 1), 0, "-1"},
      {decimal(15, 1), 3, "1.500"},
      {decimal(15, 1), 1, "1.5"},
      {decimal(kMinInt64, 9), 0, "-9223372037"},
      {decimal(kMaxInt64, 9), 0, "9223372037"},
      {decimal(kMinInt64, 1), 1, "-922337203685477580.8"},
      {decimal(-922337203685477580, 0), 1, "-922337203685477580.0"},
      {decimal(1, 0), 9, "1.000000000"},
  };
  for (const auto& c : cases) {
    Result<Value> got = c.in.Rescale(c.scale, Rounding::HalfAwayFromZero);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->String(), c.want) << c.in.String() << " to scale " << c.scale;
    EXPECT_EQ(got->DecimalUnits()->scale, c.scale);
  }
}

// The early rows break more than one rule, and the message tells which is checked first: the
// integer row also has a bad scale and rounding mode, yet only its kind is reported. In the last
// row the product is 10^19, which fits 64 unsigned bits but not a signed number, so the limit has
// to be the signed one.
TEST(RescaleTest, RefusesInOrderKindScaleRoundingThenOverflow) {
  const struct {
    Result<Value> got;
    const ErrorKind& kind;
    std::string_view message;
  } cases[] = {
      {NewInteger(1).Rescale(99, Rounding{0}), ErrKind,
       "value: wrong kind for operation: rescale integer"},
      {Value().Rescale(2, Rounding::HalfAwayFromZero), ErrKind,
       "value: wrong kind for operation: rescale kind(0)"},
      {decimal(1, 0).Rescale(10, Rounding{0}), ErrScale, "value: scale outside 0..MaxScale: 10"},
      {decimal(1, 0).Rescale(-1, Rounding::HalfAwayFromZero), ErrScale,
       "value: scale outside 0..MaxScale: -1"},
      {decimal(1, 0).Rescale(1, Rounding{0}), ErrInvalid, "value: invalid input: rounding mode 0"},
      {decimal(kMaxInt64, 0).Rescale(1, Rounding::HalfAwayFromZero), ErrOverflow,
       "value: out of range: rescale 9223372036854775807 to scale 1"},
      {decimal(-922337203685477581, 0).Rescale(1, Rounding::HalfAwayFromZero), ErrOverflow,
       "value: out of range: rescale -922337203685477581 to scale 1"},
      {decimal(10'000'000'000, 0).Rescale(9, Rounding::HalfAwayFromZero), ErrOverflow,
       "value: out of range: rescale 10000000000 to scale 9"},
  };
  for (const auto& c : cases) {
    Error err = failure(c.got);
    EXPECT_TRUE(err.Is(c.kind)) << err.message();
    EXPECT_EQ(err.message(), c.message);
  }
}

TEST(RescaleTest, NullStaysNullAtTheNewScale) {
  Result<Value> got = Null(Decimal).Rescale(4, Rounding::HalfAwayFromZero);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_TRUE(got->IsNull());
  EXPECT_EQ(got->Kind(), Decimal);
  // The right side has scale 0 and the left side scale 4. They are equal because the scale of a
  // null decimal is not compared.
  EXPECT_EQ(*got, Null(Decimal));
}

// Several pairs agree in all but one respect. The integer 1 and true both store 1 and differ only
// in kind; null text and empty text both have no bytes and differ only in the null flag. "a"
// equals "a " because the space was dropped when the value was made.
TEST(EqualTest, ComparesKindNullAndContent) {
  const struct {
    Value a, b;
    bool equal;
  } cases[] = {
      {decimal(10, 1), decimal(100, 2), false},  // 1.0 and 1.00
      {decimal(10, 1), decimal(10, 1), true},
      {Null(Text), Null(Decimal), false},
      {Null(Text), Null(Text), true},
      {Null(Text), text(""), false},
      {text("a"), text("a "), true},
      {text("a"), text("A"), false},
      {NewInteger(1), decimal(1, 0), false},
      {NewInteger(1), NewBool(true), false},
      {*NewFloat(0.0), *NewFloat(-0.0), true},
      {*NewFloat(0.1), *NewFloat(0.1), true},
      {date(2024, 3, 5), date(2024, 3, 5), true},
      {date(2024, 3, 5), date(2024, 3, 6), false},
      {NewBytes(std::vector<std::uint8_t>{1}), NewBytes(std::vector<std::uint8_t>{1}), true},
      {NewBytes({}), NewBytes(std::vector<std::uint8_t>{0}), false},
      {Value(), Value(), true},
      {Value(), Null(Text), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a.Equal(c.b), c.equal)
        << testing::PrintToString(c.a) << " and " << testing::PrintToString(c.b);
    // The swapped comparison checks that equality does not depend on which side is asked.
    EXPECT_EQ(c.b.Equal(c.a), c.equal);
  }
}

}  // namespace
}  // namespace tessaly::value
