/*
 * Exercises the steps of a contract save against the store of the order-save fixture: rewriting a
 * draft from its plan, building its service and technician rows, and inserting the generated jobs.
 * The store tests seed counters and contract rows, run one step, then read the draft or the
 * written rows back as text. Plan and stored contract share one set of header values, so a case
 * fails only by the one thing it changes. Refusals are compared by error text, where an empty text
 * means success. The JSON test at the end needs no store.
 */
#include "quillstone/tessalyqs/contracts/generated_jobs.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "quillstone/tessalyqs/contracts/buffers.h"
#include "quillstone/tessalyqs/contracts/rows.h"
#include "quillstone/tessalyqs/posting/order_save_test_util.h"
#include "quillstone/tessalyqs/posting/register_tables.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "tessaly/base/json_codec.h"

namespace quillstone::tessalyqs {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace)
namespace record = tessaly::record;
using store::Values;
using tessaly::Context;

// Compared whole with the text that failure gives, so rewording the conflict error breaks the case
// tables below.
constexpr std::string_view kConflict = "the record changed; reload it before saving";

record::Line newLine(record::ValueMap values) { return {.Values = std::move(values)}; }

// With a base the draft stands for a stored contract and starts from its values; without one it
// stands for a new contract. The values are copied before the base is moved away, and the order
// must stay so.
record::Draft contractDraft(std::optional<record::Record> base = std::nullopt) {
  record::Draft draft;
  draft.Entity = "CONTRACT";
  if (base) draft.Values = base->Values;
  draft.Base = std::move(base);
  return draft;
}

// Reads the first part of the identity unchecked: the identity must not be empty and must begin
// with an integer.
std::int64_t number(const record::ID& id) { return *id.front().Integer(); }

// Every value of `values` as the product's text, "" for none.
std::string textOf(const std::optional<record::ValueMap>& values, std::string_view field) {
  return store::Text(legacyTexts(values), field);
}

class GeneratedJobsTest : public OrderSaveTest {
 public:
  void SetUp() override { openSave({writes("qs.notes.new_order")}); }

  // A stored contract numbered `number` with the plan's header values.
  std::int64_t contract(std::string_view number) {
    // The number is set after the typed conversion because header() carries an empty one. All
    // other fields stay equal to the plan's header, which write needs to accept the row;
    // contract("") gives a row without a number.
    record::ValueMap values = registerTyped(header(), legacyTable("CONTRACT")).value();
    values["WORK_ORDER"] = text(number);
    return insert("CONTRACT", values);
  }
  // The empty WORK_ORDER is how the plan of a new contract looks before its number is allocated.
  static Values header() {
    return {{"COMPANY_ID", "01"},  {"WORK_DATE", "2027-01-04"}, {"WORK_TIME", "08:30"},
            {"PHONE", "555-0101"}, {"L_NAME", "SMITH"},         {"WORK_ORDER", ""}};
  }
  static const schema::Table& legacyTable(std::string_view name) {
    // Static because the function returns a reference into the catalog; a local one would leave
    // the caller with a dangling table. The name must be one the catalog holds, since the pointer
    // is not checked.
    static const schema::Catalog catalog = schema::LoadRuntime().value();
    return *catalog.Table(name);
  }
  // A job of the plan on `date` with `lines` service lines.
  static store::contractGeneratedInstance job(std::string_view date, int lines) {
    store::contractGeneratedInstance out{.Header = {{"COMPANY_ID", "01"},
                                                    {"WORK_DATE", std::string(date)},
                                                    {"WORK_TIME", "08:30"},
                                                    {"L_NAME", "SMITH"}}};
    // The names count up from "VISIT 0", so a test can tell which service line became which row.
    for (int i = 0; i < lines; ++i) {
      out.Services.push_back({{"I_NAME", "VISIT " + std::to_string(i)}, {"PRICE", "10.00"}});
    }
    return out;
  }
  // The live rows of `entity` whose `owner` is `id`, in record order.
  std::vector<record::Record> children(std::string_view entity, std::string_view owner,
                                       std::int64_t id) {
    auto page = tx_->Select(
        Context::Background(),
        {.Entity = std::string(entity),
         .Where = tessaly::store::Filter{.All = true,
                                         .Conditions = {{std::string(owner), "=", integer(id)}}},
         .Key = "by_order",
         .From = tessaly::store::Position::First,
         .Limit = 100});
    // A failed read is recorded but does not end the test here; the empty result then stops the
    // caller at its size assertion.
    EXPECT_TRUE(page) << page.error().message();
    return page ? page->Rows : std::vector<record::Record>{};
  }
  // The query gives only the row's key, the value comes from the record itself. The counter must
  // have been seeded, since nothing here checks for an empty result.
  std::int64_t counterValue(std::string_view name) {
    auto rows = query("qs.counter.find", {text(name)});
    return *get("COUNTERS", *rows->front().front().Integer()).Values->at("VALUE").Integer();
  }
};

