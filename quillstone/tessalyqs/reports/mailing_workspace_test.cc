// The completion of the mailing reports on a copy of the legacy workspace:
// the MAIL_DATE stamps with their audit entries, the saved mail merge and
// its replacement, clearing and repair, read back from the DBF files and
// the workspace's own statements.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "quillstone/tessalyqs/reports/patched_writer_test_util.h"
#include "quillstone/tessalyqs/reporttest/reporttest.h"
// clang-format off
// After the harness: it brings in the list reports' Result struct, which
// the report definition headers must not see.
#include "quillstone/tessalyqs/reference/reference_test_util.h"
// clang-format on
#include "tessaly/engine/errors.h"
#include "tessaly/record/conflict.h"

namespace quillstone::tessalyqs {
namespace {

namespace app = tessaly::app;
namespace value = tessaly::value;
using reporttest::Report;
using reporttest::Text;
using reporttest::Workspace;
using tessaly::Status;

// The business day that runs and completions use unless a test names another; the later days in
// these tests, 2024-06-15 and 2024-06-17, are chosen to differ from stamps made on it.
constexpr std::string_view kDay = "2024-06-14";

const tessaly::Context& background() {
  static const tessaly::Context ctx = tessaly::Context::Background();
  return ctx;
}

// Read in binary so that line-ending translation cannot hide or invent a difference between two
// readings of a DBF file. A file that does not open gives an empty string.
std::string bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

nlohmann::json details(const tessaly::work::AuditEntry& entry) {
  return nlohmann::json::parse(entry.Details);
}

// The tests share one path: run produces a report, finish hands it to the reports' Finished inside
// a write of its own and returns the audit entries, and saved and mailDate read back what was
// stored. The fixture is built anew for each test, so each opens its own workspace.
class MailingWorkspace : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so the helpers may use ws_ without
    // checking it.
    auto opened = Workspace::Open();
    ASSERT_TRUE(opened) << opened.error().message();
    ws_ = std::move(*opened);
  }

  // An unknown id is recorded as a test failure, and the first plan is returned only because the
  // function must return some reference.
  const adoptionReport& plan(std::string_view id) const {
    for (const adoptionReport& p : ws_->Reports().plans()) {
      if (p.definition.ID == id) return p;
    }
    ADD_FAILURE() << "no plan " << id;
    return ws_->Reports().plans().front();
  }

  // A run that fails is recorded without stopping the test, and an empty Report comes back; tests
  // that depend on printed rows therefore assert that there are some.
  Report run(std::string_view id, std::map<std::string, std::string> params = {},
             std::string_view day = kDay) {
    auto report = ws_->Run(id, std::move(params), day, "MARY");
    EXPECT_TRUE(report) << report.error().message();
    return report.value_or(Report{});
  }

  // The day must parse as a date, since the result is dereferenced directly.
  app::Session session(std::string_view day = kDay) const {
    app::Session out{.Tables = ws_->Tables(), .Principal = {.user_id = "MARY"}};
    out.BusinessDate = *value::ParseDate(day);
    return out;
  }

  // Finishes the run in a unit of its own, committed when it succeeds; the
  // audit entries it wrote.
  tessaly::Result<std::vector<tessaly::work::AuditEntry>> finish(
      std::string_view id, const Report& report, std::string_view outcome = "completed",
      std::string_view day = kDay, bool damaged = false) {
    std::vector<tessaly::work::AuditEntry> audits;
    // The parameters come from the report, not from the caller, so a test can alter report.Params
    // to finish the same rows as if they had been run differently.
    const app::Run r{.Definition = plan(id).definition,
                     .Params = report.Params,
                     .ActualDate = *value::ParseDate(day)};
    TY_TRY(ws_->Write([&](tessaly::store::Tx& tx) -> Status {
      // A saved merge that no longer decodes, which the workspace's own
      // save would refuse to store.
      testing::patchedWriter broken(tx);
      broken.answers.emplace("qs.doc.saved", std::vector<std::vector<value::Value>>{
                                                 {*value::NewText("{\"rows\": [")}});
      // Only a damaged run goes through the patched writer; others use the transaction itself. The
      // cast gives both arms of the conditional one type.
      tessaly::store::Writer& writer = damaged ? static_cast<tessaly::store::Writer&>(broken) : tx;
      testing::WriterUnit unit(writer, "MARY");
      // Kept equal to the session's date, so that the unit and the session agree on the day of the
      // mailing.
      unit.businessDate = *value::ParseDate(day);
      TY_TRY(ws_->Reports().Finished(background(), session(day), &unit, id, r, report.Result,
                                     std::string(outcome)));
      // Copied out while the unit still exists. A failure in Finished leaves before this line, and
      // finish then returns the error instead of entries.
      audits = unit.audits;
      return {};
    }));
    return audits;
  }

