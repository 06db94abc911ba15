// The business documents run on a copy of the legacy workspace: the print
// selection and its questions, the projected documents and their
// stationery, checked against what the raw tables say.
#include "quillstone/tessalyqs/reports/document_print.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "quillstone/orders/money.h"
#include "quillstone/report/document_pages.h"
#include "quillstone/tessalyqs/orders/order_test_util.h"
#include "quillstone/tessalyqs/reporttest/reporttest.h"
#include "tessaly/base/hash.h"
#include "tessaly/base/json.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/decimal/decimal.h"
#include "tessaly/engine/errors.h"
#include "tessaly/record/conflict.h"

namespace quillstone::tessalyqs {
namespace {

namespace app = tessaly::app;
namespace value = tessaly::value;
namespace work = tessaly::work;
using reporttest::Flag;
using reporttest::Text;
using reporttest::Workspace;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Rows = std::vector<std::vector<value::Value>>;

// One static context serves the whole test file and is handed out by reference, so helpers and
// tests can pass it on without keeping a copy of their own.
const tessaly::Context& background() {
  static const tessaly::Context ctx = tessaly::Context::Background();
  return ctx;
}

// The workspace's reader, with the statements a test answers itself and a
// log of every statement run.
class ScriptedReader : public tessaly::store::Reader {
 public:
  // Holds a reference and takes no ownership, so the wrapped reader has to outlive this one.
  explicit ScriptedReader(tessaly::store::Reader& next) : next_(next) {}

  // The log entry carries the entity but not the ID, so a test can count how many ORDERS records
  // were read, not which ones.
  tessaly::Result<tessaly::record::Record> Get(const tessaly::Context& ctx, std::string_view entity,
                                               const tessaly::record::ID& id) override {
    calls.push_back("get " + std::string(entity));
    return next_.Get(ctx, entity, id);
  }
  // The log entry is the statement name followed by its arguments, each after one space, for
  // example "qs.doc.WORK_DATE 2019-02-14 2019-02-14 05 05". It is written before the scripted
  // answers are looked up, so statements a test answers itself are counted like those that reach
  // the workspace.
  tessaly::Result<std::unique_ptr<tessaly::store::Rows>> Query(
      const tessaly::Context& ctx, std::string_view name,
      const std::vector<value::Value>& args) override {
    std::string call(name);
    for (const value::Value& arg : args) call += " " + arg.String();
    calls.push_back(call);
    // An answer is found by statement name alone. The function behind it gets the arguments and
    // must itself tell one call from another, as the artwork test does with the header and footer
    // keys.
    if (const auto scripted = answers.find(std::string(name)); scripted != answers.end()) {
      return std::make_unique<testing::HeldRows>(scripted->second(args));
    }
    return next_.Query(ctx, name, args);
  }
  // Passed through without a log entry, so count() can say nothing about Select calls.
  tessaly::Result<tessaly::store::Page> Select(const tessaly::Context& ctx,
                                               const tessaly::store::Select& select) override {
    return next_.Select(ctx, select);
  }

  // Keyed by the full statement name, such as "qs.doc.ORDER_DATE". Assigning to a name again
  // replaces the earlier answer. A function that captures a test's locals by reference must not be
  // called after they go out of scope.
  std::map<std::string, std::function<Rows(const std::vector<value::Value>&)>> answers;
  std::vector<std::string> calls;

  // Matches by prefix: a bare name counts every call of that statement, and a name with arguments
  // counts the calls that start with just those arguments.
  std::size_t count(std::string_view prefix) const {
    return std::ranges::count_if(calls,
                                 [&](const std::string& c) { return c.starts_with(prefix); });
  }

 private:
  tessaly::store::Reader& next_;
};

// The undeleted rows of a raw table in file order, the independent source the expected values are
// computed from. When the table can't be read the failure is recorded and an empty list is
// returned, so callers that need rows must check for them.
std::vector<dbf::Row> live(const Workspace& ws, std::string_view table) {
  auto rows = ws.Raw(table);
  EXPECT_TRUE(rows) << rows.error().message();
  std::vector<dbf::Row> out;
  for (dbf::Row& row : rows.value_or(std::vector<dbf::Row>{})) {
    if (!row.Deleted) out.push_back(std::move(row));
  }
  return out;
}

// Reads a money field as whole cents, so expected sums are exact integer arithmetic and are turned
// into text once, by Format with two decimals. An unreadable field fails the test and counts as 0.
std::int64_t cents(const dbf::Row& row, std::string_view field) {
  auto amount = orders::Money(Text(row, field));
  EXPECT_TRUE(amount) << field;
  return amount.value_or(0);
}

// The fixture the tests share. SetUp opens a workspace anew for each test; run() describes what a
// user chose, prepare() asks the questions, select() makes the selection and materialize()
// produces the result rows, which pages() decodes. All three steps read through the logging
// reader, so a test can check the statements behind them.
class DocumentPrint : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can use ws_ unchecked. The
  // session gets the workspace's own tables while the calls under test are handed the wrapper, so
  // only reads made through the wrapper show up in its log.
  void SetUp() override {
    auto opened = Workspace::Open();
    ASSERT_TRUE(opened) << opened.error().message();
    ws_ = std::move(*opened);
    reader_ = std::make_unique<ScriptedReader>(*ws_->Tables());
    session_.Tables = ws_->Tables();
    session_.Principal.user_id = "SUPERVISOR";
    session_.BusinessDate = *value::ParseDate(kDay);
  }

