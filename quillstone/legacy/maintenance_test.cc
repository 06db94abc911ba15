// The maintenance routine end to end through the DBF driver's Maintain, on
// small generated tables and on a copy of the legacy workspace, and the
// routine alone in a request module for its progress and its refusals.
#include "quillstone/legacy/maintenance.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "quillstone/legacy/register.h"
#include "quillstone/legacy/test_util.h"
#include "tessaly/base/temp_dir.h"
#include "tessaly/store/zarerid/maintain.h"
#include "tessaly/store/zarerid/module.h"
#include "xbase/functions.h"

namespace quillstone::legacy {
namespace {

namespace fs = std::filesystem;
using tessaly::Status;
using testing::Row;
using xbase::Value;

// C, N, L and D wrap plain values as field values, so that the row builders below can name a field
// and its content in one short entry. Rows made with them are written as tables, maintained, read
// back and compared through the same Value type.
Value C(std::string text) { return Value::Character(std::move(text)); }
Value N(double number) { return Value::Numeric(number); }
Value L(bool flag) { return Value::Logical(flag); }
Value D(xbase::Date day) { return Value::OfDate(day); }

// The rows are dated from this day and the routine from the clock that SetUp registers, so the two
// must stand for the same date. The schedule test would otherwise count nothing for its rows of
// today.
const xbase::Date kToday = testing::Today();
const xbase::Date kYesterday = xbase::DateFromDay(kToday.day - 1);

// Character fields come back padded with blanks to the width of the field, so a comparison with a
// literal goes through here. Comparisons of two stored fields use the raw bytes instead.
std::string trimmed(const Value& v) { return std::string(xbase::TrimRight(v.bytes())); }

// The bytes of every file of a folder, by name.
std::map<std::string, std::string> files(const std::string& dir) {
  // The map is ordered by name, so two snapshots compare equal whatever order the directory
  // iterator yields. A file added, lost or altered makes them differ; subfolders are left out.
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file()) {
      out[entry.path().filename().string()] =
          tessaly::store::zarerid::testing::ReadBytes(entry.path().string());
    }
  }
  return out;
}

// Unlike files(), this takes subfolders too and reads no content, which is enough to show that a
// run left nothing new in the current directory.
std::set<std::string> names(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) out.insert(entry.path().filename());
  return out;
}

// A workspace folder whose tables the tests write, maintained through the
// driver with the routine that Register links in.
class MaintainTest : public ::testing::Test {
 protected:
  void SetUp() override { Register(testing::TestClock()); }

  // A failed ASSERT leaves this helper but not the calling test. The table is noted last, so one
  // that could not be written is not put into the plan by maintain().
  void write(const std::string& table, const std::vector<Row>& rows) {
    Status written = testing::WriteLegacyTable(folder_.path(), table, rows);
    ASSERT_TRUE(written) << written.error().message();
    tables_.insert(table);
  }

  // A function that returns a value cannot use ASSERT, so a failed read is recorded as a failure
  // and yields no rows. The tests count on row i being record i + 1, with deleted records
  // included.
  std::vector<Row> read(const std::string& table) {
    auto rows = testing::ReadTable(folder_.File(table + ".DBF"));
    EXPECT_TRUE(rows) << rows.error().message();
    return rows ? *rows : std::vector<Row>{};
  }

