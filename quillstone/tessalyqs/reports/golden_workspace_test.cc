// The files of a few reports on a copy of the legacy workspace, for a fixed
// business date, against reviewed copies under testdata/golden. Set
// QS_UPDATE_GOLDEN=1 to write the copies afresh; review them in the diff.
//
// First, before the application headers: their list reports' Result would
// otherwise hide the report definitions' Result template.
#include "tessaly/report/definition/parameters.h"
// clang-format off
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "quillstone/tessalyqs/reports/output.h"
#include "quillstone/tessalyqs/reporttest/reporttest.h"
#include "tessaly/engine/report.h"
#include "tessaly/web/server.h"
#include "quillstone/tessalyqs/reports/loopback_test_util.h"
// clang-format on

namespace quillstone::tessalyqs {
namespace {

namespace app = tessaly::app;
namespace value = tessaly::value;
using reporttest::Workspace;

constexpr std::string_view kDay = "2021-03-15";

const tessaly::Context& background() {
  static const tessaly::Context ctx = tessaly::Context::Background();
  return ctx;
}

std::filesystem::path golden(std::string_view name) {
  return std::filesystem::path(TY_TESTDATA) / "golden" / name;
}

// Compares `data` with the golden file `name`, or rewrites the file when
// asked to.
void matchesGolden(std::string_view name, const std::vector<std::uint8_t>& data) {
  const std::filesystem::path path = golden(name);
  const char* update = std::getenv("QS_UPDATE_GOLDEN");
  if (update != nullptr && std::string_view(update) == "1") {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "no golden file " << path;
  std::ostringstream want;
  want << in.rdbuf();
  EXPECT_TRUE(want.str() == std::string(data.begin(), data.end()))
      << name << " differs from its golden copy; rerun with QS_UPDATE_GOLDEN=1 and review the diff";
}

// The listings kept as golden files, with the parameters typed for them.
struct Listing {
  std::string id, file;
  std::map<std::string, std::string> given;
};
const Listing kListings[] = {
    {"ORDERS_END_OF_DAY",
     "ORDERS_END_OF_DAY.html",
     {{"MODE", "W"}, {"FROM", "2019-01-01"}, {"TO", "2019-03-31"}}},
    {"ORDERS_RECEIVABLES",
     "ORDERS_RECEIVABLES.html",
     {{"FROM", "2019-01-01"}, {"TO", "2020-12-31"}, {"OUTPUT", "S"}, {"RECALC", "false"}}},
    {"CUSTOMER_MERGE", "CUSTOMER_MERGE.csv", {}},
};
// Three invoices of two days.
const std::map<std::string, std::string> kThreeDocuments = {{"MODE", "INVOICE_DATE"},
                                                            {"INVOICE_DATE_FROM", "2019-01-24"},
                                                            {"INVOICE_DATE_TO", "2019-01-25"}};
// The order whose costing sheet is kept.
constexpr std::int64_t kCostedOrder = 5;

class GoldenReports : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Workspace::Open();
    ASSERT_TRUE(opened) << opened.error().message();
    ws_ = std::move(*opened);
    session_.Tables = ws_->Tables();
    session_.Principal.user_id = "MARY";
    session_.BusinessDate = *value::ParseDate(kDay);
  }

  // The report as the catalogue offers it to MARY, its currency and tax
  // label filled in.
  app::ReportDefinition definition(std::string_view id) const {
    auto offered = ws_->Reports().Definitions(background(), session_);
    EXPECT_TRUE(offered) << offered.error().message();
    for (app::ReportDefinition& d : offered.value_or(std::vector<app::ReportDefinition>{})) {
      if (d.ID == id) return std::move(d);
    }
    ADD_FAILURE() << "no report " << id;
    return {};
  }

