// The maintenance routine alone in a request module, as the driver's
// "maintenance" request reaches it: the progress it reports and the
// requests it refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "quillstone/legacy/maintenance.h"
#include "quillstone/legacy/test_util.h"
#include "tessaly/base/temp_dir.h"
#include "tessaly/store/zarerid/module.h"

namespace quillstone::legacy {
namespace {

namespace fs = std::filesystem;
using tessaly::Status;
using tessaly::store::zarerid::Module;
using testing::Row;
using xbase::Value;

// The same set that KeySession uses, so the module can evaluate manifest tags that call the
// package's functions, such as smart_street(STREET).
xbase::Functions keyFunctions() {
  xbase::Functions functions = xbase::Functions::Standard();
  AddKeyFunctions(functions);
  return functions;
}

// Builds a stage folder with five small tables and a module that is given the routine directly, so
// nothing here depends on Register. The routine reports twice over: into the progress file and
// through the callback that fills written_, which lets a test compare the two.
class RoutineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A0001 comes back in LINE_OF and TECH_OF below, which ties the line and the technician record
    // to this order. WORK_DATE is the day TestClock gives, so the order falls on the routine's
    // today.
    const Row order{.values = {{"WORK_ORDER", Value::Character("A0001")},
                               {"WORK_DATE", Value::OfDate(testing::Today())},
                               {"WORK_TIME", Value::Character("08-10")},
                               {"TYPE", Value::Character("J")},
                               {"TECH_LINK", Value::Numeric(1)}}};
    const std::map<std::string, std::vector<Row>> rows = {
        {"CATALOG", {{.values = {{"ITEM_NAME", Value::Character("LABOUR")}}}}},
        {"ORDERS", {order}},
        {"OR_LINES", {{.values = {{"LINE_OF", Value::Character("A0001")}}}}},
        {"SCHEDULE", {{.values = {{"SCHEDULER", Value::Character("AL")}}}}},
        {"TE_LINES", {{.values = {{"TECH_OF", Value::Character("A0001")}}}}},
    };
    for (const auto& [table, records] : rows) {
      Status written = testing::WriteLegacyTable(stage_.path(), table, records);
      // A fatal failure in SetUp keeps the test body from running over a half-built stage.
      ASSERT_TRUE(written) << written.error().message();
    }
  }

  // The request "maintenance" over `files` of the stage, each with its
  // manifest tags, and its reply's error.
  std::string maintain(const std::vector<std::string>& files, const nlohmann::json& options) {
    const nlohmann::json request =
        testing::MaintenanceRequest(stage_.path(), files, options, progress());
    // The module takes and returns JSON text. An empty error means success; a reply without the
    // field would make get throw, so it cannot pass for success.
    return nlohmann::json::parse(module_.TYREAD(request.dump()))["error"].get<std::string>();
  }

  std::string progress() const { return reports_.File("progress.json"); }

  tessaly::TempDir stage_{"legacy-stage"};
  tessaly::TempDir reports_{"legacy-progress"};
  // Declared before module_, whose callback appends to it, so that it is destroyed after the
  // module.
  std::vector<std::string> written_;
  Module module_{keyFunctions(), [this](Module& module, const nlohmann::json& request) {
                   return Maintain(module, request, testing::TestClock(),
                                   [this](const std::string& text) { written_.push_back(text); });
                 }};
};

