// The save of a stored job over loopback HTTP through the product host, on
// a copy of the legacy workspace: a save refused because a record it
// rechecks changed meanwhile, or because the servicing company is no
// company number, answers the reason to the user and writes nothing; a
// walk through the whole form with Enter keeps the technician rows as the
// file held them, and the post pays each technician what his kept time and
// rate earn; a technician typed again as he stands changes nothing, and a
// raise keeps his rate. The technician rows are read back from TE_LINES.DBF.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "quillstone/dbf/reader.h"
#include "quillstone/qshost/clerk_test_util.h"
#include "quillstone/qshost/host_test_util.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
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
  if (!clerk.Entry()["question"].is_object()) {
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
// company, Job in Save As, the customer's attributes as they are, and a
// technician's pay with what `pay` answers (the save asks none without).
void answerSave(Clerk& clerk, const std::string& company,
                const std::function<std::string(const json& question)>& pay = {}) {
  for (int i = 0; i < 12 && !clerk.command.value("complete", false); ++i) {
    json& command = clerk.command;
    const json question = command["entry"]["question"];
    std::string said;
    if (pay && question["id"].get<std::string>().starts_with("qs.order.technician.")) {
      said = clerk.Answer(pay(question));
    } else if (question.contains("dialog")) {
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

// Saves `d` as a Job of company 01, answering a technician's pay with
// `pay`, and closes the held save, which must be done.
void saveJob(Clerk& clerk, const std::string& d, const std::string& operation,
             const std::function<std::string(const json& question)>& pay = {}) {
  ASSERT_NO_FATAL_FAILURE(beginSave(clerk, d, operation));
  ASSERT_NO_FATAL_FAILURE(answerSave(clerk, "01", pay));
  EXPECT_EQ(clerk.command["result"]["outcome"], "done") << clerk.command.dump();
  clerk.Close();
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

// The live technician rows of job `number` as TE_LINES.DBF holds them, in
// record order: TECH, TIME in minutes (the file's "  0:30" and the
// program's "000:30" are the same half hour), TECH_PRC, LABOR and TECH_COM.
std::vector<std::string> storedTechnicians(const LiveHost& live, std::string_view number) {
  std::vector<std::string> out;
  auto table = dbf::Reader::Open(live.dir() + "/TE_LINES.DBF", "cp1252");
  if (!table) {
    ADD_FAILURE() << table.error().message();
    return out;
  }
  const auto text = [](const dbf::Row& row, const char* field) {
    return row.Values.at(field).value_or("");
  };
  for (;;) {
    tessaly::Result<dbf::Row> row = table->Next();
    if (!row) {
      EXPECT_TRUE(row.error().Is(dbf::ErrEnd)) << row.error().message();
      return out;
    }
    if (row->Deleted || text(*row, "TECH_OF") != number) continue;
    const std::string time = text(*row, "TIME");
    const std::size_t colon = time.find(':');
    const int minutes = colon == std::string::npos ? -1
                                                   : std::stoi(time.substr(0, colon)) * 60 +
                                                         std::stoi(time.substr(colon + 1));
    out.push_back(fmt::format("{} {} min {} % wages {} commission {}", text(*row, "TECH"), minutes,
                              text(*row, "TECH_PRC"), text(*row, "LABOR"), text(*row, "TECH_COM")));
  }
}

// Answers what the entry of `d` asks on the way as a user keeping what is
// stored: a blank field kept, `invoiced` to "Mark this job as invoiced?",
// any other question its default.
void answerOnTheWay(Clerk& clerk, const std::string& d, const std::string& invoiced) {
  for (int i = 0;
       i < 10 && clerk.Entry().contains("question") && clerk.Entry()["question"].is_object(); ++i) {
    const json& question = clerk.Entry()["question"];
    const std::string id = question["id"];
    if (id == "tessaly.save") return;
    std::string button = question.value("default", "");
    if (id.find(".blank.") != std::string::npos) button = "yes";
    if (id == "qs.order.invoice.choice") button = invoiced;
    ASSERT_TRUE(clerk.Press(d, button).starts_with("200 ")) << id << " " << clerk.last.dump();
  }
}

// Jumps to `field` of `d`, passing the work date's question with "No".
void reach(Clerk& clerk, const std::string& d, const std::string& field) {
  for (int i = 0; i < 3 && clerk.Entry()["active"] != field; ++i) {
    ASSERT_TRUE(clerk.Act(d, {{"action", "jump"}, {"field", field}}).starts_with("200 "))
        << clerk.last.dump();
    ASSERT_NO_FATAL_FAILURE(answerOnTheWay(clerk, d, "no"));
  }
  ASSERT_EQ(clerk.Entry()["active"], field) << clerk.last.dump();
}

// Walks `d` with Enter from its first field to its last typing nothing,
// answering on the way as a user keeping what is stored, until Save's
// confirmation; the fields walked. Passing the technician rows asks
// nothing about their wages or commission.
std::vector<std::string> walkWithEnter(Clerk& clerk, const std::string& d,
                                       const std::string& invoiced) {
  std::vector<std::string> walked;
  for (int i = 0; i < 200; ++i) {
    json& entry = clerk.Entry();
    if (entry.contains("question") && entry["question"].is_object()) {
      const std::string id = entry["question"]["id"];
      if (id == "tessaly.save") return walked;
      EXPECT_EQ(id.find("tech_"), std::string::npos) << id << " at " << entry["active"];
      answerOnTheWay(clerk, d, invoiced);
      continue;
    }
    walked.push_back(entry["active"]);
    const std::string said =
        clerk.Act(d, {{"action", "next"}, {"text", entry["buffer"]}, {"edited", false}});
    EXPECT_TRUE(said.starts_with("200 ")) << walked.back() << ": " << said;
    if (!said.starts_with("200 ")) break;
  }
  ADD_FAILURE() << "the walk never reached the save";
  return walked;
}

// A clerk opens job 10012, split between ERIC MÜLLER and TOM BAKER at
// 0:30 each and 9 % and 10 % of the job, in Jobs & estimates and walks it
// with Enter from the first field to the last typing nothing, and saves.
// Each technician row keeps what the file held: passing it proposes
// nothing anew.
TEST(JobSave, WalkingATechnicianRowWithEnterKeepsIt) {
  LiveHost live(false);
  Clerk mary(live, "MARY", "kitten7");
  const std::vector<std::string> before = storedTechnicians(live, "10012");
  ASSERT_EQ(before,
            (std::vector<std::string>{"ERIC MÜLLER 30 min 9.00 % wages 0.00 commission 0.00",
                                      "TOM BAKER 30 min 10.00 % wages 0.00 commission 0.00"}));
  const std::string d = mary.Edit("ORDERS", json::array({"12"}), "order_services");
  const std::vector<std::string> walked = walkWithEnter(mary, d, "no");
  for (const char* field : {"TECH1", "TIME1", "TECH_COM1", "TECH2", "TECH_COM2"}) {
    EXPECT_NE(std::ranges::find(walked, field), walked.end()) << field << " not walked";
  }
  ASSERT_NO_FATAL_FAILURE(saveJob(mary, d, "job-walk"));
  EXPECT_EQ(
      tessalyqs::canonicalText(live.Stored("ORDERS", {value::NewInteger(kJob)})->Values, "POSTED"),
      "false");
  EXPECT_EQ(storedTechnicians(live, "10012"), before);
}

// The unposted jobs of the legacy files hold their technicians' time and
// rate but no pay. Posted with Enter in Close Jobs / Invoices, each
// technician is paid what his kept time earns at his hourly rate and his
// kept rate of the job's commissionable total, every amount below his
// minimum asked about by name; what an earlier save kept, raised or was
// typed stands.
TEST(JobSave, APostPaysWhatTheKeptTimeAndRateEarn) {
  struct Asked {
    std::string id;
    std::string message;
    std::string answer;
  };
  const std::string wages = "qs.order.technician.tech_post_min_wages_";
  const std::string commission = "qs.order.technician.tech_post_min_commission_";
  const struct Case {
    const char* name;
    const char* record;
    const char* number;
    bool edited;  // an earlier save raised one row's wages and typed another's commission
    std::vector<std::string> before;
    std::vector<Asked> asked;  // at the post, in turn
    std::vector<std::string> after;
  } cases[] = {
      {"never priced",
       "984",
       "10909",
       false,
       {"LUIS PEÑA 60 min 22.00 % wages 0.00 commission 0.00"},
       {{wages + "T001",
         "Wages of 13.00 for LUIS PEÑA are below the configured minimum of 40.00. Increase them?",
         "increase"}},
       {"LUIS PEÑA 60 min 22.00 % wages 40.00 commission 29.26"}},
      {"split between two technicians",
       "12",
       "10012",
       false,
       {"ERIC MÜLLER 30 min 9.00 % wages 0.00 commission 0.00",
        "TOM BAKER 30 min 10.00 % wages 0.00 commission 0.00"},
       {{wages + "T001",
         "Wages of 5.50 for ERIC MÜLLER are below the configured minimum of 40.00. Increase them?",
         "keep"},
        {commission + "T001",
         "Commission of 12.60 for ERIC MÜLLER is below the configured minimum of 15.00. Increase "
         "it?",
         "keep"},
        {wages + "T002",
         "Wages of 6.00 for TOM BAKER are below the configured minimum of 40.00. Increase them?",
         "keep"},
        {commission + "T002",
         "Commission of 14.00 for TOM BAKER is below the configured minimum of 15.00. Increase it?",
         "keep"}},
       {"ERIC MÜLLER 30 min 9.00 % wages 5.50 commission 12.60",
        "TOM BAKER 30 min 10.00 % wages 6.00 commission 14.00"}},
      {"raised earlier and an amount typed",
       "188",
       "10177",
       true,
       {"KEVIN O'NEIL 162 min 18.00 % wages 40.00 commission 46.80",
        "TOM BAKER 75 min 7.69 % wages 0.00 commission 20.00"},
       {{wages + "T002",
         "Wages of 15.00 for TOM BAKER are below the configured minimum of 40.00. Increase them?",
         "keep"}},
       {"KEVIN O'NEIL 162 min 18.00 % wages 40.00 commission 46.80",
        "TOM BAKER 75 min 7.69 % wages 15.00 commission 20.00"}},
  };
  LiveHost live(false);
  Clerk mary(live, "MARY", "kitten7");
  int saves = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.edited) {
      // Job 10177 was LUIS PEÑA and TOM BAKER at 1:15 each: KEVIN O'NEIL
      // takes the first row, his proposed wages of 29.70 raised to his
      // minimum, and TOM's commission is typed.
      const std::string d = mary.Edit("ORDERS", json::array({c.record}), "order_services");
      ASSERT_NO_FATAL_FAILURE(reach(mary, d, "TECH1"));
      ASSERT_TRUE(mary.Act(d, {{"action", "next"}, {"text", "KEVIN O'NEIL"}, {"edited", true}})
                      .starts_with("200 "));
      ASSERT_EQ(mary.Entry()["question"]["id"], "qs.order.technician.tech_min_wages_T001")
          << mary.last.dump();
      ASSERT_TRUE(mary.Press(d, "increase").starts_with("200 ")) << mary.last.dump();
      ASSERT_NO_FATAL_FAILURE(reach(mary, d, "TECH_COM2"));
      ASSERT_TRUE(mary.Act(d, {{"action", "next"}, {"text", "20.00"}, {"edited", true}})
                      .starts_with("200 "));
      ASSERT_FALSE(mary.Entry()["question"].is_object()) << mary.last.dump();
      ASSERT_NO_FATAL_FAILURE(saveJob(mary, d, "pay-edit-" + std::to_string(++saves)));
    }
    EXPECT_EQ(storedTechnicians(live, c.number), c.before);

    const std::string d = mary.Edit("ORDERS", json::array({c.record}), "order_closing");
    walkWithEnter(mary, d, "");
    std::vector<Asked> asked;
    ASSERT_NO_FATAL_FAILURE(
        saveJob(mary, d, "pay-post-" + std::to_string(++saves), [&](const json& question) {
          const std::string id = question["id"];
          const auto listed = std::ranges::find(c.asked, id, &Asked::id);
          asked.push_back({id, question["question"], ""});
          return listed == c.asked.end() ? std::string() : listed->answer;
        }));
    ASSERT_EQ(asked.size(), c.asked.size());
    for (std::size_t i = 0; i < asked.size(); ++i) {
      EXPECT_EQ(asked[i].id, c.asked[i].id) << i;
      EXPECT_EQ(asked[i].message, c.asked[i].message) << i;
    }
    EXPECT_EQ(
        tessalyqs::canonicalText(
            live.Stored("ORDERS", {value::NewInteger(std::stoll(c.record))})->Values, "POSTED"),
        "true");
    EXPECT_EQ(storedTechnicians(live, c.number), c.after);
  }
}

// Job 10608 is DANIEL KRAUS and LUIS PEÑA at 1:15 each and 11 %. DANIEL's
// name typed again as it stands, or in lower case with trailing blanks,
// is no change: nothing is looked up, asked or proposed, and the save
// keeps both rows as they were.
TEST(JobSave, ATechnicianTypedAsHeStandsKeepsHisRow) {
  LiveHost live(false);
  Clerk mary(live, "MARY", "kitten7");
  const std::vector<std::string> before = storedTechnicians(live, "10608");
  ASSERT_EQ(before,
            (std::vector<std::string>{"DANIEL KRAUS 75 min 11.00 % wages 0.00 commission 0.00",
                                      "LUIS PEÑA 75 min 11.00 % wages 0.00 commission 0.00"}));
  const std::string d = mary.Edit("ORDERS", json::array({"656"}), "order_services");
  for (const char* typed : {"DANIEL KRAUS", "daniel kraus  "}) {
    SCOPED_TRACE(typed);
    ASSERT_NO_FATAL_FAILURE(reach(mary, d, "TECH1"));
    ASSERT_TRUE(
        mary.Act(d, {{"action", "next"}, {"text", typed}, {"edited", true}}).starts_with("200 "))
        << mary.last.dump();
    EXPECT_FALSE(mary.Entry()["question"].is_object()) << mary.Entry()["question"].dump();
    EXPECT_EQ(mary.Entry()["active"], "TIME1");
    const json& values = mary.last["draft"]["values"];
    EXPECT_EQ(values["TECH1"], "DANIEL KRAUS");
    // Left once, the time reads "001:15": the same quarter past one.
    EXPECT_THAT(values["TIME1"].get<std::string>(), ::testing::AnyOf("  1:15", "001:15"));
    EXPECT_EQ(values["LABOR1"], "0.00");
    EXPECT_EQ(values["TECH_PRC1"], "11.00");
    EXPECT_EQ(values["TECH_COM1"], "0.00");
  }
  ASSERT_NO_FATAL_FAILURE(saveJob(mary, d, "typed-as-stands"));
  EXPECT_EQ(storedTechnicians(live, "10608"), before);
}

// Job 10320 rents equipment only: no time, nothing commissionable. ERIC
// MÜLLER, typed over LUIS PEÑA, is proposed no time, wages of 0.00 and
// his 18 %: raised to his minimum wages, the raise over the
// commissionable total kept and his commission of 0.00 left, each
// question asked once naming him and the amount. The row keeps his rate,
// saved and then posted with Enter, which asks nothing more.
TEST(JobSave, ARaiseKeepsTheRate) {
  LiveHost live(false);
  Clerk mary(live, "MARY", "kitten7");
  ASSERT_EQ(storedTechnicians(live, "10320"),
            (std::vector<std::string>{"LUIS PEÑA 0 min 22.00 % wages 0.00 commission 0.00"}));
  const std::string d = mary.Edit("ORDERS", json::array({"343"}), "order_services");
  ASSERT_NO_FATAL_FAILURE(reach(mary, d, "TECH1"));
  ASSERT_TRUE(mary.Act(d, {{"action", "next"}, {"text", "ERIC MÜLLER"}, {"edited", true}})
                  .starts_with("200 "));
  const struct {
    const char* id;
    const char* message;
    const char* answer;  // empty: the dialog accepted as it proposes
  } asked[] = {
      {"qs.order.technician.tech_min_wages_T001",
       "Wages of 0.00 for ERIC MÜLLER are below the configured minimum of 40.00. Increase them?",
       "increase"},
      {"qs.order.technician.tech_initial_wages_exceed_T001",
       "Wages of 40.00 for ERIC MÜLLER exceed the commissionable total of 0.00. Enter the wages to "
       "use. Cancel keeps the original amount.",
       ""},
      {"qs.order.technician.tech_min_commission_T001",
       "Commission of 0.00 for ERIC MÜLLER is below the configured minimum of 15.00. Increase it?",
       "keep"},
  };
  for (const auto& a : asked) {
    const json question = mary.Entry()["question"];
    ASSERT_TRUE(question.is_object()) << "not asked: " << a.id;
    EXPECT_EQ(question["id"], a.id);
    EXPECT_EQ(question["question"], a.message);
    if (*a.answer != '\0') {
      ASSERT_TRUE(mary.Press(d, a.answer).starts_with("200 ")) << mary.last.dump();
      continue;
    }
    EXPECT_EQ(question["dialog"]["draft"]["values"]["COMPENSATION"], "40.00");
    ASSERT_TRUE(mary.Act(d, {{"action", "dialog"},
                             {"dialog",
                              {{"action", "accept"},
                               {"revision", question["dialog"]["draft"]["revision"]}}}})
                    .starts_with("200 "))
        << mary.last.dump();
  }
  EXPECT_FALSE(mary.Entry()["question"].is_object()) << mary.Entry()["question"].dump();
  const json& values = mary.last["draft"]["values"];
  EXPECT_EQ(values["LABOR1"], "40.00");
  EXPECT_EQ(values["TECH_PRC1"], "18.00");
  ASSERT_NO_FATAL_FAILURE(saveJob(mary, d, "raise"));
  const std::vector<std::string> raised{"ERIC MÜLLER 0 min 18.00 % wages 40.00 commission 0.00"};
  EXPECT_EQ(storedTechnicians(live, "10320"), raised);

  const std::string post = mary.Edit("ORDERS", json::array({"343"}), "order_closing");
  walkWithEnter(mary, post, "");
  ASSERT_NO_FATAL_FAILURE(saveJob(mary, post, "raise-post"));
  EXPECT_EQ(storedTechnicians(live, "10320"), raised);
}

}  // namespace
}  // namespace quillstone::qshost