  // The saved merge's rows; none when nothing is saved.
  std::size_t saved() const {
    auto merge = readMerge(background(), *ws_->Tables());
    EXPECT_TRUE(merge) << merge.error().message();
    return merge ? merge->Snapshot.Rows.size() : 0;
  }

  // Customer ids count from 1 and the raw rows from 0, so customer 1 is read from row 0.
  std::string mailDate(std::int64_t customer) const {
    auto rows = ws_->Raw("CUSTOMER");
    EXPECT_TRUE(rows);
    return rows ? Text(rows->at(static_cast<std::size_t>(customer - 1)), "MAIL_DATE") : "";
  }

  // Keeps the order of the report's records, which the first test compares with the order of the
  // audit entries.
  static std::vector<std::int64_t> printed(const Report& report) {
    std::vector<std::int64_t> out;
    for (const auto& shown : report.Records)
      out.push_back(shown.Source.ID.front().Integer().value());
    return out;
  }

  static std::vector<std::string> actions(const std::vector<tessaly::work::AuditEntry>& audits) {
    std::vector<std::string> out;
    for (const auto& a : audits) out.push_back(a.Action);
    return out;
  }

  std::unique_ptr<Workspace> ws_;
};

TEST_F(MailingWorkspace, MergeStampsThePrintedCustomersAndSavesThem) {
  const std::vector<std::int64_t> customers = printed(run("CUSTOMER_MERGE"));
  // One customer is for the already mailed case, and at least two must follow it for the order
  // check below to be able to find them unsorted.
  ASSERT_GE(customers.size(), 3u);
  // One printed customer was already mailed today, one never was.
  ASSERT_TRUE(ws_->Update("CUSTOMER", customers[0], {{"MAIL_DATE", *value::ParseDate(kDay)}}));
  ASSERT_TRUE(ws_->Update("CUSTOMER", customers[1], {{"MAIL_DATE", value::Null(value::Date)}}));
  // Run again because the updates changed two customers: a mailing finished from records older
  // than the table is refused as a conflict.
  const Report merge = run("CUSTOMER_MERGE");
  ASSERT_EQ(printed(merge), customers);

  auto audits = finish("CUSTOMER_MERGE", merge);
  ASSERT_TRUE(audits) << audits.error().message();
  // With three customers printed, the first already carries the day and gets no entry, the other
  // two get one each, and the saved merge adds one: three again.
  ASSERT_EQ(audits->size(), customers.size());
  // The audit tells the customers as the merge printed them, by postcode,
  // whatever order the stamps went to the table in.
  ASSERT_FALSE(std::ranges::is_sorted(customers.begin() + 1, customers.end()));
  std::vector<std::int64_t> stamped;
  // Stops before the last entry, which records the saved merge and not a customer.
  for (std::size_t i = 0; i + 1 < audits->size(); ++i) {
    const auto& entry = (*audits)[i];
    ASSERT_EQ(entry.Action, "report_mail");
    ASSERT_EQ(entry.Affected.size(), 1u);
    EXPECT_EQ(entry.Affected[0].Entity, "CUSTOMER");
    const std::int64_t id = entry.Affected[0].ID->front().Integer().value();
    stamped.push_back(id);
    const nlohmann::json d = details(entry);
    EXPECT_EQ(d["report"], "CUSTOMER_MERGE");
    EXPECT_EQ(d["after"], std::string(kDay));
    if (id == customers[1]) {
      EXPECT_TRUE(d["before"].is_null());
    }
  }
  EXPECT_EQ(stamped, std::vector<std::int64_t>(customers.begin() + 1, customers.end()));
  const auto& snapshot = audits->back();
  EXPECT_EQ(snapshot.Action, "report_merge_snapshot");
  EXPECT_TRUE(snapshot.Affected.empty());
  EXPECT_EQ(details(snapshot), nlohmann::json({{"report", "CUSTOMER_MERGE"},
                                               {"previous_recipients", 0},
                                               {"recipients", customers.size()}}));
  // The first customer is included: it had no audit entry, but its date was set to this day above.
  for (std::int64_t id : customers) EXPECT_EQ(mailDate(id), kDay) << id;
  EXPECT_EQ(saved(), customers.size());

  // The same mailing again that day stamps nobody and saves the same rows.
  auto again = finish("CUSTOMER_MERGE", run("CUSTOMER_MERGE"));
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_THAT(actions(*again), ::testing::ElementsAre("report_merge_snapshot"));
  EXPECT_EQ(details(again->back())["previous_recipients"], customers.size());
}