  // A reference has to be returned even when the ID is unknown, so that case records a failure and
  // falls back to the first plan. This relies on the plan list not being empty.
  const adoptionReport& plan(std::string_view id) const {
    for (const adoptionReport& p : ws_->Reports().plans()) {
      if (p.definition.ID == id) return p;
    }
    ADD_FAILURE() << "no plan " << id;
    return ws_->Reports().plans().front();
  }

  // Builds a run as it stands at this moment. With an entity, the record's present version is
  // captured, so an update made afterwards leaves the run out of date. Without one, Current stays
  // unset, which is how the cases with no record in hand are made.
  app::Run run(std::map<std::string, std::string> params, std::string_view entity = "",
               std::int64_t id = 0, std::string_view report = "ORDERS_DOCUMENT") {
    app::Run out{.Definition = plan(report).definition, .Params = std::move(params)};
    if (!entity.empty()) {
      // Read from the workspace directly and not through reader_, so setting up a run leaves no
      // "get" entry in the log that tests count.
      auto record = ws_->Tables()->Get(background(), entity, {value::NewInteger(id)});
      EXPECT_TRUE(record) << record.error().message();
      out.Current = app::ReportRecord{.Entity = std::string(entity),
                                      .ID = {value::NewInteger(id)},
                                      .Version = record ? record->Version : 0};
    }
    return out;
  }

  // Takes the plan from its own argument, not from the run's definition, so a run made for another
  // report needs the same report name here.
  tessaly::Result<printSelection> select(const app::Run& r,
                                         std::string_view report = "ORDERS_DOCUMENT") {
    return selectDocuments(background(), session_, *reader_, plan(report), r);
  }

  // Asks through the Prepare call of the reports object, which finds the report by the ID in the
  // run's definition.
  tessaly::Result<std::vector<work::Decision>> prepare(const app::Run& r) {
    return ws_->Reports().Prepare(background(), session_, *reader_, r.Definition.ID, r);
  }

  // Calls the plan's document function directly, without Prepare before it: the run must already
  // carry its answers. An error is returned as it is, and the partly filled result is dropped.
  tessaly::Result<app::Result> materialize(const app::Run& r) {
    app::Result out;
    TY_TRY(plan(r.Definition.ID).documents(background(), *reader_, out, session_, r));
    return out;
  }

  // The documents of a result, read back from its rows.
  std::vector<printPage> pages(const app::Result& result) {
    // Each row holds one cell with a page as JSON text. A cell that can't be read fails the test
    // but still adds an empty page, so page i keeps belonging to row i.
    std::vector<printPage> out;
    for (const auto& row : result.Rows) {
      auto tree = tessaly::json::Parse(row.at(0).String());
      EXPECT_TRUE(tree);
      auto page = printPage::ReadJSON(tree.value_or(nlohmann::json()));
      EXPECT_TRUE(page) << page.error().message();
      out.push_back(page.value_or(printPage{}));
    }
    return out;
  }

  // Changes the named fields of a user's SYSTEM row and leaves the others, so two calls in a row
  // add up. Row 1 is the profile that the selections here use, as their facts show with
  // "ORDERS/1/". A failed assertion in this helper ends the helper, not the calling test.
  void setProfile(const tessaly::record::ValueMap& values, std::int64_t user = 1) {
    ASSERT_TRUE(ws_->Update("SYSTEM", user, values));
  }

  // Turns IDs into text so that they compare directly with the record numbers of the raw file.
  static std::vector<std::string> ids(const std::vector<value::Value>& values) {
    std::vector<std::string> out;
    for (const value::Value& v : values) out.push_back(v.String());
    return out;
  }

  static std::vector<std::string> questionIDs(const std::vector<work::Decision>& decisions) {
    std::vector<std::string> out;
    for (const work::Decision& d : decisions) out.push_back(d.ID);
    return out;
  }