TEST_F(GeneratedJobsTest, NewContractRowsFromThePlan) {
  for (const bool stamp : {false, true}) {
    SCOPED_TRACE(stamp ? "stamped" : "not stamped");
    // Seeded again in each pass so that both hand out the same number: 41 is the last one used,
    // the next is 42, written with five digits as "00042".
    counter("CONTRACT NO", 41);
    record::Draft draft = contractDraft();
    draft.Values = record::ValueMap{{"COMMENTS", text("x")}};
    // Three new lines, of which only LAWN has content: an empty text and a lone space both count
    // as blank. That leaves one live line for the single entry of FinalServices.
    draft.Lines.emplace();
    (*draft.Lines)[std::string(kContractServices)] = std::vector<record::Line>{
        newLine({{"I_NAME", text("")}}), newLine({{"I_NAME", text("LAWN")}}),
        newLine({{"AREA", text(" ")}})};
    contractJobs jobs;
    jobs.Plan.Header = header();
    jobs.Plan.FinalHeader = {{"BASE_PRICE", "120.00"}, {"TAX_TOTAL", "5.00"}};
    // C_ID differs from the header's company "01" on purpose: "03" surviving shows that nothing
    // was stamped, "01" that it was.
    jobs.Plan.FinalServices = {{{"I_NAME", "LAWN"}, {"PRICE", "120.00"}, {"C_ID", "03"}}};
    const std::vector<editor::OrderTechnicianDraft> technicians = {
        {.Values = {{"TECH", "BOB"}, {"TIME", "1:00"}, {"TE_TYPE", "P"}}},
        {.Values = {{"TECH", "  "}}}};

    ScriptedUnit unit = this->unit();
    ASSERT_TRUE(jobs.Template(Context::Background(), unit, draft, technicians, stamp));
    EXPECT_EQ(textOf(draft.Values, "WORK_ORDER"), "00042");
    EXPECT_EQ(textOf(draft.Values, "BASE_PRICE"), "120.00");
    // The plan has no COMMENTS, so its survival shows that Template lays the plan's values over
    // the draft instead of replacing them.
    EXPECT_EQ(textOf(draft.Values, "COMMENTS"), "x");
    // The plan's header stays without a number although the draft now holds "00042", while
    // TAX_TOTAL has come over from FinalHeader. WritesJobsInPlanOrder gives write a header with
    // the same empty number.
    EXPECT_EQ(store::Text(jobs.Plan.Header, "WORK_ORDER"), "");
    EXPECT_EQ(store::Text(jobs.Plan.Header, "TAX_TOTAL"), "5.00");

    // The blank new lines vanish.
    const auto& services = *draft.Lines->at(std::string(kContractServices));
    ASSERT_EQ(services.size(), 1u);
    EXPECT_EQ(textOf(services[0].Values, "LINE_OF"), "00042");
    EXPECT_EQ(textOf(services[0].Values, "I_DATE"), "2027-01-04");
    EXPECT_EQ(textOf(services[0].Values, "C_ID"), stamp ? "01" : "03");
    // LAWN stood at index 1 in the draft but is saved at position 0: positions count the lines
    // kept, not the lines entered.
    EXPECT_EQ(textOf(services[0].Values, "qs_contract_position"), "0");

    const auto& rows = *draft.Lines->at(std::string(kContractTechnicians));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(textOf(rows[0].Values, "TECH"), "BOB");
    EXPECT_EQ(textOf(rows[0].Values, "TECH_OF"), "00042");
    EXPECT_EQ(textOf(rows[0].Values, "T_TIME"), "08:30");
    // The contract's own row keeps TE_TYPE, unlike the rows of a generated job, where
    // WritesJobsInPlanOrder expects it blank.
    EXPECT_EQ(textOf(rows[0].Values, "TE_TYPE"), "P");
    EXPECT_EQ(textOf(rows[0].Values, "qs_contract_position"), "0");
  }
}

