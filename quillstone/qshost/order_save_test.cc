// The save of a stored job over loopback HTTP through the product host, on
// a copy of the legacy workspace: a save refused because a record it
// rechecks changed meanwhile, or because the servicing company is no
// company number, answers the reason to the user and writes nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "quillstone/qshost/clerk_test_util.h"
#include "quillstone/qshost/host_test_util.h"
#include "tessaly/store/store.h"
#include "tessaly/value/value.h"

namespace quillstone::qshost {
namespace {

using nlohmann::json;
using testing::Clerk;
using testing::LiveHost;
namespace value = tessaly::value;

constexpr std::int64_t kJob = 12;     // job 10012, from YELLOW PAGES
constexpr std::int64_t kVanSign = 7;  // the source VAN SIGN

// The SOURCE and version of job 10012 as stored.
std::pair<std::string, std::int64_t> stored(LiveHost& live) {
  std::pair<std::string, std::int64_t> out;
  EXPECT_TRUE(live.Write([&](tessaly::store::Tx& tx) -> tessaly::Status {
    TY_ASSIGN_OR_RETURN(
        const tessaly::record::Record job,
        tx.Get(tessaly::Context::Background(), "ORDERS", {value::NewInteger(kJob)}));
    out = {job.Values->at("SOURCE").String(), job.Version};
    return {};
  }));
  return out;
}

// Ends the entry of `d` with Save, passing its questions as a user who
// keeps what is entered, and begins the held save.
void beginSave(Clerk& clerk, const std::string& d, const std::string& operation) {
  ASSERT_TRUE(clerk.Act(d, {{"action", "save"}}).starts_with("200 ")) << clerk.last.dump();
  for (int i = 0; i < 20 && !clerk.Entry().value("ready", false); ++i) {
    const json& question = clerk.Entry()["question"];
    ASSERT_TRUE(question.is_object()) << clerk.last.dump();
    std::string button = question.value("cancel", "");
    for (const json& offered : question["buttons"]) {
      if (offered["id"] == "yes" || offered["id"] == "save") button = offered["id"];
    }
    ASSERT_TRUE(clerk.Press(d, button).starts_with("200 ")) << clerk.last.dump();
  }
  const std::string said =
      clerk.Post("/api/saves/" + d, {{"operation", operation},
                                     {"fingerprint", ""},
                                     {"revision", clerk.last["draft"]["revision"]},
                                     {"serial", clerk.last["entry"]["serial"]}});
  ASSERT_TRUE(said.starts_with("200 ")) << said;
  clerk.command = json::parse(said.substr(4));
}

// Answers the held save's questions: `company` typed as the servicing
// company, Job in Save As, the customer's attributes as they are.
void answerSave(Clerk& clerk, const std::string& company) {
  for (int i = 0; i < 5 && !clerk.command.value("complete", false); ++i) {
    json& command = clerk.command;
    const json question = command["entry"]["question"];
    std::string said;
    if (question.contains("dialog")) {
      json step = question["id"] == "save_company" ? json{{"action", "next"}, {"text", company}}
                                                   : json{{"action", "accept"}};
      said = clerk.DialogStep(step);
    } else {
      ASSERT_EQ(question["id"], "save_as") << command.dump();
      said = clerk.Answer("J");
    }
    ASSERT_TRUE(said.starts_with("200 ")) << question["id"] << " " << said;
  }
  ASSERT_TRUE(clerk.command.value("complete", false)) << clerk.command.dump();
}

// MARY takes job 10012 from YELLOW PAGES to VAN SIGN and saves it. When
// another user edits VAN SIGN after she chose it, or she types a company
// that is no number from 00 to 99, the save answers "invalid" and its
// close reopens the form with the reason beside the field it names or on
// the whole record; the job is left as stored. Left alone, it saves.
TEST(JobSave, ARefusalAtTheSaveAnswersTheReason) {
  const std::string changed = "the record changed; reload it before saving";
  const struct Case {
    const char* name;
    bool sourceEdited;
    std::string company;
    std::string field;  // empty: the save is done
    std::string message;
  } cases[] = {
      {"source edited meanwhile", true, "01", "_record", changed},
      {"no company number", false, "7", "COMPANY_ID", "Choose a company number from 00 to 99."},
      {"saved", false, "01", "", ""},
  };
  LiveHost live(false);
  Clerk mary(live, "MARY", "kitten7");
  const std::pair<std::string, std::int64_t> before = stored(live);
  ASSERT_EQ(before.first, "YELLOW PAGES");
  int saves = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string d = mary.Edit("ORDERS", json::array({"12"}));
    mary.Jump(d, "SOURCE");
    // Passing the work date asks whether to mark the job invoiced.
    if (mary.Entry().contains("question")) {
      ASSERT_TRUE(mary.Press(d, "no").starts_with("200 ")) << mary.last.dump();
    }
    ASSERT_EQ(mary.Entry()["active"], "SOURCE") << mary.last.dump();
    ASSERT_TRUE(mary.Act(d, {{"action", "next"}, {"text", "VAN SIGN"}}).starts_with("200 "))
        << mary.last.dump();
    if (c.sourceEdited) {
      ASSERT_TRUE(live.Write([&](tessaly::store::Tx& tx) -> tessaly::Status {
        const tessaly::Context ctx = tessaly::Context::Background();
        const tessaly::record::ID id{value::NewInteger(kVanSign)};
        TY_ASSIGN_OR_RETURN(const tessaly::record::Record source, tx.Get(ctx, "SOURCES", id));
        return tx.Update(ctx, "SOURCES", id, source.Version,
                         {{"PHONE", value::NewText("(217)555-0199").value()}});
      }));
    }
    ASSERT_NO_FATAL_FAILURE(beginSave(mary, d, "job-save-" + std::to_string(++saves)));
    ASSERT_NO_FATAL_FAILURE(answerSave(mary, c.company));

    const json& result = mary.command["result"];
    const json closed = mary.Close();
    if (c.field.empty()) {
      EXPECT_EQ(result["outcome"], "done") << mary.command.dump();
      EXPECT_EQ(stored(live).first, "VAN SIGN");
      continue;
    }
    EXPECT_EQ(result["outcome"], "invalid") << mary.command.dump();
    EXPECT_EQ(
        closed["problems"],
        json::array({{{"Field", c.field}, {"Line", -1}, {"Message", c.message}, {"Relation", ""}}}))
        << closed.dump();
    const json& editing = closed["editing"]["entry"];
    EXPECT_EQ(editing["issues"][editing["active"].get<std::string>()], c.message) << closed.dump();
    EXPECT_EQ(stored(live), before);
    // She leaves the reopened form without saving it.
    EXPECT_EQ(mary.Post("/api/close/" + d, json::object()), R"(200 {"closed":true})");
  }
}

}  // namespace
}  // namespace quillstone::qshost
