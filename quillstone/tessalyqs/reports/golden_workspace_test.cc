// The files of a few reports on a copy of the legacy workspace, for a fixed
// business date, against reviewed copies under testdata/golden. Set
// QS_UPDATE_GOLDEN=1 to write the copies afresh; review them in the diff.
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

  const adoptionReport& plan(std::string_view id) const {
    for (const adoptionReport& p : ws_->Reports().plans()) {
      if (p.definition.ID == id) return p;
    }
    ADD_FAILURE() << "no plan " << id;
    return ws_->Reports().plans().front();
  }

  // The files of a run with `params` as given (already complete).
  std::vector<tessaly::web::ReportArtifact> output(std::string_view id,
                                                   const std::map<std::string, std::string>& params,
                                                   std::optional<app::ReportRecord> current = {}) {
    const app::Run run{.Definition = plan(id).definition,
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
    auto files = ReportOutput(background(), run.Definition, *rows, render);
    EXPECT_TRUE(files) << files.error().message();
    return files.value_or(std::vector<tessaly::web::ReportArtifact>{});
  }

  // The parameters of `id` resolved for the day.
  std::map<std::string, std::string> params(std::string_view id,
                                            std::map<std::string, std::string> given) {
    auto report = ws_->Run(id, std::move(given), kDay, "MARY");
    EXPECT_TRUE(report) << report.error().message();
    return report ? report->Params : std::map<std::string, std::string>{};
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
  const struct {
    std::string id, file;
    std::map<std::string, std::string> given;
  } listings[] = {
      {"ORDERS_END_OF_DAY",
       "ORDERS_END_OF_DAY.html",
       {{"MODE", "W"}, {"FROM", "2019-01-01"}, {"TO", "2019-03-31"}}},
      {"ORDERS_RECEIVABLES",
       "ORDERS_RECEIVABLES.html",
       {{"FROM", "2019-01-01"}, {"TO", "2020-12-31"}, {"OUTPUT", "S"}, {"RECALC", "false"}}},
      {"CUSTOMER_MERGE", "CUSTOMER_MERGE.csv", {}},
  };
  for (const auto& l : listings) {
    SCOPED_TRACE(l.id);
    for (const auto& file : output(l.id, params(l.id, l.given))) {
      if (file.Name == l.file) matchesGolden(l.file, file.Data);
    }
  }

  const std::map<std::string, std::string> three = {{"MODE", "INVOICE_DATE"},
                                                    {"INVOICE_DATE_FROM", "2019-01-24"},
                                                    {"INVOICE_DATE_TO", "2019-01-25"}};
  const auto documents = output("ORDERS_DOCUMENT", three);
  ASSERT_EQ(documents.size(), 1u);
  const std::string page(documents[0].Data.begin(), documents[0].Data.end());
  for (const char* invoice : {"Invoice # 30002", "Invoice # 30003", "Invoice # 30004"}) {
    EXPECT_NE(page.find(invoice), std::string::npos) << invoice;
  }
  matchesGolden("ORDERS_DOCUMENT.html", documents[0].Data);

  const auto costing = output("ORDERS_COSTING_CURRENT", {}, order(5));
  ASSERT_FALSE(costing.empty());
  matchesGolden("ORDERS_COSTING_CURRENT.html", costing[0].Data);
}

}  // namespace
}  // namespace quillstone::tessalyqs
