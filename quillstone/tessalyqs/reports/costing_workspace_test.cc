// The estimated costing sheets on a copy of the legacy workspace: the
// orders each child prints, one row per service line with its position and
// the catalogue's unit costs, against what the raw tables say; the
// refusals of the sheet in hand; and the row limit, on a copy whose orders
// and service lines are generated.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quillstone/tessalyqs/reporttest/reporttest.h"
#include "quillstone/tessalyqs/workspace/raw_tables_test_util.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs {
namespace {

namespace app = tessaly::app;
namespace value = tessaly::value;
using reporttest::Flag;
using reporttest::Text;
using reporttest::Workspace;
using Rows = std::vector<dbf::Row>;

constexpr std::string_view kDay = "2024-06-14";

const tessaly::Context& background() {
  static const tessaly::Context ctx = tessaly::Context::Background();
  return ctx;
}

// The workspace's reader, counting the statements it runs.
class CountingReader final : public tessaly::store::Reader {
 public:
  explicit CountingReader(tessaly::store::Reader& next) : next_(next) {}
  tessaly::Result<tessaly::record::Record> Get(const tessaly::Context& ctx, std::string_view entity,
                                               const tessaly::record::ID& id) override {
    TY_ASSIGN_OR_RETURN(tessaly::record::Record record, next_.Get(ctx, entity, id));
    ++gets[std::string(entity)];
    if (entity == "ORDERS" && lines && record.Values) (*record.Values)["ORDERLINES"] = *lines;
    return record;
  }
  tessaly::Result<std::unique_ptr<tessaly::store::Rows>> Query(
      const tessaly::Context& ctx, std::string_view name,
      const std::vector<value::Value>& args) override {
    ++queries[std::string(name)];
    return next_.Query(ctx, name, args);
  }
  tessaly::Result<tessaly::store::Page> Select(const tessaly::Context& ctx,
                                               const tessaly::store::Select& select) override {
    ++selects[select.Entity];
    return next_.Select(ctx, select);
  }
  std::map<std::string, int> queries{}, gets{}, selects{};
  // Read as every order's ORDERLINES, a count the driver keeps in step
  // with the stored lines.
  std::optional<value::Value> lines{};

 private:
  tessaly::store::Reader& next_;
};

Rows live(const Workspace& ws, std::string_view table) {
  auto rows = ws.Raw(table);
  EXPECT_TRUE(rows) << rows.error().message();
  Rows out;
  for (dbf::Row& row : rows.value_or(Rows{})) {
    if (!row.Deleted) out.push_back(std::move(row));
  }
  return out;
}

std::int64_t lineCount(const dbf::Row& order) {
  const std::string text = Text(order, "ORDERLINES");
  return text.empty() ? 0 : std::stoll(text);
}

// The catalogue item a line's name finds: the first item name in byte
// order not below it, when it begins with it.
const dbf::Row* costed(const Rows& catalog, const std::string& name) {
  const dbf::Row* best = nullptr;
  for (const dbf::Row& item : catalog) {
    const std::string candidate = Text(item, "ITEM_NAME");
    if (candidate < name) continue;
    if (best == nullptr || candidate < Text(*best, "ITEM_NAME")) best = &item;
  }
  return best != nullptr && Text(*best, "ITEM_NAME").starts_with(name) ? best : nullptr;
}

std::int64_t cents(std::string text) {
  if (text.empty()) return 0;
  const std::size_t dot = text.find('.');
  std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
  fraction.resize(4, '0');
  return std::stoll(text.substr(0, dot) + fraction);
}

class CostingWorkspace : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Workspace::Open();
    ASSERT_TRUE(opened) << opened.error().message();
    ws_ = std::move(*opened);
    session_.Tables = ws_->Tables();
    session_.Principal.user_id = "MARY";
    session_.BusinessDate = *value::ParseDate(kDay);
  }

  const adoptionReport& plan(std::string_view id) const {
    for (const adoptionReport& p : ws_->Reports().plans()) {
      if (p.definition.ID == id) return p;
    }
    ADD_FAILURE() << "no plan " << id;
    return ws_->Reports().plans().front();
  }

  app::Run run(std::string_view id, std::map<std::string, std::string> params,
               std::optional<app::ReportRecord> current = std::nullopt) const {
    return {.Definition = plan(id).definition,
            .Current = std::move(current),
            .Params = std::move(params),
            .ActualDate = session_.BusinessDate};
  }

  // The sheets of a run in one read snapshot, as a materialization reads;
  // the statements it ran are kept in queries_.
  tessaly::Result<app::Result> sheets(const app::Run& r,
                                      std::optional<value::Value> lines = std::nullopt) {
    app::Result out;
    TY_TRY(ws_->Tables()->Snapshot(
        background(), [&](const tessaly::Context& ctx, tessaly::store::Reader& snapshot) {
          CountingReader reader(snapshot);
          reader.lines = lines;
          const tessaly::Status built =
              costSheets(ctx, reader, session_, r, plan(r.Definition.ID), out);
          queries_ = reader.queries;
          gets_ = reader.gets;
          selects_ = reader.selects;
          return built;
        }));
    return out;
  }

  app::ReportRecord order(std::int64_t id) const {
    auto record = ws_->Tables()->Get(background(), "ORDERS", {value::NewInteger(id)});
    EXPECT_TRUE(record) << record.error().message();
    return {
        .Entity = "ORDERS", .ID = {value::NewInteger(id)}, .Version = record ? record->Version : 0};
  }

  std::unique_ptr<Workspace> ws_;
  app::Session session_;
  // The statements the last counted run ran, and the records and pages it
  // asked for one at a time.
  std::map<std::string, int> queries_{}, gets_{}, selects_{};
};