// Covers a contract that already has rows: one kept and one removed service line, an "O/S"
// technician row that must not change, and a technician row marked deleted. The first half checks
// the good path, the table the refusals.
TEST_F(GeneratedJobsTest, StoredContractRows) {
  const std::int64_t id = contract("00005");
  for (const char* name : {"KEPT", "REMOVED"}) {
    // The position comes from the name's first letter: KEPT gets 0 and REMOVED gets 1, which the
    // draft below relies on when it removes index 1.
    insert("CO_LINES", {{"qs_contract_id", integer(id)},
                        {"qs_contract_position", integer(name[0] == 'K' ? 0 : 1)},
                        {"LINE_OF", text("00005")},
                        {"I_NAME", text(name)}});
  }
  const std::int64_t over_short = insert("TE_LINES", {{"qs_contract_id", integer(id)},
                                                      {"qs_contract_position", integer(0)},
                                                      {"TECH", text("ANN")},
                                                      {"TIME", text("O/S")}});
  const std::int64_t leaving = insert("TE_LINES", {{"qs_contract_id", integer(id)},
                                                   {"qs_contract_position", integer(1)},
                                                   {"TECH", text("CY")}});
  const record::Record stored = get("CONTRACT", id);
  // The draft as entry leaves it: the second line removed, the over/short
  // row edited, the second technician deleted.
  auto draft = [&] {
    // Built anew for each use because the row builders change the draft they are given; a second
    // run on the same one would start from rows already rewritten.
    record::Draft out = contractDraft(stored);
    out.Lines.emplace();
    auto services = contractRows(Context::Background(), *tx_, stored, "CO_LINES").value();
    services[1].Remove = true;
    (*out.Lines)[std::string(kContractServices)] = services;
    (*out.Lines)[std::string(kContractTechnicians)] =
        contractRows(Context::Background(), *tx_, stored, "TE_LINES").value();
    return out;
  };
  // The versions are read from the store so that the good path passes the version check; the stale
  // case then moves one of them.
  const std::int64_t os_version = get("TE_LINES", over_short).Version;
  const std::int64_t leaving_version = get("TE_LINES", leaving).Version;
  const std::vector<editor::OrderTechnicianDraft> technicians = {
      {.ID = over_short, .Version = os_version, .Values = {{"TECH", "ZED"}, {"TIME", "O/S"}}},
      {.ID = leaving, .Version = leaving_version, .Values = {{"TECH", "CY"}}, .Deleted = true}};
  const schema::Table& services = legacyTable("CO_LINES");
  const schema::Table& rows = legacyTable("TE_LINES");

  record::Draft saved = draft();
  // One final service is enough for two lines, because the removed line takes none.
  ASSERT_TRUE(contractServiceRows(saved, services, {{{"I_NAME", "NEW NAME"}}}, false));
  ASSERT_TRUE(contractTechnicianRows(saved, rows, technicians));
  const auto& lines = *saved.Lines->at(std::string(kContractServices));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(textOf(lines[0].Values, "I_NAME"), "NEW NAME");
  EXPECT_EQ(textOf(lines[0].Values, "LINE_OF"), "00005");
  EXPECT_TRUE(lines[1].Remove);
  // The removed line stays in the draft with its own text, so the save still knows which row to
  // delete.
  EXPECT_EQ(textOf(lines[1].Values, "I_NAME"), "REMOVED");
  const auto& techs = *saved.Lines->at(std::string(kContractTechnicians));
  ASSERT_EQ(techs.size(), 2u);
  // The technician draft says ZED, yet the stored ANN remains: edits to an "O/S" row are ignored.
  EXPECT_EQ(textOf(techs[0].Values, "TECH"), "ANN");
  EXPECT_FALSE(techs[0].Remove);
  EXPECT_TRUE(techs[1].Remove);
  EXPECT_EQ(number(*techs[1].Base->ID), leaving);

  struct Case {
    std::string name;
    std::function<tessaly::Status(record::Draft&)> run;
    std::string error;
  } cases[] = {
      {"a final service more than the live lines",
       [&](record::Draft& d) {
         // Only one line is live, so the second final service has no line to go to.
         return contractServiceRows(d, services, {{{"I_NAME", "A"}}, {{"I_NAME", "B"}}}, false);
       },
       std::string(kConflict)},
      {"no final service for a live line",
       [&](record::Draft& d) { return contractServiceRows(d, services, {}, false); },
       std::string(kConflict)},
      {"a hundred final services",
       [&](record::Draft& d) {
         // A hundred services also outnumber the single live line, yet the error is "invalid
         // record" and not the conflict: the size limit is judged before lines and services are
         // matched.
         return contractServiceRows(d, services, std::vector<Values>(100, {{"I_NAME", "A"}}),
                                    false);
       },
       "invalid record"},
      {"a technician row changed since it was read",
       [&](record::Draft& d) {
         auto stale = technicians;
         // The row changed here is the deleted one, so deletion does not exempt a row from the
         // version check.
         stale[1].Version += 1;
         return contractTechnicianRows(d, rows, stale);
       },
       std::string(kConflict)},
      {"a technician row that is gone",
       [&](record::Draft& d) {
         auto gone = technicians;
         gone[1].ID = 999;
         return contractTechnicianRows(d, rows, gone);
       },
       std::string(kConflict)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    record::Draft d = draft();
    EXPECT_EQ(failure(c.run(d)), c.error);
  }
}

// The three jobs differ in date and number of lines, and only the first has pay rows, so rows
// attached to the wrong job would show.
TEST_F(GeneratedJobsTest, WritesJobsInPlanOrder) {
  counter("ORDER NO", 100);
  const std::int64_t id = contract("00001");
  contractJobs jobs;
  jobs.Plan.Header = header();
  jobs.Plan.Fingerprint = std::string(64, 'a');
  jobs.Plan.Instances = {job("2027-01-04", 2), job("2027-02-01", 1), job("2027-03-01", 1)};
  // Keyed by the job's index in the plan; jobs 1 and 2 have no entry and must end up without
  // technician rows.
  jobs.Pay[0] = {{{"TECH", "BOB"}, {"TIME", "1:00"}, {"TE_TYPE", "P"}}};
  // The draft has no base, as for a new contract, so the contract's identity comes from the last
  // argument alone.
  const record::Draft draft = contractDraft();

  auto written = jobs.write(Context::Background(), *tx_, &draft, {integer(id)});
  ASSERT_TRUE(written) << written.error().message();
  ASSERT_EQ(written->size(), 3u);
  const char* numbers[] = {"00101", "00102", "00103"};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::int64_t order = number((*written)[i]);
    EXPECT_EQ(field("ORDERS", order, "WORK_ORDER"), numbers[i]);
    EXPECT_EQ(field("ORDERS", order, "PO_NO"), "CON#00001");
    const auto lines = children("OR_LINES", "qs_order_id", order);
    ASSERT_EQ(lines.size(), jobs.Plan.Instances[i].Services.size());
    EXPECT_EQ(textOf(lines[0].Values, "LINE_OF"), numbers[i]);
    // The lines take the date of their own job, so the second job's lines carry "2027-02-01" and
    // not the contract's date.
    EXPECT_EQ(textOf(lines[0].Values, "I_DATE"),
              store::Text(jobs.Plan.Instances[i].Header, "WORK_DATE"));
    EXPECT_EQ(textOf(lines[0].Values, "I_NAME"), "VISIT 0");
    const auto technicians = children("TE_LINES", "qs_order_id", order);
    ASSERT_EQ(technicians.size(), i == 0 ? 1u : 0u);
    if (i == 0) {
      EXPECT_EQ(textOf(technicians[0].Values, "TECH_OF"), "00101");
      EXPECT_EQ(textOf(technicians[0].Values, "T_DATE"), "2027-01-04");
      EXPECT_EQ(textOf(technicians[0].Values, "TE_TYPE"), "");
    }
  }
  // The counter holds the last number handed out: 100 plus three jobs.
  EXPECT_EQ(counterValue("ORDER NO"), 103);
}

