// More of the money of a job over loopback HTTP through the product host,
// on a copy of the legacy workspace: a job posted ahead of its work, the
// customer's statistics after a corrected invoice, a contract saved again
// after some of its visits passed, the money and tax of a contract billed
// by the month, posted job by job, the technicians' add-on bonus and
// commission when an invoice is replaced, the debit of a quick receipt's
// over/short, and the stock a contract's jobs hold. Every stored figure is
// read back and summed.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quillstone/calendar/board.h"
#include "quillstone/qshost/clerk_test_util.h"
#include "quillstone/qshost/host_test_util.h"
#include "quillstone/qshost/money_test_util.h"
#include "tessaly/store/store.h"
#include "tessaly/value/value.h"

namespace quillstone::qshost {
namespace {

using nlohmann::json;
using testing::answerEntry;
using testing::cents;
using testing::childrenOf;
using testing::Clerk;
using testing::expectPostedSums;
using testing::LiveHost;
using testing::order;
using testing::Row;
using testing::rowsWhere;
using testing::saveJob;
namespace value = tessaly::value;

// Job 10910, open: five lines, booked at 02:45 on CREW B for 3:01.
constexpr std::int64_t kJob10910 = 985;
// Job 10328, open, of the customer (217)753-2672, whose last job is 10738.
constexpr std::int64_t kJob10328 = 351;
// Job 10100, invoice of 2020 of the customer (217)961-1401, whose last job
// is 10232 of 2021.
constexpr std::int64_t kJob10100 = 104;
// Contract 00101: two lines of SPOT DYEING, taxed, twice a year.
constexpr std::string_view kContract = "CON#00101";

// The day of a YYYY-MM-DD text.
std::chrono::sys_days dayOf(const std::string& date) {
  return std::chrono::sys_days(std::chrono::year(std::stoi(date.substr(0, 4))) /
                               std::stoi(date.substr(5, 2)) / std::stoi(date.substr(8, 2)));
}

// A YYYY-MM-DD date `days` after `date`.
std::string after(const std::string& date, int days) {
  const std::chrono::year_month_day ymd(dayOf(date) + std::chrono::days(days));
  return fmt::format("{:04d}-{:02d}-{:02d}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

// The day of the week of a YYYY-MM-DD text as the contract's dialogs
// number it: 1 for Sunday to 7 for Saturday.
std::string weekday(const std::string& date) {
  return std::to_string(std::chrono::weekday(dayOf(date)).c_encoding() + 1);
}

// The minutes the calendar holds booked for the order: none without a
// reservation, 0 for one that follows the estimate.
std::optional<std::int64_t> bookedMinutes(LiveHost& live, std::int64_t id) {
  std::optional<std::int64_t> out;
  const tessaly::Status read = live.Write([&](tessaly::store::Tx& tx) -> tessaly::Status {
    TY_ASSIGN_OR_RETURN(auto rows, tx.Query(tessaly::Context::Background(), "qs.booking.duration",
                                            {value::NewInteger(id)}));
    if (rows->Next()) {
      const value::Value minutes = rows->Values().front();
      out = minutes.IsNull() ? 0 : *minutes.Integer();
    }
    return rows->Close();
  });
  EXPECT_TRUE(read) << read.error().message();
  return out;
}

// The live jobs of contract 00101 by record number.
std::map<std::int64_t, Row> contractJobs(LiveHost& live) {
  std::map<std::int64_t, Row> out;
  for (auto& [id, job] : rowsWhere(live, "ORDERS", "PO_NO", value::NewText(kContract).value())) {
    if (!job.contains("_deleted")) out.emplace(id, std::move(job));
  }
  return out;
}

// Whether the job is a monthly instalment: one of its lines bills.
bool instalment(LiveHost& live, std::int64_t id) {
  return std::ranges::any_of(childrenOf(live, "OR_LINES", id),
                             [](const Row& line) { return line.at("GROUP") == "Monthly Billing"; });
}

// Contract 00101 opened on its form, its start typed as `start` and each
// line's frequency as `frequency` when given, and saved; each dialog field
// of the save's questions answered with what `answers` holds under the
// question's ID, a dot and the field, or with what it proposes. The
// outcome; `asked_out`, when given, collects the save's questions.
std::string saveContract(Clerk& clerk, const std::string& start, const std::string& frequency,
                         const std::map<std::string, std::string>& answers,
                         std::vector<json>* asked_out = nullptr) {
  const std::string d = clerk.Edit("CONTRACT", json::array({"1"}));
  if (!start.empty()) {
    EXPECT_TRUE(clerk.Type(d, "WORK_DATE", start).starts_with("200 ")) << clerk.last.dump();
  }
  for (const char* line : {"FREQUENCY1", "FREQUENCY2"}) {
    if (!frequency.empty()) {
      EXPECT_TRUE(clerk.Type(d, line, frequency).starts_with("200 ")) << clerk.last.dump();
    }
  }
  for (int i = 0; i < 10 && clerk.Entry().contains("question"); ++i) {
    EXPECT_TRUE(clerk.Press(d, clerk.Entry()["question"].value("default", "")).starts_with("200 "));
  }
  // The entry's questions on the way answered with their defaults: a
  // technician already on the contract's own jobs stays.
  std::string said = clerk.Act(d, {{"action", "save"}});
  for (int i = 0; i < 40 && said.starts_with("200 ") && !clerk.Entry().value("ready", false) &&
                  clerk.Entry().contains("question");
       ++i) {
    const json question = clerk.Entry()["question"];
    std::string button = question.value("default", "");
    for (const json& offered : question["buttons"]) {
      if (offered["id"] == "save") button = "save";
    }
    said = clerk.Press(d, button);
  }
  if (!said.starts_with("200 ") || !clerk.Entry().value("ready", false)) {
    return said.substr(0, 400) + " " + clerk.last["entry"]["question"].dump();
  }
  // Each save its own operation, so that a contract can be saved again.
  static int saves = 0;
  said = clerk.Post("/api/saves/" + d,
                    {{"operation", fmt::format("contract-{}-{}", clerk.businessDate, ++saves)},
                     {"fingerprint", ""},
                     {"revision", clerk.last["draft"]["revision"]},
                     {"serial", clerk.last["entry"]["serial"]}});
  if (!said.starts_with("200 ")) return said;
  clerk.command = json::parse(said.substr(4));
  for (int asked = 0; asked < 200 && clerk.command["result"]["outcome"].is_null(); ++asked) {
    const json question = clerk.command["entry"]["question"];
    if (!question.is_object()) return "no question: " + clerk.command.dump();
    if (asked_out != nullptr) asked_out->push_back(question);
    if (!question.contains("dialog")) {
      said = clerk.Answer(question.value("default", ""));
    } else {
      const std::string id = question["id"];
      const std::string field = question["dialog"]["entry"]["active"];
      json text = question["dialog"]["entry"]["buffer"];
      if (id.ends_with("_company")) text = "01";
      if (const auto given = answers.find(id + "." + field); given != answers.end()) {
        text = given->second;
      }
      said = clerk.DialogStep({{"action", "next"}, {"text", text}});
    }
    if (!said.starts_with("200 ")) return said + " " + question.dump().substr(0, 1500);
  }
  const std::string outcome = clerk.command["result"].value("outcome", "");
  if (outcome != "done") return outcome + " " + clerk.command["result"].dump();
  clerk.Close();
  return outcome;
}

// The stored job `id` opened on the closing form and saved with `edits`
// typed: posted when it was open (the invoice question answered Yes),
// replaced when it was posted (the modify questions accepted). The
// save's outcome; `dialogs` collects the dialogs the save opened, `buttons`
// answers the held save's questions it names.
std::string closeJob(Clerk& clerk, std::int64_t id,
                     const std::vector<std::pair<std::string, std::string>>& edits,
                     const std::string& operation, std::vector<json>* dialogs = nullptr,
                     const std::map<std::string, std::string>& buttons = {}) {
  const std::string d = clerk.Edit("ORDERS", json::array({std::to_string(id)}), "order_closing");
  answerEntry(clerk, d, {"yes", "modify", "continue", "today"});
  for (const auto& [field, text] : edits) {
    const std::string typed = clerk.Type(d, field, text);
    if (!typed.starts_with("200 ")) return typed;
    answerEntry(clerk, d, {"yes"});
  }
  return saveJob(clerk, d, operation, dialogs, buttons);
}

// A job saved with a line change that moves its time, in the same save that
// posts it as an invoice ahead of its work date, posts: the booking is
// checked on the job as it was stored, not as the save leaves it. Its
// booking stands where it was and follows the new time as it would on an
// open job; the money adds up.
TEST(JobMoney, AJobIsPostedAheadThroughALineThatChangesItsTime) {
  const struct Case {
    const char* name;
    bool contract, monthly;
    std::string field, text;
  } cases[] = {
      {"an open job booked ahead", false, false, "QUANTITY1", "2.00"},
      {"a contract's visit", true, false, "QUANTITY1", "4.00"},
      {"a contract's instalment", true, true, "QUANTITY1", "2.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiveHost live(false);
    Clerk mary(live, "SUPERVISOR", "master");
    const std::string ahead = after(mary.businessDate, 44);
    std::int64_t job = kJob10910;
    if (!c.contract) {
      const std::string d =
          mary.Edit("ORDERS", json::array({std::to_string(job)}), "order_services");
      ASSERT_TRUE(mary.Type(d, "WORK_DATE", ahead).starts_with("200 ")) << mary.last.dump();
      ASSERT_NO_FATAL_FAILURE(answerEntry(mary, d, {"yes", "book"}));
      ASSERT_EQ(saveJob(mary, d, "move-1"), "done");
    } else {
      ASSERT_EQ(saveContract(mary, ahead, "",
                             {{"qs_contract_duration.MONTHLY", c.monthly ? "true" : "false"}}),
                "done");
      job = 0;
      for (const auto& [id, row] : contractJobs(live)) {
        if (instalment(live, id) == c.monthly) {
          job = id;
          break;
        }
      }
      ASSERT_NE(job, 0);
    }
    const Row before = order(live, job);
    ASSERT_GT(before.at("WORK_DATE"), mary.businessDate);

    ASSERT_EQ(closeJob(mary, job, {{c.field, c.text}}, "post-1"), "done");
    const Row posted = order(live, job);
    EXPECT_EQ(posted.at("POSTED"), "true");
    expectPostedSums(live, job);
    for (const char* field : {"WORK_DATE", "WORK_TIME", "BEST_TIME", "SCHEDULER"}) {
      EXPECT_EQ(posted.at(field), before.at(field)) << field;
    }
    // The save changed the job's time, and its booking follows it.
    EXPECT_NE(posted.at("TIME_TOTAL"), before.at("TIME_TOTAL"));
    EXPECT_EQ(bookedMinutes(live, job), 0);
  }
}

// The customer whose PHONE is `phone`.
Row customer(LiveHost& live, const std::string& phone) {
  const auto rows = rowsWhere(live, "CUSTOMER", "PHONE", value::NewText(phone).value());
  EXPECT_EQ(rows.size(), 1u) << phone;
  return rows.empty() ? Row{} : rows.begin()->second;
}

// The one live order of the job number `job` that is not voided.
std::int64_t liveInvoice(LiveHost& live, const std::string& job) {
  std::int64_t found = 0;
  for (const auto& [id, row] :
       rowsWhere(live, "ORDERS", "WORK_ORDER", value::NewText(job).value())) {
    if (row.contains("_deleted") || row.at("VOIDED") == "true") continue;
    EXPECT_EQ(found, 0) << job;
    found = id;
  }
  return found;
}

// A replaced invoice is a correction, not another visit: the customer's
// statistics stand as they would had the invoice been posted right the
// first time. The latest job, posted and then replaced twice, counts one
// visit at its last total; an old invoice replaced leaves the customer's
// last job and its figures alone and trades its total in the average.
TEST(JobMoney, ACorrectedInvoiceIsNoVisit) {
  const struct Case {
    const char* name;
    std::int64_t job;
    bool post;  // posted first on the closing form
    std::string field;
    std::vector<std::string> replacements;
  } cases[] = {
      {"the latest job, posted and replaced twice", kJob10328, true, "QUANTITY2", {"2.00", "3.00"}},
      {"an invoice of 2020 replaced once", kJob10100, false, "QUANTITY1", {"3.00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiveHost live(false);
    Clerk mary(live, "MARY", "kitten7");
    const Row job = order(live, c.job);
    const std::string phone = job.at("BILL_PHONE");
    ASSERT_EQ(job.at("PHONE"), phone);
    const Row first = customer(live, phone);
    if (c.post) {
      ASSERT_EQ(closeJob(mary, c.job, {}, "post-1"), "done");
      EXPECT_EQ(std::stoi(customer(live, phone).at("TIMES")), std::stoi(first.at("TIMES")) + 1);
    }
    // What the statistics hold with the invoice counted once as it stood.
    const Row counted = customer(live, phone);
    const std::int64_t visits = std::stoi(counted.at("TIMES"));
    const std::int64_t was = cents(order(live, c.job).at("WORK_TOTAL"));
    int n = 0;
    for (const std::string& quantity : c.replacements) {
      const std::int64_t stored = liveInvoice(live, job.at("WORK_ORDER"));
      ASSERT_EQ(closeJob(mary, stored, {{c.field, quantity}}, "replace-" + std::to_string(++n)),
                "done");
    }
    const Row last = order(live, liveInvoice(live, job.at("WORK_ORDER")));
    ASSERT_NE(last.at("WORK_TOTAL"), job.at("WORK_TOTAL"));
    const Row now = customer(live, phone);
    EXPECT_EQ(std::stoi(now.at("TIMES")), visits);
    for (const char* field : {"LAST_WAIT", "AVG_WAIT", "WORK_DATE", "MASTER_JOB", "CREDIT_BAL"}) {
      EXPECT_EQ(now.at(field), counted.at(field)) << field;
    }
    if (c.post) {
      // The job posted last stays the customer's last, at its new total.
      EXPECT_EQ(now.at("LAST_JOB"), job.at("WORK_ORDER"));
      EXPECT_EQ(now.at("LAST_TOTAL"), last.at("WORK_TOTAL"));
      EXPECT_EQ(now.at("LAST_WORK"), counted.at("LAST_WORK"));
    } else {
      for (const char* field : {"LAST_JOB", "LAST_TOTAL", "LAST_WORK"}) {
        EXPECT_EQ(now.at(field), first.at(field)) << field;
      }
    }
    // The average over the same visits, the invoice's total traded for its
    // replacement's: to the cent its rounding allows.
    const std::int64_t average =
        (cents(counted.at("AVG_TOTAL")) * visits - was + cents(last.at("WORK_TOTAL"))) / visits;
    EXPECT_LE(std::abs(cents(now.at("AVG_TOTAL")) - average), 1)
        << now.at("AVG_TOTAL") << " against " << average;
  }
}

// The live jobs of contract 00101 by date, each date's record numbers.
std::map<std::string, std::vector<std::int64_t>> jobsByDate(LiveHost& live) {
  std::map<std::string, std::vector<std::int64_t>> out;
  for (const auto& [id, job] : contractJobs(live)) out[job.at("WORK_DATE")].push_back(id);
  return out;
}

// Contract 00101 saved again, after three of its weekly visits passed,
// with its weekday, its frequency or its start changed: the jobs of the
// days that passed stay as they were and no new job is dated on or before
// the day of the save; after it come the changed plan's visits, counted
// from its first date. The passed visits are jobs the earlier release
// generated for the contract.
TEST(JobMoney, AContractSavedAgainGetsNoVisitInThePast) {
  const struct Case {
    const char* name;
    int start;              // the new start, in days from the first visit
    std::string frequency;  // the new frequency of both lines
    int weekday;            // the lines' first visit, in days from the start
    int step;               // days between the new plan's visits
  } cases[] = {
      {"moved to another weekday", 0, "52", 3, 7},
      {"every other week", 0, "26", 0, 14},
      {"started a week earlier", -7, "52", 0, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiveHost live(false);
    Clerk mary(live, "SUPERVISOR", "master");
    const std::string today = mary.businessDate;
    const std::string first = after(today, -20);
    std::map<std::string, std::vector<std::int64_t>> passed;
    ASSERT_TRUE(live.Write([&](tessaly::store::Tx& tx) -> tessaly::Status {
      for (int week = 0; week < 3; ++week) {
        const std::string date = after(first, 7 * week);
        TY_ASSIGN_OR_RETURN(
            const tessaly::record::ID id,
            tx.Insert(tessaly::Context::Background(), "ORDERS",
                      {{"WORK_ORDER", value::NewText(std::to_string(10990 + week)).value()},
                       {"PO_NO", value::NewText(kContract).value()},
                       {"WORK_DATE", value::ParseDate(date).value()},
                       {"PHONE", value::NewText("(217)480-8602").value()},
                       {"BILL_PHONE", value::NewText("(217)480-8602").value()},
                       {"TYPE", value::NewText("J").value()},
                       {"ORDERLINES", value::NewDecimal(2, 0).value()}}));
        passed[date].push_back(*id.front().Integer());
      }
      return {};
    }));
    const std::string start = after(first, c.start);
    const std::string anchor = after(start, c.weekday);
    ASSERT_EQ(saveContract(mary, start, c.frequency,
                           {{"qs_contract_duration.MONTHS", "3"},
                            {"qs_contract_duration.MONTHLY", "false"},
                            {"co_frequency_0001.DAYS", weekday(anchor)},
                            {"co_frequency_0002.DAYS", weekday(anchor)},
                            {"co_frequency_0001.DATE1", anchor},
                            {"co_frequency_0002.DATE1", anchor}}),
              "done");

    std::vector<std::string> later;
    std::map<std::string, std::vector<std::int64_t>> kept;
    for (const auto& [date, jobs] : jobsByDate(live)) {
      EXPECT_EQ(jobs.size(), 1u) << date;
      if (date <= today) {
        kept[date] = jobs;
      } else {
        later.push_back(date);
      }
    }
    EXPECT_EQ(kept, passed);
    // After the save, the new plan's visits from its first date on, one a
    // day.
    ASSERT_FALSE(later.empty());
    std::string expected = anchor;
    while (expected <= today) expected = after(expected, c.step);
    for (const std::string& date : later) {
      EXPECT_EQ(date, expected);
      expected = after(expected, c.step);
    }
  }
}

// Contract 00101, with three weekly visits passed and kept, saved again
// billed by the month from a first bill date among them: the save makes
// no job, visit or instalment, on or before its day, and its instalments
// bill what the visits it makes sell before tax, not the kept visits
// again.
TEST(JobMoney, AContractSavedAgainBillsOnlyTheVisitsItMakes) {
  LiveHost live(false);
  Clerk mary(live, "SUPERVISOR", "master");
  const std::string today = mary.businessDate;
  const std::string first = after(today, -20);
  ASSERT_TRUE(live.Write([&](tessaly::store::Tx& tx) -> tessaly::Status {
    for (int week = 0; week < 3; ++week) {
      TY_TRY(tx.Insert(tessaly::Context::Background(), "ORDERS",
                       {{"WORK_ORDER", value::NewText(std::to_string(10990 + week)).value()},
                        {"PO_NO", value::NewText(kContract).value()},
                        {"WORK_DATE", value::ParseDate(after(first, 7 * week)).value()},
                        {"PHONE", value::NewText("(217)480-8602").value()},
                        {"BILL_PHONE", value::NewText("(217)480-8602").value()},
                        {"TYPE", value::NewText("J").value()},
                        {"ORDERLINES", value::NewDecimal(2, 0).value()}}));
    }
    return {};
  }));
  const std::map<std::int64_t, Row> kept = contractJobs(live);
  ASSERT_EQ(saveContract(mary, first, "52",
                         {{"qs_contract_duration.MONTHS", "3"},
                          {"qs_contract_duration.FIRST_BILL_DATE", first},
                          {"qs_contract_duration.INSTALLMENTS", "3"},
                          {"co_frequency_0001.DAYS", weekday(first)},
                          {"co_frequency_0002.DAYS", weekday(first)}}),
            "done");
  std::int64_t billed = 0, sold = 0;
  int visits = 0, instalments = 0;
  for (const auto& [id, job] : contractJobs(live)) {
    if (kept.contains(id)) continue;
    EXPECT_GT(job.at("WORK_DATE"), today) << id;
    if (instalment(live, id)) {
      ++instalments;
      billed += cents(childrenOf(live, "OR_LINES", id).front().at("PRICE"));
      continue;
    }
    ++visits;
    for (const Row& line : childrenOf(live, "OR_LINES", id)) {
      if (line.at("I_NAME") == "Monthly Contract") sold -= cents(line.at("PRICE"));
    }
  }
  EXPECT_EQ(instalments, 2);
  EXPECT_GT(visits, 0);
  EXPECT_GT(sold, 0);
  EXPECT_EQ(billed, sold);
}

// Contract 00101 billed by the month, one of its instalments ahead changed
// on the services form (which keeps a blank row beside its line, or holds
// the line the clerk adds) and posted, saved again: whatever the save
// changes, and however often it is saved, the posted instalment stays the
// only billing job of its day, and a visit the new plan puts on that day
// is made.
TEST(JobMoney, AKeptInstalmentStaysTheOnlyBillingOfItsDay) {
  const struct Case {
    const char* name;
    std::string frequency;  // the new frequency of both lines
    int weekday;            // the visits' weekday, in days from the instalment's
    std::string months, monthly, instalments;
    int saves;
    bool visit_posted;  // the first visit posted ahead before the saves
    std::string added;  // an item the clerk adds to the instalment
  } cases[] = {
      {"weekly on its weekday", "52", 0, "3", "true", "3", 1, false, ""},
      {"weekly on another weekday", "52", 1, "3", "true", "3", 1, false, ""},
      {"for longer", "52", 0, "6", "true", "3", 1, false, ""},
      {"in fewer instalments", "52", 0, "3", "true", "2", 1, false, ""},
      {"no longer billed by the month", "52", 0, "3", "false", "3", 1, false, ""},
      {"saved twice after a visit posted", "52", 0, "3", "true", "3", 2, true, ""},
      {"with a line added", "52", 0, "3", "true", "3", 1, false, "SPOT DYEING"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiveHost live(false);
    Clerk mary(live, "SUPERVISOR", "master");
    const std::string start = after(mary.businessDate, 7);
    ASSERT_EQ(saveContract(mary, start, "",
                           {{"qs_contract_duration.MONTHS", "3"},
                            {"qs_contract_duration.MONTHLY", "true"},
                            {"qs_contract_duration.FIRST_BILL_DATE", start},
                            {"qs_contract_duration.INSTALLMENTS", "3"}}),
              "done");
    std::map<std::string, std::int64_t> instalments;
    for (const auto& [id, job] : contractJobs(live)) {
      if (instalment(live, id)) instalments.emplace(job.at("WORK_DATE"), id);
    }
    ASSERT_EQ(instalments.size(), 3u);
    const auto [day, kept] = *std::next(instalments.begin());

    const std::string d =
        mary.Edit("ORDERS", json::array({std::to_string(kept)}), "order_services");
    answerEntry(mary, d, {"no"});
    ASSERT_TRUE(mary.Type(d, "PRICE1", "30.00").starts_with("200 ")) << mary.last.dump();
    if (!c.added.empty()) {
      ASSERT_TRUE(mary.Type(d, "I_NAME2", c.added).starts_with("200 ")) << mary.last.dump();
      answerEntry(mary, d, {});
    }
    ASSERT_EQ(saveJob(mary, d, "line-1"), "done") << mary.command.dump();
    if (order(live, kept).at("POSTED") != "true") {
      ASSERT_EQ(closeJob(mary, kept, {}, "post-1"), "done") << mary.command.dump();
    }
    ASSERT_EQ(order(live, kept).at("POSTED"), "true");
    ASSERT_GT(childrenOf(live, "OR_LINES", kept).size(), 1u);
    if (c.visit_posted) {
      // The visits are made in their order, before the instalments.
      const std::int64_t visit = contractJobs(live).begin()->first;
      ASSERT_FALSE(instalment(live, visit));
      ASSERT_EQ(closeJob(mary, visit, {}, "post-2"), "done") << mary.command.dump();
    }

    for (int save = 0; save < c.saves; ++save) {
      ASSERT_EQ(saveContract(mary, "", c.frequency,
                             {{"qs_contract_duration.MONTHS", c.months},
                              {"qs_contract_duration.MONTHLY", c.monthly},
                              {"qs_contract_duration.FIRST_BILL_DATE", start},
                              {"qs_contract_duration.INSTALLMENTS", c.instalments},
                              {"co_frequency_0001.DAYS", weekday(after(day, c.weekday))},
                              {"co_frequency_0002.DAYS", weekday(after(day, c.weekday))}}),
                "done");
    }
    std::map<std::string, int> billings, visits;
    for (const auto& [id, job] : contractJobs(live)) {
      ++(instalment(live, id) ? billings : visits)[job.at("WORK_DATE")];
    }
    for (const auto& [date, n] : billings) EXPECT_EQ(n, 1) << date;
    EXPECT_TRUE(contractJobs(live).contains(kept));
    EXPECT_EQ(visits[day], c.weekday == 0 ? 1 : 0);
  }
}

// Contract 00101 served once a year asks for the day of the month of each
// line by the item the line serves, and takes the day typed as a clerk
// types it, one digit in a field of two: the save ends and visits on that
// day, and the contract opens again for the next clerk.
TEST(JobMoney, AContractsDayOfTheMonthIsTakenAsTyped) {
  LiveHost live(false);
  Clerk mary(live, "SUPERVISOR", "master");
  const std::chrono::year_month_day today(dayOf(mary.businessDate));
  const std::chrono::year_month_day first((today.year() / today.month() + std::chrono::months(2)) /
                                          1);
  const std::string start = fmt::format("{:04d}-{:02d}-01", static_cast<int>(first.year()),
                                        static_cast<unsigned>(first.month()));
  std::vector<json> asked;
  ASSERT_EQ(saveContract(mary, start, "1.0",
                         {{"qs_contract_duration.MONTHS", "3"},
                          {"qs_contract_duration.MONTHLY", "false"},
                          {"co_frequency_0001.DAYS", "9"},
                          {"co_frequency_0002.DAYS", "9"}},
                         &asked),
            "done");
  std::vector<std::string> days;
  for (const json& question : asked) {
    if (!question.value("id", "").starts_with("co_frequency_")) continue;
    days.push_back(question.value("id", ""));
    EXPECT_EQ(question.value("title", ""), "Please specify Date this month for SPOT DYEING");
  }
  EXPECT_EQ(days, (std::vector<std::string>{"co_frequency_0001", "co_frequency_0002"}));
  std::vector<std::string> dates;
  for (const auto& [date, jobs] : jobsByDate(live)) {
    if (date > mary.businessDate) dates.push_back(date);
  }
  EXPECT_EQ(dates, std::vector<std::string>{after(start, 8)});

  Clerk john(live, "SUPERVISOR", "master");
  EXPECT_FALSE(john.Edit("CONTRACT", json::array({"1"})).empty());
  EXPECT_TRUE(john.Entry().is_object()) << john.last.dump().substr(0, 400);
}

// Contract 00101 billed by the month in seven instalments and posted job
// by job: each visit comes to nothing in price and tax alike, the
// instalments carry the contract's net and its tax once, and an
// instalment corrected to bill twice its amount keeps its tax as well:
// summed over the contract's invoices, net, tax and totals are what it
// billed.
TEST(JobMoney, AMonthlyBilledContractCountsItsTaxOnce) {
  LiveHost live(false);
  Clerk mary(live, "SUPERVISOR", "master");
  ASSERT_EQ(saveContract(mary, after(mary.businessDate, 10), "",
                         {{"qs_contract_duration.INSTALLMENTS", "7"}}),
            "done");
  std::int64_t sold = 0, tax = 0;
  std::vector<std::int64_t> visits, instalments;
  for (const auto& [id, job] : contractJobs(live)) {
    if (instalment(live, id)) {
      instalments.push_back(id);
      tax += cents(job.at("TAX_TOTAL")) + cents(job.at("OTHER_TAX"));
      continue;
    }
    visits.push_back(id);
    for (const Row& line : childrenOf(live, "OR_LINES", id)) {
      if (line.at("GROUP") != "Monthly Offset") sold += cents(line.at("PRICE"));
    }
  }
  ASSERT_EQ(visits.size(), 2u);
  ASSERT_EQ(instalments.size(), 7u);
  ASSERT_GT(sold, 0);
  ASSERT_GT(tax, 0);

  int n = 0;
  for (const std::int64_t id : visits) {
    ASSERT_EQ(closeJob(mary, id, {}, "post-" + std::to_string(++n)), "done");
    for (const char* field : {"BASE_PRICE", "TAX_TOTAL", "OTHER_TAX", "WORK_TOTAL"}) {
      EXPECT_EQ(order(live, id).at(field), "0.00") << field;
    }
  }
  for (const std::int64_t id : instalments) {
    ASSERT_EQ(closeJob(mary, id, {}, "post-" + std::to_string(++n)), "done");
    expectPostedSums(live, id);
  }
  const auto summed = [&](std::int64_t* net, std::int64_t* taxes) {
    std::int64_t total = 0;
    *net = *taxes = 0;
    for (const auto& [id, job] : contractJobs(live)) {
      if (job.at("VOIDED") == "true") continue;
      EXPECT_EQ(job.at("POSTED"), "true") << id;
      *net += cents(job.at("BASE_PRICE"));
      *taxes += cents(job.at("TAX_TOTAL")) + cents(job.at("OTHER_TAX"));
      total += cents(job.at("WORK_TOTAL"));
    }
    EXPECT_EQ(total, *net + *taxes);
  };
  std::int64_t net = 0, taxes = 0;
  summed(&net, &taxes);
  EXPECT_EQ(net, sold);
  EXPECT_EQ(taxes, tax);

  const Row billed = order(live, instalments[3]);
  ASSERT_EQ(closeJob(mary, instalments[3], {{"QUANTITY1", "2.00"}}, "replace-1"), "done");
  const Row twice = order(live, liveInvoice(live, billed.at("WORK_ORDER")));
  EXPECT_EQ(cents(twice.at("BASE_PRICE")), 2 * cents(billed.at("BASE_PRICE")));
  EXPECT_EQ(cents(twice.at("TAX_TOTAL")), 2 * cents(billed.at("TAX_TOTAL")));
  summed(&net, &taxes);
  EXPECT_EQ(net, sold + cents(billed.at("BASE_PRICE")));
  EXPECT_EQ(taxes, tax + cents(billed.at("TAX_TOTAL")) + cents(billed.at("OTHER_TAX")));
}

// A visit of contract 00101 billed by the month posts at no charge; its
// invoice replaced with a line raised is the job again, charging what was
// added with its tax, under the same job number. Saved as an Adjustment
// instead, the replacement is refused in words that say what to do.
// The visit of a contract saved by `clerk` in two instalments, a job that
// sells nothing; 0 when the save was refused or made none.
std::int64_t installedVisit(LiveHost& live, Clerk& clerk) {
  if (saveContract(clerk, after(clerk.businessDate, 10), "",
                   {{"qs_contract_duration.INSTALLMENTS", "2"}}) != "done") {
    return 0;
  }
  std::int64_t visit = 0;
  for (const auto& [id, job] : contractJobs(live)) {
    if (!instalment(live, id)) visit = id;
  }
  return visit;
}

TEST(JobMoney, ANoChargeVisitIsReplacedAsTheJobItWas) {
  LiveHost live(false);
  Clerk mary(live, "SUPERVISOR", "master");
  const std::int64_t visit = installedVisit(live, mary);
  ASSERT_NE(visit, 0);
  ASSERT_EQ(closeJob(mary, visit, {}, "post-1"), "done");
  const Row posted = order(live, visit);
  ASSERT_EQ(posted.at("TYPE"), "C");
  ASSERT_EQ(posted.at("WORK_TOTAL"), "0.00");
  const std::int64_t unit = cents(childrenOf(live, "OR_LINES", visit).front().at("UN_PRICE"));
  const std::string more = fmt::format(
      "{:.2f}", std::stod(childrenOf(live, "OR_LINES", visit).front().at("QUANTITY")) + 1);

  // Saved as an Adjustment: refused, nothing written.
  EXPECT_NE(closeJob(mary, visit, {{"QUANTITY1", more}}, "replace-a", nullptr, {{"save_as", "A"}}),
            "done");
  EXPECT_EQ(mary.command["result"].value("message", ""),
            "An invoiced Job cannot be saved as Adjustment. Save it as Job.");
  EXPECT_EQ(order(live, visit), posted);
  const json reopened = mary.Close();
  if (reopened.contains("editing")) {
    (void)mary.Post("/api/close/" + reopened["editing"]["draft"].value("draft", ""), json::object());
  }

  ASSERT_EQ(closeJob(mary, visit, {{"QUANTITY1", more}}, "replace-1"), "done");
  const Row replacement = order(live, liveInvoice(live, posted.at("WORK_ORDER")));
  EXPECT_EQ(replacement.at("TYPE"), "J");
  EXPECT_EQ(replacement.at("WORK_ORDER"), posted.at("WORK_ORDER"));
  EXPECT_EQ(cents(replacement.at("BASE_PRICE")), unit);
  EXPECT_GT(cents(replacement.at("TAX_TOTAL")), 0);
  expectPostedSums(live, liveInvoice(live, posted.at("WORK_ORDER")));
}

// A contract's visit sells nothing, so its post marks it "C"; its date
// moved in the same save stages a booking, which is checked on the job as
// the clerk saved it, not on that mark.
TEST(JobMoney, ANoChargeVisitPostsWithItsDateMoved) {
  LiveHost live(false);
  Clerk mary(live, "SUPERVISOR", "master");
  const std::int64_t visit = installedVisit(live, mary);
  ASSERT_NE(visit, 0);
  const std::string moved = after(order(live, visit).at("WORK_DATE"), 1);
  const std::string d = mary.Edit("ORDERS", json::array({std::to_string(visit)}), "order_closing");
  answerEntry(mary, d, {"yes", "modify", "continue", "today"});
  ASSERT_TRUE(mary.Type(d, "WORK_DATE", moved).starts_with("200 ")) << mary.last.dump();
  ASSERT_NO_FATAL_FAILURE(answerEntry(mary, d, {"yes", "book"}));
  ASSERT_EQ(saveJob(mary, d, "post-1"), "done") << mary.command.dump();
  const Row posted = order(live, visit);
  EXPECT_EQ(posted.at("POSTED"), "true");
  EXPECT_EQ(posted.at("TYPE"), "C");
  EXPECT_EQ(posted.at("WORK_TOTAL"), "0.00");
  EXPECT_EQ(posted.at("WORK_DATE"), moved);
  expectPostedSums(live, visit);
}

// What the live jobs of contract 00101 draw of the item `name`, in
// hundredths: frozen by the open ones, consumed by the posted ones.
struct Drawn {
  std::int64_t frozen = 0;
  std::int64_t consumed = 0;
};
Drawn drawnByContractJobs(LiveHost& live, const std::string& name) {
  Drawn out;
  for (const auto& [id, job] : contractJobs(live)) {
    for (const Row& line : childrenOf(live, "OR_LINES", id)) {
      if (line.at("STOCK") != "true" || line.at("I_NAME") != name) continue;
      (job.at("POSTED") == "true" ? out.consumed : out.frozen) += cents(line.at("QUANTITY"));
    }
  }
  return out;
}

// Contract 00101 with a line of a stocked item, on a workspace that keeps
// stock, where other open jobs already hold 20 of the item: its generated
// jobs freeze what they draw, a visit posted consumes it, and the jobs a
// save again or a delete of the contract retires give it back, so the
// catalog's frozen count is always what the open jobs hold.
TEST(JobMoney, AContractsJobsHoldTheStockTheyDraw) {
  constexpr std::int64_t kSpray = 31;  // PROTECTOR SPRAY - CAN, 4 on hand
  const std::string name = "PROTECTOR SPRAY - CAN";
  LiveHost live(false, "QS", true, QS_WORKSPACE, true);
  const tessaly::Status stocked = live.Write([&](tessaly::store::Tx& tx) -> tessaly::Status {
    const tessaly::Context ctx = tessaly::Context::Background();
    const tessaly::record::ID item{value::NewInteger(kSpray)};
    TY_ASSIGN_OR_RETURN(const tessaly::record::Record spray, tx.Get(ctx, "CATALOG", item));
    TY_TRY(tx.Update(ctx, "CATALOG", item, spray.Version, {{"FROZEN", value::NewInteger(20)}}));
    // The contract's first service, 5.00 a visit, draws the item.
    const tessaly::record::ID line{value::NewInteger(1)};
    TY_ASSIGN_OR_RETURN(const tessaly::record::Record service, tx.Get(ctx, "CO_LINES", line));
    TY_ASSIGN_OR_RETURN(value::Value item_name, value::NewText(name));
    return tx.Update(ctx, "CO_LINES", line, service.Version,
                     {{"I_NAME", item_name}, {"STOCK", value::NewBool(true)}});
  });
  ASSERT_TRUE(stocked) << stocked.error().message();
  Clerk mary(live, "SUPERVISOR", "master");
  const auto expectHeld = [&](const char* after_what) {
    SCOPED_TRACE(after_what);
    const Row spray = rowsWhere(live, "CATALOG", "id", value::NewInteger(kSpray)).at(kSpray);
    const Drawn drawn = drawnByContractJobs(live, name);
    EXPECT_EQ(cents(spray.at("FROZEN")), cents("20") + drawn.frozen);
    EXPECT_EQ(cents(spray.at("ON_HAND")), cents("4") - drawn.consumed);
    return drawn;
  };
  const std::string start = after(mary.businessDate, 1);
  const auto save = [&](const std::string& frequency) {
    return saveContract(mary, start, frequency,
                        {{"qs_contract_duration.MONTHS", "3"},
                         {"qs_contract_duration.MONTHLY", "false"},
                         {"co_frequency_0001.DAYS", weekday(start)},
                         {"co_frequency_0002.DAYS", weekday(start)},
                         {"co_frequency_0001.DATE1", start},
                         {"co_frequency_0002.DATE1", start}});
  };

  ASSERT_EQ(save("52"), "done");
  EXPECT_GE(expectHeld("created").frozen, cents("50"));

  std::int64_t first = 0;
  for (const auto& [id, job] : contractJobs(live)) {
    if (job.at("WORK_DATE") == start) first = id;
  }
  ASSERT_NE(first, 0);
  ASSERT_EQ(closeJob(mary, first, {}, "post-1"), "done") << mary.command.dump();
  EXPECT_EQ(expectHeld("a visit posted").consumed, cents("5"));

  ASSERT_EQ(save("26"), "done");
  expectHeld("saved again every other week");

  const std::string d = mary.Open("CONTRACT", json::array({"1"}));
  const json asked = Clerk::Ok(mary.Post("/api/delete/" + d, {{"Prompt", true}}));
  ASSERT_TRUE(asked.contains("token")) << asked.dump();
  ASSERT_TRUE(mary.Post("/api/delete/" + d, {{"Token", asked["token"]}, {"Button", "delete"}})
                  .starts_with("200 "))
      << mary.last.dump();
  EXPECT_EQ(expectHeld("deleted").frozen, 0);
}

// The commissionable total of the live lines of the order `id`, in cents.
std::int64_t commissionable(LiveHost& live, std::int64_t id) {
  std::int64_t tenths = 0;
  for (const Row& line : childrenOf(live, "OR_LINES", id)) {
    tenths += cents(line.at("PRICE")) *
              std::llround(std::stod(line.at("PAY_COMM").empty() ? "0" : line.at("PAY_COMM")) * 10);
  }
  return (tenths + (tenths >= 0 ? 5 : -5)) / 10;
}

// `rate` percent of `cents`, rounded to the cent half away from zero.
std::int64_t percentOf(std::int64_t cents, const std::string& rate) {
  const std::int64_t hundredths = std::llround(std::stod(rate) * 100);
  const std::int64_t product = cents * hundredths;
  return (product + (product >= 0 ? 5000 : -5000)) / 10000;
}

// The live technician rows of the order `id` by name.
std::map<std::string, Row> technicians(LiveHost& live, std::int64_t id) {
  std::map<std::string, Row> out;
  for (Row& row : childrenOf(live, "TE_LINES", id)) out.emplace(row.at("TECH"), std::move(row));
  return out;
}

// An add-on bonus is paid only for what was added to a job after its
// first posting: posting it with a line raised offers nothing. A posted
// invoice replaced with more, with more again and then with the
// additions taken back pays each of its three technicians, the third one
// too, its 5 % of what the job sells beyond its first net, and nothing
// once that is gone; the dialog offers the two the form shows the same
// add-on sales.
TEST(JobMoney, AnAddOnBonusPaysOnlyForWhatWasAdded) {
  {
    SCOPED_TRACE("a first posting with a line raised");
    LiveHost live(false);
    Clerk mary(live, "MARY", "kitten7");
    std::vector<json> dialogs;
    ASSERT_EQ(closeJob(mary, kJob10328, {{"QUANTITY2", "1.50"}}, "post-1", &dialogs), "done");
    for (const json& dialog : dialogs) EXPECT_NE(dialog["entity"], "qs_technician_addon");
    for (const auto& [name, row] : technicians(live, kJob10328)) {
      EXPECT_EQ(row.at("BONUS"), "0.00") << name;
    }
  }
  // Job 10505, posted at a net of 297.95 on one rug line of 238.36 square
  // feet, with KEVIN O'NEIL, JAMAL WRIGHT and DANIEL KRAUS, each earning
  // 5 % on add-on sales.
  LiveHost live(false);
  Clerk mary(live, "MARY", "kitten7");
  const std::int64_t first = cents(order(live, 547).at("BASE_PRICE"));
  int n = 0;
  for (const std::string quantity : {"300.00", "320.00", "238.36"}) {
    SCOPED_TRACE(quantity);
    std::vector<json> dialogs;
    const std::int64_t stored = liveInvoice(live, "10505");
    ASSERT_EQ(closeJob(mary, stored, {{"QUANTITY1", quantity}}, "replace-" + std::to_string(++n),
                       &dialogs),
              "done");
    const std::int64_t id = liveInvoice(live, "10505");
    const std::int64_t added =
        std::max<std::int64_t>(cents(order(live, id).at("BASE_PRICE")) - first, 0);
    const auto rows = technicians(live, id);
    ASSERT_EQ(rows.size(), 3u);
    for (const auto& [name, row] : rows) {
      EXPECT_EQ(cents(row.at("BONUS")), percentOf(added, "5.00")) << name;
    }
    int offered = 0;
    for (const json& dialog : dialogs) {
      if (dialog["entity"] != "qs_technician_addon") continue;
      ++offered;
      EXPECT_EQ(cents(dialog["values"]["SALES"]), added);
    }
    EXPECT_EQ(offered, 2);
  }
}

// A rate row's commission follows the job's commissionable total when a
// replacement changes it, on the rows the form shows and on those it does
// not; an amount raised apart from its rate stays.
TEST(JobMoney, ARateRowsCommissionFollowsAChangedBase) {
  const struct Case {
    const char* name;
    std::int64_t job;
    std::string field, text;
    std::string raised;  // a technician whose amount was raised to 30.00
  } cases[] = {
      {"one technician at 20 %", 231, "QUANTITY1", "2.00", ""},
      {"the third of three technicians", 547, "QUANTITY1", "300.00", ""},
      {"an amount raised apart from the rate", 547, "QUANTITY1", "300.00", "KEVIN O'NEIL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiveHost live(false);
    if (!c.raised.empty()) {
      for (const auto& [id, row] :
           rowsWhere(live, "TE_LINES", "qs_order_id", value::NewInteger(c.job))) {
        if (row.at("TECH") != c.raised) continue;
        ASSERT_TRUE(live.Change("TE_LINES", {value::NewInteger(id)},
                                {{"TECH_COM", value::NewDecimal(3000, 2).value()}}));
      }
    }
    const auto before = technicians(live, c.job);
    Clerk mary(live, "MARY", "kitten7");
    ASSERT_EQ(closeJob(mary, c.job, {{c.field, c.text}}, "replace-1"), "done");
    const std::int64_t id = liveInvoice(live, order(live, c.job).at("WORK_ORDER"));
    const std::int64_t base = commissionable(live, id);
    ASSERT_NE(base, commissionable(live, c.job));
    for (const auto& [name, row] : technicians(live, id)) {
      const Row& was = before.at(name);
      EXPECT_EQ(row.at("TECH_PRC"), was.at("TECH_PRC")) << name;
      if (name == c.raised) {
        EXPECT_EQ(row.at("TECH_COM"), "30.00") << name;
      } else {
        EXPECT_EQ(cents(row.at("TECH_COM")), percentOf(base, row.at("TECH_PRC"))) << name;
      }
    }
  }
}

// A quick receipt of 100.00 tendered as a check of 60.00 and 50.00 in
// cash is over by 10.00: debiting it to a name that is no technician of
// Personnel keeps the name dialog open with the reason, until a
// technician of the file is named, who is debited, or Cancel continues
// without a debit.
TEST(JobMoney, AnOverShortIsDebitedOnlyToATechnician) {
  for (const std::string then : {"KEVIN O'NEIL", ""}) {
    SCOPED_TRACE(then.empty() ? "then Cancel" : "then " + then);
    LiveHost live(false);
    Clerk mary(live, "MARY", "kitten7");
    const std::string d =
        mary.Edit("ORDERS", json::array({std::to_string(kJob10910)}), "order_closing");
    ASSERT_NO_FATAL_FAILURE(answerEntry(mary, d, {"yes"}));
    // On the way to the receipt, a blank agent is kept.
    ASSERT_TRUE(mary.Act(d, {{"action", "jump"}, {"field", "QS_RECE_AMOUNT"}}).starts_with("200 "));
    ASSERT_NO_FATAL_FAILURE(answerEntry(mary, d, {"yes"}));
    ASSERT_EQ(mary.Entry()["active"], "QS_RECE_AMOUNT");
    for (const auto& [field, text] :
         std::vector<std::pair<std::string, std::string>>{{"QS_RECE_AMOUNT", "100.00"},
                                                          {"QS_RECE_CHECK_AMN", "60.00"},
                                                          {"QS_RECE_CHECK_NO", "1041"},
                                                          {"QS_RECE_CASH_AMN", "50.00"}}) {
      ASSERT_TRUE(mary.Type(d, field, text).starts_with("200 ")) << mary.last.dump();
      ASSERT_NO_FATAL_FAILURE(answerEntry(mary, d, {"yes"}));
    }
    ASSERT_TRUE(
        mary.Act(d, {{"action", "jump"}, {"field", "QS_RECE_OVER_SHORT"}}).starts_with("200 "));
    ASSERT_EQ(mary.Entry()["question"]["id"], "qs.order.receipt.difference.debit_technician")
        << mary.last.dump();
    ASSERT_TRUE(mary.Press(d, "debit").starts_with("200 "));
    const auto dialogStep = [&](json step) {
      step["revision"] = mary.Entry()["question"]["dialog"]["draft"]["revision"];
      return mary.Act(d, {{"action", "dialog"}, {"dialog", step}});
    };
    const auto named = [&](const std::string& name) {
      ASSERT_EQ(mary.Entry()["question"]["dialog"]["name"], "qs_receipt_debit") << mary.last.dump();
      ASSERT_TRUE(dialogStep({{"action", "next"}, {"text", name}}).starts_with("200 "));
      if (mary.Entry().contains("question") &&
          mary.Entry()["question"].value("question", "").find(name) == std::string::npos) {
        ASSERT_TRUE(dialogStep({{"action", "accept"}}).starts_with("200 ")) << mary.last.dump();
      }
    };
    ASSERT_NO_FATAL_FAILURE(named("01"));
    // The dialog stays, saying why.
    ASSERT_TRUE(mary.Entry().contains("question")) << mary.last.dump();
    EXPECT_EQ(mary.Entry()["question"]["dialog"]["name"], "qs_receipt_debit");
    EXPECT_EQ(mary.Entry()["question"]["question"],
              "01 is not a technician in Personnel. Enter the technician to debit. Cancel "
              "continues without a debit.");
    if (then.empty()) {
      ASSERT_TRUE(dialogStep({{"action", "cancel"}}).starts_with("200 ")) << mary.last.dump();
    } else {
      ASSERT_NO_FATAL_FAILURE(named(then));
    }
    ASSERT_FALSE(mary.Entry().contains("question")) << mary.last.dump();
    ASSERT_EQ(saveJob(mary, d, "post-1"), "done");

    const Row posted = order(live, kJob10910);
    EXPECT_EQ(posted.at("POSTED"), "true");
    const auto receipts =
        rowsWhere(live, "REGISTER", "RECEIPT_NO", value::NewText(posted.at("RECEIPT_NO")).value());
    ASSERT_EQ(receipts.size(), 1u);
    EXPECT_EQ(receipts.begin()->second.at("OVER_SHORT"), "-10.00");
    const auto rows = technicians(live, kJob10910);
    if (then.empty()) {
      for (const auto& [name, row] : rows) EXPECT_NE(row.at("TIME"), "O/S") << name;
    } else {
      ASSERT_TRUE(rows.contains(then));
      EXPECT_EQ(rows.at(then).at("TIME"), "O/S");
      EXPECT_EQ(rows.at(then).at("LABOR"), "10.00");
    }
  }
}

}  // namespace
}  // namespace quillstone::qshost
