/*
 * Tests the report catalogue and the run of a list report through a served test bed, comparing
 * status and body as one string. CatalogTest::Serve puts scripted report definitions and list
 * reports behind a server and connects a client to it. The tests then take rights away or swap the
 * definitions and ask again, since both are read anew for each request.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tessaly/engine/enginetest/reports.h"
#include "tessaly/web/webtest/webtest.h"

namespace tessaly::web {
namespace {

using engine::enginetest::ScriptedReports;

value::Value Text(std::string_view s) { return value::Parse(value::Text, s).value(); }

// A list report whose three parameters cover a text field, a decimal field and a field that
// CUSTOMER does not have.
report::List customers() {
  return {.Name = "customers",
          .Title = "Customers",
          .Entity = "CUSTOMER",
          .Key = "BYNO",
          .Columns = {"CUSTNO", "CITY"},
          .Params = {{.Name = "city", .Label = "City", .Field = "CITY", .Op = "="},
                     {.Name = "credit", .Label = "Credit", .Field = "CREDIT", .Op = ">="},
                     {.Name = "gone", .Label = "Gone", .Field = "GONE", .Op = "="}}};
}

// A filter nested `depth` groups below its top, one condition in each.
store::Filter nested(int depth) {
  // A depth of 0 is a single filter without groups, so nested(8) is nine filters, one inside the
  // other, with nine conditions in all.
  store::Filter f{.All = true, .Conditions = {{.Field = "NAME", .Op = "null"}}};
  if (depth > 0) f.Groups.push_back(nested(depth - 1));
  return f;
}

// Serves the given list reports and the report definitions of `hooks`.
class CatalogTest : public ::testing::Test {
 protected:
  // The hooks go into the engine as the bed is built, and the list reports are set before the
  // server starts to serve. The client comes last, as it needs a running server to connect to.
  void Serve(std::vector<report::List> lists, std::vector<app::ReportDefinition> definitions) {
    hooks_->reports = std::move(definitions);
    bed_ = webtest::Bed::Build({.engine_options = {engine::WithReporting(hooks_)}}).value();
    bed_->server->Reports(std::move(lists));
    ASSERT_TRUE(bed_->Serve());
    client_ = std::make_unique<webtest::Client>(bed_->Connect().value());
  }
  std::string get(const std::string& target) { return webtest::Said(client_->Get(target)); }
  engine::enginetest::Authorizer& rights() { return *bed_->engine.authorizer; }

  // Shared with the engine, so a test can change the definitions after Serve() and see the change
  // in the next answer.
  std::shared_ptr<ScriptedReports> hooks_ = std::make_shared<ScriptedReports>();
  std::unique_ptr<webtest::Bed> bed_;
  std::unique_ptr<webtest::Client> client_;
};

// Neither list reports nor reporting are set up here; the answer is an empty array and not an
// error.
TEST(ReportCatalog, WithoutReportsItIsEmpty) {
  auto bed = webtest::Bed::Build().value();
  ASSERT_TRUE(bed->Serve());
  webtest::Client client = bed->Connect().value();
  EXPECT_EQ(webtest::Said(client.Get("/api/reports")), "200 []");
}

TEST_F(CatalogTest, ListsComeFirstAndRightsHideReportsSilently) {
  app::ReportDefinition current = engine::enginetest::PlainReport();
  current.ID = "CURRENT";
  current.Current = app::CurrentDocument{.Field = "NO"};
  current.Menu = {{.ID = "print", .Title = "Print"},
                  {.ID = "more", .Title = "More", .Prompt = "?"}};
  report::List secrets{.Name = "secrets", .Title = "Secrets", .Entity = "SECRET"};
  report::List orders{.Name = "orders", .Title = "Orders", .Entity = "ORDER"};
  Serve({customers(), secrets, orders},
        {engine::enginetest::ParameterReport(), engine::enginetest::PlainReport(), current});
  // Taking away "report" alone is enough to hide the orders list, though "view" on ORDER is left
  // as it was.
  rights().Deny("ann", "report", "ORDER", "");
  EXPECT_EQ(
      get("/api/reports"),
      R"(200 [{"name":"customers","title":"Customers","entity":"CUSTOMER","kind":"list",)"
      R"("params":[{"name":"city","label":"City","type":"text","op":"="},)"
      R"({"name":"credit","label":"Credit","type":"decimal","op":"\u003e="},)"
      R"js({"name":"gone","label":"Gone","type":"kind(0)","op":"="}]},)js"
      R"({"name":"PLAIN","title":"Plain","entity":"CUSTOMER","kind":"definition","params":[]},)"
      R"({"current":{"report_field":"NO"},"menu":[{"name":"print","title":"Print"},)"
      R"({"name":"more","title":"More","prompt":"?"}],"name":"CURRENT","title":"Plain",)"
      R"("entity":"CUSTOMER","kind":"definition","params":[]}])");

  // Now "view" is gone while "report" on CUSTOMER remains, and the entries that were left
  // disappear as well.
  rights().Deny("ann", "view", "CUSTOMER", "");
  EXPECT_EQ(get("/api/reports"), "200 []");
}

// The valid customers list comes first and is lost too: the error of the second entry replaces the
// whole answer.
TEST_F(CatalogTest, AnUnknownEntityFailsTheWholeCatalogue) {
  Serve({customers(), {.Name = "lost", .Title = "Lost", .Entity = "NOWHERE"}}, {});
  EXPECT_EQ(get("/api/reports"), R"(404 {"error":"unknown entity NOWHERE"})");
}

// Tries both limits at their edge: 8 levels of groups and 99 conditions pass, one more of either
// is refused. The nested filters have at most ten conditions and the wide ones no groups, so each
// case can only meet the limit it is named after.
TEST_F(CatalogTest, DeclaredSourcesAreBounded) {
  store::Filter wide{.All = true};
  wide.Conditions.resize(99, {.Field = "NAME", .Op = "null"});
  store::Filter wider = wide;
  wider.Conditions.push_back({.Field = "NAME", .Op = "null"});
  const std::string complex = R"(422 {"error":"report source filter too complex"})";
  const std::string listed = R"(200 [{"name":"SOURCED",)";
  struct Case {
    std::string name;
    store::Filter where;
    std::string want;  // a prefix of the answer
  } cases[] = {
      {"depth 8", nested(8), listed},
      {"depth 9", nested(9), complex},
      {"99 conditions", wide, listed},
      {"100 conditions", wider, complex},
  };
  Serve({}, {});
  for (const Case& c : cases) {
    app::ReportDefinition sourced = engine::enginetest::SourcedReport();
    sourced.Source->Where = c.where;
    // The server keeps running; only the scripted definitions change from case to case.
    hooks_->reports = {sourced};
    EXPECT_TRUE(get("/api/reports").starts_with(c.want)) << c.name << ": " << get("/api/reports");
  }
}

TEST_F(CatalogTest, ListReportRuns) {
  Serve({customers()}, {});
  // CREDIT is not set on these rows, so the cases filter by city or try a credit value that is no
  // number.
  for (const auto& [no, city] : {std::pair{"C1", "Oslo"}, {"C2", "Rome"}, {"C3", "Oslo"}}) {
    ASSERT_TRUE(bed_->engine.Insert("CUSTOMER", {{"CUSTNO", Text(no)}, {"CITY", Text(city)}}));
  }
  const std::string head =
      R"(200 {"title":"Customers","columns":[{"name":"CUSTNO","label":"Customer","type":"text"},)"
      R"({"name":"CITY","label":"City","type":"text"}],"rows":)";
  // Of two cities the first one counts, so Oslo gives C1 and C3. An empty value means no filter,
  // which brings back all three rows. A bad number is refused under the parameter's label, and a
  // name in another case is an unknown report.
  struct Case {
    std::string target;
    std::string want;
  } cases[] = {
      {"/api/report/customers?city=Oslo&city=Rome", head + R"([["C1","Oslo"],["C3","Oslo"]]})"},
      {"/api/report/customers?city=&credit=",
       head + R"([["C1","Oslo"],["C2","Rome"],["C3","Oslo"]]})"},
      {"/api/report/customers?credit=abc", R"(422 {"error":"Credit is not a valid decimal"})"},
      {"/api/report/Customers", R"(404 {"error":"Unknown report."})"},
  };
  for (const Case& c : cases) EXPECT_EQ(get(c.target), c.want) << c.target;

  // Running a report without the right is an open refusal, unlike the catalogue, which leaves the
  // report out silently.
  rights().Deny("ann", "report", "CUSTOMER", "");
  EXPECT_EQ(get("/api/report/customers"),
            R"(403 {"error":"You do not have the right to do that."})");
}

}  // namespace
}  // namespace tessaly::web