std::size_t column(const app::Result& result, std::string_view name) {
  const auto at = std::ranges::find(result.Columns, name);
  EXPECT_NE(at, result.Columns.end()) << name;
  return static_cast<std::size_t>(at - result.Columns.begin());
}

TEST_F(CostingWorkspace, ChildrenMatchTheRawTables) {
  const Rows orders = live(*ws_, "ORDERS");
  const Rows catalog = live(*ws_, "CATALOG");
  const std::string from = "2019-01-01", to(kDay);
  const struct {
    std::string id, field;
    bool posted;
  } children[] = {{"ORDERS_COSTING_ORDER_DATE", "ORDER_DATE", false},
                  {"ORDERS_COSTING_WORK_DATE", "WORK_DATE", false},
                  {"ORDERS_COSTING_INVOICE_DATE", "WORK_DATE", true}};
  std::int64_t estimate = 0;
  for (const auto& child : children) {
    SCOPED_TRACE(child.id);
    std::vector<std::int64_t> want;
    std::map<std::int64_t, const dbf::Row*> byNumber;
    for (const dbf::Row& o : orders) {
      const std::string day = Text(o, child.field);
      if (Flag(o, "POSTED") == child.posted && day >= from && day <= to) {
        want.push_back(o.Number);
        byNumber[o.Number] = &o;
        if (!child.posted && Flag(o, "ESTIMATE")) estimate = o.Number;
      }
    }
    ASSERT_FALSE(want.empty());
    auto result = sheets(run(child.id, {{"FROM", from}, {"TO", to}}));
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_TRUE(result->Records.empty());
    // The orders kept and their lines are read many at a time, not one
    // request each.
    EXPECT_EQ(gets_["ORDERS"], 0);
    EXPECT_EQ(selects_["OR_LINES"], 0);
    EXPECT_GE(queries_["qs.report.costingLines"], 1);
    ASSERT_EQ(result->Columns.size(), 16u);
    std::vector<std::int64_t> shown;
    std::map<std::int64_t, std::int64_t> lines;
    for (const auto& row : result->Rows) {
      const std::int64_t id = row[column(*result, "O.ID")].Integer().value();
      if (shown.empty() || shown.back() != id) shown.push_back(id);
      const dbf::Row& o = *byNumber.at(id);
      EXPECT_EQ(row[column(*result, "L.POSITION")].Integer().value(), lines[id]++);
      EXPECT_THAT(row[column(*result, "H.TITLE")].String(),
                  ::testing::HasSubstr(child.posted ? "Invoice # " + Text(o, "INVOICE_NO")
                                                    : "Job # " + Text(o, "WORK_ORDER")));
      const std::string name = row[column(*result, "I_NAME")].String();
      const dbf::Row* item = costed(catalog, name);
      for (const char* cost : {"I_MATERIAL", "I_LABOR", "I_OTHER"}) {
        EXPECT_EQ(cents(row[column(*result, std::string("C.") + cost)].String()),
                  item == nullptr ? 0 : cents(Text(*item, cost)))
            << name << " " << cost;
      }
    }
    EXPECT_EQ(shown, want);
    for (std::int64_t id : want) {
      EXPECT_EQ(lines[id], std::max<std::int64_t>(1, lineCount(*byNumber.at(id)))) << id;
    }
  }

  // The order in hand, an estimate, is titled as one only there.
  ASSERT_NE(estimate, 0);
  auto current = sheets(run("ORDERS_COSTING_CURRENT", {}, order(estimate)));
  ASSERT_TRUE(current) << current.error().message();
  ASSERT_FALSE(current->Rows.empty());
  for (const auto& row : current->Rows) {
    EXPECT_EQ(row[column(*current, "O.ID")].Integer().value(), estimate);
    EXPECT_THAT(row[column(*current, "H.TITLE")].String(), ::testing::HasSubstr("Estimate # "));
  }
}

