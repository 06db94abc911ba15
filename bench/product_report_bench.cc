// The product's heaviest reports over generated legacy workspaces of
// 10,000 and of 100,000 orders, each run from Materialize to its files and
// measured against a direct scan of the same tables and fields through the
// same driver in the same run: pages of 500 rows with the values kept. The
// catalogue's Definitions for one user is measured against one page read.
//
// The workspace is the legacy one with its records repeated: every order
// copies one of the workspace's own with its number, invoice, receipt,
// customer phones and chains renumbered, two service lines and one
// technician row each (200,000 lines at most), a customer and a register
// receipt for each of the workspace's own in every repetition, and the
// reference files written afresh. Every tag is rebuilt through the xBase
// layer. 2,000 orders, spread over the file, are invoiced on one day, which
// the document run prints.
//
// A counting allocator gives each phase's peak of live bytes. The run
// fails when a time or memory ratio at 100,000 orders is more than 1.5
// times the same ratio at 10,000.
//
// First, before the harness's own header: its unqualified Result would
// otherwise find the list reports' Result struct of tessaly::report.
#include "tessaly/report/definition/parameters.h"
// clang-format off
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/counting_allocator.h"
#include "quillstone/legacy/test_util.h"
#include "quillstone/tessalyqs/reports/output.h"
#include "quillstone/tessalyqs/reporttest/reporttest.h"
#include "quillstone/tessalyqs/workspace/raw_tables_test_util.h"
#include "tessaly/engine/report.h"
#include "tessaly/web/server.h"
#include "xbase/env.h"
#include "xbase/session.h"
#include "xbase/table.h"
// clang-format on

