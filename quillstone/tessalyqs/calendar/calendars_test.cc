// Calendar creation on a copy of the legacy workspace through the DBF
// driver, which runs one writing transaction at a time.
#include "quillstone/tessalyqs/calendar/calendars.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "quillstone/store/errors.h"
#include "quillstone/tessalyqs/workspace/natives_test_util.h"
#include "tessaly/engine/errors.h"
#include "tessaly/store/tables.h"

namespace quillstone::tessalyqs {
namespace {

namespace value = tessaly::value;
using namespace testing;  // NOLINT(google-build-using-namespace)
using namespace std::chrono_literals;

class CalendarsTest : public NativesTest {
 public:
  void SetUp() override {
    open(calendarStatements(),
         [this](tessaly::store::zarerid::Statements& out) { zareridBoard(out, clock_); });
    tables_ = tessaly::store::NewTables(db_.get(), [] { return tessaly::store::Stamp{}; });
  }

  // A session of `user` allowed to add calendars, or not.
  tessaly::app::Session session(std::string user, bool may_add = true) const {
    tessaly::app::Session out{.Tables = tables_, .BusinessDate = date("2031-03-11")};
    out.Principal.user_id = std::move(user);
    out.Principal.roles = {may_add ? "add:SCHEDULE" : "view:SCHEDULE", "add:ROUTES"};
    return out;
  }

  // Sets the legacy workspace's one "Calendar" counter, commits and ends
  // the fixture's transaction so that the creations can begin theirs.
  void counterAt(std::int64_t current, std::int64_t minimum, std::int64_t maximum) {
    const Rows counter = query("qs.calendar.counter", {}).value();
    ASSERT_EQ(counter.size(), 1u);
    update("COUNTERS", *counter[0][0].Integer(),
           {{"VALUE", integer(current)},
            {"MIN_VALUE", integer(minimum)},
            {"MAX_VALUE", integer(maximum)},
            {"HEX", boolean(false)}});
    release();
  }
  void release() {
    ASSERT_TRUE(tx_->Commit());
    tx_.reset();
  }

  tessaly::Status create(std::string_view name, std::string_view symbol, bool automatic,
                         bool may_add = true) {
    return createCalendar(tessaly::Context::Background(), name, symbol, automatic,
                          session("ann", may_add));
  }

  // The calendars of SCHEDULE by name, with their symbols and dates.
  Rows calendars() {
    begin();
    Rows out;
    for (const Rows help = query("qs.calendar.help", {}).value(); const auto& row : help) {
      const tessaly::record::Record record = get("SCHEDULE", *row[0].Integer());
      out.push_back({record.Values->at("SCHEDULER"), record.Values->at("SCHD_CHR"), row[3]});
    }
    (void)tx_->Rollback();
    tx_.reset();
    return out;
  }
  Rows events() {
    begin();
    Rows out = bucket("calendar_events");
    (void)tx_->Rollback();
    tx_.reset();
    return out;
  }

  StillClock clock_{tessaly::Instant(std::chrono::sys_days{2031y / 3 / 11} + 9h)};
  std::shared_ptr<tessaly::store::Tables> tables_;
};

TEST_F(CalendarsTest, CreatesCalendarsWithGivenAndAutomaticSymbols) {
  counterAt(64, 65, 99999);
  const Rows before = calendars();
  ASSERT_TRUE(create("  north ", "", true));
  ASSERT_TRUE(create("crew 2", "", true));
  ASSERT_TRUE(create("Éclair", "é", false));
  ASSERT_TRUE(create("empty", "", false));

  Rows made;
  for (const auto& row : calendars()) {
    if (std::ranges::find(before, row) == before.end()) made.push_back(row);
  }
  EXPECT_EQ(made, (Rows{{text("CREW 2"), text("B"), text("2031-03-11")},
                        {text("EMPTY"), text(""), text("2031-03-11")},
                        {text("NORTH"), text("A"), text("2031-03-11")},
                        {text("ÉCLAIR"), text("é"), text("2031-03-11")}}));

  std::vector<std::string> details;
  for (const auto& row : events()) {
    const std::string entry = row[1].String();
    const std::size_t at = entry.find("\"Action\"");
    details.push_back(entry.substr(at));
  }
  ASSERT_EQ(details.size(), 6u);
  EXPECT_EQ(details[0], R"("Action":"calendar_symbol","Details":"{\"value\":65}"}})");
  EXPECT_EQ(
      details[1],
      R"("Action":"calendar_definition_symbol","Details":"{\"name\":\"NORTH\",\"symbol\":\"A\"}"}})");
  EXPECT_EQ(
      details[3],
      R"("Action":"calendar_definition_symbol","Details":"{\"name\":\"CREW 2\",\"symbol\":\"B\"}"}})");
}