TEST_F(CostingWorkspace, ServiceLineCounts) {
  const Rows orders = live(*ws_, "ORDERS");
  const auto three = std::ranges::find_if(
      orders, [](const dbf::Row& o) { return !Flag(o, "POSTED") && lineCount(o) == 3; });
  ASSERT_NE(three, orders.end());
  auto result = sheets(run("ORDERS_COSTING_CURRENT", {}, order(three->Number)));
  ASSERT_TRUE(result) << result.error().message();
  ASSERT_EQ(result->Rows.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(result->Rows[i][column(*result, "L.POSITION")].Integer().value(),
              static_cast<std::int64_t>(i));
    EXPECT_EQ(result->Rows[i][column(*result, "H.ADDRESSES")],
              result->Rows[0][column(*result, "H.ADDRESSES")]);
  }

  auto none = sheets(run("ORDERS_COSTING_CURRENT", {}, order(three->Number)), value::NewInteger(0));
  ASSERT_TRUE(none) << none.error().message();
  ASSERT_EQ(none->Rows.size(), 1u);
  EXPECT_EQ(none->Rows[0][column(*none, "I_NAME")].String(), "");
  EXPECT_EQ(cents(none->Rows[0][column(*none, "QUANTITY")].String()), 0);
  EXPECT_EQ(cents(none->Rows[0][column(*none, "PRICE")].String()), 0);

  auto many =
      sheets(run("ORDERS_COSTING_CURRENT", {}, order(three->Number)), value::NewInteger(100));
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error().message(),
            "job " + Text(*three, "WORK_ORDER") + " has an invalid service-line count");
}

