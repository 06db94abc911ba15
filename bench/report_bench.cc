// Reports over a generated legacy workspace: the ORDERS structure filled
// with 10,000 and with 100,000 orders through the xBase layer, its tags
// rebuilt, opened by the DBF driver with the legacy dictionary. Two reports
// of eight ORDERS columns are each measured against a direct scan of the
// same fields through the same driver in pages of 500 with the values
// kept, in the same run:
//   list      the list report through report::Run;
//   declared  a sorted table report with totals and CSV output, its rows
//             materialized from its declared source, made a document and
//             rendered as HTML and CSV into a sink that discards them.
// A counting allocator gives the peak live bytes of each phase. The run
// fails when a time or memory ratio at 100,000 orders exceeds 1.5 times its
// ratio at 10,000 (growth beyond n log n), or when rendering raises the
// peak by more than half the bytes it wrote (a page held whole).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/counting_allocator.h"
#include "bench/engine_bench_util.h"
#include "quillstone/legacy/keys.h"
#include "tessaly/base/html.h"
#include "tessaly/base/temp_dir.h"
#include "tessaly/engine/engine.h"
#include "tessaly/engine/enginetest/peer.h"
#include "tessaly/engine/report.h"
#include "tessaly/report/definition/csv.h"
#include "tessaly/report/definition/page.h"
#include "tessaly/report/list.h"
#include "tessaly/store/zarerid/binding.h"
#include "tessaly/store/zarerid/legacy_test_util.h"
#include "xbase/env.h"
#include "xbase/session.h"
#include "xbase/table.h"

namespace tessaly {
namespace {

using bench::Measure;
using bench::measure;
using bench::must;
using bench::peak;

const std::vector<std::string> kColumns = {"work_order", "source", "work_date",  "l_name",
                                           "f_name",     "city",   "work_total", "balance"};

// Counts what it is given and keeps nothing.
class Discard : public html::Sink, public report::definition::CSVSink {
 public:
  Status Write(std::string_view text) override {
    bytes += static_cast<std::int64_t>(text.size());
    return {};
  }
  std::int64_t bytes = 0;
};

// The legacy ORDERS table of `dir` holding `count` orders: the workspace's
// own orders repeated in turn, then every tag of its CDX file rebuilt.
void fillOrders(const std::string& dir, std::int64_t count, const store::zarerid::Driver& driver) {
  const std::string path = dir + "/ORDERS.DBF";
  std::vector<std::string> records;
  std::vector<xbase::Field> fields;
  {
    auto table = must(xbase::Table::Open(xbase::Env::Default(), path, {.shared = false}));
    fields = table->fields();
    for (std::uint32_t recno = 1; recno <= table->record_count(); ++recno) {
      std::string record = must(table->Read(recno));
      record[0] = ' ';
      records.push_back(std::move(record));
    }
    must(table->Close());
  }
  must(xbase::Table::Create(xbase::Env::Default(), path, fields));
  {
    auto table = must(
        xbase::Table::Open(xbase::Env::Default(), path, {.shared = false, .read_only = false}));
    for (std::int64_t i = 0; i < count; ++i) {
      must(table->Append(records[static_cast<std::size_t>(i) % records.size()]));
    }
    must(table->Close());
  }
  xbase::Functions functions = xbase::Functions::Standard();
  quillstone::legacy::AddKeyFunctions(functions);
  xbase::Session session(xbase::Env::Default(), std::move(functions));
  for (const auto& [name, texts] : driver.Variables) {
    std::vector<xbase::Value> values;
    for (const std::string& text : texts) values.push_back(xbase::Value::Character(text));
    session.variables().Set(name, xbase::Value::Array(std::move(values)));
  }
  must(session.UseArea(path, "ORDERS", {.shared = false, .read_only = false}));
  must(session.Current()->OrdListAdd(dir + "/ORDERS.CDX"));
  must(session.Current()->Reindex());
  must(session.CloseArea());
}

constexpr std::string_view kBody =
    R"({"id":"ORDERS","table":"ORDERS","title":"Orders","columns":[)"
    R"({"id":"WORK_ORDER","title":"Order","expression":"WORK_ORDER"},)"
    R"({"id":"SOURCE","title":"Source","expression":"SOURCE"},)"
    R"({"id":"WORK_DATE","title":"Date","expression":"WORK_DATE"},)"
    R"({"id":"L_NAME","title":"Last name","expression":"L_NAME"},)"
    R"({"id":"F_NAME","title":"First name","expression":"F_NAME"},)"
    R"({"id":"CITY","title":"City","expression":"CITY"},)"
    R"({"id":"WORK_TOTAL","title":"Total","expression":"WORK_TOTAL","aggregate":"sum","scale":2},)"
    R"({"id":"BALANCE","title":"Balance","expression":"BALANCE","aggregate":"sum","scale":2}],)"
    R"("order":[{"expression":"L_NAME"},{"expression":"WORK_ORDER"}],)"
    R"("layout":{"kind":"table","orientation":"landscape"},"output":"csv"})";

struct Figures {
  std::int64_t orders = 0;
  Measure scan{}, list{}, declared{};
  std::int64_t render_raise = 0;
  std::int64_t written = 0;
};

Figures run(std::int64_t orders) {
  TempDir folder("report-bench");
  const std::string dir = folder.path() + "/workspace";
  std::filesystem::copy(store::zarerid::testing::TestData("workspace"), dir,
                        std::filesystem::copy_options::recursive);
  dict::Dictionary dictionary = store::zarerid::testing::legacyDictionary();
  store::zarerid::Driver driver = store::zarerid::testing::legacyDriver();
  for (dict::Entity& e : dictionary.entities) {
    if (e.name != "orders") continue;
    for (dict::SearchKey& k : e.search_keys) {
      if (k.name == "or_01_06") k.parts = {{.field = "source"}, {.field = "work_date"}};
    }
  }
  fillOrders(dir, orders, driver);
  auto db = must(driver.Open(Context::Background(),
                             {{"access", "exclusive-readonly"}, {"dir", dir}}, dictionary, {}));
  must(db->Migrator().Apply(Context::Background(), {}));
  // The engine serves ORDERS alone; its fields say what empty input stores.
  dict::Dictionary served = dictionary;
  std::erase_if(served.entities, [](const dict::Entity& e) { return e.name != "orders"; });
  served.relations.clear();
  served.files.clear();
  served.dialogs.clear();
  for (dict::Field& field : served.entities.front().fields) {
    if (field.blank.empty()) field.blank = field.type == value::Text ? "empty" : "null";
  }
  bench::FixedClock clock;
  auto engine = must(engine::New(db.get(), served, std::make_shared<bench::AllowAll>(), &clock));
  const Context ctx = Context::Background();
  const auth::Principal principal{.user_id = "bench", .roles = {}};

  Figures f{.orders = orders};
  f.scan = measure([&] {
    auto tx = must(db->Begin(ctx, store::TxMode::ReadSnapshot, {.Actor = "bench"}));
    store::Select select{.Entity = "orders",
                         .Fields = kColumns,
                         .Key = "or_01_06",
                         .From = store::Position::First,
                         .Limit = 500};
    std::vector<record::Record> kept;
    while (true) {
      store::Page page = must(tx->Select(ctx, select));
      for (record::Record& row : page.Rows) kept.push_back(std::move(row));
      if (!page.HasNext) break;
      select.From = store::Position::After;
      select.At = page.Cursors.back();
    }
    must(tx->Rollback());
    if (static_cast<std::int64_t>(kept.size()) != orders) {
      std::fprintf(stderr, "scan read %zu of %lld orders\n", kept.size(),
                   static_cast<long long>(orders));
      std::abort();
    }
  });
  f.list = measure([&] {
    report::List list{.Name = "orders",
                      .Title = "Orders",
                      .Entity = "orders",
                      .Key = "or_01_06",
                      .Columns = kColumns};
    auto result = must(report::Run(ctx, *engine, principal, list, {}));
    if (static_cast<std::int64_t>(result.Rows.size()) != orders) std::abort();
  });
  f.declared = measure([&] {
    app::ReportDefinition declared{
        .ID = "ORDERS",
        .Title = "Orders",
        .Entity = "orders",
        .Body = {kBody.begin(), kBody.end()},
        .Source = app::ReportSource{.Entity = "orders", .Key = "or_01_06"}};
    engine::ReportContext context{.BusinessDate = value::NewDate(2024, 3, 5).value(),
                                  .ActualDate = value::NewDate(2024, 3, 5).value()};
    app::Session session{.Principal = principal, .BusinessDate = context.BusinessDate};
    auto tx = must(db->Begin(ctx, store::TxMode::ReadSnapshot, {.Actor = "bench"}));
    app::Result rows = must(engine::enginetest::Peer::materializeDeclaredReport(
        *engine, ctx, session, *tx, declared, {}, context));
    must(tx->Rollback());
    auto document = must(engine::ReportDocument(ctx, declared, rows, {}, context));
    rows = {};
    std::int64_t before = peak.load();
    Discard sink;
    must(report::definition::HTML(document, sink));
    must(report::definition::CSV(document, sink));
    f.render_raise = std::max<std::int64_t>(0, peak.load() - before);
    f.written = sink.bytes;
  });
  must(db->Close());
  return f;
}

}  // namespace
}  // namespace tessaly