// The numbers handed out to a save's jobs are taken before the jobs are
// written: a series of three numbers numbers three jobs, and refuses a
// fourth rather than hand out a number twice.
TEST_F(GeneratedJobsTest, EachJobOfASaveTakesANumberOfItsOwn) {
  const std::int64_t id = contract("00001");
  for (const int count : {4, 3}) {
    SCOPED_TRACE(count);
    counter("ORDER NO", 1);
    // With the value at 1 and the maximum at 3, the series gives 2, then 3, then wraps to 1. A
    // fourth job would get 2 again, and must be refused instead.
    update("COUNTERS", *query("qs.counter.find", {text("ORDER NO")})->front().front().Integer(),
           {{"MAX_VALUE", integer(3)}});
    contractJobs jobs;
    jobs.Plan.Header = header();
    jobs.Plan.Fingerprint = std::string(64, 'a');
    for (int i = 0; i < count; ++i) jobs.Plan.Instances.push_back(job("2027-01-04", 1));
    const record::Draft draft = contractDraft();
    auto written = jobs.write(Context::Background(), *tx_, &draft, {integer(id)});
    if (count == 4) {
      EXPECT_NE(failure(written).find("exhausted"), std::string::npos) << failure(written);
      continue;
    }
    ASSERT_TRUE(written) << written.error().message();
    std::vector<std::string> numbers;
    for (const record::ID& order : *written) {
      numbers.push_back(field("ORDERS", number(order), "WORK_ORDER"));
    }
    EXPECT_EQ(numbers, (std::vector<std::string>{"00002", "00003", "00001"}));
  }
}