  // Maintains every table written, with `options`, and commits.
  Status maintain(const std::map<std::string, nlohmann::json>& options,
                  const std::string& access = "exclusive-workspace") {
    // The dictionary and the driver cover just the tables written so far, so a test needs to write
    // only those that its options use. A workspace that does not open ends the function here with
    // its error.
    auto [d, driver] = testing::NamedAsTables(tables_);
    TY_ASSIGN_OR_RETURN(auto db, testing::OpenWorkspace(access, folder_.path(), d, driver));
    tessaly::store::zarerid::MaintenancePlan plan;
    for (const std::string& table : tables_) plan.Tables[table] = testing::ManifestTags(table);
    // An option that is absent counts as not chosen. It may be asked of logical options alone:
    // get<bool>() throws on a number such as "maximum".
    auto chosen = [&](const char* name) {
      auto found = options.find(name);
      return found != options.end() && found->second.get<bool>();
    };
    // ORDERS is repaired with either kind of chain because it holds the heads, ORDER_LINK and
    // TECH_LINK, and the line count. A schedule run reads the orders but lists SCHEDULE alone.
    if (chosen("service") || chosen("tech")) plan.Repair.push_back("ORDERS");
    if (chosen("service")) plan.Repair.push_back("OR_LINES");
    if (chosen("tech")) plan.Repair.push_back("TE_LINES");
    if (chosen("schedule")) plan.Repair.push_back("SCHEDULE");
    plan.Options = options;
    // The counter gives each run of a test an archive name of its own: backup1.zip, then
    // backup2.zip.
    plan.Archive = archives_.File("backup" + std::to_string(++runs_) + ".zip");
    plan.Progress = archives_.File("progress.json");
    plan.Notify = [](std::string_view, std::int64_t, std::int64_t) {};
    const tessaly::Context ctx = tessaly::Context::Background();
    TY_ASSIGN_OR_RETURN(
        auto tx, db->Begin(ctx, tessaly::store::TxMode::Write, {.Actor = "maint", .Now = {}}));
    Status done = tessaly::store::zarerid::Maintain(ctx, *tx, plan);
    // The result of the commit replaces `done`, so a failed commit is rolled back just as a failed
    // run is. The status of the rollback is dropped to keep the first error, which is the one the
    // tests look for.
    if (done) done = tx->Commit();
    if (!done) (void)tx->Rollback();
    // The workspace is closed after success and failure alike, before any return, so that the
    // tests can read or replace its files. An error of the run takes precedence over one from
    // closing.
    Status closed = db->Close();
    TY_TRY(done);
    return closed;
  }

  tessaly::TempDir folder_{"legacy"};
  // Archives and progress files are kept out of folder_, since a test compares every file of that
  // folder before and after a failed run.
  tessaly::TempDir archives_{"legacy-archives"};
  // Filled by write() and never emptied within a test; maintain() builds the dictionary and the
  // plan from it. Writing a table again keeps its single entry.
  std::set<std::string> tables_;
  int runs_ = 0;
};

// An order of today whose total equals its base price, with no tax. Entries in `more` replace
// these defaults or add fields, but nothing is recomputed: with TAX_TOTAL 8 and a base price of
// 100, WORK_TOTAL stays 100.
Row order(std::string work_order, double base_price, std::map<std::string, Value> more = {}) {
  Row r{.values = {{"WORK_ORDER", C(std::move(work_order))},
                   {"WORK_DATE", D(kToday)},
                   {"BASE_PRICE", N(base_price)},
                   {"WORK_TOTAL", N(base_price)},
                   {"COMPANY_ID", C("01")},
                   {"TYPE", C("J")}}};
  for (auto& [k, v] : more) r.values[k] = std::move(v);
  return r;
}

// A service line starts unlinked, with CHAIN_LINK 0, because the routine has to compose the chain
// itself. I_NAME matches the item in CATALOG unless `more` replaces it.
Row line(std::string of, double price, std::map<std::string, Value> more = {}) {
  Row r{.values = {{"LINE_OF", C(std::move(of))},
                   {"I_DATE", D(kToday)},
                   {"I_NAME", C("LABOUR")},
                   {"PRICE", N(price)},
                   {"CHAIN_LINK", N(0)}}};
  for (auto& [k, v] : more) r.values[k] = std::move(v);
  return r;
}

// Here the link is the caller's to give, since the existing links are what the routine follows.
// Date and time are left unset so that a test can see them filled in from the order.
Row tech(std::string of, double link, std::map<std::string, Value> more = {}) {
  Row r{.values = {{"TECH_OF", C(std::move(of))}, {"TECH", C("ANN")}, {"CHAIN_LINK", N(link)}}};
  for (auto& [k, v] : more) r.values[k] = std::move(v);
  return r;
}