int main() {
  using tessaly::Figures;
  std::vector<Figures> runs = {tessaly::run(10'000), tessaly::run(100'000)};
  bool failed = false;
  for (const Figures& f : runs) {
    std::printf(
        "%7lld orders: scan %.3f s %lld B | list %.3f s (x%.2f) %lld B (x%.2f) | declared %.3f s "
        "(x%.2f) %lld B (x%.2f) | render raised the peak by %lld B, wrote %lld B\n",
        static_cast<long long>(f.orders), f.scan.seconds, static_cast<long long>(f.scan.peak),
        f.list.seconds, f.list.seconds / f.scan.seconds, static_cast<long long>(f.list.peak),
        double(f.list.peak) / double(f.scan.peak), f.declared.seconds,
        f.declared.seconds / f.scan.seconds, static_cast<long long>(f.declared.peak),
        double(f.declared.peak) / double(f.scan.peak), static_cast<long long>(f.render_raise),
        static_cast<long long>(f.written));
    if (f.render_raise > f.written / 2) {
      std::printf("FAIL: rendering %lld orders held the page\n", static_cast<long long>(f.orders));
      failed = true;
    }
  }
  auto grows = [&](const char* what, auto ratio) {
    double small = ratio(runs[0]);
    double large = ratio(runs[1]);
    if (large > 1.5 * small) {
      std::printf("FAIL: %s ratio grew from %.2f to %.2f\n", what, small, large);
      failed = true;
    }
  };
  grows("list time", [](const Figures& f) { return f.list.seconds / f.scan.seconds; });
  grows("declared time", [](const Figures& f) { return f.declared.seconds / f.scan.seconds; });
  grows("list memory", [](const Figures& f) { return double(f.list.peak) / double(f.scan.peak); });
  grows("declared memory",
        [](const Figures& f) { return double(f.declared.peak) / double(f.scan.peak); });
  return failed ? 1 : 0;
}
