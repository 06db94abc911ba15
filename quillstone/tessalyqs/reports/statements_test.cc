/*
 * Checks what the reports behavior declares, without running a report over any data. Each test
 * builds a behavior, with reports() or from a crafted definition, and compares its statement list,
 * its plans or its company bodies with names and conditions written out here. Company bodies come
 * encoded and are decoded to a Definition first, so the tests pin their content and not their
 * bytes.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "quillstone/calendar/config.h"
#include "quillstone/tessalyqs/reports/reports.h"
#include "quillstone/tessalyqs/workspace/reports.h"
#include "quillstone/tessalyqs/workspace/settings.h"
#include "tessaly/base/json.h"

namespace quillstone::tessalyqs {
namespace {

using tessaly::report::definition::Definition;
using ::testing::ElementsAre;

// A failed build is recorded as a test failure and gives null, so callers check for null before
// the first use. The text after << is evaluated only when the check fails, so error() is not read
// on success.
std::shared_ptr<ReportsBehavior> reports() {
  auto made = NewReports("", true);
  EXPECT_TRUE(made.has_value()) << made.error().message();
  return made ? *made : nullptr;
}

Definition decoded(const std::vector<std::uint8_t>& bytes) {
  auto read = reportDefinition(bytes);
  EXPECT_TRUE(read.has_value()) << read.error().message();
  return read ? *read : Definition{};
}

TEST(ReportStatements, ListAndWrites) {
  auto behavior = reports();
  ASSERT_NE(behavior, nullptr);
  ASSERT_TRUE(behavior->enableContracts().has_value());
  const auto statements = behavior->Statements();
  std::vector<std::string> writers;
  std::set<std::string> names;
  for (const auto& s : statements) {
    if (s.Writes) writers.push_back(s.Name);
    EXPECT_TRUE(names.insert(s.Name).second) << "declared twice: " << s.Name;
    EXPECT_TRUE(s.ValidateResults().has_value()) << s.Name;
    EXPECT_TRUE(s.SQL.contains("sqlite")) << s.Name;
  }
  // ElementsAre is exact in content and order, so a new writing statement fails here until it is
  // listed.
  EXPECT_THAT(writers, ElementsAre("qs.merge.save", "qs.merge.clear"));
  for (const char* none : {"qs.report.REGISTER_RECEIPT", "qs.report.REGISTER_HEADER",
                           "qs.report.ORDERS_DOCUMENT", "qs.report.CONTRACT_DOCUMENT_CURRENT"}) {
    EXPECT_FALSE(names.contains(none)) << none;
  }
  // The plans' statements close the list, in plan order.
  std::vector<std::string> planned;
  for (const auto& p : behavior->plans()) {
    // Plans of any other scope are left out of the expected tail.
    if (p.scope.empty() || p.scope == "costing") planned.push_back(p.statement.Name);
  }
  // Both sizes are unsigned, so without this check the start index below could wrap around. With
  // 10 statements and 4 planned, the tail starts at index 6.
  ASSERT_GE(statements.size(), planned.size());
  std::vector<std::string> tail;
  for (std::size_t i = statements.size() - planned.size(); i < statements.size(); ++i) {
    tail.push_back(statements[i].Name);
  }
  EXPECT_EQ(tail, planned);
  ASSERT_GE(statements.size(), 3U);
  EXPECT_EQ(statements[0].Name, "qs.report.calendar");
  EXPECT_EQ(statements[1].Name, "qs.report.importedSlots");
  EXPECT_EQ(statements[2].Name, "qs.doc.company");
}

// A plan's source replaces a fixed native of the same name, so no plan may
// take one; and every declared statement must be answered by the workspace.
TEST(ReportStatements, NativesAnswerEveryName) {
  auto behavior = reports();
  ASSERT_NE(behavior, nullptr);
  // Filled with a null behavior, unlike the driver's set below, so that a plan's name found here
  // is a clash with a fixed native.
  tessaly::store::zarerid::Statements fixed;
  zareridReports(fixed, QS_WORKSPACE, nullptr);
  for (const auto& p : behavior->plans()) {
    if (p.statement.Name.empty()) continue;
    EXPECT_FALSE(fixed.Reads.contains(p.statement.Name)) << p.statement.Name;
  }
  // The calendar's two are answered by the workspace's calendar natives,
  // bound with the rest of the driver's configuration.
  tessaly::store::zarerid::Driver driver;
  configureZarerid(driver, QS_WORKSPACE, calendar::Defaults());
  zareridReports(driver.Statements, QS_WORKSPACE, behavior.get());
  const auto statements = behavior->Statements();
  auto checked = driver.Statements.bind(statements);
  EXPECT_TRUE(checked.has_value()) << checked.error().message();
}

// Variant A has a condition and B has none, so one definition shows how both kinds are rewritten.
Definition crafted(std::string condition) {
  Definition d{.ID = "ORDERS_BOOKING", .Table = "ORDERS", .Title = "Booking List"};
  d.Condition = std::move(condition);
  d.Variants.push_back({.Parameter = "MODE", .Value = "A", .Condition = "WORK_DATE > P.FROM"});
  d.Variants.push_back({.Parameter = "MODE", .Value = "B"});
  return d;
}

TEST(ReportStatements, CompanyBodies) {
  // With P.COMPANY "00" every row passes; with "02" only rows whose R.COMPANY is "02" do.
  constexpr std::string_view kClause = R"((P.COMPANY == "00" || R.COMPANY == P.COMPANY))";
  const struct {
    std::string condition, want;
  } cases[] = {
      {"POSTED", "(POSTED) && " + std::string(kClause)},
      {"", std::string(kClause)},
  };
  for (const auto& c : cases) {
    auto bytes = listingCompanyBody(crafted(c.condition));
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
    const Definition body = decoded(*bytes);
    // A condition is put in parentheses before the clause is joined, so an || inside it can't
    // escape the &&. An empty one gives the bare clause.
    EXPECT_EQ(body.Condition, c.want);
    // The added COMPANY variant comes first, then the two crafted ones. A body that failed to
    // decode has no variants and stops here, before the indexing and back() below.
    ASSERT_EQ(body.Variants.size(), 3U);
    const auto& all = body.Variants[0];
    EXPECT_EQ(all.Parameter, "COMPANY");
    EXPECT_EQ(all.Value, "00");
    EXPECT_EQ(all.TitleTemplate, "Booking List");
    EXPECT_EQ(all.Condition, "");
    // Only a variant with its own condition gets the clause; B stays empty.
    EXPECT_EQ(body.Variants[1].Condition, "(WORK_DATE > P.FROM) && " + std::string(kClause));
    EXPECT_EQ(body.Variants[2].Condition, "");
    EXPECT_EQ(body.TitleTemplate, "Booking List #{COMPANY}");
    const auto& company = body.Parameters.back();
    EXPECT_EQ(company.Name, "COMPANY");
    EXPECT_EQ(company.Default, "00");
    EXPECT_EQ(company.Width, 2);
    EXPECT_EQ(company.Digits, 2);
    EXPECT_TRUE(company.Ignore);
    EXPECT_FALSE(company.When.has_value());
  }
  // The crafted definition compiles in its company form.
  auto made =
      reportsFrom({[] {
                    Definition d = crafted("");
                    // With no condition and no variants left, the compiled company body's
                    // condition must be exactly the clause.
                    d.Variants.clear();
                    d.Source.Ordinal = 1;
                    d.Layout = {.Kind = "table", .Orientation = "portrait"};
                    d.Columns.push_back({.ID = "A", .Title = "A", .Expression = "WORK_DATE"});
                    return d;
                  }()},
                  "", true);
  ASSERT_TRUE(made.has_value()) << made.error().message();
  const auto& plan = (*made)->plans().front();
  ASSERT_TRUE(plan.companyBody.has_value());
  EXPECT_EQ(decoded(*plan.companyBody).Condition, std::string(kClause));

  auto behavior = reports();
  ASSERT_NE(behavior, nullptr);
  for (const auto& p : behavior->plans()) {
    if (p.definition.ID != "CUSTOMER_LABELS") continue;
    const Definition labels = decoded(*p.companyBody);
    // Unlike the crafted listing's, this company parameter carries a When, tied to MATCH not being
    // "Y".
    const auto& when = labels.Parameters.back().When;
    ASSERT_TRUE(when.has_value());
    EXPECT_EQ(when->Name, "MATCH");
    EXPECT_EQ(when->NotEqual, "Y");
  }
}

}  // namespace
}  // namespace quillstone::tessalyqs
