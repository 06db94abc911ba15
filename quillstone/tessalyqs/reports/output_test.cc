// The files of finished runs on a copy of the legacy workspace: the
// business documents and the receivables render their own pages, the
// performance and end-of-day titles follow the run, and every other report
// is exactly the framework's declared output.
#include "quillstone/tessalyqs/reports/output.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quillstone/tessalyqs/reports/document_print.h"
#include "quillstone/tessalyqs/reporttest/reporttest.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/engine/errors.h"
#include "tessaly/engine/report.h"
#include "tessaly/web/server.h"

namespace quillstone::tessalyqs {
namespace {

namespace app = tessaly::app;
namespace value = tessaly::value;
using reporttest::Workspace;
using tessaly::web::ReportArtifact;
using ::testing::HasSubstr;
using ::testing::Not;

// The business date that the runs and renders below share. FutureJobsOpenThePerformancePeriod
// treats it as today, and its 2024-06-13 case is the day before, so changing this date means
// changing that case too.
constexpr std::string_view kDay = "2024-06-14";

// A function static outlives each test, so the case table in Refusals can hold its address beside
// that of a cancelled context.
const tessaly::Context& background() {
  static const tessaly::Context ctx = tessaly::Context::Background();
  return ctx;
}

// Sets both display dates to kDay, so what a page prints does not depend on the clock. The parse
// result is dereferenced unchecked, so kDay must stay a valid date.
tessaly::engine::ReportRenderContext render(std::map<std::string, std::string> params) {
  tessaly::engine::ReportRenderContext out{.Params = std::move(params)};
  out.Display.BusinessDate = *value::ParseDate(kDay);
  out.Display.ActualDate = out.Display.BusinessDate;
  return out;
}

// Turns the artifact's bytes into a string, so that pages can be searched with find and HasSubstr.
std::string text(const ReportArtifact& artifact) {
  return {artifact.Data.begin(), artifact.Data.end()};
}

// Folds the preview flag into the name, so one comparison covers the number of files, their order,
// their names and their flags. A page marked as preview gives "ORDERS_RECEIVABLES.html preview",
// and a file without the mark gives its bare name.
std::vector<std::string> names(const std::vector<ReportArtifact>& artifacts) {
  std::vector<std::string> out;
  for (const ReportArtifact& a : artifacts) out.push_back(a.Name + (a.Preview ? " preview" : ""));
  return out;
}

// A document row as the document builders write it.
std::vector<value::Value> documentRow(std::string_view number) {
  // The row has one value, the page as JSON text. The number is the part the tests look for in the
  // rendered HTML, so it tells the pages apart.
  printPage page;
  page.Document.Kind = "Job";
  page.Document.Number = std::string(number);
  return {*value::NewText(*tessaly::json::ToText(page))};
}

// The numbers run 70003, 70001, 70002, so pages sorted by number would fail the position checks
// below. Three rows also have to end up in a single HTML file.
TEST(ReportOutputDocuments, PagesInSelectionOrder) {
  app::ReportDefinition orders{.ID = "ORDERS_DOCUMENT", .Entity = "ORDERS", .Document = true};
  app::Result three{.Columns = {"document"},
                    .Rows = {documentRow("70003"), documentRow("70001"), documentRow("70002")}};
  auto files = ReportOutput(background(), orders, three, render({}));
  ASSERT_TRUE(files) << files.error().message();
  ASSERT_THAT(names(*files), ::testing::ElementsAre("ORDERS_DOCUMENT.html preview"));
  EXPECT_EQ((*files)[0].MediaType, "text/html; charset=utf-8");
  const std::string page = text((*files)[0]);
  const std::size_t first = page.find("70003"), second = page.find("70001"),
                    third = page.find("70002");
  // Checking the last position is enough. npos is the largest size_t, so once third is a real
  // position, first < second < third can hold only if the other two were found as well.
  ASSERT_NE(third, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  EXPECT_THAT(page, HasSubstr("<title>Order / Estimate / Invoice</title>"));

  // The copy differs from the order definition only in its ID, so the change of title below comes
  // from the ID. The result handed over has rows but no column names.
  app::ReportDefinition contract = orders;
  contract.ID = "CONTRACT_DOCUMENT_CURRENT";
  auto templated = ReportOutput(background(), contract, {.Rows = {documentRow("5")}}, render({}));
  ASSERT_TRUE(templated) << templated.error().message();
  ASSERT_THAT(names(*templated), ::testing::ElementsAre("CONTRACT_DOCUMENT_CURRENT.html preview"));
  EXPECT_THAT(text((*templated)[0]), HasSubstr("<title>Contract template</title>"));
  EXPECT_THAT(text((*templated)[0]), Not(HasSubstr("<title>Order / Estimate / Invoice</title>")));
}

// Each case must fail. An empty message means the wording is not compared, and a null kind means
// that failing is all that is asked, as for text that is not a page.
TEST(ReportOutputDocuments, Refusals) {
  // The context is cancelled before any case runs, so the cancelled case meets it with an
  // otherwise good row and must report ErrCanceled.
  const auto [cancelled, cancel] = tessaly::WithCancel(background());
  cancel();
  // A document row with one value too many. Its case puts it after a good row, so the width has to
  // be checked beyond the first row.
  std::vector<value::Value> wide = documentRow("1");
  wide.push_back(*value::NewText("x"));
  const struct {
    std::string name, id;
    app::Result rows;
    const tessaly::Context* ctx;
    std::string message;
    const tessaly::ErrorKind* kind;
  } cases[] = {
      {"no rows",
       "ORDERS_DOCUMENT",
       {},
       &background(),
       "engine: invalid input: no matching Orders",
       &tessaly::engine::ErrInput},
      {"no contract",
       "CONTRACT_DOCUMENT_CURRENT",
       {},
       &background(),
       "engine: invalid input: no matching Orders",
       &tessaly::engine::ErrInput},
      {"two values",
       "ORDERS_DOCUMENT",
       {.Rows = {documentRow("1"), wide}},
       &background(),
       "",
       &tessaly::engine::ErrInput},
      {"unknown document",
       "ORDERS_COSTING",
       {.Rows = {documentRow("1")}},
       &background(),
       "",
       &tessaly::engine::ErrInput},
      {"not a page",
       "ORDERS_DOCUMENT",
       {.Rows = {{*value::NewText("{]")}}},
       &background(),
       "",
       nullptr},
      {"cancelled",
       "ORDERS_DOCUMENT",
       {.Rows = {documentRow("1")}},
       &cancelled,
       "",
       &tessaly::ErrCanceled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Document is true and the entity is ORDERS in every case, so ORDERS_COSTING is refused for
    // its ID although the flag is set. The shared entity also explains why the contract case
    // reports "no matching Orders".
    const app::ReportDefinition definition{.ID = c.id, .Entity = "ORDERS", .Document = true};
    auto files = ReportOutput(*c.ctx, definition, c.rows, render({}));
    ASSERT_FALSE(files);
    if (!c.message.empty()) {
      EXPECT_EQ(files.error().message(), c.message);
    }
    if (c.kind != nullptr) {
      EXPECT_TRUE(files.error().Is(*c.kind)) << files.error().message();
    }
  }
}

// Runs real reports on a workspace opened anew for each test. A test calls run for the rows and
// resolved parameters, then hands them to ReportOutput directly or through html.
class ReportOutputWorkspace : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so the helpers may dereference ws_
  // without a check.
  void SetUp() override {
    auto opened = Workspace::Open();
    ASSERT_TRUE(opened) << opened.error().message();
    ws_ = std::move(*opened);
  }

  // The reference points into the workspace's reports and lives as long as ws_. An unknown id
  // marks the test as failed and still returns the first plan, because a reference has to refer to
  // something.
  const adoptionReport& plan(std::string_view id) const {
    for (const adoptionReport& p : ws_->Reports().plans()) {
      if (p.definition.ID == id) return p;
    }
    ADD_FAILURE() << "no plan " << id;
    return ws_->Reports().plans().front();
  }

  // The run's rows and its resolved parameters, with `body` (the plan's
  // own when empty) as the definition the output is handed.
  struct ran {
    app::ReportDefinition definition{};
    app::Result rows{};
    std::map<std::string, std::string> params{};
  };
  // Takes COMPANY out of the parameters, runs the report, then puts the answer back for the
  // output. The parameters come by value, so the erase does not reach the caller's map.
  ran run(std::string_view id, std::map<std::string, std::string> params,
          const std::vector<std::uint8_t>& body = {}) {
    ran out{.definition = plan(id).definition};
    // The definition in `out` is a copy, so replacing its body leaves the workspace's plan as it
    // was.
    if (!body.empty()) out.definition.Body = body;
    // The company question is the company body's alone; the rows are the
    // same for every body.
    const auto company = params.find("COMPANY");
    // Keeps the answer, because the erase below invalidates the iterator it is read through.
    std::optional<std::string> chosen;
    if (company != params.end()) {
      chosen = company->second;
      params.erase(company);
    }
    auto report = ws_->Run(id, params, kDay, "MARY");
    // ASSERT cannot be used in a function that returns a value. After a failed run the rows and
    // parameters stay empty and the test goes on, already marked as failed.
    EXPECT_TRUE(report) << report.error().message();
    if (report) {
      out.rows = std::move(report->Result);
      out.params = std::move(report->Params);
    }
    // Runs after the resolved parameters are moved in, since that assignment replaces the whole
    // map. Earlier, the answer would be lost and the output would see no company.
    if (chosen) out.params["COMPANY"] = *chosen;
    return out;
  }

  // Returns the text of the first file. On failure it returns an empty string, which would satisfy
  // a Not(HasSubstr) check, so the EXPECT here is what reports the problem.
  std::string html(const ran& r) {
    auto files = ReportOutput(background(), r.definition, r.rows, render(r.params));
    EXPECT_TRUE(files) << files.error().message();
    if (!files || files->empty()) return {};
    return text(files->front());
  }

  std::unique_ptr<Workspace> ws_;
};

// OUTPUT decides the files: M gives the page and a CSV beside it, L the page alone.
TEST_F(ReportOutputWorkspace, ReceivablesFilesByOutput) {
  const struct {
    std::string output;
    std::vector<std::string> files;
  } cases[] = {
      {"M", {"ORDERS_RECEIVABLES.html preview", "ORDERS_RECEIVABLES.csv"}},
      {"L", {"ORDERS_RECEIVABLES.html preview"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const ran r = run(
        "ORDERS_RECEIVABLES",
        {{"FROM", "2019-01-01"}, {"TO", "2020-12-31"}, {"OUTPUT", c.output}, {"RECALC", "false"}});
    auto files = ReportOutput(background(), r.definition, r.rows, render(r.params));
    ASSERT_TRUE(files) << files.error().message();
    EXPECT_EQ(names(*files), c.files);
    // The name comparison above does not stop the test, so the size is checked before the second
    // file is read.
    if (files->size() == 2) {
      EXPECT_EQ((*files)[1].MediaType, "text/csv; charset=utf-8");
    }
  }
}

// A period that ends today stays open onward when FUTURE is Y and is closed when it is N. One that
// ended the day before is closed without an answer.
TEST_F(ReportOutputWorkspace, FutureJobsOpenThePerformancePeriod) {
  const std::string today(kDay);
  const struct {
    std::string to, future;
    bool onward;
  } cases[] = {{today, "Y", true}, {today, "N", false}, {"2024-06-13", "", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to + " " + c.future);
    const std::vector<std::uint8_t> body = plan("ORDERS_PERFORMANCE_AGENT").definition.Body;
    // Before today the question is not asked: the period stays closed.
    std::map<std::string, std::string> params = {{"FROM", "2024-06-01"}, {"TO", c.to}};
    // An unasked question is left out of the map instead of being sent as an empty answer.
    if (!c.future.empty()) params["FUTURE"] = c.future;
    const ran r = run("ORDERS_PERFORMANCE_AGENT", params);
    const std::string page = html(r);
    // The two searches are opposites, so a page with both wordings fails, and so does a page with
    // neither.
    EXPECT_EQ(page.find(" onward)") != std::string::npos, c.onward);
    EXPECT_EQ(page.find(" to: ") != std::string::npos, !c.onward);
    // The title changes for the run alone. The definition handed to the output must still hold the
    // body copied before the run.
    EXPECT_EQ(r.definition.Body, body);
  }
}

// The mode picks the heading and the company answer adds its number. Company 05 must appear as "
// #05", while 00 must leave that mark out of the page.
TEST_F(ReportOutputWorkspace, EndOfDayModesNameTheCompany) {
  const std::vector<std::uint8_t>& body = *plan("ORDERS_END_OF_DAY").companyBody;
  const struct {
    std::string mode, company, heading;
  } cases[] = {
      {"W", "05", "Report by Work Date"},
      {"N", "05", "REGISTER Report by Entry Date"},
      {"E", "05", "INVOICE REGISTER Report by Entry Date"},
      {"W", "00", "Report by Work Date"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode + " " + c.company);
    const std::string page = html(run(
        "ORDERS_END_OF_DAY",
        {{"MODE", c.mode}, {"COMPANY", c.company}, {"FROM", "2019-01-01"}, {"TO", "2019-12-31"}},
        body));
    EXPECT_THAT(page, HasSubstr(c.heading));
    const std::size_t named = page.find(" #05");
    EXPECT_EQ(named != std::string::npos, c.company == "05");
    // The number must not be added a second time to a title that already carries it.
    EXPECT_THAT(page, Not(HasSubstr(" #05 #05")));
  }
  // Without a company answer nothing changes.
  const ran plain =
      run("ORDERS_END_OF_DAY", {{"MODE", "W"}, {"FROM", "2019-01-01"}, {"TO", "2019-12-31"}});
  // This run uses the plan's own body and has no COMPANY parameter, so the page must equal the
  // framework's output byte for byte.
  auto declared = tessaly::web::DeclaredReportOutput(background(), plain.definition, plain.rows,
                                                     render(plain.params));
  ASSERT_TRUE(declared);
  EXPECT_EQ(html(plain), text(declared->front()));
}

// An empty body in a case means the plan's own. The booking case uses the company body, so a
// COMPANY answer alone must not make the output differ from the framework's.
TEST_F(ReportOutputWorkspace, OtherReportsAreTheDeclaredOutput) {
  const struct {
    std::string id;
    std::map<std::string, std::string> params;
    std::vector<std::uint8_t> body;
  } cases[] = {
      {"CUSTOMER_MERGE", {}, {}},
      {"ORDERS_SALES_ANALYSIS", {{"FROM", "2019-01-01"}, {"TO", "2019-12-31"}}, {}},
      {"ORDERS_BOOKING",
       {{"FROM", "2019-01-01"}, {"TO", "2019-12-31"}, {"COMPANY", "05"}},
       *plan("ORDERS_BOOKING").companyBody},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const ran r = run(c.id, c.params, c.body);
    auto ours = ReportOutput(background(), r.definition, r.rows, render(r.params));
    auto declared =
        tessaly::web::DeclaredReportOutput(background(), r.definition, r.rows, render(r.params));
    ASSERT_TRUE(ours) << ours.error().message();
    ASSERT_TRUE(declared) << declared.error().message();
    // Fatal, because the loop below indexes both lists by the size of the first.
    ASSERT_EQ(names(*ours), names(*declared));
    for (std::size_t i = 0; i < ours->size(); ++i) {
      EXPECT_EQ((*ours)[i].Data, (*declared)[i].Data) << (*ours)[i].Name;
      EXPECT_EQ((*ours)[i].MediaType, (*declared)[i].MediaType);
    }
    if (c.params.contains("COMPANY")) {
      // One company's listing names it once in its title.
      const std::string page = text(ours->front());
      EXPECT_THAT(page, HasSubstr(" #05"));
      EXPECT_THAT(page, Not(HasSubstr(" #05 #05")));
    }
  }
}

}  // namespace
}  // namespace quillstone::tessalyqs