TEST_F(CalendarsTest, RefusalsWriteNothing) {
  const std::string invalid = "invalid record";
  insert("ORDERS", {{"SCHEDULER", text("oldcrew ")}, {"WORK_DATE", date("2020-01-02")}});
  commit();
  counterAt(126, 65, 99999);
  const Rows before = calendars();
  struct Case {
    std::string name, symbol;
    bool automatic, may_add;
    std::string error;
  } cases[] = {
      {"north", "N", false, false, "engine: not allowed"},
      {" global! ", "G", false, true,
       "invalid record: enter a nonempty route name other than global!"},
      {"123456789", "N", false, true, "invalid record: route: maximum 8 characters"},
      {"north", "NO", false, true, "invalid record: calendar symbol must be a single character"},
      {"north", std::string("\0", 1), false, true,
       "invalid record: calendar symbol must be a single character"},
      {"OldCrew", "O", false, true, "the record changed; reload it before saving"},
      {"north", "", true, true,
       "invalid record: automatic calendar symbol is not printable; enter a symbol or review "
       "Number settings"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + "/" + c.symbol);
    const tessaly::Status got = create(c.name, c.symbol, c.automatic, c.may_add);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.error);
  }
  EXPECT_EQ(calendars(), before);
  EXPECT_EQ(events(), Rows{});
}

TEST_F(CalendarsTest, CounterStates) {
  // Without a counter one is made, and the first symbol is A.
  const Rows legacy = query("qs.calendar.counter", {}).value();
  softDelete("COUNTERS", *legacy[0][0].Integer());
  release();
  ASSERT_TRUE(create("first", "", true));
  ASSERT_TRUE(create("second", "", true));
  begin();
  const Rows fresh = query("qs.calendar.counter", {}).value();
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(std::vector(fresh[0].begin() + 1, fresh[0].end()),
            (std::vector{integer(3), integer(66), integer(65), integer(99999), integer(0)}));

  // At its maximum the counter wraps to the minimum.
  update("COUNTERS", *fresh[0][0].Integer(), {{"VALUE", integer(90)}, {"MAX_VALUE", integer(90)}});
  release();
  ASSERT_TRUE(create("third", "", true));

  // A second counter of that name stops automatic symbols.
  begin();
  insert("COUNTERS", {{"NAME", text("CALENDAR")}});
  release();
  const tessaly::Status twice = create("fourth", "", true);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message(),
            "Multiple Calendar counters. Enter a symbol or review Number settings.");
  ASSERT_TRUE(create("fourth", "4", false));

  Rows symbols;
  for (const auto& row : calendars()) {
    if (row[2] == text("2031-03-11")) symbols.push_back({row[0], row[1]});
  }
  EXPECT_EQ(symbols, (Rows{{text("FIRST"), text("A")},
                           {text("FOURTH"), text("4")},
                           {text("SECOND"), text("B")},
                           {text("THIRD"), text("A")}}));
}

TEST_F(CalendarsTest, TheSecondOfTwoUsersCreatingOneNameMeetsTheConflict) {
  release();
  std::vector<tessaly::Status> got(2);
  {
    std::jthread first([&] {
      got[0] = createCalendar(tessaly::Context::Background(), "Mobile", "M", false, session("ann"));
    });
    std::jthread second([&] {
      got[1] =
          createCalendar(tessaly::Context::Background(), "MOBILE ", "N", false, session("bob"));
    });
  }
  ASSERT_NE(got[0].has_value(), got[1].has_value());
  const tessaly::Status& lost = got[0] ? got[1] : got[0];
  EXPECT_TRUE(lost.error().Is(quillstone::store::ErrConflict)) << lost.error().message();
  // Entering the name again finds it known.
  begin();
  const auto known = calendarNames(tessaly::Context::Background(), *tx_).value();
  EXPECT_NE(std::ranges::find(known, std::string("MOBILE"), &tessaly::dict::Choice::value),
            known.end());
}

}  // namespace
}  // namespace quillstone::tessalyqs