  // The fixed business date of the session, also passed to projectOrder as today's canonical text,
  // so results don't depend on the day the tests run.
  static constexpr std::string_view kDay = "2024-06-14";
  // Declared before reader_, which refers to its tables: members are destroyed in reverse order,
  // so the wrapper goes first.
  std::unique_ptr<Workspace> ws_;
  std::unique_ptr<ScriptedReader> reader_;
  app::Session session_;
};

// Dereferences the result unchecked, so it is meant for short literals that are known to make
// valid text values.
value::Value text(std::string_view t) { return *value::NewText(t); }

// The company question applies to the modes that ask for a period or a
// contract, and the contract mode only with the contracts module.
TEST(DocumentPlans, CompanyQuestionByModule) {
  // Both settings start from a newly made reports object, because enabling contracts changes the
  // plans of the object it is called on.
  for (const bool contracts : {false, true}) {
    SCOPED_TRACE(contracts);
    auto behavior = NewReports("", true);
    ASSERT_TRUE(behavior.has_value());
    if (contracts) {
      ASSERT_TRUE((*behavior)->enableContracts().has_value());
    }
    const auto& plans = (*behavior)->plans();
    const auto plan = std::ranges::find(plans, "ORDERS_DOCUMENT",
                                        [](const adoptionReport& p) { return p.definition.ID; });
    ASSERT_NE(plan, plans.end());
    ASSERT_TRUE(plan->companyBody.has_value());
    // The definition with the company question is kept beside the plan as a body of its own and
    // has to be parsed before its parameters can be looked at. COMPANY is expected as its last
    // parameter.
    auto body = reportDefinition(*plan->companyBody);
    ASSERT_TRUE(body.has_value());
    const auto& company = body->Parameters.back();
    EXPECT_EQ(company.Name, "COMPANY");
    ASSERT_TRUE(company.When.has_value());
    // CURRENT and BLANK are missing from this list because they print the record in hand, where a
    // company filter has nothing to narrow.
    std::vector<std::string> modes = {"ORDER_DATE", "WORK_DATE", "INVOICE_DATE"};
    if (contracts) modes.emplace_back("CONTRACT");
    EXPECT_EQ(company.When->OneOf, modes);
    // Without contracts the first parameter offers five modes: CURRENT, BLANK and the three date
    // modes. CONTRACT is the sixth. The separate contract report likewise closes the plan list
    // only when the module is on.
    EXPECT_EQ(body->Parameters.front().Choices.size(), contracts ? 6U : 5U);
    EXPECT_EQ(plans.back().definition.ID == "CONTRACT_DOCUMENT_CURRENT", contracts);
  }
}

// Refusals are checked on two levels: first through the whole selection, where the parameters' own
// checks come first, then on documentIDs alone, which must refuse bad values without that help.
TEST_F(DocumentPrint, SelectionRefusals) {
  const struct {
    const char* name;
    app::Run run;
    std::string message;
  } cases[] = {
      {"no current record", run({{"MODE", "CURRENT"}}), "select a current ORDERS record to print"},
      {"current of another table", run({{"MODE", "CURRENT"}}, "CUSTOMER", 1),
       "select a current ORDERS record to print"},
      {"blank without a record", run({{"MODE", "BLANK"}}),
       "select a current ORDERS record to print"},
      {"from after to",
       run({{"MODE", "WORK_DATE"},
            {"WORK_DATE_FROM", "2019-02-02"},
            {"WORK_DATE_TO", "2019-02-01"}}),
       "choose a valid date range"},
      {"contract x", run({{"MODE", "CONTRACT"}, {"CONTRACT", "x"}}), "Contract #"},
  };
  // Compared by substring, since a refused parameter is recognized by its label, "Contract #",
  // inside a longer message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto selected = select(c.run);
    ASSERT_FALSE(selected.has_value());
    EXPECT_THAT(selected.error().message(), HasSubstr(c.message));
  }
  // What the parameters' own checks let through.
  const struct {
    // A missing end date counts as an invalid range. Contract numbers are written with five
    // digits, 42 as CON#00042, so 100000 no longer fits and is refused just like a text that isn't
    // a number.
    std::map<std::string, std::string> params;
    std::string message;
  } unchecked[] = {
      {{{"MODE", "ORDER_DATE"}, {"ORDER_DATE_FROM", "2019-01-01"}}, "choose a valid date range"},
      {{{"MODE", "CONTRACT"}, {"CONTRACT", "100000"}}, "engine: invalid input"},
      {{{"MODE", "CONTRACT"}, {"CONTRACT", "x"}}, "engine: invalid input"},
      {{{"MODE", "OTHER"}}, "engine: invalid input"},
  };
  for (const auto& c : unchecked) {
    auto ids = documentIDs(background(), *reader_, "ORDERS", {.Params = c.params});
    ASSERT_FALSE(ids.has_value());
    EXPECT_EQ(ids.error().message(), c.message);
  }
}

// The profile's DEF_COMP decides whether a user may name a company. With "05" the run's COMPANY is
// accepted; with "00", an empty code or "AB" it isn't a question for this user, and a run that
// brings it is refused instead of having it ignored.
TEST_F(DocumentPrint, CompanyQuestionAndArguments) {
  const std::map<std::string, std::string> period = {
      {"MODE", "WORK_DATE"}, {"WORK_DATE_FROM", "2019-02-14"}, {"WORK_DATE_TO", "2019-02-14"}};
  auto withCompany = period;
  withCompany["COMPANY"] = "5";
  // The answer "5" reaches the statement as "05", filled up to two digits and passed twice.
  // Without an answer both arguments are "00", even for a user whose own company is 05: the
  // default company is not silently used as a filter.
  const struct {
    const char* company;
    std::map<std::string, std::string> params;
    std::string call;  // empty: the run's COMPANY is not a question of this user
  } cases[] = {
      {"05", withCompany, "qs.doc.WORK_DATE 2019-02-14 2019-02-14 05 05"},
      {"05", period, "qs.doc.WORK_DATE 2019-02-14 2019-02-14 00 00"},
      {"00", period, "qs.doc.WORK_DATE 2019-02-14 2019-02-14 00 00"},
      {"00", withCompany, ""},
      {"", withCompany, ""},
      {"AB", withCompany, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("DEF_COMP ") + c.company);
    setProfile({{"DEF_COMP", text(c.company)}});
    // Emptied for each case, since the expected count of one must come from this selection and not
    // from an earlier case with the same arguments.
    reader_->calls.clear();
    auto selected = select(run(c.params));
    if (c.call.empty()) {
      ASSERT_FALSE(selected.has_value());
      EXPECT_THAT(selected.error().message(), HasSubstr("COMPANY"));
      continue;
    }
    ASSERT_TRUE(selected.has_value()) << selected.error().message();
    EXPECT_EQ(reader_->count(c.call), 1U);
  }
  // For a contract the statement gets the padded number, 42 as CON#00042, and then the company
  // pair. What the selection returns doesn't matter here, just the logged call.
  reader_->calls.clear();
  (void)select(run({{"MODE", "CONTRACT"}, {"CONTRACT", "42"}}));
  EXPECT_EQ(reader_->count("qs.doc.CONTRACT CON#00042 00 00"), 1U) << reader_->calls.back();
}