namespace quillstone::tessalyqs {
namespace {

namespace app = tessaly::app;
namespace store = tessaly::store;
namespace value = tessaly::value;
using tessaly::bench::Measure;
using tessaly::bench::measure;
using tessaly::bench::must;
using testing::RawRecord;

constexpr std::int64_t kDocuments = 2000;
constexpr std::string_view kToday = "2025-01-31";
// The day the printed documents were invoiced, after every order the
// workspace holds.
constexpr std::string_view kDocumentDay = "20250106";
constexpr std::string_view kDocumentDate = "2025-01-06";

// A legacy table's structure and its records, undeleted.
struct Records {
  std::vector<xbase::Field> fields{};
  std::vector<std::string> rows{};
};

std::string tablePath(const std::string& dir, std::string_view name) {
  return dir + "/" + std::string(name) + ".DBF";
}

Records readTable(const std::string& dir, std::string_view name) {
  auto table =
      must(xbase::Table::Open(xbase::Env::Default(), tablePath(dir, name), {.shared = false}));
  Records out{.fields = table->fields()};
  for (std::uint32_t recno = 1; recno <= table->record_count(); ++recno) {
    std::string record = must(table->Read(recno));
    record[0] = ' ';
    out.rows.push_back(std::move(record));
  }
  must(table->Close());
  return out;
}

// The trimmed text of `field` in a record of `table`.
std::string text(const Records& table, const std::string& record, std::string_view field) {
  for (const xbase::Field& f : table.fields) {
    if (f.name != field) continue;
    std::string cell =
        record.substr(static_cast<std::size_t>(f.offset), static_cast<std::size_t>(f.length));
    while (!cell.empty() && cell.back() == ' ') cell.pop_back();
    while (!cell.empty() && cell.front() == ' ') cell.erase(0, 1);
    return cell;
  }
  return "";
}

// Writes `count` records into the table `name` of `dir`, each the record
// `fill` makes of record n (from 0) of `shape` in turn, then rebuilds every
// tag of the table's index file.
void writeTable(const std::string& dir, std::string_view name, const Records& shape,
                std::int64_t count, const std::function<void(std::int64_t, RawRecord&)>& fill,
                xbase::Session& keys) {
  const std::string path = tablePath(dir, name);
  must(xbase::Table::Create(xbase::Env::Default(), path, shape.fields));
  {
    auto table = must(
        xbase::Table::Open(xbase::Env::Default(), path, {.shared = false, .read_only = false}));
    for (std::int64_t n = 0; n < count; ++n) {
      RawRecord record(shape.fields, shape.rows[static_cast<std::size_t>(n) % shape.rows.size()]);
      fill(n, record);
      must(table->AppendHeld(record.bytes()));
    }
    must(table->Close());
  }
  const std::string cdx = dir + "/" + std::string(name) + ".CDX";
  if (!std::filesystem::exists(cdx)) return;
  must(keys.UseArea(path, std::string(name), {.shared = false, .read_only = false}));
  must(keys.Current()->OrdListAdd(cdx));
  must(keys.Current()->Reindex());
  must(keys.CloseArea());
}

// A phone of repetition `k`: the area code replaced by the repetition's.
std::string phoneOf(std::int64_t k, const std::string& phone) {
  if (phone.size() < 5 || phone[0] != '(' || phone[4] != ')') return phone;
  return fmt::format("({:03}){}", k, phone.substr(5));
}

std::string workOrder(std::int64_t n) { return fmt::format("{:05}", n % 100000); }

// Rewrites the workspace copy `dir` to hold `orders` orders.
void generate(const std::string& dir, std::int64_t orders) {
  const Records jobs = readTable(dir, "ORDERS");
  const Records lines = readTable(dir, "OR_LINES");
  const Records techs = readTable(dir, "TE_LINES");
  const Records customers = readTable(dir, "CUSTOMER");
  const Records receipts = readTable(dir, "REGISTER");
  const auto T = std::ssize(jobs.rows);
  const auto C = std::ssize(customers.rows);
  const auto G = std::ssize(receipts.rows);
  const std::int64_t repetitions = (orders + T - 1) / T;
  std::map<std::string, std::int64_t> jobIndex, receiptIndex;
  for (std::int64_t t = 0; t < T; ++t) {
    jobIndex.emplace(text(jobs, jobs.rows[static_cast<std::size_t>(t)], "WORK_ORDER"), t);
  }
  for (std::int64_t j = 0; j < G; ++j) {
    receiptIndex.emplace(text(receipts, receipts.rows[static_cast<std::size_t>(j)], "RECEIPT_NO"),
                         j);
  }
  auto receiptNo = [&](std::int64_t k, std::int64_t j) {
    return fmt::format("{:06}", k * G + j + 1);
  };
  const std::int64_t every = orders / kDocuments;
  // The day of order n (from 0) as YYYYMMDD, which its children carry.
  std::vector<std::string> days;
  for (std::int64_t n = 0; n < orders; ++n) {
    days.push_back((n + 1) % every == 0
                       ? std::string(kDocumentDay)
                       : text(jobs, jobs.rows[static_cast<std::size_t>(n % T)], "WORK_DATE"));
  }

  std::unique_ptr<xbase::Session> keys = legacy::testing::KeySession();
  // The contracts go, so that no other chain points into the rewritten
  // orders and lines.
  for (const char* contracts : {"CONTRACT", "CO_LINES"}) {
    writeTable(dir, contracts, readTable(dir, contracts), 0, testing::unlinked, *keys);
  }
  writeTable(
      dir, "ORDERS", jobs, orders,
      [&](std::int64_t n, RawRecord& r) {
        const std::int64_t t = n % T, k = n / T;
        const std::string& source = jobs.rows[static_cast<std::size_t>(t)];
        r.Set("WORK_ORDER", workOrder(n + 1));
        if (!text(jobs, source, "INVOICE_NO").empty()) r.Set("INVOICE_NO", workOrder(n + 1));
        const auto receipt = receiptIndex.find(text(jobs, source, "RECEIPT_NO"));
        r.Set("RECEIPT_NO", receipt == receiptIndex.end() ? "" : receiptNo(k, receipt->second));
        for (const char* phone : {"PHONE", "BILL_PHONE"}) {
          r.Set(phone, phoneOf(k, text(jobs, source, phone)));
        }
        if (days[static_cast<std::size_t>(n)] == kDocumentDay) {
          r.Set("WORK_DATE", kDocumentDay).Set("POSTED", "T").Set("INVOICE_NO", workOrder(n + 1));
        }
        r.Set("ORDER_LINK", 2 * n + 1).Set("ORDERLINES", 2).Set("TECH_LINK", n + 1);
        r.Set("NOTE_LINK", 0);
      },
      *keys);
  writeTable(
      dir, "OR_LINES", lines, 2 * orders,
      [&](std::int64_t m, RawRecord& r) {
        const std::int64_t n = m / 2;
        r.Set("CHAIN_LINK", m % 2 == 0 ? m + 2 : m + 1).Set("LINE_OF", workOrder(n + 1));
        r.Set("I_DATE", days[static_cast<std::size_t>(n)]);
      },
      *keys);
  writeTable(
      dir, "TE_LINES", techs, orders,
      [&](std::int64_t n, RawRecord& r) {
        r.Set("CHAIN_LINK", n + 1).Set("TECH_OF", workOrder(n + 1));
        r.Set("T_DATE", days[static_cast<std::size_t>(n)]);
      },
      *keys);
  writeTable(
      dir, "CUSTOMER", customers, repetitions * C,
      [&](std::int64_t n, RawRecord& r) {
        const std::int64_t c = n % C, k = n / C;
        const std::string& source = customers.rows[static_cast<std::size_t>(c)];
        for (const char* phone : {"PHONE", "BILL_PHONE"}) {
          r.Set(phone, phoneOf(k, text(customers, source, phone)));
        }
        for (const char* job : {"MASTER_JOB", "LAST_JOB"}) {
          const auto found = jobIndex.find(text(customers, source, job));
          const std::int64_t renumbered = found == jobIndex.end() ? 0 : k * T + found->second + 1;
          r.Set(job, renumbered == 0 || renumbered > orders ? "" : workOrder(renumbered));
        }
        r.Set("NOTE_LINK", 0);
      },
      *keys);
  writeTable(
      dir, "REGISTER", receipts, repetitions * G,
      [&](std::int64_t n, RawRecord& r) {
        const std::int64_t j = n % G, k = n / G;
        const std::string& source = receipts.rows[static_cast<std::size_t>(j)];
        r.Set("RECEIPT_NO", receiptNo(k, j))
            .Set("CUST_ID", phoneOf(k, text(receipts, source, "CUST_ID")));
      },
      *keys);
  // The reference files keep the workspace's own records: the reports
  // look them up by name, and a business of ten times the orders keeps
  // about the same sources, staff, items, companies and users.
  for (const char* reference : {"SOURCES", "PERSON", "CATALOG", "COMPLOGO", "SYSTEM"}) {
    const Records own = readTable(dir, reference);
    writeTable(
        dir, reference, own, std::ssize(own.rows), [](std::int64_t, RawRecord&) {}, *keys);
  }
}

// The fields one scan reads of an entity, and the rows it keeps.
struct Scan {
  std::string entity{};
  std::vector<std::string> fields{};
  std::optional<store::Filter> where{};
};

// One measured report: its run and the scans of its baseline.
struct Case {
  std::string name{}, id{};
  std::map<std::string, std::string> params{};
  std::vector<Scan> baseline{};
};

// The entities and fields that a listing's source reads: its dataset's
// own fields and those of the order, service lines and technician rows it
// joins, as far as the tables of `dir` store them.
std::vector<Scan> sourceScans(const ReportsBehavior& reports, std::string_view id,
                              const std::string& dir) {
  const std::vector<ReportPlan> plans = reports.Plans();
  const auto plan = std::ranges::find(plans, id, &ReportPlan::ID);
  if (plan == plans.end()) {
    std::fprintf(stderr, "no plan %.*s\n", static_cast<int>(id.size()), id.data());
    std::abort();
  }
  std::map<std::string, std::vector<std::string>> read;
  const std::map<std::string, std::string> joined = {{"O", "ORDERS"},
                                                     {"S1", "OR_LINES"},
                                                     {"S2", "OR_LINES"},
                                                     {"T1", "TE_LINES"},
                                                     {"T2", "TE_LINES"}};
  for (const std::string& field : plan->Fields) {
    const std::size_t dot = field.find('.');
    if (dot == std::string::npos) {
      read[plan->Dataset].push_back(field);
      continue;
    }
    const auto entity = joined.find(field.substr(0, dot));
    if (entity != joined.end()) read[entity->second].push_back(field.substr(dot + 1));
  }
  std::vector<Scan> out;
  for (auto& [entity, fields] : read) {
    const Records stored = readTable(dir, entity);
    std::erase_if(fields, [&](const std::string& field) {
      return std::ranges::find(stored.fields, field, &xbase::Field::name) == stored.fields.end();
    });
    std::ranges::sort(fields);
    fields.erase(std::unique(fields.begin(), fields.end()), fields.end());
    out.push_back({.entity = entity, .fields = std::move(fields)});
  }
  return out;
}

// Reads every row of each scan in pages of 500 in one snapshot, keeping
// the values; gives the rows read.
std::int64_t scan(reporttest::Workspace& ws, const std::vector<Scan>& scans,
                  std::int64_t pages = -1) {
  std::int64_t read = 0;
  std::vector<tessaly::record::Record> kept;
  must(ws.Tables()->Snapshot(
      tessaly::Context::Background(),
      [&](const tessaly::Context& ctx, store::Reader& reader) -> tessaly::Status {
        for (const Scan& s : scans) {
          store::Select select{.Entity = s.entity,
                               .Fields = s.fields,
                               .Where = s.where,
                               .From = store::Position::First,
                               .Limit = 500,
                               .MaxExamined = std::numeric_limits<std::int64_t>::max()};
          for (std::int64_t page = 0; page != pages; ++page) {
            TY_ASSIGN_OR_RETURN(store::Page rows, reader.Select(ctx, select));
            read += std::ssize(rows.Rows);
            for (auto& row : rows.Rows) kept.push_back(std::move(row));
            if (!rows.HasNext) break;
            select.From = store::Position::After;
            select.At = rows.Cursors.back();
          }
        }
        return {};
      }));
  return read;
}

struct Figures {
  double time() const { return report.seconds / baseline.seconds; }
  double memory() const {
    return double(report.peak) / double(std::max<std::int64_t>(1, baseline.peak));
  }