// The record numbers of the service chain from `head`, as CHAIN_LINK
// leads; empty when it does not end in a self link within 100 lines.
std::vector<std::uint32_t> chainOf(const std::vector<Row>& lines, double head) {
  std::vector<std::uint32_t> out;
  auto n = static_cast<std::uint32_t>(head);
  // Record numbers start at 1, so n is checked before lines[n - 1] is read; a head of 0 or one
  // past the table gives an empty result. The limit of 100 ends a cycle: links 1 to 2 and 2 to 1
  // would otherwise go round forever.
  while (n >= 1 && n <= lines.size() && out.size() < 100) {
    out.push_back(n);
    auto next = static_cast<std::uint32_t>(lines[n - 1].values.at("CHAIN_LINK").numeric());
    // The last line of a chain links to itself. With head 1, record 1 linking to 2 and record 2 to
    // 2, the result is {1, 2}.
    if (next == n) return out;
    n = next;
  }
  return {};
}

// Each order is one case, and its lines are found again by record number, so the order of the rows
// below matters: a line inserted in the middle shifts the numbers in all later expectations.
TEST_F(MaintainTest, ServiceChainsAreComposedFromTheLiveLines) {
  write("ORDERS", {
                      order("A0001", 100, {{"TAX_TOTAL", N(8)}}),       // 1: no lines
                      order("A0002", 80),                               // 2: 10.00 short
                      order("A0003", 80, {{"CANCEL_RES", C("RAIN")}}),  // 3: cancelled
                      order("A0004", 60),                               // 4: five lines
                      order("A0005", 25),                               // 5: one line removed
                      [] {                                              // 6: soft-deleted
                        Row r = order("A0006", 30);
                        r.deleted = true;
                        return r;
                      }(),
                  });
  std::vector<Row> lines = {
      line("A0002", 30),
      line("A0002", 40),  // 1, 2
      line("A0003", 30),
      line("A0003", 40),  // 3, 4
      line("A0004", 10),
      line("A0004", 10),
      line("A0004", 10),  // 5, 6, 7
      line("A0004", 10),
      line("A0004", 10),  // 8, 9
      line("A0005", 25),
      line("A0005", 99, {{"I_NAME", C("REMOVED")}}),  // 10, 11
      line("A0006", 30, {{"CHAIN_LINK", N(12)}}),     // 12
  };
  // Indexes run one behind record numbers, so these are records 11 and 12. Record 11 carries 99
  // for A0005, whose live line already makes up its 25; were it counted, the order would no longer
  // balance.
  lines[10].deleted = true;
  lines[11].deleted = true;
  write("OR_LINES", lines);
  // This item is the source of the group WORK and the commission 2.5 that are expected on the
  // lines named LABOUR.
  write("CATALOG", {{.values = {{"ITEM_NAME", C("LABOUR")},
                                {"ITEM_GROUP", C("WORK")},
                                {"COMMISSION", N(2.5)},
                                {"OPTIMUM", N(1)}}}});
  const std::set<std::string> before = names(fs::current_path());

  // The second run meets the system and offset lines that the first one added. It has to reach the
  // same chains and counts, neither adding another offset nor taking the old one for an ordinary
  // line.
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    Status done = maintain({{"service", true}, {"maximum", 3}});
    ASSERT_TRUE(done) << done.error().message();

    // The tables are read anew after each run, and the lambdas below refer to these fresh copies.
    std::vector<Row> orders = read("ORDERS");
    std::vector<Row> after = read("OR_LINES");
    auto chain = [&](int n) {
      return chainOf(after, orders[n - 1].values.at("ORDER_LINK").numeric());
    };
    auto count = [&](int n) { return orders[n - 1].values.at("ORDERLINES").numeric(); };
    auto field = [&](std::uint32_t n, const std::string& name) {
      return after[n - 1].values.at(name);
    };

    // No lines: one system line at the net amount, linked to itself.
    ASSERT_EQ(chain(1).size(), 1u);
    // The size is asserted first because this index would be out of range on an empty chain.
    std::uint32_t system = chain(1)[0];
    EXPECT_EQ(trimmed(field(system, "I_NAME")), "* SYSTEM LINE *");
    EXPECT_EQ(trimmed(field(system, "GROUP")), "* SYSTEM OFFSETS *");
    // The net amount is the base price of 100 less the TAX_TOTAL of 8.
    EXPECT_EQ(field(system, "PRICE").numeric(), 92);
    EXPECT_EQ(trimmed(field(system, "I_TAX")), "1");
    EXPECT_EQ(count(1), 1);

    // 10.00 short: an offset line at the end of the chain, the same line
    // in the second run.
    std::vector<std::uint32_t> two = chain(2);
    ASSERT_EQ(two.size(), 3u);
    EXPECT_EQ(two[0], 1u);
    EXPECT_EQ(two[1], 2u);
    EXPECT_EQ(trimmed(field(two[2], "I_NAME")), "* SYSTEM OFFSET *");
    // The lines come to 30 + 40 = 70 against a base price of 80. The offset counts as a line,
    // hence the 3 in ORDERLINES.
    EXPECT_EQ(field(two[2], "PRICE").numeric(), 10);
    EXPECT_EQ(count(2), 3);
    // line() sets none of these fields. Group and commission come from the CATALOG row, and C_ID
    // equals the order's COMPANY_ID.
    EXPECT_EQ(trimmed(field(1, "GROUP")), "WORK");
    EXPECT_EQ(field(1, "PAY_COMM").numeric(), 2.5);
    EXPECT_TRUE(field(1, "STOCK").logical());
    EXPECT_EQ(trimmed(field(1, "C_ID")), "01");

    // A cancel reason: no offset.
    EXPECT_EQ(chain(3), (std::vector<std::uint32_t>{3, 4}));
    EXPECT_EQ(count(3), 2);

    // At most three lines, then the offset; the other two live, unlinked.
    std::vector<std::uint32_t> four = chain(4);
    ASSERT_EQ(four.size(), 4u);
    EXPECT_EQ((std::vector<std::uint32_t>(four.begin(), four.begin() + 3)),
              (std::vector<std::uint32_t>{5, 6, 7}));
    // The offset covers what the chained lines leave open: 60 - 3 * 10 = 30. The two lines beyond
    // the limit add nothing to the sum, and the offset itself comes on top of the maximum of 3.
    EXPECT_EQ(field(four[3], "PRICE").numeric(), 30);
    for (std::uint32_t n : {8u, 9u}) {
      EXPECT_FALSE(after[n - 1].deleted) << n;
      EXPECT_EQ(field(n, "CHAIN_LINK").numeric(), 0) << n;
    }

    // Lines deleted before the run stay deleted, as they were, in no chain.
    EXPECT_EQ(chain(5), (std::vector<std::uint32_t>{10}));
    for (std::uint32_t n : {11u, 12u}) {
      EXPECT_TRUE(after[n - 1].deleted) << n;
      // The comparison covers the fields that the test wrote, CHAIN_LINK among them, so record 12
      // must still link to itself.
      for (const auto& [name, value] : lines[n - 1].values) {
        EXPECT_TRUE(xbase::Equal(field(n, name), value, false)) << n << " " << name;
      }
    }
    EXPECT_EQ(field(12, "CHAIN_LINK").numeric(), 12);
    EXPECT_TRUE(orders[5].deleted);

    // One offset line per order, however many runs.
    std::map<std::string, int> offsets;
    // A0001 is missing from the expected map because its added line is named as a system line, not
    // as an offset. A0003 and A0005 get no offset at all.
    for (const Row& r : after) {
      if (!r.deleted && trimmed(r.values.at("I_NAME")) == "* SYSTEM OFFSET *") {
        ++offsets[trimmed(r.values.at("LINE_OF"))];
      }
    }
    EXPECT_EQ(offsets, (std::map<std::string, int>{{"A0002", 1}, {"A0004", 1}}));
  }
  // The temporary orders lived in memory: nothing was written beside us.
  EXPECT_EQ(names(fs::current_path()), before);
}