TEST_F(DocumentPrint, SelectedOrdersMatchTheRawFile) {
  const std::vector<dbf::Row> orders = live(*ws_, "ORDERS");
  // Works out the expected IDs from the raw rows, without the statements under test. Both ends of
  // the period are included, and dates are compared as text, which orders year-month-day dates
  // correctly.
  auto expected = [&](std::string_view mode, std::string_view from, std::string_view to) {
    std::vector<std::pair<std::string, std::string>> keyed;
    for (std::size_t i = 0; i < orders.size(); ++i) {
      const dbf::Row& o = orders[i];
      const bool posted = Flag(o, "POSTED");
      const std::string type = Text(o, "TYPE");
      // INVOICE_DATE takes its period from WORK_DATE as well; just ORDER_DATE looks at the order
      // date.
      const std::string day = Text(o, mode == "ORDER_DATE" ? "ORDER_DATE" : "WORK_DATE");
      // Posting splits the modes: INVOICE_DATE wants posted orders of whatever type, the other two
      // want unposted orders of type E, J or R. An order therefore can't appear both under
      // INVOICE_DATE and under one of the others.
      const bool wanted =
          mode == "INVOICE_DATE" ? posted : !posted && (type == "E" || type == "J" || type == "R");
      if (wanted && day >= from && day <= to) keyed.emplace_back(day, std::to_string(o.Number));
    }
    // The stable sort orders by day and leaves orders of the same day in file order, which is the
    // print order the selection must keep.
    std::ranges::stable_sort(keyed, {}, &std::pair<std::string, std::string>::first);
    std::vector<std::string> out;
    for (const auto& [day, id] : keyed) out.push_back(id);
    return out;
  };
  for (const std::string mode : {"ORDER_DATE", "WORK_DATE", "INVOICE_DATE"}) {
    SCOPED_TRACE(mode);
    auto selected =
        select(run({{"MODE", mode}, {mode + "_FROM", "2019-01-01"}, {mode + "_TO", "2019-12-31"}}));
    ASSERT_TRUE(selected.has_value()) << selected.error().message();
    const auto want = expected(mode, "2019-01-01", "2019-12-31");
    // Without this check two empty lists would compare equal and the test would prove nothing.
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(ids(selected->ids), want);
    // A period whose two ends are the same day must still find that day's orders, which shows that
    // neither end is excluded.
    auto oneDay =
        select(run({{"MODE", mode}, {mode + "_FROM", "2019-02-14"}, {mode + "_TO", "2019-02-14"}}));
    ASSERT_TRUE(oneDay.has_value());
    EXPECT_EQ(ids(oneDay->ids), expected(mode, "2019-02-14", "2019-02-14"));
  }
  // Contract orders are picked by the start of PO_NO, so text after the number is allowed. Posting
  // and type play no part here, and the order expected is plain file order.
  std::vector<std::string> contract;
  for (const dbf::Row& o : orders) {
    if (Text(o, "PO_NO").starts_with("CON#00103")) contract.push_back(std::to_string(o.Number));
  }
  auto selected = select(run({{"MODE", "CONTRACT"}, {"CONTRACT", "103"}}));
  ASSERT_TRUE(selected.has_value()) << selected.error().message();
  EXPECT_EQ(ids(selected->ids), contract);
  // Facts start with entity and profile ID and end with the mode. The profile version between them
  // is left out of the check because it changes with each save.
  EXPECT_THAT(selected->facts, ::testing::StartsWith("ORDERS/1/"));
  EXPECT_THAT(selected->facts, ::testing::EndsWith("/CONTRACT"));
}

// Tries both sides of the row limit: 200,000 rows are accepted whole, and 200,001 are refused
// instead of being cut off.
TEST_F(DocumentPrint, SelectionLimit) {
  for (const std::size_t n : {200000U, 200001U}) {
    // The scripted rows all hold the ID 1, and the selection is still expected to have n entries,
    // so repeated IDs are neither merged nor dropped.
    reader_->answers["qs.doc.ORDER_DATE"] = [n](const std::vector<value::Value>&) {
      return Rows(n, {value::NewInteger(1)});
    };
    auto selected = select(run({{"MODE", "ORDER_DATE"},
                                {"ORDER_DATE_FROM", "2019-01-01"},
                                {"ORDER_DATE_TO", "2024-01-01"}}));
    if (n == 200000U) {
      ASSERT_TRUE(selected.has_value()) << selected.error().message();
      EXPECT_EQ(selected->ids.size(), n);
    } else {
      ASSERT_FALSE(selected.has_value());
      EXPECT_EQ(selected.error().message(), "select a shorter period");
    }
  }
}

// A document holds at most 99 service lines; the page query reads one more
// to tell.
TEST_F(DocumentPrint, ServiceLineLimit) {
  // Order 12 itself comes from the real tables; the reader built in the loop supplies the long
  // list of service lines for it.
  auto order = ws_->Tables()->Get(background(), "ORDERS", {value::NewInteger(12)});
  ASSERT_TRUE(order.has_value());
  for (const std::size_t lines : {99U, 100U}) {
    SCOPED_TRACE(lines);
    testing::LongJobReader longJob(*ws_->Tables(), lines);
    auto document = projectOrder(background(), longJob, *order, kDay, "", "CURRENT",
                                 {.Totals = "Y", .Prices = "Y", .Times = "Y"});
    // With 99 lines the document is made, with 100 it is refused. A shortened document would be
    // worse than none, since its lines would no longer add up to its totals.
    if (lines == 99U) {
      ASSERT_TRUE(document.has_value()) << document.error().message();
      EXPECT_EQ(document->Kind, "Job");
    } else {
      ASSERT_FALSE(document.has_value());
      EXPECT_EQ(document.error().message(), "more than 99 service lines");
    }
  }
}