TEST_F(RoutineTest, ProgressPassesEveryPhaseInOrder) {
  const std::vector<std::string> files = {"CATALOG", "ORDERS", "OR_LINES", "SCHEDULE", "TE_LINES"};
  // All three options are on, so the chain phases and the schedule phases both have to appear.
  ASSERT_EQ(maintain(files, {{"service", true}, {"tech", true}, {"schedule", true}}), "");

  // Chain work comes before the manifest tags and runs in full for OR_LINES before TE_LINES
  // starts.
  std::vector<std::string> want = {
      "Indexing ITEMNAME",         "Indexing LINE_OF",
      "Releasing OR_LINES chains", "Composing service chains",
      "Resetting OR_LINES chains", "Recalling OR_LINES chains",
      "Indexing TECH_OF",          "Indexing CHAIN",
      "Releasing TE_LINES chains", "Composing technician chains",
      "Resetting TE_LINES chains", "Recalling TE_LINES chains",
  };
  // MaintenanceRequest lists tags from the same ManifestTags, so the expected order is that of the
  // request: tables as in `files`, tags as in the manifest.
  for (const std::string& table : files) {
    for (const testing::Index& index : testing::ManifestTags(table)) {
      want.push_back("Indexing " + table + " / " + index.Tag);
    }
  }
  want.push_back("Clearing schedule");
  want.push_back("Resetting schedule");

  // Successive reports of one phase fold into one entry: A, A, B becomes A, B. A phase that came
  // back later would be added again and break the comparison.
  std::vector<std::string> phases;
  for (const std::string& text : written_) {
    const nlohmann::json report = nlohmann::json::parse(text);
    ASSERT_EQ(report.size(), 3u) << text;
    const std::string phase = report.at("phase").get<std::string>();
    EXPECT_LE(report.at("done").get<double>(), report.at("total").get<double>()) << text;
    if (phases.empty() || phases.back() != phase) phases.push_back(phase);
  }
  EXPECT_EQ(phases, want);
  // The file holds the last report, whole.
  std::ifstream file(progress());
  // The parentheses around the first iterator keep the line from being parsed as a function
  // declaration.
  const std::string last((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // back() on an empty vector is undefined, hence the assertion first.
  ASSERT_FALSE(written_.empty());
  EXPECT_EQ(last, written_.back());
  EXPECT_FALSE(fs::exists(progress() + ".tmp"));
}

TEST_F(RoutineTest, RefusalsNameTheirTableAndCloseWhatWasOpened) {
  struct Case {
    std::string name;
    std::vector<std::string> files;
    std::function<void()> setup;
    std::string error;
  } cases[] = {
      {"busy",
       {"ORDERS"},
       [&] {
         // The area is opened on CATALOG.DBF under the alias ORDERS: the alias alone makes the
         // request fail, not a lock on the table's own file.
         ASSERT_TRUE(module_.session().UseArea(stage_.File("CATALOG.DBF"), "ORDERS",
                                               {.shared = true, .read_only = true}));
       },
       "Busy work area ORDERS"},
      {"missing", {"ORDERS", "NOPE"}, [] {}, "Cannot open NOPE"},
      {"bag not erasable",
       {"CATALOG"},
       [&] {
         // A directory with a file in it takes the bag's place, because a plain remove fails on a
         // directory that is not empty. CATALOG stays spoilt from here on, so this case is the
         // last to use it.
         fs::remove(stage_.File("CATALOG.CDX"));
         fs::create_directory(stage_.File("CATALOG.CDX"));
         std::ofstream(stage_.File("CATALOG.CDX/KEEP")) << "x";
       },
       "Cannot replace staged CATALOG.CDX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup();
    EXPECT_EQ(maintain(c.files, nlohmann::json::object()), c.error);
    // In the busy case the alias ORDERS belongs to the area the test itself opened, which the
    // routine has to leave alone. In the others the first table must no longer be selectable.
    if (c.name != "busy") {
      EXPECT_EQ(module_.session().Select(c.files.front()), 0);
    }
    // Frees the alias that the busy case took, which the next case needs for ORDERS.
    ASSERT_TRUE(module_.session().CloseAll());
  }
  // Nothing stays open after a refusal: the first run's tables reopen.
  EXPECT_EQ(maintain({"ORDERS"}, nlohmann::json::object()), "");
  EXPECT_EQ(module_.session().Select("ORDERS"), 0);
}

}  // namespace
}  // namespace quillstone::legacy