TEST_F(CostingWorkspace, TheOrderInHand) {
  const Rows orders = live(*ws_, "ORDERS");
  const std::int64_t id = orders.front().Number;
  const app::ReportRecord held = order(id);
  ASSERT_TRUE(ws_->Update("ORDERS", id, {{"BILL_ST", *value::NewText("1 Changed St")}}));
  const std::int64_t other = orders.at(1).Number;
  const app::ReportRecord deleted = order(other);
  ASSERT_TRUE(ws_->SoftDelete("ORDERS", other));
  const struct {
    std::string name;
    std::optional<app::ReportRecord> current;
    std::string message;
  } cases[] = {
      {"none", std::nullopt, "select an Order to print"},
      {"another file", app::ReportRecord{.Entity = "CUSTOMER", .ID = {value::NewInteger(1)}},
       "select an Order to print"},
      {"composite",
       app::ReportRecord{.Entity = "ORDERS", .ID = {value::NewInteger(id), value::NewInteger(1)}},
       "select an Order to print"},
      {"saved again", held, "the current Order changed. Reopen it before printing"},
      {"deleted", deleted, "store: record not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = sheets(run("ORDERS_COSTING_CURRENT", {}, c.current));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.message);
  }
}

TEST_F(CostingWorkspace, EachCompanyHeaderIsReadOnce) {
  const Rows orders = live(*ws_, "ORDERS");
  std::vector<std::int64_t> unposted;
  for (const dbf::Row& o : orders) {
    if (!Flag(o, "POSTED") && Text(o, "ORDER_DATE") >= "2019-01-01") unposted.push_back(o.Number);
  }
  ASSERT_GE(unposted.size(), 2u);
  ASSERT_TRUE(ws_->Update("ORDERS", unposted[0], {{"COMPANY_ID", *value::NewText("")}}));
  ASSERT_TRUE(ws_->Update("ORDERS", unposted[1], {{"COMPANY_ID", *value::NewText("0")}}));
  auto result =
      sheets(run("ORDERS_COSTING_ORDER_DATE", {{"FROM", "2019-01-01"}, {"TO", std::string(kDay)}}));
  ASSERT_TRUE(result) << result.error().message();
  std::map<std::string, std::string> headers;
  std::set<std::string> companies;
  for (const auto& row : result->Rows) {
    const std::string company = row[column(*result, "R.COMPANY")].String();
    companies.insert(company);
    const auto [at, added] = headers.emplace(company, row[column(*result, "H.COMPANY")].String());
    EXPECT_EQ(at->second, row[column(*result, "H.COMPANY")].String()) << company;
    const std::int64_t id = row[column(*result, "O.ID")].Integer().value();
    if (id == unposted[0] || id == unposted[1]) {
      EXPECT_EQ(company, "00");
    }
  }
  EXPECT_FALSE(headers.at("00").empty());
  // Each company's stationery takes at most two lookups ("00" falls back
  // to "01"), once per run.
  EXPECT_LE(queries_["qs.doc.company"], static_cast<int>(2 * companies.size()));
}

// The sheets' row limit, set low here: the rule is the same at the 200,000
// rows of a run.
constexpr std::size_t kLimit = 600;

// The orders of kLimitLines: 20 jobs of 29 service lines and one of 20
// worked on the first day, kLimit lines in all, then one job of one line
// worked on the next.
constexpr std::int64_t kFullJobs = 20;
const std::vector<std::int64_t> kLimitLines = [] {
  std::vector<std::int64_t> counts(kFullJobs, 29);
  counts.push_back(20);
  counts.push_back(1);
  return counts;
}();

tessaly::Status writeLimitJobs(const std::string& folder) {
  using testing::RawRecord;
  auto number = [](std::int64_t order) { return fmt::format("{:05}", 10000 + order); };
  auto day = [](std::int64_t order) { return order <= kFullJobs + 1 ? "20240610" : "20240611"; };
  std::vector<std::int64_t> orderOf;
  std::vector<std::int64_t> first;
  for (std::size_t o = 0; o < kLimitLines.size(); ++o) {
    first.push_back(static_cast<std::int64_t>(orderOf.size()) + 1);
    orderOf.insert(orderOf.end(), static_cast<std::size_t>(kLimitLines[o]),
                   static_cast<std::int64_t>(o) + 1);
  }
  TY_TRY(testing::rewriteTable(folder, "CONTRACT", 0, testing::unlinked));
  TY_TRY(testing::rewriteTable(
      folder, "ORDERS", std::ssize(kLimitLines), [&](std::int64_t n, RawRecord& r) {
        const auto at = static_cast<std::size_t>(n - 1);
        testing::unlinked(n, r);
        r.Set("WORK_ORDER", number(n)).Set("WORK_DATE", day(n)).Set("ORDER_DATE", day(n));
        r.Set("TYPE", "J").Set("POSTED", "F").Set("VOIDED", "F").Set("COMPANY_ID", "01");
        r.Set("ORDER_LINK", first[at]).Set("ORDERLINES", kLimitLines[at]);
      }));
  return testing::rewriteTable(
      folder, "OR_LINES", std::ssize(orderOf), [&](std::int64_t n, RawRecord& r) {
        const std::int64_t order = orderOf[static_cast<std::size_t>(n - 1)];
        const bool last = n == std::ssize(orderOf) || orderOf[static_cast<std::size_t>(n)] != order;
        r.Set("CHAIN_LINK", last ? n : n + 1)
            .Set("LINE_OF", number(order))
            .Set("I_DATE", day(order));
        r.Set("I_NAME", fmt::format("ITEM {}", n % 7)).Set("QUANTITY", 1);
      });
}

// The sheets may hold as many rows as their limit and not one more, which
// their orders' counts of lines tell before any is read.
TEST(CostingRowLimit, AsManyRowsAsTheLimit) {
  auto ws = Workspace::Open({.Prepare = writeLimitJobs});
  ASSERT_TRUE(ws) << ws.error().message();
  const adoptionReport* plan = nullptr;
  for (const adoptionReport& p : (*ws)->Reports().plans()) {
    if (p.definition.ID == "ORDERS_COSTING_ORDER_DATE") plan = &p;
  }
  ASSERT_NE(plan, nullptr);
  app::Session session{.Tables = (*ws)->Tables(), .Principal = {.user_id = "MARY"}};
  session.BusinessDate = *value::ParseDate(kDay);
  auto sheets = [&](std::string to) -> tessaly::Result<app::Result> {
    const app::Run run{.Definition = plan->definition,
                       .Params = {{"FROM", "2024-06-10"}, {"TO", std::move(to)}},
                       .ActualDate = session.BusinessDate};
    app::Result out;
    TY_TRY((*ws)->Tables()->Snapshot(
        background(), [&](const tessaly::Context& ctx, tessaly::store::Reader& reader) {
          return costSheets(ctx, reader, session, run, *plan, out, kLimit);
        }));
    return out;
  };

  auto full = sheets("2024-06-10");
  ASSERT_TRUE(full) << full.error().message();
  ASSERT_EQ(full->Rows.size(), kLimit);
  const auto& last = full->Rows.back();
  EXPECT_EQ(last[column(*full, "O.ID")].Integer().value(), kFullJobs + 1);
  EXPECT_EQ(last[column(*full, "L.POSITION")].Integer().value(), 19);

  // Refused before an order is read whole, naming the span it can take:
  // the last day's orders alone.
  auto over = sheets("2024-06-11");
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().Is(tessaly::store::ErrTooBroad));
  EXPECT_EQ(over.error().message(), reportTooBroad("2024-06-11").message());
}