TEST_F(DocumentPrint, CurrentRecordChangedOrDeleted) {
  // The run is made before the update, so it still holds the old version of order 12. That is what
  // the selection has to notice.
  const app::Run chosen = run({{"MODE", "CURRENT"}}, "ORDERS", 12);
  ASSERT_TRUE(ws_->Update("ORDERS", 12, {{"COMMENTS", text("changed meanwhile")}}));
  auto changed = select(chosen);
  ASSERT_FALSE(changed.has_value());
  // The error carries a typed Conflict with both versions, so a caller needn't read the message.
  // One update raises the version by one, hence Expected + 1.
  const auto* conflict = changed.error().As<tessaly::record::Conflict>();
  ASSERT_NE(conflict, nullptr) << changed.error().message();
  EXPECT_EQ(conflict->Expected, chosen.Current->Version);
  EXPECT_EQ(conflict->Found, chosen.Current->Version + 1);

  // A new run is needed because the first one is already out of date and would again end in a
  // conflict. With the present version captured, the deletion alone makes the difference.
  const app::Run again = run({{"MODE", "CURRENT"}}, "ORDERS", 12);
  ASSERT_TRUE(ws_->SoftDelete("ORDERS", 12));
  auto deleted = select(again);
  ASSERT_FALSE(deleted.has_value());
  EXPECT_TRUE(deleted.error().Is(tessaly::store::ErrNotFound)) << deleted.error().message();
}