  // The files of a run with `params` as given (already complete).
  std::vector<tessaly::web::ReportArtifact> output(std::string_view id,
                                                   const std::map<std::string, std::string>& params,
                                                   std::optional<app::ReportRecord> current = {}) {
    const app::Run run{.Definition = definition(id),
                       .Current = std::move(current),
                       .Params = params,
                       .ActualDate = session_.BusinessDate};
    auto rows =
        ws_->Reports().Materialize(background(), session_, *ws_->Tables(), nullptr, id, run);
    EXPECT_TRUE(rows) << rows.error().message();
    if (!rows) return {};
    tessaly::engine::ReportRenderContext render{.Params = params};
    render.Display.BusinessDate = session_.BusinessDate;
    render.Display.ActualDate = session_.BusinessDate;
    // For MARY, as a run renders its files for the user who runs it.
    auto files = ReportOutput(tessaly::engine::WithEntrySession(background(), session_),
                              run.Definition, *rows, render);
    EXPECT_TRUE(files) << files.error().message();
    return files.value_or(std::vector<tessaly::web::ReportArtifact>{});
  }

  // The parameters of `id` as offered, resolved for the day.
  std::map<std::string, std::string> params(std::string_view id,
                                            const std::map<std::string, std::string>& given) {
    auto report = reportDefinition(definition(id).Body);
    EXPECT_TRUE(report) << report.error().message();
    if (!report) return {};
    auto resolved = tessaly::report::definition::ResolveParametersDay(*report, given, kDay);
    EXPECT_TRUE(resolved) << resolved.error().message();
    return resolved ? resolved->Display : std::map<std::string, std::string>{};
  }

  app::ReportRecord order(std::int64_t id) const {
    auto record = ws_->Tables()->Get(background(), "ORDERS", {value::NewInteger(id)});
    EXPECT_TRUE(record) << record.error().message();
    return {
        .Entity = "ORDERS", .ID = {value::NewInteger(id)}, .Version = record ? record->Version : 0};
  }

  std::unique_ptr<Workspace> ws_;
  app::Session session_;
};

TEST_F(GoldenReports, Files) {
  for (const Listing& l : kListings) {
    SCOPED_TRACE(l.id);
    for (const auto& file : output(l.id, params(l.id, l.given))) {
      if (file.Name == l.file) matchesGolden(l.file, file.Data);
    }
  }

  const auto documents = output("ORDERS_DOCUMENT", kThreeDocuments);
  ASSERT_EQ(documents.size(), 1u);
  const std::string page(documents[0].Data.begin(), documents[0].Data.end());
  for (const char* invoice : {"Invoice # 30002", "Invoice # 30003", "Invoice # 30004"}) {
    EXPECT_NE(page.find(invoice), std::string::npos) << invoice;
  }
  matchesGolden("ORDERS_DOCUMENT.html", documents[0].Data);

  const auto costing = output("ORDERS_COSTING_CURRENT", {}, order(kCostedOrder));
  ASSERT_FALSE(costing.empty());
  matchesGolden("ORDERS_COSTING_CURRENT.html", costing[0].Data);
}

// The same files, run over loopback HTTP as MARY runs them in the browser
// of the program's own server and downloaded.
TEST(GoldenReportsOverLoopback, Files) {
  const loopback::servedWorkspace served(kDay);
  ASSERT_TRUE(served.ready());
  loopback::Browser mary(served, loopback::kUser);
  const auto named = [](const loopback::Browsed& got, std::string_view file) {
    for (std::size_t i = 0; i < got.files.size(); ++i) {
      if (got.run["artifacts"][i]["name"] == file) return got.files[i];
    }
    ADD_FAILURE() << "no file " << file;
    return std::string();
  };
  const auto bytes = [](const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
  };
  for (const Listing& l : kListings) {
    SCOPED_TRACE(l.id);
    matchesGolden(l.file, bytes(named(mary.run(l.id, l.given), l.file)));
  }
  matchesGolden("ORDERS_DOCUMENT.html",
                bytes(named(mary.run("ORDERS_DOCUMENT", kThreeDocuments), "ORDERS_DOCUMENT.html")));
  const loopback::Browsed costing =
      mary.run("ORDERS_COSTING_CURRENT", {}, mary.open("ORDERS", kCostedOrder));
  ASSERT_FALSE(costing.files.empty());
  matchesGolden("ORDERS_COSTING_CURRENT.html", bytes(costing.files[0]));
}

}  // namespace
}  // namespace quillstone::tessalyqs
