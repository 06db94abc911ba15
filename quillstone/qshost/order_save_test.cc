// The save of a stored job over loopback HTTP through the product host, on
// a copy of the legacy workspace: a save refused because a record it
// rechecks changed meanwhile, or because the servicing company is no
// company number, answers the reason to the user and writes nothing; a
// walk through the whole form with Enter keeps the technician rows as the
// file held them, in an ordinary edit and at the post.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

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
  // A walk through the last field has reached Save's confirmation already.
  if (!clerk.Entry().contains("question")) {
    ASSERT_TRUE(clerk.Act(d, {{"action", "save"}}).starts_with("200 ")) << clerk.last.dump();
  }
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


// TECH, TIME, TECH_PRC and TECH_COM of technician row `record` as stored,
// the time in minutes: the file's "  0:30" and the program's "000:30" are
// the same half hour.
std::string technicianRow(LiveHost& live, std::int64_t record) {
  std::string out;
  EXPECT_TRUE(live.Write([&](tessaly::store::Tx& tx) -> tessaly::Status {
    TY_ASSIGN_OR_RETURN(
        const tessaly::record::Record row,
        tx.Get(tessaly::Context::Background(), "TE_LINES", {value::NewInteger(record)}));
    const std::string time = row.Values->at("TIME").String();
    const std::size_t colon = time.find(':');
    const int minutes = colon == std::string::npos
                            ? -1
                            : std::stoi(time.substr(0, colon)) * 60 + std::stoi(time.substr(colon + 1));
    out = row.Values->at("TECH").String() + " " + std::to_string(minutes) + " min " +
          row.Values->at("TECH_PRC").String() + " % " + row.Values->at("TECH_COM").String();
    return {};
  }));
  return out;
}

// A clerk opens job 10012, split between ERIC MÜLLER and TOM BAKER at
// 0:30 each and 9 % and 10 % of the job, on `form` and walks it with Enter
// from the first field to the last typing nothing, answering what the
// walk asks as a user keeping what is stored, and saves. Each technician
// row keeps what the file held: passing it proposes nothing anew.
TEST(JobSave, WalkingATechnicianRowWithEnterKeepsIt) {
  const struct Case {
    const char* form;
    const char* invoiced;  // the answer to "Mark this job as invoiced?"
    bool posted;
  } cases[] = {
      {"order_services", "no", false},  // an ordinary edit in Jobs & estimates
      {"order_closing", "", true},      // the post in Close Jobs / Invoices
  };
  LiveHost live(false);
  Clerk mary(live, "MARY", "kitten7");
  const std::string eric = technicianRow(live, 20);
  const std::string tom = technicianRow(live, 21);
  ASSERT_EQ(eric, "ERIC MÜLLER 30 min 9.00 % 0.00");
  ASSERT_EQ(tom, "TOM BAKER 30 min 10.00 % 0.00");
  int saves = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    const std::string d = mary.Edit("ORDERS", json::array({"12"}), c.form);
    std::vector<std::string> walked;
    for (int i = 0; i < 200; ++i) {
      json& entry = mary.Entry();
      if (entry.contains("question") && entry["question"].is_object()) {
        const json& question = entry["question"];
        const std::string id = question["id"];
        if (id == "tessaly.save") break;  // the last field is passed
        // Rows passed over ask nothing about their wages or commission.
        EXPECT_EQ(id.find("tech_"), std::string::npos) << id << " at " << entry["active"];
        std::string button = question.value("default", "");
        if (id.find(".blank.") != std::string::npos) button = "yes";  // kept blank
        if (id == "qs.order.invoice.choice") button = c.invoiced;
        ASSERT_TRUE(mary.Press(d, button).starts_with("200 ")) << id << " " << mary.last.dump();
        continue;
      }
      walked.push_back(entry["active"]);
      const std::string said =
          mary.Act(d, {{"action", "next"}, {"text", entry["buffer"]}, {"edited", false}});
      ASSERT_TRUE(said.starts_with("200 ")) << walked.back() << ": " << said;
    }
    ASSERT_TRUE(mary.Entry().contains("question")) << "the walk never reached the save";
    for (const char* field : {"TECH1", "TIME1", "TECH_COM1", "TECH2", "TECH_COM2"}) {
      EXPECT_NE(std::ranges::find(walked, field), walked.end()) << field << " not walked";
    }
    ASSERT_NO_FATAL_FAILURE(beginSave(mary, d, "job-walk-" + std::to_string(++saves)));
    ASSERT_NO_FATAL_FAILURE(answerSave(mary, "01"));
    EXPECT_EQ(mary.command["result"]["outcome"], "done") << mary.command.dump();
    mary.Close();
    EXPECT_TRUE(live.Write([&](tessaly::store::Tx& tx) -> tessaly::Status {
      TY_ASSIGN_OR_RETURN(
          const tessaly::record::Record job,
          tx.Get(tessaly::Context::Background(), "ORDERS", {value::NewInteger(kJob)}));
      TY_ASSIGN_OR_RETURN(const bool posted, job.Values->at("POSTED").Bool());
      EXPECT_EQ(posted, c.posted);
      return {};
    }));
    EXPECT_EQ(technicianRow(live, 20), eric);
    EXPECT_EQ(technicianRow(live, 21), tom);
  }
}

}  // namespace
}  // namespace quillstone::qshost