// The copy's profile prints totals and prices and no times; rows 1 and 5
// are a posted invoice and an estimate, row 12 an unposted job.
TEST_F(DocumentPrint, PreferencesAndQuestions) {
  const struct {
    const char* name;
    // Applied on top of the common profile set in the loop, so a case lists just the fields in
    // which it differs.
    tessaly::record::ValueMap profile;
    // Built while the table is filled, before a profile is saved. That is harmless, since a run
    // holds the version of its ORDERS record and not that of the profile.
    app::Run run;
    // A question is expected exactly where the setting is still "A" below. In the blank, posted
    // and estimate-in-hand cases "A" is settled without asking: totals and prices become Y, while
    // for a blank sample times become N.
    std::vector<std::string> questions;
    // In the order totals, prices, times, which come from SUM_ORDER, PRINTPRICE and PRINT_TIME.
    // For example {"A", "Y", "N"} leaves totals to be asked, prints prices and omits times.
    // Selecting by order date keeps the "A" even on a day with estimates: there the mode counts,
    // not the type of the records found.
    report::OrderDocumentOptions options;
  } cases[] = {
      {"lower-case a is asked",
       {{"SUM_ORDER", text("a")}},
       run({{"MODE", "CURRENT"}}, "ORDERS", 12),
       {"PRINT_TOTALS"},
       {"A", "Y", "N"}},
      {"X does not print",
       {{"SUM_ORDER", text("X")}},
       run({{"MODE", "CURRENT"}}, "ORDERS", 12),
       {},
       {"N", "Y", "N"}},
      {"blank is N",
       {{"SUM_ORDER", text("")}, {"PRINT_TIME", text("Y")}},
       run({{"MODE", "CURRENT"}}, "ORDERS", 12),
       {},
       {"N", "Y", "Y"}},
      {"posted invoice in hand",
       {{"SUM_ORDER", text("A")}, {"PRINTPRICE", text("A")}},
       run({{"MODE", "CURRENT"}}, "ORDERS", 1),
       {},
       {"Y", "Y", "N"}},
      {"estimate in hand",
       {{"SUM_ORDER", text("A")}, {"PRINTPRICE", text("A")}},
       run({{"MODE", "CURRENT"}}, "ORDERS", 5),
       {},
       {"Y", "Y", "N"}},
      {"invoices by date",
       {{"SUM_ORDER", text("A")}, {"PRINTPRICE", text("A")}},
       run({{"MODE", "INVOICE_DATE"},
            {"INVOICE_DATE_FROM", "2019-01-01"},
            {"INVOICE_DATE_TO", "2019-12-31"}}),
       {},
       {"Y", "Y", "N"}},
      {"estimates by order date",
       {{"SUM_ORDER", text("A")}},
       run({{"MODE", "ORDER_DATE"},
            {"ORDER_DATE_FROM", "2019-01-15"},
            {"ORDER_DATE_TO", "2019-01-15"}}),
       {"PRINT_TOTALS"},
       {"A", "Y", "N"}},
      {"prices and times",
       {{"PRINTPRICE", text("A")}, {"PRINT_TIME", text("A")}},
       run({{"MODE", "CURRENT"}}, "ORDERS", 12),
       {"PRINT_PRICES", "PRINT_TIMES"},
       {"Y", "A", "A"}},
      {"blank sample",
       {{"SUM_ORDER", text("A")}, {"PRINT_TIME", text("A")}},
       run({{"MODE", "BLANK"}}, "ORDERS", 12),
       {},
       {"Y", "Y", "N"}},
      {"blank sample, times printed",
       {{"PRINT_TIME", text("Y")}},
       run({{"MODE", "BLANK"}}, "ORDERS", 12),
       {},
       {"Y", "Y", "Y"}},
      {"empty period",
       {{"SUM_ORDER", text("A")}},
       run({{"MODE", "ORDER_DATE"},
            {"ORDER_DATE_FROM", "2019-01-03"},
            {"ORDER_DATE_TO", "2019-01-03"}}),
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Profile changes stay in the workspace from case to case, so all three settings are put back
    // first. Otherwise the "a" of the first case would still be there in a later case that doesn't
    // set SUM_ORDER.
    setProfile({{"SUM_ORDER", text("Y")}, {"PRINTPRICE", text("Y")}, {"PRINT_TIME", text("N")}});
    setProfile(c.profile);
    auto questions = prepare(c.run);
    ASSERT_TRUE(questions.has_value()) << questions.error().message();
    EXPECT_EQ(questionIDs(*questions), c.questions);
    // The same run is selected without answers, so the settings that were asked about are still
    // "A" here; questions() is what would replace them.
    auto selected = select(c.run);
    ASSERT_TRUE(selected.has_value());
    EXPECT_EQ(selected->options, c.options);
  }
}

TEST_F(DocumentPrint, AnswersBindToTheSelection) {
  // SUM_ORDER is left as the copy has it, so totals print without a question and two questions
  // remain.
  setProfile({{"PRINTPRICE", text("A")}, {"PRINT_TIME", text("A")}});
  const app::Run asked = run({{"MODE", "CURRENT"}}, "ORDERS", 12);
  auto questions = prepare(asked);
  ASSERT_TRUE(questions.has_value()) << questions.error().message();
  ASSERT_THAT(questionIDs(*questions), ElementsAre("PRINT_PRICES", "PRINT_TIMES"));
  const work::Decision& prices = questions->front();
  EXPECT_EQ(prices.Title, "Order/Estimate/Invoice");
  EXPECT_EQ(prices.Question, "Print Prices?");
  EXPECT_EQ(prices.Default, "yes");
  EXPECT_EQ(prices.Cancel, "cancel");
  EXPECT_THAT(prices.Facts, ::testing::StartsWith("ORDERS/1/"));
  EXPECT_THAT(prices.Facts, ::testing::EndsWith("/CURRENT"));

  // Keeps the parameters and record version of the asked run and adds the answers. Both answers
  // repeat the facts of the first question, because all questions of one selection share them.
  app::Run answered = asked;
  answered.Answers = {{.DecisionID = "PRINT_PRICES", .Button = "no", .Facts = prices.Facts},
                      {.DecisionID = "PRINT_TIMES", .Button = "yes", .Facts = prices.Facts}};
  auto selected = select(answered);
  ASSERT_TRUE(selected.has_value());
  // select() doesn't apply answers; this call does and changes the options in place. The options
  // must therefore be compared after it: "no" has turned prices into N and "yes" times into Y.
  EXPECT_TRUE(selected->questions(answered.Answers).empty());
  EXPECT_EQ(selected->options, (report::OrderDocumentOptions{"Y", "N", "Y"}));
  // Materializing builds its own selection from the run, so the page shows that the answers take
  // effect there too and not just in the selection above.
  auto rows = materialize(answered);
  ASSERT_TRUE(rows.has_value()) << rows.error().message();
  EXPECT_EQ(pages(*rows).at(0).Document.Options, (report::OrderDocumentOptions{"Y", "N", "Y"}));

  // A profile saved after the questions were asked makes other facts.
  setProfile({{"PRINTPRICE", text("A")}, {"PRINT_TIME", text("A")}, {"CITY", text("SALEM")}});
  // CITY has no bearing on printing, but saving it gives the profile a new version. The old
  // answers then no longer repeat the facts, the questions are open again, and the run is refused
  // instead of printing with guessed settings.
  auto stale = materialize(answered);
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().message(), "printing preferences changed, please run the report again");
}