  std::string name{};
  Measure report{}, baseline{};
  std::int64_t rows = 0, scanned = 0, bytes = 0;
};

struct Outcome {
  std::int64_t orders = 0;
  std::vector<Figures> figures{};
};

Outcome measureReports(std::int64_t orders) {
  auto ws = must(
      reporttest::Workspace::Open({.Prepare = [orders](const std::string& dir) -> tessaly::Status {
        generate(dir, orders);
        return {};
      }}));
  const ReportsBehavior& reports = ws->Reports();
  app::Session session{.Tables = ws->Tables(), .Principal = {.user_id = "MARY"}};
  session.BusinessDate = must(value::ParseDate(kToday));
  const std::string span = "1980-01-01";
  const std::string today(kToday);
  const std::vector<std::string> customerFields = {
      "PHONE",  "ACCT_NAME", "COMMERCIAL", "SALUTATION", "F_NAME",
      "L_NAME", "STREET",    "CITY",       "STATE",      "ZIP"};
  auto withCustomers = [&](std::vector<Scan> scans) {
    scans.push_back({.entity = "CUSTOMER", .fields = customerFields});
    return scans;
  };
  auto on = [](std::string field) {
    return store::Filter{.All = true,
                         .Conditions = {{.Field = std::move(field),
                                         .Op = std::string(store::OpEqual),
                                         .Value = must(value::ParseDate(kDocumentDate))}}};
  };
  std::vector<Case> cases = {
      {"receivables S",
       "ORDERS_RECEIVABLES",
       {{"OUTPUT", "S"},
        {"RECALC", "false"},
        {"MIN_DAYS", "0"},
        {"MAX_DAYS", "9999"},
        {"FROM", span},
        {"TO", today}},
       withCustomers(sourceScans(reports, "ORDERS_RECEIVABLES", ws->Folder()))},
      {"dispatch 1",
       "ORDERS_DISPATCH",
       {{"FORMAT", "1"}, {"FROM", span}, {"TO", today}},
       sourceScans(reports, "ORDERS_DISPATCH", ws->Folder())},
      {"end of day W",
       "ORDERS_END_OF_DAY",
       {{"MODE", "W"}, {"FROM", span}, {"TO", today}},
       sourceScans(reports, "ORDERS_END_OF_DAY", ws->Folder())},
      {"labels sort 10",
       "ORDERS_LABELS",
       {{"SORT", "10"}},
       withCustomers(sourceScans(reports, "ORDERS_LABELS", ws->Folder()))},
      {"performance source",
       "ORDERS_PERFORMANCE_SOURCE_STANDARD",
       {{"FROM", span}, {"TO", today}, {"FUTURE", "Y"}},
       [&] {
         auto scans = sourceScans(reports, "ORDERS_PERFORMANCE_SOURCE_STANDARD", ws->Folder());
         scans.push_back({.entity = "SOURCES",
                          .fields = {"ACCT_NAME", "PUB_DATE", "COST", "COPIES", "OVERHEAD"}});
         return scans;
       }()},
      {"sales analysis",
       "ORDERS_SALES_ANALYSIS",
       {{"COSTING", "Y"}, {"FROM", span}, {"TO", today}},
       [&] {
         auto scans = sourceScans(reports, "ORDERS_SALES_ANALYSIS", ws->Folder());
         scans.push_back(
             {.entity = "CATALOG", .fields = {"ITEM_NAME", "I_MATERIAL", "I_LABOR", "I_OTHER"}});
         return scans;
       }()},
      {"documents",
       "ORDERS_DOCUMENT",
       {{"MODE", "INVOICE_DATE"},
        {"INVOICE_DATE_FROM", std::string(kDocumentDate)},
        {"INVOICE_DATE_TO", std::string(kDocumentDate)}},
       {{.entity = "ORDERS", .where = on("WORK_DATE")},
        {.entity = "OR_LINES", .where = on("I_DATE")},
        {.entity = "TE_LINES", .where = on("T_DATE")}}},
  };

  Outcome out{.orders = orders};
  const tessaly::Context ctx = tessaly::Context::Background();
  for (const Case& c : cases) {
    const auto plan = std::ranges::find(
        reports.plans(), c.id,
        [](const adoptionReport& p) -> std::string_view { return p.definition.ID; });
    const auto definition = must(reportDefinition(plan->definition.Body));
    const auto resolved =
        must(tessaly::report::definition::ResolveParametersDay(definition, c.params, kToday));
    const app::Run request{.Definition = plan->definition,
                           .Params = resolved.Display,
                           .ActualDate = session.BusinessDate};
    tessaly::engine::ReportRenderContext render{.Params = resolved.Display};
    render.Display.BusinessDate = session.BusinessDate;
    render.Display.ActualDate = session.BusinessDate;
    Figures f{.name = c.name};
    auto report = [&] {
      app::Result rows =
          must(reports.Materialize(ctx, session, *ws->Tables(), nullptr, c.id, request));
      f.rows = std::ssize(rows.Rows);
      f.bytes = 0;
      for (const auto& file : must(ReportOutput(ctx, request.Definition, rows, render))) {
        f.bytes += std::ssize(file.Data);
      }
    };
    // Each once unmeasured, so that both find the driver's temporary
    // orders built.
    f.scanned = scan(*ws, c.baseline);
    report();
    f.baseline = measure([&] { f.scanned = scan(*ws, c.baseline); });
    f.report = measure(report);
    std::fprintf(stderr, "%lld orders: %s %.3f s, scan %.3f s\n", static_cast<long long>(orders),
                 c.name.c_str(), f.report.seconds, f.baseline.seconds);
    out.figures.push_back(std::move(f));
  }

  Figures definitions{.name = "Definitions"};
  const std::vector<Scan> page = {{.entity = "ORDERS"}};
  definitions.scanned = scan(*ws, page, 1);
  must(reports.Definitions(ctx, session));
  definitions.baseline = measure([&] { definitions.scanned = scan(*ws, page, 1); });
  definitions.report =
      measure([&] { definitions.rows = std::ssize(must(reports.Definitions(ctx, session))); });
  out.figures.push_back(std::move(definitions));
  return out;
}

}  // namespace
}  // namespace quillstone::tessalyqs