// Jobs of 99 service lines each, as their counts say: kCrowdedJobs
// unposted ones on 2024-06-10 and one on 2024-06-11, more than a report may
// select in all; and on 2024-06-11 as many posted ones, which a sheet of
// unposted orders never counts.
constexpr std::int64_t kCrowdedJobs = kReportRowLimit / 99;

bool crowdedPosted(std::int64_t n) { return n > kCrowdedJobs + 1; }

tessaly::Status writeCrowdedJobs(const std::string& folder) {
  using testing::RawRecord;
  TY_TRY(testing::rewriteTable(folder, "CONTRACT", 0, testing::unlinked));
  TY_TRY(testing::rewriteTable(folder, "OR_LINES", 0, testing::unlinked));
  return testing::rewriteTable(
      folder, "ORDERS", 2 * kCrowdedJobs + 2, [&](std::int64_t n, RawRecord& r) {
        testing::unlinked(n, r);
        const char* day = n <= kCrowdedJobs ? "20240610" : "20240611";
        r.Set("WORK_ORDER", fmt::format("{:05}", n)).Set("WORK_DATE", day).Set("ORDER_DATE", day);
        r.Set("TYPE", "J").Set("POSTED", crowdedPosted(n) ? "T" : "F").Set("VOIDED", "F");
        r.Set("COMPANY_ID", "01").Set("ORDERLINES", 99);
      });
}

// A sheet's statement gives only the orders its condition may keep, and
// refuses a span of more rows than a report may select as it counts them,
// from the span's last day back, naming the first day it can take.
TEST(CostingRowLimit, TheStatementRefusesASpanOfMoreRowsThanAReportMaySelect) {
  auto ws = Workspace::Open({.Prepare = writeCrowdedJobs});
  ASSERT_TRUE(ws) << ws.error().message();
  const auto given = [&](std::string from,
                         std::string to) -> tessaly::Result<std::vector<std::int64_t>> {
    std::vector<std::int64_t> out;
    TY_TRY((*ws)->Tables()->Snapshot(
        background(),
        [&](const tessaly::Context& ctx, tessaly::store::Reader& reader) -> tessaly::Status {
          TY_ASSIGN_OR_RETURN(std::unique_ptr<tessaly::store::Rows> rows,
                              reader.Query(ctx, "qs.report.ORDERS_COSTING_ORDER_DATE",
                                           {*value::NewText(from), *value::NewText(to)}));
          while (rows->Next()) out.push_back(rows->Values().front().Integer().value_or(0));
          tessaly::Status status = rows->Err();
          tessaly::Status closing = rows->Close();
          TY_TRY(status);
          return closing;
        }));
    return out;
  };
  auto over = given("2024-06-10", "2024-06-11");
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().Is(tessaly::store::ErrTooBroad));
  EXPECT_EQ(over.error().message(), reportTooBroad("2024-06-11").message());
  auto last = given("2024-06-11", "2024-06-11");
  ASSERT_TRUE(last) << last.error().message();
  EXPECT_EQ(*last, std::vector<std::int64_t>{kCrowdedJobs + 1});
}

}  // namespace
}  // namespace quillstone::tessalyqs
