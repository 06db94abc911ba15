/*
 * Runs the booking, board and report statements by name and compares their rows, affected counts
 * and errors with fixed values. A booking is a JSON text in the "reservations" bucket under the
 * order's number: tests plant it with annotate, change it with exec, and read it back through
 * entry() or a query. The display settings come either from a saved view or from a file in the
 * working copy, so that test also writes, removes and links files. Rollback takes uncommitted work
 * away between steps, and a commit marks the state that later rollbacks return to.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quillstone/tessalyqs/workspace/natives_test_util.h"

namespace quillstone::tessalyqs {
namespace {

namespace value = tessaly::value;
using namespace testing;  // NOLINT(google-build-using-namespace)

class CalendarTest : public NativesTest {
 public:
  void SetUp() override {
    // The types passed to reads are those of the returned columns, not of the arguments:
    // qs.board.view is called without arguments and returns two texts.
    open({
        writes("qs.booking.reserve"),
        writes("qs.booking.estimate"),
        writes("qs.booking.resetEstimate"),
        reads("qs.booking.duration", {value::Integer}),
        reads("qs.board.view", {value::Text, value::Text}),
        writes("qs.board.saveView"),
        reads("qs.report.calendar", {value::Text}),
        reads("qs.report.importedSlots", {}),
    });
  }
  // The reservation entry of order 1, if any.
  std::optional<std::string> entry() {
    // Each row is a key and its value, and the key is text, so order 1 is looked for as "1". No
    // entry at all gives nullopt, which differs from an entry whose minutes are zero.
    for (const auto& row : bucket("reservations")) {
      if (row[0].String() == "1") return row[1].String();
    }
    return std::nullopt;
  }
};

// The tests compare stored entries as text, so the key order and the lack of spaces matter. For
// example, (0, 75, "1:15") gives {"Minutes":0,"Estimate":75,"Basis":"1:15"}. The basis goes in
// unescaped and so must hold no quotes.
std::string reservation(int minutes, int estimate, std::string_view basis) {
  return fmt::format(R"({{"Minutes":{},"Estimate":{},"Basis":"{}"}})", minutes, estimate, basis);
}

// One booking write after an optional stored entry of order 1.
struct bookingCase {
  std::string name;
  std::string stored;  // empty: no entry
  std::string statement;
  std::vector<value::Value> args;
  // Zero can also belong to a success: resetting the estimate of an order without an entry changes
  // nothing and is no error.
  std::int64_t affected;
  std::string error;  // empty: success
  std::string after;  // the entry afterwards on success; empty: none
};

TEST_F(CalendarTest, BookingWrites) {
  const std::string ninety = reservation(90, 0, "");
  const std::string estimated = reservation(0, 75, "1:15");
  // The limits come from these sums: six weeks are 6 * 7 * 24 * 60 = 60480 minutes, so 60481 is
  // refused, and the longest estimate, 999:59, is 999 * 60 + 59 = 59999. The stored entry is
  // checked as well as the arguments, since a reset that leaves the minutes alone still fails on
  // stored minutes of -1.
  bookingCase cases[] = {
      {"six weeks",
       "",
       "qs.booking.reserve",
       {integer(1), integer(60480)},
       1,
       "",
       reservation(60480, 0, "")},
      {"a minute beyond",
       "",
       "qs.booking.reserve",
       {integer(1), integer(60481)},
       0,
       std::string(kSchema),
       ""},
      {"zero minutes",
       "",
       "qs.booking.reserve",
       {integer(1), integer(0)},
       0,
       std::string(kSchema),
       ""},
      {"negative minutes",
       "",
       "qs.booking.reserve",
       {integer(1), integer(-1)},
       0,
       std::string(kSchema),
       ""},
      {"whole decimal minutes",
       "",
       "qs.booking.reserve",
       {integer(1), money(6000)},
       0,
       std::string(kSchema),
       ""},
      {"null clears",
       ninety,
       "qs.booking.reserve",
       {integer(1), nullInteger()},
       1,
       "",
       reservation(0, 0, "")},
      {"an estimate clears the reservation",
       ninety,
       "qs.booking.estimate",
       {integer(1), integer(75), text("1:15")},
       1,
       "",
       estimated},
      {"a reservation keeps the estimate",
       estimated,
       "qs.booking.reserve",
       {integer(1), integer(60)},
       1,
       "",
       reservation(60, 75, "1:15")},
      {"the longest estimate",
       "",
       "qs.booking.estimate",
       {integer(1), integer(59999), text("999:59")},
       1,
       "",
       reservation(0, 59999, "999:59")},
      {"an estimate too long",
       "",
       "qs.booking.estimate",
       {integer(1), integer(60000), text("")},
       0,
       std::string(kSchema),
       ""},
      {"a decimal estimate",
       "",
       "qs.booking.estimate",
       {integer(1), money(7500), text("1:15")},
       0,
       std::string(kSchema),
       ""},
      {"reset without an entry", "", "qs.booking.resetEstimate", {integer(1)}, 0, "", ""},
      {"reset keeps the minutes",
       reservation(60, 75, "1:15"),
       "qs.booking.resetEstimate",
       {integer(1)},
       1,
       "",
       reservation(60, 0, "")},
      {"a corrupt entry",
       "[]",
       "qs.booking.reserve",
       {integer(1), integer(5)},
       0,
       std::string(kSchema),
       ""},
      {"negative stored minutes",
       reservation(-1, 0, ""),
       "qs.booking.resetEstimate",
       {integer(1)},
       0,
       std::string(kSchema),
       ""},
      {"a string for minutes",
       R"({"Minutes":"5"})",
       "qs.booking.estimate",
       {integer(1), integer(5), text("")},
       0,
       std::string(kSchema),
       ""},
      {"an order the table lacks",
       "",
       "qs.booking.reserve",
       {integer(999999), integer(5)},
       0,
       "store: record not found",
       ""},
      {"one argument to reserve",
       "",
       "qs.booking.reserve",
       {integer(1)},
       0,
       std::string(kUnknown),
       ""},
  };
  for (const bookingCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Planting the entry directly bypasses the checks of the booking statements, which is how the
    // corrupt entries get in.
    if (!c.stored.empty()) annotate("reservations", "1", c.stored);
    auto done = exec(c.statement, c.args);
    EXPECT_TRUE(failure(done).starts_with(c.error)) << failure(done);
    if (done) {
      EXPECT_EQ(*done, c.affected);
      // An empty text stands for no entry here, so it has to be compared with nullopt and not with
      // an entry holding "".
      if (c.after.empty()) {
        EXPECT_EQ(entry(), std::nullopt);
      } else {
        EXPECT_EQ(entry(), c.after);
      }
    }
    // Removes both the planted entry and the write. Otherwise the reset without an entry would
    // find what an earlier case left and affect one row.
    rollback();
  }
}

// The duration has three answers: no row without an entry, a row with null after a null
// reservation, and a row with the minutes otherwise.
TEST_F(CalendarTest, DurationAndRollback) {
  EXPECT_EQ(query("qs.booking.duration", {integer(1)}).value(), Rows{});
  ASSERT_TRUE(exec("qs.booking.reserve", {integer(1), nullInteger()}));
  EXPECT_EQ(query("qs.booking.duration", {integer(1)}).value(), Rows{{nullInteger()}});
  ASSERT_TRUE(exec("qs.booking.reserve", {integer(1), integer(90)}));
  EXPECT_EQ(query("qs.booking.duration", {integer(1)}).value(), Rows{{integer(90)}});
  // Both reservations above were uncommitted, so order 1 is back to having no entry.
  rollback();
  EXPECT_EQ(entry(), std::nullopt);
  // Reserve refuses negative minutes, so the bad entry is planted. The read must report it as an
  // error instead of returning -1.
  annotate("reservations", "1", R"({"Minutes":-1,"Estimate":0,"Basis":""})");
  EXPECT_TRUE(failure(query("qs.booking.duration", {integer(1)})).starts_with(kSchema));
  EXPECT_EQ(failure(query("qs.booking.duration", {})), kUnknown);
}

// Builds the expected hex text: "ab" taken 32,769 times is 65,538 characters, two for each byte
// handed on.
std::string repeated(std::string_view part, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += part;
  return out;
}

// The steps build on each other: no source at all, then a plain file, then a link, then a saved
// view. The first column is the saved view and the second the file's bytes in hex.
TEST_F(CalendarTest, DisplaySettings) {
  copy_.Remove("SCHEDULE.INI");
  EXPECT_EQ(query("qs.board.view", {}).value(), Rows{});
  // Only the first 32,769 bytes are handed on, found in any case.
  copy_.Write("schedule.ini", std::string(40000, '\xAB'));
  EXPECT_EQ(query("qs.board.view", {}).value(), (Rows{{nullText(), text(repeated("ab", 32769))}}));
  copy_.Remove("schedule.ini");
  // The link points at an existing file, so the failure comes from the link itself and not from a
  // missing target.
  copy_.Write("elsewhere", "[Defaults]");
  std::filesystem::create_symlink(copy_.File("elsewhere"), copy_.File("SCHEDULE.INI"));
  EXPECT_NE(failure(query("qs.board.view", {})), "");

  const std::string five =
      R"({"days":5,"start":8,"hours":10,"version":1,"source":"Calendar display settings"})";
  EXPECT_EQ(exec("qs.board.saveView", {text(five)}).value(), 1);
  // The link that made the last query fail is still there, so a saved view is answered without
  // failing on the file, whose column is null.
  EXPECT_EQ(query("qs.board.view", {}).value(), (Rows{{text(five), nullText()}}));
  // Without this commit the first rollback in the loop would also drop the saved view that each
  // round expects to find.
  commit();
  for (const std::vector<value::Value>& refused :
       {std::vector<value::Value>{text(R"({"days":31,"start":8,"hours":10,"version":2})")},
        std::vector<value::Value>{text(R"({"days":"5"})")}, std::vector<value::Value>{text("{")},
        std::vector<value::Value>{}}) {
    // A call without arguments is a schema error here, whereas reserve with too few arguments
    // reports an unknown statement.
    EXPECT_TRUE(failure(exec("qs.board.saveView", refused)).starts_with(kSchema));
    rollback();
    EXPECT_EQ(query("qs.board.view", {}).value(), (Rows{{text(five), nullText()}}));
  }
}

TEST_F(CalendarTest, ConfigurationAsTheDefinitionSawIt) {
  auto shown = query("qs.report.calendar", {});
  ASSERT_TRUE(shown) << failure(shown);
  // Stops the test on a wrong row count, because the next check indexes the first row.
  ASSERT_EQ(shown->size(), 1u);
  // Only the start of the JSON is compared, so the slots themselves may differ with the data.
  EXPECT_TRUE((*shown)[0][0].String().starts_with(R"({"legacy_groups":true,"slots":[{"label":)"))
      << (*shown)[0][0].String();
  EXPECT_EQ(query("qs.report.importedSlots", {}).value(), Rows{});
  EXPECT_EQ(failure(query("qs.report.importedSlots", {integer(1)})), kUnknown);
  EXPECT_EQ(failure(query("qs.report.calendar", {integer(1)})), kUnknown);
}

}  // namespace
}  // namespace quillstone::tessalyqs
