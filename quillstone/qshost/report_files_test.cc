// A report's files over loopback HTTP through the product host, signed in
// as the workspace's own users with the rights their Security profiles
// give: whoever may run a file's reports downloads the files of a run;
// whoever may not open the file gets neither the report nor its files.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "quillstone/qshost/clerk_test_util.h"
#include "quillstone/qshost/host_test_util.h"

namespace quillstone::qshost {
namespace {

using nlohmann::json;
using testing::Clerk;
using testing::LiveHost;

constexpr char kReport[] = "REGISTER_LIST";

// Runs `report` with its prompt's defaults, answering each question with
// its default button; answers the completed run.
json runReport(Clerk& user, const std::string& report) {
  json prompt = Clerk::Ok(user.Post("/api/report-prompts/" + report, json::object()));
  const std::string reader = prompt.value("reader", "");
  for (int i = 0; i < 20 && prompt.is_object() && !prompt["entry"]["done"].get<bool>(); ++i) {
    prompt = Clerk::Ok(user.Post("/api/report-prompt/" + reader,
                                 {{"action", "accept"},
                                  {"revision", prompt["draft"]["revision"]},
                                  {"serial", prompt["entry"]["serial"]}}));
  }
  if (!prompt.is_object()) return prompt;
  json run = Clerk::Ok(user.Post(
      "/api/report-prompt/" + reader + "/run",
      {{"revision", prompt["draft"]["revision"]}, {"serial", prompt["entry"]["serial"]}}));
  for (int i = 0; i < 20 && run.is_object() && !run["complete"].get<bool>(); ++i) {
    const json& question = run["entry"]["question"];
    std::string button = question.value("default", "");
    if (button.empty()) button = question["buttons"][0]["id"];
    run = Clerk::Ok(user.Post(
        "/api/report-run/" + reader,
        {{"action", "answer"},
         {"serial", run["serial"]},
         {"revision", run["draft"]["revision"]},
         {"answer", {{"id", question["id"]}, {"button", button}, {"facts", question["facts"]}}}}));
  }
  return run;
}

// Whether the user's report catalogue lists `report`.
bool listed(Clerk& user, const std::string& report) {
  for (const json& entry : Clerk::Ok(user.Get("/api/reports"))) {
    if (entry.value("name", "") == report) return true;
  }
  return false;
}

TEST(ReportFiles, WhoMayRunAFilesReportsDownloadsTheirFiles) {
  LiveHost live(false);
  Clerk mary(live, "MARY", "kitten7");
  EXPECT_TRUE(listed(mary, kReport));
  const json run = runReport(mary, kReport);
  ASSERT_TRUE(run.is_object());
  ASSERT_EQ(run["outcome"], "done") << run.dump();
  ASSERT_FALSE(run["artifacts"].empty()) << run.dump();
  const std::string files = "/api/report-run/" + run["reader"].get<std::string>() + "/artifact/";
  const std::string download = mary.Get(files + "0");
  EXPECT_TRUE(download.starts_with("200 <!DOCTYPE html>")) << download.substr(0, 200);
  EXPECT_NE(download.find("<title>Cash Register / Receipts"), std::string::npos);
  EXPECT_EQ(mary.Get(files + "0?preview=1"), download);

  // FRONTDESK may not open the register: no report of it, no file.
  Clerk frontdesk(live, "FRONTDESK", "", "a long secret");
  EXPECT_FALSE(listed(frontdesk, kReport));
  const std::string prompt =
      frontdesk.Post(std::string("/api/report-prompts/") + kReport, json::object());
  EXPECT_FALSE(prompt.starts_with("200 ")) << prompt;
  const std::string foreign = frontdesk.Get(files + "0");
  EXPECT_FALSE(foreign.starts_with("200 ")) << "another user's run";
}

}  // namespace
}  // namespace quillstone::qshost