TEST_F(DocumentPrint, DocumentsMatchTheRawFile) {
  const std::vector<dbf::Row> orders = live(*ws_, "ORDERS");
  auto rows = materialize(run({{"MODE", "INVOICE_DATE"},
                               {"INVOICE_DATE_FROM", "2019-01-01"},
                               {"INVOICE_DATE_TO", "2019-06-30"}}));
  ASSERT_TRUE(rows.has_value()) << rows.error().message();
  ASSERT_FALSE(rows->Rows.empty());
  EXPECT_THAT(rows->Columns, ElementsAre("document"));
  const std::vector<printPage> printed = pages(*rows);
  // Rows, records and decoded pages run in parallel, so the same index i is used for the page and
  // for its entry in Records.
  for (std::size_t i = 0; i < printed.size(); ++i) {
    const report::OrderDocument& d = printed[i].Document;
    // A document's ID is the record number of its order, which leads back to the raw row.
    const auto raw = std::ranges::find(orders, d.ID, &dbf::Row::Number);
    ASSERT_NE(raw, orders.end());
    SCOPED_TRACE(Text(*raw, "WORK_ORDER"));
    EXPECT_EQ(rows->Records.at(i).ID.at(0).String(), std::to_string(d.ID));
    EXPECT_EQ(d.Kind, "Invoice");
    EXPECT_EQ(d.Number, Text(*raw, "INVOICE_NO"));
    // The leading "0" lets std::stoi read an empty field as 0; a count such as "3" becomes "03"
    // and is still 3.
    EXPECT_EQ(d.Lines.size(), static_cast<std::size_t>(std::stoi("0" + Text(*raw, "ORDERLINES"))));
    const std::int64_t total = cents(*raw, "WORK_TOTAL");
    // Tax is kept in two fields, and both are taken off the total. With a total of 110.00, taxes
    // of 8.00 and 2.00 and a balance of 30.00, the subtotal is 100.00 and the paid amount 80.00.
    const std::int64_t tax = cents(*raw, "TAX_TOTAL") + cents(*raw, "OTHER_TAX");
    EXPECT_EQ(d.Total, tessaly::decimal::Format(total, 2));
    EXPECT_EQ(d.Subtotal, tessaly::decimal::Format(total - tax, 2));
    EXPECT_EQ(d.Paid, tessaly::decimal::Format(total - cents(*raw, "BALANCE"), 2));
    EXPECT_EQ(d.Company.front(), "SPARKLE CARPET & UPHOLSTERY CARE, INC.");
    EXPECT_THAT(d.Footer, ::testing::Contains("THANK YOU FOR YOUR BUSINESS"));
  }

  // One record of each kind by its record number. The blank sample keeps the kind of the record in
  // hand, Job, but must not show its number.
  const struct {
    std::int64_t order;
    std::string mode, kind, number;
  } current[] = {{5, "CURRENT", "Estimate", "80001"},
                 {1, "CURRENT", "Invoice", "30001"},
                 {12, "BLANK", "Job", ""}};
  for (const auto& c : current) {
    SCOPED_TRACE(c.mode + " " + std::to_string(c.order));
    auto one = materialize(run({{"MODE", c.mode}}, "ORDERS", c.order));
    ASSERT_TRUE(one.has_value()) << one.error().message();
    const printPage page = pages(*one).at(0);
    EXPECT_EQ(page.Document.Kind, c.kind);
    EXPECT_EQ(page.Document.Number, c.number);
    // The layout travels in the row beside the document, so the page can be drawn blank later
    // without knowing the run's mode.
    EXPECT_EQ(page.Layout.Blank, c.mode == "BLANK");
  }

  auto contract = materialize(run({{"MODE", "CONTRACT"}, {"CONTRACT", "103"}}));
  ASSERT_TRUE(contract.has_value()) << contract.error().message();
  // The exact number guards the loop below, which would pass without checking anything if no
  // documents came back.
  ASSERT_EQ(contract->Rows.size(), 6U);
  for (const printPage& page : pages(*contract)) {
    EXPECT_EQ(page.Document.Kind, "Job");
    EXPECT_THAT(page.Document.PO, ::testing::StartsWith("CON#00103"));
  }
}

TEST_F(DocumentPrint, ContractTemplate) {
  const std::vector<dbf::Row> contracts = live(*ws_, "CONTRACT");
  const dbf::Row& raw = contracts.at(1);  // the third record; the second is deleted
  // This report has no MODE parameter: it prints the contract in hand, so the parameters stay
  // empty.
  auto rows = materialize(run({}, "CONTRACT", raw.Number, "CONTRACT_DOCUMENT_CURRENT"));
  ASSERT_TRUE(rows.has_value()) << rows.error().message();
  const report::OrderDocument d = pages(*rows).at(0).Document;
  EXPECT_EQ(d.Kind, "Contract");
  EXPECT_EQ(d.Status, "CONTRACT TEMPLATE");
  EXPECT_EQ(d.Number, Text(raw, "WORK_ORDER"));
  const std::int64_t base = cents(raw, "BASE_PRICE");
  const std::int64_t inclusive = base + cents(raw, "TAX_TOTAL") + cents(raw, "OTHER_TAX");
  // The total may be the base price alone or the price with both taxes; the test accepts either
  // and fixes nothing about which one applies to this contract.
  EXPECT_THAT(d.Total, ::testing::AnyOf(tessaly::decimal::Format(base, 2),
                                        tessaly::decimal::Format(inclusive, 2)));
  EXPECT_EQ(d.Paid, "");
  ASSERT_FALSE(d.Lines.empty());
  for (const report::OrderDocumentLine& line : d.Lines) {
    // Lines with neither area nor description are left out of the check; a line that has one of
    // them must say how often the work is done.
    if (!line.Area.empty() || !line.Description.empty()) {
      EXPECT_FALSE(line.Frequency.empty());
    }
  }
  // Also draws the document, since the frequency is of use to the reader only if the page has a
  // column for it.
  auto page = report::DocumentHTML({d}, {});
  ASSERT_TRUE(page.has_value());
  EXPECT_THAT(*page, HasSubstr("<th>Freq.</th>"));
}

TEST_F(DocumentPrint, StationeryIsReadOncePerCompany) {
  // Changed before the run so that one January selection mixes three company codes: 01, 05 and an
  // empty one.
  ASSERT_TRUE(ws_->Update("ORDERS", 2, {{"COMPANY_ID", text("05")}}));
  ASSERT_TRUE(ws_->Update("ORDERS", 3, {{"COMPANY_ID", text("")}}));
  auto rows = materialize(run({{"MODE", "INVOICE_DATE"},
                               {"INVOICE_DATE_FROM", "2019-01-01"},
                               {"INVOICE_DATE_TO", "2019-01-31"}}));
  ASSERT_TRUE(rows.has_value()) << rows.error().message();
  ASSERT_GE(rows->Rows.size(), 4U);
  // Company 01 once, 05 once, and the blank code tries 00 and then 01.
  EXPECT_EQ(reader_->count("qs.doc.company 01"), 2U);
  EXPECT_EQ(reader_->count("qs.doc.company 05"), 1U);
  EXPECT_EQ(reader_->count("qs.doc.company 00"), 1U);
  // The saved header of 01 is looked up once although its text lines are read twice: for artwork
  // the empty code asks under 00 and doesn't go on to 01.
  EXPECT_EQ(reader_->count("qs.doc.saved company_graphic:01:header"), 1U);
  EXPECT_EQ(reader_->count("qs.doc.saved company_graphic:00:header"), 1U);
}

