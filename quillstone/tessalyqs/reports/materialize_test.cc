/*
 * Runs ReportsBehavior::Materialize against scripted statement answers and checks the result's
 * columns, types, rows and record keys, the errors, and which statements were read. Each test gets
 * its reports from crafted definitions or from NewReports, scripts answers on a fixture's reader
 * under names such as "qs.report." plus the report ID, then runs one report. The reader's list of
 * runs and the tables' snapshot counter are the evidence for how the data was reached, not just
 * what came back. Both accumulate for the life of a fixture, so tests that need a clean count
 * build a new one per case.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quillstone/calendar/fake_reader_testing.h"
#include "quillstone/tessalyqs/reports/reports.h"
#include "tessaly/app/test_stubs.h"
#include "tessaly/engine/errors.h"
#include "tessaly/store/tables.h"
#include "tessaly/value/errors.h"

namespace quillstone::tessalyqs {
namespace {

using calendar::testing::FakeReader;
using calendar::testing::integer;
using calendar::testing::Row;
using calendar::testing::text;
using tessaly::report::definition::Definition;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace app = tessaly::app;
namespace store = tessaly::store;
namespace value = tessaly::value;

// Session tables over a fake reader that count their read snapshots.
class countingTables final : public store::Tables {
 public:
  // Keeps a reference, not a copy, so answers scripted on the reader after construction are still
  // seen here. The reader must outlive this object.
  explicit countingTables(FakeReader& reader) : reader_(reader) {}
  // Counts calls to Snapshot alone. Get, Query and Select reach the same reader without touching
  // it, so a read made outside a snapshot leaves the count unchanged.
  int snapshots = 0;

  // Counts before calling `fn`, so a snapshot whose callback fails is counted too. The callback
  // gets the shared fake reader, and its status is returned unchanged.
  tessaly::Status Snapshot(const tessaly::Context& ctx, const store::ReadFunc& fn) override {
    ++snapshots;
    return fn(ctx, reader_);
  }
  // The callback is not invoked. This and the other writing methods answer an error, so a report
  // that tried to write would get a failure instead of a silent success.
  tessaly::Status Transaction(const tessaly::Context&, const store::WriteFunc&) override {
    return fail();
  }
  tessaly::Result<tessaly::record::Record> Get(const tessaly::Context& ctx, std::string_view e,
                                               const tessaly::record::ID& id) override {
    return reader_.Get(ctx, e, id);
  }
  tessaly::Result<std::unique_ptr<store::Rows>> Query(const tessaly::Context& ctx,
                                                      std::string_view name,
                                                      const Row& args) override {
    return reader_.Query(ctx, name, args);
  }
  tessaly::Result<store::Page> Select(const tessaly::Context& ctx,
                                      const store::Select& select) override {
    return reader_.Select(ctx, select);
  }
  tessaly::Result<tessaly::record::ID> Insert(const tessaly::Context&, std::string_view,
                                              const tessaly::record::ValueMap&) override {
    return fail();
  }
  tessaly::Status Update(const tessaly::Context&, std::string_view, const tessaly::record::ID&,
                         std::int64_t, const tessaly::record::ValueMap&) override {
    return fail();
  }
  tessaly::Status SoftDelete(const tessaly::Context&, std::string_view, const tessaly::record::ID&,
                             std::int64_t) override {
    return fail();
  }
  tessaly::Status Restore(const tessaly::Context&, std::string_view, const tessaly::record::ID&,
                          std::int64_t) override {
    return fail();
  }
  tessaly::Status HardDelete(const tessaly::Context&, std::string_view, const tessaly::record::ID&,
                             std::int64_t) override {
    return fail();
  }
  tessaly::Result<std::int64_t> Next(const tessaly::Context&, std::string_view) override {
    return fail();
  }
  tessaly::Result<std::int64_t> Exec(const tessaly::Context&, std::string_view,
                                     const Row&) override {
    return fail();
  }

 private:
  // The bare std::unexpected converts to both Status and the various Result types, which lets one
  // helper serve every refusing method whatever it returns.
  static std::unexpected<tessaly::Error> fail() {
    return std::unexpected(tessaly::Error(store::ErrUnknown));
  }
  FakeReader& reader_;
};

// Makes a minimal one-table definition. `reads` is taken by value because the loop moves each
// expression out of it.
Definition listing(std::string id, std::string table, std::vector<std::string> reads) {
  Definition d{.ID = std::move(id), .Table = std::move(table), .Title = "Crafted"};
  d.Source.Ordinal = 1;
  d.Layout = {.Kind = "table", .Orientation = "portrait"};
  for (std::string& expression : reads) {
    // The ID is built before the push takes effect, so the size is still the index of the new
    // column: three expressions give A0, A1 and A2. The shared title "A" leaves the ID to tell
    // columns apart.
    d.Columns.push_back({.ID = "A" + std::to_string(d.Columns.size()),
                         .Title = "A",
                         .Expression = std::move(expression)});
  }
  return d;
}

// A refused catalogue is recorded as a non-fatal failure and yields null, since a helper returning
// a value cannot use ASSERT. Callers therefore check for null before they dereference.
std::shared_ptr<ReportsBehavior> crafted(std::vector<Definition> catalogue) {
  auto made = reportsFrom(std::move(catalogue), "", true);
  EXPECT_TRUE(made.has_value()) << made.error().message();
  return made ? *made : nullptr;
}

// Declaration order matters: `tables` binds to `reader` and `session` takes `tables`, so each must
// be initialised after the one it uses. A copied fixture would still share the first one's tables
// and, through them, its reader.
struct fixture {
  FakeReader reader;
  std::shared_ptr<countingTables> tables = std::make_shared<countingTables>(reader);
  app::Session session{.Tables = tables};
  app::NoUnit unit;
  tessaly::Context ctx = tessaly::Context::Background();

  // Passes the reader directly as well as through the session's tables. `inUnit` decides whether a
  // unit goes along, which is what the snapshot count in PlanAndReaderChoice turns on. The run
  // carries parameters but no definition.
  tessaly::Result<app::Result> run(const ReportsBehavior& reports, std::string_view id,
                                   std::map<std::string, std::string> params = {},
                                   bool inUnit = false) {
    return reports.Materialize(ctx, session, reader, inUnit ? &unit : nullptr, id,
                               app::Run{.Params = std::move(params)});
  }
};

TEST(ReportMaterialize, PlanAndReaderChoice) {
  // The columns are listed out of alphabetical order on purpose, so the expected result below
  // shows that they come back sorted by name.
  auto reports = crafted({listing("SOURCES_CRAFTED", "SOURCES", {"ZIP", "COST", "PUB_DATE"})});
  ASSERT_NE(reports, nullptr);
  fixture f;
  auto unknown = f.run(*reports, "NO_SUCH_REPORT");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_TRUE(unknown.error().Is(store::ErrNotFound));
  // An unknown ID is refused before any statement runs or a snapshot opens.
  EXPECT_TRUE(f.reader.runs.empty());
  EXPECT_EQ(f.tables->snapshots, 0);

  f.reader.Answers("qs.report.SOURCES_CRAFTED", {});
  auto empty = f.run(*reports, "SOURCES_CRAFTED");
  ASSERT_TRUE(empty.has_value()) << empty.error().message();
  // ZIP, COST, PUB_DATE comes back as COST, PUB_DATE, ZIP, with the types in that same order.
  // Columns and types are filled in even when the statement has no rows.
  EXPECT_THAT(empty->Columns, ElementsAre("COST", "PUB_DATE", "ZIP"));
  EXPECT_THAT(empty->Types, ElementsAre(value::Decimal, value::Date, value::Text));
  EXPECT_TRUE(empty->Rows.empty());
  EXPECT_TRUE(empty->Records.empty());
  EXPECT_EQ(f.tables->snapshots, 1);

  // With a unit the run reads through the reader it was handed, so the snapshot count stays at 1
  // while the statement count rises to 2.
  ASSERT_TRUE(f.run(*reports, "SOURCES_CRAFTED", {}, true).has_value());
  EXPECT_EQ(f.tables->snapshots, 1);
  EXPECT_EQ(f.reader.runs.size(), 2U);

  // A session without tables and no unit is an error, even though a usable reader is passed: that
  // reader is not a fallback for the missing snapshot.
  app::Session bare;
  auto none = reports->Materialize(f.ctx, bare, f.reader, nullptr, "SOURCES_CRAFTED", {});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "report application tables are unavailable");
}

TEST(ReportMaterialize, ShapesSourceRows) {
  auto reports = crafted({listing("SOURCES_CRAFTED", "SOURCES", {"ZIP", "COST", "PUB_DATE"}),
                          listing("REGISTER_LIST", "REGISTER", {"COMPANY_ID"})});
  ASSERT_NE(reports, nullptr);
  fixture f;
  const value::Value day = *value::NewDate(2024, 3, 5);
  // Each scripted row starts with the record's ID and version, followed by the columns in sorted
  // order: 7 and 2, then COST, PUB_DATE and ZIP.
  f.reader.Answers("qs.report.SOURCES_CRAFTED",
                   {{integer(7), integer(2), value::Null(value::Decimal), value::Null(value::Date),
                     value::Null(value::Text)},
                    {integer(8), integer(1), *value::NewDecimal(150, 2), day, text("SW1")}});
  auto shaped = f.run(*reports, "SOURCES_CRAFTED");
  ASSERT_TRUE(shaped.has_value()) << shaped.error().message();
  ASSERT_EQ(shaped->Rows.size(), 2U);
  // Nulls are shaped by type: a null decimal becomes zero at scale 2 and a null text becomes
  // empty, but a null date stays null.
  EXPECT_THAT(shaped->Rows[0],
              ElementsAre(*value::NewDecimal(0, 2), value::Null(value::Date), text("")));
  EXPECT_THAT(shaped->Rows[1], ElementsAre(*value::NewDecimal(150, 2), day, text("SW1")));
  ASSERT_EQ(shaped->Records.size(), 2U);
  // The two leading cells leave the visible row and become the record's key and version, here 7
  // and 2, with the definition's table as its entity.
  EXPECT_EQ(shaped->Records[0].Entity, "SOURCES");
  EXPECT_THAT(shaped->Records[0].ID, ElementsAre(integer(7)));
  EXPECT_EQ(shaped->Records[0].Version, 2);

  // Company codes are trimmed and padded to two digits, so " 7 " gives "07", while "120" is
  // already longer and is kept. Blank, non-numeric and null codes all give "00".
  const struct {
    value::Value stored;
    std::string want;
  } companies[] = {{text("3"), "03"},   {text("  "), "00"}, {text("120"), "120"},
                   {text(" 7 "), "07"}, {text("x"), "00"},  {value::Null(value::Text), "00"}};
  std::vector<Row> rows;
  for (const auto& c : companies) rows.push_back({integer(1), integer(1), c.stored});
  f.reader.Answers("qs.report.REGISTER_LIST", rows);
  auto registers = f.run(*reports, "REGISTER_LIST");
  ASSERT_TRUE(registers.has_value()) << registers.error().message();
  // The stored COMPANY_ID is shown under the computed name R.COMPANY, so a lookup by the stored
  // name would not find this column.
  ASSERT_EQ(registers->Columns, std::vector<std::string>{"R.COMPANY"});
  for (std::size_t i = 0; i < std::size(companies); ++i) {
    EXPECT_EQ(registers->Rows[i][0], text(companies[i].want)) << companies[i].want;
  }
}

TEST(ReportMaterialize, RefusedRows) {
  auto reports = crafted({listing("CATALOG_CRAFTED", "CATALOG", {"ITEM_NAME"})});
  ASSERT_NE(reports, nullptr);
  // One column needs exactly three cells: ID, version and ITEM_NAME. Rows of two and of four cells
  // are both refused, so a surplus is not dropped quietly.
  const struct {
    std::vector<Row> rows;
    std::string want;
  } cases[] = {
      {{{integer(1), integer(1)}}, "invalid report source projection"},
      {{{integer(1), integer(1), text("A"), text("B")}}, "invalid report source projection"},
  };
  for (const auto& c : cases) {
    fixture f;
    f.reader.Answers("qs.report.CATALOG_CRAFTED", c.rows);
    auto out = f.run(*reports, "CATALOG_CRAFTED");
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().message(), c.want);
  }
  fixture f;
  // The width is right here but the version is text, so the refusal is a value kind error and not
  // the projection error of the cases above.
  f.reader.Answers("qs.report.CATALOG_CRAFTED", {{integer(1), text("1"), text("A")}});
  auto version = f.run(*reports, "CATALOG_CRAFTED");
  ASSERT_FALSE(version.has_value());
  EXPECT_TRUE(version.error().Is(value::ErrKind)) << version.error().message();
}

TEST(ReportMaterialize, RowLimit) {
  auto reports = crafted({listing("CATALOG_CRAFTED", "CATALOG", {"ITEM_NAME"})});
  ASSERT_NE(reports, nullptr);
  const Row row = {integer(1), integer(1), text("A")};
  // Tests both sides of the limit: 200000 rows are still returned in full, and one more refuses
  // the whole run instead of cutting the list short.
  for (const std::size_t count : {std::size_t{200000}, std::size_t{200001}}) {
    fixture f;
    f.reader.Answers("qs.report.CATALOG_CRAFTED", std::vector<Row>(count, row));
    auto out = f.run(*reports, "CATALOG_CRAFTED");
    if (count == 200000) {
      ASSERT_TRUE(out.has_value()) << out.error().message();
      EXPECT_EQ(out->Rows.size(), count);
    } else {
      ASSERT_FALSE(out.has_value());
      // The user's input to narrow, not a failure to retry.
      EXPECT_TRUE(out.error().Is(tessaly::engine::ErrInput)) << out.error().message();
      EXPECT_EQ(out.error().message(), reportTooBroad().message());
    }
  }
}

// The builders that finish a report answer the engine's state error until
// they are built, which shows which one a run reaches.
TEST(ReportMaterialize, FinishingDispatch) {
  // Uses the catalogue that NewReports supplies, because the choice of statements under test
  // belongs to its particular report IDs.
  auto made = NewReports("", true);
  ASSERT_TRUE(made.has_value()) << made.error().message();
  const ReportsBehavior& reports = **made;
  const struct {
    std::string id;
    std::map<std::string, std::string> params;
    std::string builder;   // empty: the statement's rows are the result
    std::string lookup{};  // the reference statement a built builder reads
  } cases[] = {
      {"CUSTOMER_LABELS", {{"MATCH", "N"}}, ""},
      {"CUSTOMER_LABELS", {{"MATCH", ""}}, ""},
      {"CUSTOMER_LABELS", {{"MATCH", "YES"}}, ""},
      {"CUSTOMER_LABELS", {}, ""},
      {"ORDERS_SALES_ANALYSIS", {{"COSTING", "N"}}, ""},
      {"ORDERS_SALES_ANALYSIS", {{"COSTING", "Y"}}, "", "qs.report.costs"},
      {"ORDERS_SALES_ANALYSIS", {{"COSTING", ""}}, "", "qs.report.costs"},
      {"ORDERS_SALES_ANALYSIS", {{"COSTING", "NO"}}, "", "qs.report.costs"},
      {"ORDERS_SALES_ANALYSIS", {}, "", "qs.report.costs"},
      {"ORDERS_PERFORMANCE_ZIP", {}, ""},
      {"ORDERS_PERFORMANCE_SOURCE_LIFE", {}, "", "qs.report.sources"},
      {"ORDERS_PERFORMANCE_AGENT", {}, ""},
      {"CATALOG_REORDER", {}, ""},
  };
  for (const auto& c : cases) {
    fixture f;
    f.reader.Answers("qs.report." + c.id, {});
    // Both lookups are answered in every case, whether expected or not, so the list of runs alone
    // decides if a report read one it should not have.
    f.reader.Answers("qs.report.costs", {});
    f.reader.Answers("qs.report.sources", {});
    auto out = f.run(reports, c.id, c.params);
    if (c.builder.empty()) {
      EXPECT_TRUE(out.has_value()) << c.id << ": " << out.error().message();
      std::vector<std::string> runs = {"qs.report." + c.id};
      // The comparison is ordered and exact: the report's own statement runs first, then its
      // lookup, and an extra or repeated read fails the case.
      if (!c.lookup.empty()) runs.push_back(c.lookup);
      EXPECT_EQ(f.reader.runs, runs) << c.id;
      continue;
    }
    ASSERT_FALSE(out.has_value()) << c.id;
    EXPECT_TRUE(out.error().Is(tessaly::engine::ErrState)) << c.id;
    EXPECT_THAT(out.error().message(), HasSubstr(" " + c.builder + " ")) << c.id;
  }

  // The costing sheet in hand is a builder alone: without an order in hand
  // it asks for one before it reads anything.
  const auto costing = std::ranges::find(reports.plans(), "ORDERS_COSTING_CURRENT",
                                         [](const adoptionReport& p) { return p.definition.ID; });
  ASSERT_NE(costing, reports.plans().end());
  {
    fixture f;
    auto sheet = reports.Materialize(f.ctx, f.session, f.reader, nullptr, "ORDERS_COSTING_CURRENT",
                                     app::Run{.Definition = costing->definition});
    ASSERT_FALSE(sheet.has_value());
    EXPECT_EQ(sheet.error().message(), "select an Order to print");
    EXPECT_TRUE(f.reader.runs.empty());
  }

  // Matched labels read the saved merge instead of the listing; with none
  // saved the run is refused.
  const auto labels = std::ranges::find(reports.plans(), "CUSTOMER_LABELS",
                                        [](const adoptionReport& p) { return p.definition.ID; });
  ASSERT_NE(labels, reports.plans().end());
  fixture f;
  f.reader.Answers("qs.doc.saved", {}, 1);
  auto matched = reports.Materialize(
      f.ctx, f.session, f.reader, nullptr, "CUSTOMER_LABELS",
      app::Run{.Definition = labels->definition, .Params = {{"MATCH", "Y"}}});
  ASSERT_FALSE(matched.has_value());
  EXPECT_NE(matched.error().As<tessaly::engine::Invalid>(), nullptr) << matched.error().message();
  // MATCH "Y" must stop after the saved merge. If the listing's statement appeared here too, the
  // run would have fallen back to unmatched labels.
  EXPECT_EQ(f.reader.runs, std::vector<std::string>{"qs.doc.saved"});
}

}  // namespace
}  // namespace quillstone::tessalyqs