// T0001 has a good head. The head of T0002, 99, lies past the eight records, so its chain is found
// from the end: record 5 links to itself and bears the order's date, 4 links to 5 and 3 to 4,
// which makes 3 the head. Record 8 links to itself as well but has no date, and stays out of the
// chain.
TEST_F(MaintainTest, TechnicianChainsAreFoundFromTheirLinksOrTheirLastLine) {
  write("ORDERS", {
                      order("T0001", 10, {{"TECH_LINK", N(1)}, {"WORK_TIME", C("08-10")}}),
                      order("T0002", 10, {{"TECH_LINK", N(99)}, {"VOIDED", L(true)}}),
                      order("T0003", 10, {{"TECH_LINK", N(1)}}),
                      order("T0004", 10),
                  });
  std::vector<Row> lines = {
      tech("T0001", 2),
      tech("T0001", 2),  // 1, 2
      tech("T0002", 4),
      tech("T0002", 5),                           // 3, 4
      tech("T0002", 5, {{"T_DATE", D(kToday)}}),  // 5
      tech("T0001", 6, {{"TECH", C("GONE")}}),    // 6
      tech("ZZZZZ", 7),                           // 7
      tech("T0002", 8),                           // 8
  };
  lines[5].deleted = true;
  write("TE_LINES", lines);
  Status done = maintain({{"tech", true}});
  ASSERT_TRUE(done) << done.error().message();

  std::vector<Row> orders = read("ORDERS");
  std::vector<Row> after = read("TE_LINES");
  auto link = [&](int n) { return orders[n - 1].values.at("TECH_LINK").numeric(); };
  EXPECT_EQ(link(1), 1);
  EXPECT_EQ(chainOf(after, 1), (std::vector<std::uint32_t>{1, 2}));
  // The order's WORK_TIME and WORK_DATE are carried into its technician lines, which were written
  // without either.
  EXPECT_EQ(trimmed(after[0].values.at("T_TIME")), "08-10");
  EXPECT_TRUE(xbase::Equal(after[1].values.at("T_DATE"), D(kToday), true));
  EXPECT_EQ(link(2), 3);
  EXPECT_EQ(chainOf(after, 3), (std::vector<std::uint32_t>{3, 4, 5}));
  // Record 4 belongs to T0002, the order written with VOIDED set.
  EXPECT_EQ(after[3].values.at("TE_TYPE").bytes(), "V");
  // A TECH_LINK to another order's line: a system line of its own.
  ASSERT_EQ(after.size(), 9u);
  EXPECT_EQ(link(3), 9);
  EXPECT_EQ(trimmed(after[8].values.at("TECH")), "* SYSTEM LINE *");
  EXPECT_EQ(trimmed(after[8].values.at("TECH_OF")), "T0003");
  EXPECT_EQ(chainOf(after, 9), (std::vector<std::uint32_t>{9}));
  EXPECT_EQ(link(4), 0);
  // Deleted before: as it was. A line of no order, as a contract's lines
  // are: as it was.
  EXPECT_TRUE(after[5].deleted);
  EXPECT_EQ(after[5].values.at("CHAIN_LINK").numeric(), 6);
  EXPECT_FALSE(after[6].deleted);
  EXPECT_EQ(after[6].values.at("CHAIN_LINK").numeric(), 7);
  // An order's line in no chain: live, unlinked.
  EXPECT_FALSE(after[7].deleted);
  EXPECT_EQ(after[7].values.at("CHAIN_LINK").numeric(), 0);
}