TEST_F(MailingWorkspace, EmptyMergesAndLabelsClearTheSavedMerge) {
  const std::map<std::string, std::string> nobody = {{"GROUP", "NOGROUP"}};
  const Report empty = run("CUSTOMER_MERGE", nobody);
  ASSERT_TRUE(empty.Records.empty());
  auto none = finish("CUSTOMER_MERGE", empty);
  ASSERT_TRUE(none) << none.error().message();
  // Nothing was saved and nobody was printed, so not even a snapshot entry is written. The same
  // empty report finished below, with a merge saved, does write one.
  EXPECT_TRUE(none->empty());

  const Report merge = run("CUSTOMER_MERGE");
  ASSERT_TRUE(finish("CUSTOMER_MERGE", merge));
  const std::size_t rows = saved();
  ASSERT_GT(rows, 0u);
  auto cleared = finish("CUSTOMER_MERGE", empty);
  ASSERT_TRUE(cleared) << cleared.error().message();
  ASSERT_THAT(actions(*cleared), ::testing::ElementsAre("report_merge_snapshot"));
  EXPECT_EQ(details(cleared->back())["previous_recipients"], rows);
  EXPECT_EQ(details(cleared->back())["recipients"], 0);
  EXPECT_EQ(saved(), 0u);

  // Matched labels leave the saved merge and the customers alone.
  ASSERT_TRUE(finish("CUSTOMER_MERGE", run("CUSTOMER_MERGE")));
  Report matchedLabels = merge;
  matchedLabels.Params["MATCH"] = "Y";
  // The customers still carry 2024-06-14, so finishing on the next day would leave audit entries
  // if matched labels stamped anyone.
  auto matched = finish("CUSTOMER_LABELS", matchedLabels, "completed", "2024-06-15");
  ASSERT_TRUE(matched) << matched.error().message();
  EXPECT_TRUE(matched->empty());

  // Unmatched labels on a later day stamp what they print and clear it.
  const std::string later = "2024-06-17";
  const Report labels = run("CUSTOMER_LABELS", {{"MATCH", "N"}}, later);
  ASSERT_FALSE(labels.Records.empty());
  auto unmatched = finish("CUSTOMER_LABELS", labels, "completed", later);
  ASSERT_TRUE(unmatched) << unmatched.error().message();
  EXPECT_EQ(std::ranges::count(actions(*unmatched), "report_mail"),
            static_cast<std::ptrdiff_t>(labels.Records.size()));
  // The previous count is still that of the saved merge, which also shows that the matched labels
  // left it in place.
  EXPECT_EQ(details(unmatched->back()),
            nlohmann::json(
                {{"report", "CUSTOMER_LABELS"}, {"previous_recipients", rows}, {"recipients", 0}}));
  for (std::int64_t id : printed(labels)) EXPECT_EQ(mailDate(id), later) << id;
  EXPECT_EQ(saved(), 0u);
  auto listed = ws_->Reports().Definitions(background(), session(later));
  ASSERT_TRUE(listed) << listed.error().message();
  const auto found = std::ranges::find(*listed, "CUSTOMER_LABELS", &app::ReportDefinition::ID);
  ASSERT_NE(found, listed->end());
  auto body = reportDefinition(found->Body);
  ASSERT_TRUE(body);
  const auto match =
      std::ranges::find(body->Parameters, "MATCH", &tessaly::report::definition::Parameter::Name);
  ASSERT_NE(match, body->Parameters.end());
  // With no merge saved any more, the listed definition is expected to hide the choice of matching
  // labels to it.
  EXPECT_TRUE(match->Hidden);
}