// Each case starts from a plan that would be written and changes one thing. The two cases with an
// empty error text succeed because they have no jobs to write.
TEST_F(GeneratedJobsTest, WriteRefusals) {
  counter("ORDER NO", 100);
  const std::int64_t id = contract("00001");
  const std::int64_t blank = contract("");
  const std::int64_t gone = contract("00002");
  softDelete("CONTRACT", gone);
  const record::Record stored = get("CONTRACT", id);
  struct Case {
    std::string name;
    std::function<void(contractJobs&, record::Draft&, std::int64_t&)> change;
    std::string error;
  } cases[] = {
      {"no jobs", [](contractJobs& j, record::Draft&, std::int64_t&) { j.Plan.Instances.clear(); },
       ""},
      {"a plan without fingerprint",
       [](contractJobs& j, record::Draft&, std::int64_t&) { j.Plan.Fingerprint.clear(); },
       "invalid record"},
      {"a header that reads back otherwise",
       [](contractJobs& j, record::Draft&, std::int64_t&) { j.Plan.Header["L_NAME"] = "JONES"; },
       std::string(kConflict)},
      {"a contract without number",
       [&](contractJobs&, record::Draft&, std::int64_t& c) { c = blank; }, std::string(kConflict)},
      {"a deleted contract", [&](contractJobs&, record::Draft&, std::int64_t& c) { c = gone; },
       std::string(kConflict)},
      {"another contract than the draft's",
       [&](contractJobs&, record::Draft& d, std::int64_t&) {
         d.Base = stored;
         // Only the draft's copy of the base is altered; the target is still the first contract,
         // so the two identities disagree.
         d.Base->ID = record::ID{integer(blank)};
       },
       std::string(kConflict)},
      {"the draft's own contract",
       [&](contractJobs& j, record::Draft& d, std::int64_t&) {
         d.Base = stored;
         j.Plan.Instances.clear();
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    contractJobs jobs;
    jobs.Plan.Header = header();
    jobs.Plan.Fingerprint = std::string(64, 'a');
    jobs.Plan.Instances = {job("2027-01-04", 1)};
    record::Draft draft = contractDraft();
    std::int64_t target = id;
    c.change(jobs, draft, target);
    auto written = jobs.write(Context::Background(), *tx_, &draft, {integer(target)});
    EXPECT_EQ(failure(written), c.error);
    if (written) {
      EXPECT_TRUE(written->empty());
    }
    // The counter must not have moved in any case: refusals come before a number is taken, and a
    // plan without jobs takes none.
    EXPECT_EQ(counterValue("ORDER NO"), 100);
  }
}

TEST(ContractJobsJSONTest, PayByJobIndex) {
  contractJobs jobs;
  // An empty text and an absent value are different things in a header, and the round trip below
  // must keep them apart.
  jobs.Plan.Header = {{"WORK_ORDER", ""}, {"BASE_PRICE", std::nullopt}};
  jobs.Plan.Fingerprint = "f";
  jobs.Pay[2] = {{{"TECH", "BOB"}}};
  jobs.Pay[10] = {{{"TECH", "ANN"}}};
  const std::string text = tessaly::json::ToText(jobs).value();
  // "10" stands before "2" because JSON members are ordered as text, although the map orders its
  // integer keys 2, 10.
  EXPECT_NE(text.find(R"("Pay":{"10":[{"TECH":"ANN"}],"2":[{"TECH":"BOB"}]})"), std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("FinalHeader":null)"), std::string::npos) << text;
  EXPECT_EQ(tessaly::json::FromText<contractJobs>(text).value(), jobs);
  EXPECT_FALSE(tessaly::json::FromText<contractJobs>(R"({"Pay":{"x":[]}})"));
  // Index names must be in plain decimal form; accepting "01" beside "1" would let two members
  // name the same job.
  EXPECT_FALSE(tessaly::json::FromText<contractJobs>(R"({"Pay":{"01":[]}})"));
}

}  // namespace
}  // namespace quillstone::tessalyqs