int main() {
  using quillstone::tessalyqs::Figures;
  using quillstone::tessalyqs::Outcome;
  const std::vector<Outcome> runs = {quillstone::tessalyqs::measureReports(10'000),
                                     quillstone::tessalyqs::measureReports(100'000)};
  for (const Outcome& r : runs) {
    std::printf("%lld orders\n", static_cast<long long>(r.orders));
    for (const Figures& f : r.figures) {
      std::printf(
          "  %-20s %8lld rows %10lld B out %9.3f s %12lld B | scan %8lld rows %9.3f s %12lld B | "
          "time x%.2f memory x%.2f\n",
          f.name.c_str(), static_cast<long long>(f.rows), static_cast<long long>(f.bytes),
          f.report.seconds, static_cast<long long>(f.report.peak),
          static_cast<long long>(f.scanned), f.baseline.seconds,
          static_cast<long long>(f.baseline.peak), f.time(), f.memory());
    }
  }
  bool failed = false;
  for (std::size_t i = 0; i < runs[0].figures.size(); ++i) {
    const Figures& small = runs[0].figures[i];
    const Figures& large = runs[1].figures[i];
    auto grows = [&](const char* what, double a, double b) {
      if (b > 1.5 * a) {
        std::printf("FAIL: %s %s ratio grew from %.2f to %.2f\n", small.name.c_str(), what, a, b);
        failed = true;
      }
    };
    grows("time", small.time(), large.time());
    grows("memory", small.memory(), large.memory());
  }
  return failed ? 1 : 0;
}