// The shared header file of the copy and a footer made here, under the
// names of company 01 too, give artwork on every page.
TEST_F(DocumentPrint, ArtworkOnEveryPage) {
  const std::filesystem::path folder = ws_->Folder();
  // Three bytes for each of 40 by 10 pixels, 1,200 in all, every one 0x40, which gives a plain
  // dark gray picture.
  std::vector<std::uint8_t> pixels(40 * 10 * 3, 0x40);
  ASSERT_NE(stbi_write_bmp((folder / "FOOTER.BMP").c_str(), 40, 10, 3, pixels.data()), 0);
  // Files ending in .B01 belong to company 01. The names ending in .BMP are the shared ones, which
  // serve the order that is given an empty company code below.
  std::filesystem::copy_file(folder / "COMPLOGO.BMP", folder / "COMPLOGO.B01");
  std::filesystem::copy_file(folder / "FOOTER.BMP", folder / "FOOTER.B01");
  ASSERT_TRUE(ws_->Update("ORDERS", 4, {{"COMPANY_ID", text("")}}));
  auto rows = materialize(run({{"MODE", "INVOICE_DATE"},
                               {"INVOICE_DATE_FROM", "2019-01-01"},
                               {"INVOICE_DATE_TO", "2019-01-31"}}));
  ASSERT_TRUE(rows.has_value()) << rows.error().message();
  std::vector<report::OrderDocument> documents;
  for (const printPage& page : pages(*rows)) {
    EXPECT_FALSE(page.Document.HeaderGraphic.empty());
    EXPECT_FALSE(page.Document.FooterGraphic.empty());
    documents.push_back(page.Document);
  }
  auto html = report::DocumentHTML(documents, {});
  ASSERT_TRUE(html.has_value());
  std::size_t articles = 0, images = 0;
  // Each search starts one character after the last match, so a tag is counted once and the loop
  // ends when none is left.
  for (std::size_t at = html->find("<article"); at != std::string::npos;
       at = html->find("<article", at + 1))
    ++articles;
  for (std::size_t at = html->find("<img"); at != std::string::npos;
       at = html->find("<img", at + 1))
    ++images;
  EXPECT_EQ(articles, documents.size());
  // Two images for each article, header and footer. The artwork is thus repeated in each document
  // and not shared by the whole page.
  EXPECT_EQ(images, 2 * articles);
}

// Each document repeats its artwork: 1 MiB of data URLs a document fills
// the run's allowance at 128 documents.
TEST_F(DocumentPrint, ArtworkAllowance) {
  // Saved entries are taken as they were saved, so their bytes need not
  // be an image here; the sizes make the two URLs 1,048,576 characters.
  auto entry = [](std::size_t bytes) {
    return R"({"PNG":")" + tessaly::Base64Encode(std::vector<std::uint8_t>(bytes, 7)) +
           R"(","Width":1,"Height":1})";
  };
  // Both sizes divide by three, so Base64 adds no padding: 393,201 bytes give 524,268 characters
  // and 393,198 give 524,264. With the 22 characters of "data:image/png;base64," before each, the
  // two URLs come to 524,290 + 524,286 = 1,048,576.
  const std::string header = entry(393201), footer = entry(393198);
  // The statement's first argument is the key of the saved entry, such as
  // "company_graphic:01:header", so its ending tells which picture is wanted. Every company gets
  // the same pair.
  reader_->answers["qs.doc.saved"] = [&](const std::vector<value::Value>& args) {
    return Rows{{text(args.at(0).String().ends_with("header") ? header : footer)}};
  };
  std::vector<value::Value> posted;
  for (const dbf::Row& o : live(*ws_, "ORDERS")) {
    if (Flag(o, "POSTED")) posted.push_back(value::NewInteger(o.Number));
  }
  ASSERT_GE(posted.size(), 129U);
  // Artwork has to be switched on in the profile, or no document would use up the allowance.
  setProfile({{"GRAPHIC_PR", value::NewBool(true)}});
  // The 129th document is read and refused; the 128 before it passed.
  reader_->answers["qs.doc.INVOICE_DATE"] = [&](const std::vector<value::Value>&) {
    Rows out;
    for (std::size_t i = 0; i < 130; ++i) out.push_back({posted[i]});
    return out;
  };
  auto rows = materialize(run({{"MODE", "INVOICE_DATE"},
                               {"INVOICE_DATE_FROM", "2019-01-01"},
                               {"INVOICE_DATE_TO", "2024-06-14"}}));
  ASSERT_FALSE(rows.has_value());
  // The error can be recognized by its kind as well as by its text, so a caller can treat it like
  // other runs that cover too much.
  EXPECT_TRUE(rows.error().Is(tessaly::store::ErrTooBroad));
  EXPECT_THAT(rows.error().message(),
              HasSubstr("artwork exceeds the preview size, choose a shorter period"));
  // Counts the orders read one by one: the run stops at the document that goes over the allowance
  // and doesn't read the rest of the selection first.
  EXPECT_EQ(reader_->count("get ORDERS"), 129U);
}

}  // namespace
}  // namespace quillstone::tessalyqs