TEST_F(MailingWorkspace, OnlyCompletedMailingsWrite) {
  const Report merge = run("CUSTOMER_MERGE");
  const struct {
    std::string id, outcome;
  } cases[] = {{"CUSTOMER_MERGE", "failed"},
               {"CUSTOMER_MERGE", "cancelled"},
               {"CUSTOMER_LABELS", "failed"},
               {"CUSTOMER_LIST", "completed"}};
  // The last case completes but is no mailing; the others are mailings that did not complete.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + " " + c.outcome);
    auto audits = finish(c.id, merge, c.outcome);
    ASSERT_TRUE(audits) << audits.error().message();
    EXPECT_TRUE(audits->empty());
  }
  EXPECT_EQ(saved(), 0u);
  for (std::int64_t id : printed(merge)) EXPECT_NE(mailDate(id), kDay) << id;

  const app::Run r{.Definition = plan("CUSTOMER_MERGE").definition, .Params = merge.Params};
  // A completed mailing needs a unit to write through: with a null one, both reports must fail
  // with ErrState.
  for (const std::string id : {"CUSTOMER_MERGE", "CUSTOMER_LABELS"}) {
    const Status outside =
        ws_->Reports().Finished(background(), session(), nullptr, id, r, merge.Result, "completed");
    ASSERT_FALSE(outside) << id;
    EXPECT_TRUE(outside.error().Is(tessaly::engine::ErrState)) << id;
  }
}

TEST_F(MailingWorkspace, ACustomerChangedSinceTheRunStopsTheMailing) {
  const Report merge = run("CUSTOMER_MERGE");
  const std::vector<std::int64_t> customers = printed(merge);
  ASSERT_FALSE(customers.empty());
  // The city has nothing to do with the mailing; any change after the run makes the printed record
  // out of date.
  ASSERT_TRUE(ws_->Update("CUSTOMER", customers.back(), {{"CITY", *value::NewText("ELSEWHERE")}}));
  const std::filesystem::path folder = ws_->Folder();
  std::map<std::string, std::string> files;
  // Taken after the update, so the comparison below covers only what the refused mailing might
  // have written.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file()) files[entry.path().filename().string()] = bytes(entry.path());
  }
  auto failed = finish("CUSTOMER_MERGE", merge);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().As<tessaly::record::Conflict>(), nullptr) << failed.error().message();
  // Byte equality shows that no stamp for the other customers stayed behind either.
  for (const auto& [name, data] : files) EXPECT_EQ(bytes(folder / name), data) << name;
  EXPECT_EQ(saved(), 0u);
}

TEST_F(MailingWorkspace, ADamagedSavedMergeIsReplaced) {
  const Report merge = run("CUSTOMER_MERGE");
  auto audits = finish("CUSTOMER_MERGE", merge, "completed", kDay, true);
  ASSERT_TRUE(audits) << audits.error().message();
  ASSERT_FALSE(audits->empty());
  // A saved merge that cannot be decoded counts as no previous recipients.
  EXPECT_EQ(details(audits->back())["previous_recipients"], 0);
  // Read through the workspace's own tables, not the patched writer, so this sees the merge
  // actually stored.
  EXPECT_EQ(saved(), merge.Records.size());

  const Report labels = run("CUSTOMER_LABELS", {{"MATCH", "N"}}, "2024-06-17");
  // Clearing must also get past a merge that does not decode, not just replacing it.
  auto cleared = finish("CUSTOMER_LABELS", labels, "completed", "2024-06-17", true);
  ASSERT_TRUE(cleared) << cleared.error().message();
  EXPECT_EQ(saved(), 0u);
}

}  // namespace
}  // namespace quillstone::tessalyqs