// The limit is tried from both sides: 21 lines need 20 steps back and pass, 22 lines need 21 and
// fail. A TECH_LINK of 999 lies past the table, which forces the search from the last line. The
// cycle case has a valid head, so it is met going forward.
TEST_F(MaintainTest, BrokenTechnicianChainsFailTheRunAndChangeNothing) {
  // Lines 1..n of one order, each linking to the next, the last to itself
  // on the order's date: n - 1 links back from the last to the first.
  auto reverse = [](int n) {
    std::vector<Row> out;
    // For n = 3 the links are 2, 3, 3.
    for (int i = 1; i <= n; ++i) {
      out.push_back(tech("R0001", i < n ? i + 1 : i, {{"T_DATE", D(kToday)}}));
    }
    return out;
  };
  struct Case {
    std::string name;
    double tech_link;
    std::vector<Row> lines;
    std::string error;  // empty: the run succeeds
  } cases[] = {
      {"cycle", 1, {tech("R0001", 2), tech("R0001", 1)}, "Cycle in technician chain"},
      {"20 reverse links", 999, reverse(21), ""},
      {"21 reverse links", 999, reverse(22), "Technician chain exceeds 20 reverse links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty folder at the same path, so no index or table of the case
    // before can enter the snapshot.
    fs::remove_all(folder_.path());
    fs::create_directory(folder_.path());
    write("ORDERS", {order("R0001", 10, {{"TECH_LINK", N(c.tech_link)}})});
    write("TE_LINES", c.lines);
    // The snapshot is taken after the tables are written and before the run, so any difference
    // later is the run's doing.
    const std::map<std::string, std::string> before = files(folder_.path());
    Status done = maintain({{"tech", true}});
    if (c.error.empty()) {
      ASSERT_TRUE(done) << done.error().message();
      // The dangling 999 has been replaced by the first record of the chain, found after 20 steps
      // back.
      EXPECT_EQ(read("ORDERS")[0].values.at("TECH_LINK").numeric(), 1);
      continue;
    }
    ASSERT_FALSE(done);
    // The cause is looked for within the message, so text that is added around it does not matter.
    EXPECT_NE(done.error().message().find(c.error), std::string::npos) << done.error().message();
    // This compares bytes and names, so a failed run may neither touch a table or an index nor
    // leave an extra file in the folder.
    EXPECT_EQ(files(folder_.path()), before);
  }
}

// Slots 1 to 4 vary who has how many jobs, and slot 5 gathers orders that must not count: one of
// yesterday, one posted and one of type X. Old counters are planted in SCHEDULE to see that those
// of today are replaced and those of yesterday kept.
TEST_F(MaintainTest, TheScheduleIsCountedAgainFromToday) {
  auto day = [](xbase::Date date, std::string scheduler, std::string symbol,
                std::map<std::string, Value> more = {}) {
    Row r{.values = {{"SCHD_DATE", D(date)},
                     {"SCHEDULER", C(std::move(scheduler))},
                     {"SCHD_CHR", C(std::move(symbol))}}};
    for (auto& [k, v] : more) r.values[k] = std::move(v);
    return r;
  };
  write("SCHEDULE", {day(kToday, "AL", "A", {{"TIME_GRP5", N(7)}}), day(kToday, "BO", "B"),
                     day(kToday, "CL", "C"), day(kYesterday, "AL", "A", {{"TIME_GRP1", N(4)}})});
  // All jobs share one order number, which does no harm as this run builds no chains. Scheduler
  // and slot are set through `more`, which order() applies over its defaults.
  auto job = [](std::string scheduler, std::string slot, std::map<std::string, Value> more = {}) {
    more["SCHEDULER"] = C(std::move(scheduler));
    more["WORK_TIME"] = C(std::move(slot));
    return order("S0001", 10, std::move(more));
  };
  write("ORDERS", {
                      job("CL", "08-10"),
                      job("AL", "08-10"),
                      job("BO", "08-10"),
                      job("AL", "08-10"),
                      job("AL", "08-10"),  // slot 1: 3ABC
                      job("AL", "12-02"),
                      job("BO", "12-02"),
                      job("AL", "12-02"),
                      job("AL", "12-02"),  // slot 3: 3AB
                      job("BO", "02-04"),
                      job("AL", "02-04"),
                      job("AL", "02-04"),                      // slot 4: 2AB
                      job("AL", "10-12", {{"TYPE", C("E")}}),  // slot 2: an estimate
                      job("AL", "04-06", {{"WORK_DATE", D(kYesterday)}}),
                      job("AL", "04-06", {{"POSTED", L(true)}}),
                      job("AL", "04-06", {{"TYPE", C("X")}}),
                  });
  Status done = maintain({{"schedule", true}});
  ASSERT_TRUE(done) << done.error().message();

  std::vector<Row> after = read("SCHEDULE");
  // The four rows written plus one for the whole day, appended last. Yesterday gets no such row,
  // as the count starts today.
  ASSERT_EQ(after.size(), 5u);
  const Row& global = after[4];
  EXPECT_EQ(trimmed(global.values.at("SCHEDULER")), "global!");
  EXPECT_TRUE(xbase::Equal(global.values.at("SCHD_DATE"), D(kToday), true));
  struct Slot {
    std::string symbols;
    // In slot 1 AL has three jobs and BO and CL one each, which gives 3ABC and 5 jobs; the symbols
    // stand as A, B, C although CL's job is first in the table. An estimate is counted apart, so
    // slot 2 shows "-" with no jobs.
    double jobs, estimates;
  } slots[] = {{"3ABC", 5, 0}, {"-", 0, 1}, {"3AB", 4, 0}, {"2AB", 3, 0}, {"", 0, 0}};
  for (int s = 1; s <= 5; ++s) {
    SCOPED_TRACE(s);
    const std::string n = std::to_string(s);
    EXPECT_EQ(trimmed(global.values.at("SYMBOLS" + n)), slots[s - 1].symbols);
    EXPECT_EQ(global.values.at("TIME_GRP" + n).numeric(), slots[s - 1].jobs);
    EXPECT_EQ(global.values.at("ESTIMATE" + n).numeric(), slots[s - 1].estimates);
  }
  const Row& al = after[0];
  EXPECT_EQ(al.values.at("TIME_GRP1").numeric(), 3);
  EXPECT_EQ(al.values.at("ESTIMATE2").numeric(), 1);
  // The row was written with 7 here. No order counts for AL in this slot, so the old value must be
  // cleared, not just left alone.
  EXPECT_EQ(al.values.at("TIME_GRP5").numeric(), 0);
  EXPECT_EQ(after[1].values.at("TIME_GRP4").numeric(), 1);
  // Yesterday is left as it was.
  EXPECT_EQ(after[3].values.at("TIME_GRP1").numeric(), 4);
}

// The legacy workspace, maintained with every option in both kinds of
// workspace: every live order's chains hold together and the driver finds
// the workspace as its dictionary says.
TEST(MaintainWorkspaceTest, EveryOptionOverTheLegacyWorkspace) {
  Register(testing::TestClock());
  for (const std::string access : {"exclusive-workspace", "shared-workspace"}) {
    SCOPED_TRACE(access);
    tessaly::TempDir folder("legacy");
    testing::CopyWorkspace(folder.path());
    auto [d, driver] = testing::NamedAsTables();
    auto db = testing::OpenWorkspace(access, folder.path(), d, driver);
    ASSERT_TRUE(db) << db.error().message();
    tessaly::store::zarerid::MaintenancePlan plan;
    // CATALOG is part of the plan but not of the repair list below: its tags are rebuilt, while
    // its records are not to be changed.
    for (const char* table : {"CATALOG", "ORDERS", "OR_LINES", "SCHEDULE", "TE_LINES"}) {
      plan.Tables[table] = testing::ManifestTags(table);
    }
    plan.Repair = {"ORDERS", "OR_LINES", "SCHEDULE", "TE_LINES"};
    // 99 lines and an offset on top make 100, the longest chain that chainOf() accepts. A higher
    // maximum could make a sound chain look broken.
    plan.Options = {{"service", true}, {"tech", true}, {"schedule", true}, {"maximum", 99}};
    plan.Archive = folder.File("backup.zip");
    plan.Notify = [](std::string_view, std::int64_t, std::int64_t) {};
    const tessaly::Context ctx = tessaly::Context::Background();
    auto tx = (*db)->Begin(ctx, tessaly::store::TxMode::Write, {.Actor = "maint", .Now = {}});
    ASSERT_TRUE(tx) << tx.error().message();
    Status done = tessaly::store::zarerid::Maintain(ctx, **tx, plan);
    ASSERT_TRUE(done) << done.error().message();
    ASSERT_TRUE((*tx)->Commit());
    // The check runs after the commit, on the repaired tables in place, and each problem is
    // reported rather than just the first.
    auto problems = (*db)->Inspector().Check(ctx, d);
    ASSERT_TRUE(problems);
    for (const tessaly::Error& e : *problems) ADD_FAILURE() << e.message();
    ASSERT_TRUE((*db)->Close());

    auto orders = testing::ReadTable(folder.File("ORDERS.DBF"));
    auto lines = testing::ReadTable(folder.File("OR_LINES.DBF"));
    ASSERT_TRUE(orders && lines);
    int chained = 0;
    for (const Row& o : *orders) {
      if (o.deleted || trimmed(o.values.at("WORK_ORDER")).empty()) continue;
      std::vector<std::uint32_t> chain = chainOf(*lines, o.values.at("ORDER_LINK").numeric());
      // An order without lines is given a system line, so no live order with a number may have an
      // empty chain. An empty result here also stands for a cycle or a link out of range.
      ASSERT_FALSE(chain.empty()) << trimmed(o.values.at("WORK_ORDER"));
      EXPECT_EQ(static_cast<double>(chain.size()), o.values.at("ORDERLINES").numeric());
      for (std::uint32_t n : chain) {
        EXPECT_FALSE((*lines)[n - 1].deleted);
        EXPECT_EQ((*lines)[n - 1].values.at("LINE_OF").bytes(), o.values.at("WORK_ORDER").bytes());
      }
      ++chained;
    }
    // Without this, a workspace whose orders were all skipped would pass with nothing checked.
    EXPECT_GT(chained, 100);

    // TE_LINES holds the contracts' technician lines too: they stay.
    auto contracts = testing::ReadTable(folder.File("CONTRACT.DBF"));
    // The copy in the folder has already been maintained, so the earlier state is read from the
    // source workspace.
    auto before = testing::ReadTable(std::string(QS_WORKSPACE) + "/TE_LINES.DBF");
    auto after = testing::ReadTable(folder.File("TE_LINES.DBF"));
    ASSERT_TRUE(contracts && before && after);
    std::set<std::string> numbers;
    for (const Row& c : *contracts) numbers.insert(c.values.at("WORK_ORDER").bytes());
    int kept = 0;
    // Records are never removed and new ones go to the end, so index i is the same record in both
    // tables. The bound is the size of the old one, as the new one may be longer.
    for (std::size_t i = 0; i < before->size(); ++i) {
      if (!numbers.contains((*before)[i].values.at("TECH_OF").bytes())) continue;
      ++kept;
      EXPECT_EQ((*after)[i].deleted, (*before)[i].deleted) << i + 1;
      EXPECT_EQ((*after)[i].values.at("CHAIN_LINK").numeric(),
                (*before)[i].values.at("CHAIN_LINK").numeric())
          << i + 1;
    }
    // This makes sure that the comparison met a fair number of contract lines and did not pass for
    // want of them.
    EXPECT_GT(kept, 10);
  }
}

}  // namespace
}  // namespace quillstone::legacy
