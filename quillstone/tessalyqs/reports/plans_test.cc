/*
 * Checks the report plans that NewReports and reportsFrom build: their order, the definitions they
 * carry, the SQL of their statements and the refusals when building fails. Most tests make a
 * behavior with reports(), find a plan in it by ID and decode its definition bytes when they need
 * parameters, variants or the condition. SQL is compared as exact text or fragments, so a change
 * of spacing, alias or column order fails here even when the query still means the same. The last
 * test works one level lower, on the column and join builders from which such statements are put
 * together.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "quillstone/report/catalogue.h"
#include "quillstone/schema/names.h"
#include "quillstone/tessalyqs/reports/reports.h"
#include "tessaly/base/json.h"

namespace quillstone::tessalyqs {
namespace {

using tessaly::report::definition::Definition;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// The error is read only when the expectation fails, because gtest evaluates the streamed text on
// failure alone. EXPECT does not leave the function, so a failed build is recorded and comes back
// as null, on which a caller can stop with ASSERT_NE.
std::shared_ptr<ReportsBehavior> reports(std::string_view currency = "", bool inventory = true) {
  auto made = NewReports(currency, inventory);
  EXPECT_TRUE(made.has_value()) << made.error().message();
  return made ? *made : nullptr;
}

// The pointer refers to an element of the behavior's own list, so it is of use only while that
// list stands. The contract test therefore looks ORDERS_DOCUMENT up again after enableContracts
// instead of keeping its first pointer.
const adoptionReport* plan(const ReportsBehavior& behavior, std::string_view id) {
  for (const adoptionReport& p : behavior.plans()) {
    if (p.definition.ID == id) return &p;
  }
  return nullptr;
}

// A plan holds its definition as encoded bytes. When they cannot be decoded the failure is
// recorded and an empty Definition returned, so a later check of sizes fails plainly instead of
// reading a missing value.
Definition body(const std::vector<std::uint8_t>& bytes) {
  auto read = reportDefinition(bytes);
  EXPECT_TRUE(read.has_value()) << read.error().message();
  return read ? *read : Definition{};
}

std::vector<std::string> ids(const ReportsBehavior& behavior) {
  std::vector<std::string> out;
  for (const adoptionReport& p : behavior.plans()) out.push_back(p.definition.ID);
  return out;
}

// ElementsAreArray compares position by position, so a new report has to be entered here at the
// place where the behavior lists it, not merely added to the end. CONTRACT_DOCUMENT_CURRENT is
// left out because it appears only once contracts are enabled.
const std::vector<std::string> kPlanOrder = {
    "CATALOG_CATEGORY",
    "CATALOG_NUMBER",
    "CATALOG_NAME",
    "CATALOG_REORDER",
    "CUSTOMER_LIST",
    "CUSTOMER_MERGE",
    "CUSTOMER_LABELS",
    "CUSTOMER_CURRENT_CALLS",
    "CUSTOMER_OUTSTANDING_CALLS",
    "ORDERS_BOOKING",
    "ORDERS_DISPATCH",
    "ORDERS_DOCUMENT",
    "ORDERS_OUTSTANDING",
    "ORDERS_END_OF_DAY",
    "ORDERS_REGISTER",
    "ORDERS_EXCEPTIONS",
    "ORDERS_UNCONFIRMED",
    "ORDERS_UNASSIGNED",
    "ORDERS_COSTING_CURRENT",
    "ORDERS_COSTING_ORDER_DATE",
    "ORDERS_COSTING_WORK_DATE",
    "ORDERS_COSTING_INVOICE_DATE",
    "ORDERS_RECEIVABLES",
    "ORDERS_HISTORY",
    "ORDERS_SALES_ANALYSIS",
    "ORDERS_AGENT_COMMISSION",
    "ORDERS_SOURCE_COMMISSION",
    "ORDERS_TECH_COMPENSATION",
    "ORDERS_PERFORMANCE_AGENT",
    "ORDERS_PERFORMANCE_SOURCE_LIFE",
    "ORDERS_PERFORMANCE_SOURCE_STANDARD",
    "ORDERS_PERFORMANCE_TECH",
    "ORDERS_PERFORMANCE_OFFICE",
    "ORDERS_PERFORMANCE_ZIP",
    "ORDERS_PERFORMANCE_TAX",
    "ORDERS_LABELS",
    "PERSON_LIST",
    "PERSON_LABELS",
    "REGISTER_RECEIPT",
    "REGISTER_HEADER",
    "REGISTER_LIST",
    "REGISTER_SUMMARY",
    "REGISTER_VOIDS",
    "SOURCES_LIST",
    "SOURCES_LABELS",
};

TEST(ReportPlans, OrderAndContracts) {
  auto behavior = reports();
  ASSERT_NE(behavior, nullptr);
  EXPECT_THAT(ids(*behavior), ElementsAreArray(kPlanOrder));
  EXPECT_EQ(plan(*behavior, "CONTRACT_DOCUMENT_CURRENT"), nullptr);
  // Decoded into a value of its own before contracts are enabled, so that the five choices seen
  // here can be set against the six seen afterwards.
  const auto before = body(plan(*behavior, "ORDERS_DOCUMENT")->definition.Body);
  ASSERT_FALSE(before.Parameters.empty());
  EXPECT_EQ(before.Parameters[0].Choices.size(), 5U);

  ASSERT_TRUE(behavior->enableContracts().has_value());
  std::vector<std::string> want = kPlanOrder;
  want.emplace_back("CONTRACT_DOCUMENT_CURRENT");
  EXPECT_THAT(ids(*behavior), ElementsAreArray(want));
  // Taken only after enableContracts has succeeded, since that call adds to the list; the exact
  // order checked just above proves that the last plan is the contract one.
  const adoptionReport& contract = behavior->plans().back();
  EXPECT_EQ(contract.scope, "document");
  EXPECT_TRUE(contract.definition.Document);
  EXPECT_FALSE(contract.companyBody.has_value());
  const auto after = body(plan(*behavior, "ORDERS_DOCUMENT")->definition.Body);
  // An ASSERT and not an EXPECT, because the next line reads index 5, which exists only when there
  // are six choices.
  ASSERT_EQ(after.Parameters[0].Choices.size(), 6U);
  EXPECT_EQ(after.Parameters[0].Choices[5].Value, "CONTRACT");
  EXPECT_EQ(after.Parameters.back().Name, "CONTRACT");
  EXPECT_EQ(after.Parameters.back().Default, "0");
}

TEST(ReportPlans, DefinitionsShownToTheFramework) {
  auto behavior = reports();
  ASSERT_NE(behavior, nullptr);
  for (const adoptionReport& p : behavior->plans()) {
    const std::string& id = p.definition.ID;
    // Of the plans listed, these three alone may write while finishing, and even they leave Writes
    // false. A further report that writes at its end must be added to this condition.
    const bool finishes =
        id == "CUSTOMER_MERGE" || id == "CUSTOMER_LABELS" || id == "ORDERS_RECEIVABLES";
    EXPECT_EQ(p.definition.FinishWrites, finishes) << id;
    EXPECT_FALSE(p.definition.Writes) << id;
    EXPECT_EQ(p.definition.Help.contains("report_bill"), id == "ORDERS_HISTORY") << id;
    const bool listing = p.scope.empty();
    // A listing, whose scope is empty, and a costing sheet each have a named statement; a plan of
    // another scope has none. With scope "document", for example, listing is false and the scope
    // is not "costing", so the name must be empty.
    EXPECT_EQ(p.statement.Name.empty(), !listing && p.scope != "costing") << id;
  }
  for (const char* id : {"ORDERS_PERFORMANCE_SOURCE_LIFE", "ORDERS_PERFORMANCE_SOURCE_STANDARD"}) {
    const adoptionReport* p = plan(*behavior, id);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->definition.Menu.size(), 2U) << id;
    EXPECT_EQ(p->definition.Menu[0].ID, "ORDERS_PERFORMANCE");
    EXPECT_EQ(p->definition.Menu[1].ID, "ORDERS_PERFORMANCE_SOURCE");
    EXPECT_FALSE(p->definition.Menu[1].Prompt.empty());
    // Both source reports carry the same ordinal, so an ordinal does not identify a plan by
    // itself; the ID does.
    EXPECT_EQ(p->ordinal, 17) << id;
  }
  EXPECT_TRUE(plan(*behavior, "ORDERS_BOOKING")->definition.Menu.empty());
  ASSERT_EQ(plan(*behavior, "ORDERS_COSTING_CURRENT")->definition.Menu.size(), 1U);
  // The costing sheets differ among themselves: the sheet of the current order has no separate
  // company body, while a sheet over a span of dates, such as the one by work date, has one.
  EXPECT_FALSE(plan(*behavior, "ORDERS_COSTING_CURRENT")->companyBody.has_value());
  EXPECT_TRUE(plan(*behavior, "ORDERS_COSTING_WORK_DATE")->companyBody.has_value());
}

TEST(ReportPlans, LabelsGainThreeAcross) {
  auto behavior = reports();
  ASSERT_NE(behavior, nullptr);
  auto catalogue = report::Definitions();
  ASSERT_TRUE(catalogue.has_value());
  for (const char* id : {"PERSON_LABELS", "SOURCES_LABELS", "ORDERS_LABELS", "CUSTOMER_LABELS"}) {
    const Definition shown = body(plan(*behavior, id)->definition.Body);
    const auto original = std::ranges::find(*catalogue, id, &Definition::ID);
    ASSERT_NE(original, catalogue->end());
    // The plan must add exactly one variant to those of the catalogue, and the checks below read
    // it from the back, so it has to come last.
    ASSERT_EQ(shown.Variants.size(), original->Variants.size() + 1) << id;
    const auto& across = shown.Variants.back();
    EXPECT_EQ(across.Parameter, "LABEL_COLUMNS");
    EXPECT_EQ(across.Value, "3");
    EXPECT_EQ(across.Layout.LabelColumns, 3);
    // Puts the catalogue's column count back into a copy of the added layout. If the two then
    // serialize to the same JSON, the number of label columns is the only thing in which the
    // written layouts differ.
    auto layout = across.Layout;
    layout.LabelColumns = original->Layout.LabelColumns;
    tessaly::json::Writer a, b;
    ASSERT_TRUE(layout.WriteJSON(a).has_value());
    ASSERT_TRUE(original->Layout.WriteJSON(b).has_value());
    EXPECT_EQ(a.text(), b.text()) << id;
  }
}

TEST(ReportPlans, StartUpOptions) {
  // A null want marks a currency that must be refused. An empty currency falls back to "$". "$ "
  // is refused, so the text is not trimmed first, and "£" is accepted although it takes two bytes
  // in UTF-8, so the rule cannot be a plain limit of one byte.
  const struct {
    std::string_view currency;
    const char* want;
  } cases[] = {{"", "$"},      {"$", "$"},      {"£", "£"},
               {"€", nullptr}, {"$ ", nullptr}, {"USD", nullptr}};
  for (const auto& c : cases) {
    auto made = NewReports(c.currency, true);
    if (c.want == nullptr) {
      ASSERT_FALSE(made.has_value()) << c.currency;
      EXPECT_EQ(made.error().message(), "invalid currency");
    } else {
      ASSERT_TRUE(made.has_value()) << c.currency;
      EXPECT_EQ((*made)->currency(), c.want);
    }
  }

  auto with = reports("", true);
  auto without = reports("", false);
  ASSERT_NE(without, nullptr);
  const Definition on = body(plan(*with, "ORDERS_SALES_ANALYSIS")->definition.Body);
  const Definition off = body(plan(*without, "ORDERS_SALES_ANALYSIS")->definition.Body);
  // Counts instead of searching, so that a SALES parameter entered twice would fail as well as a
  // missing one.
  auto named = [](const Definition& d) {
    return std::ranges::count(d.Parameters, std::string("SALES"),
                              &tessaly::report::definition::Parameter::Name);
  };
  EXPECT_EQ(named(on), 1);
  EXPECT_EQ(named(off), 0);
  // The parameter and the condition must change together: a condition that still named P.SALES
  // after the parameter was dropped would refer to nothing. Without inventory the condition holds
  // the literal "B".
  EXPECT_THAT(on.Condition, HasSubstr("P.SALES"));
  EXPECT_THAT(off.Condition, Not(HasSubstr("P.SALES")));
  EXPECT_THAT(off.Condition, HasSubstr("\"B\""));
}

// A small catalogue of listings crafted to reach each refusal.
Definition listing(std::string id, std::string table, std::string expression) {
  Definition d{.ID = std::move(id), .Table = std::move(table), .Title = "Crafted"};
  d.Source.Ordinal = 1;
  d.Layout = {.Kind = "table", .Orientation = "portrait"};
  // The single column carries the expression under test, so a refusal that names a computed field
  // can be traced to it.
  d.Columns.push_back({.ID = "A", .Title = "A", .Expression = std::move(expression)});
  return d;
}

TEST(ReportPlans, UnresolvedComputedFields) {
  // The cases cover an unknown prefix, a computed field that this report does not provide, and a
  // joined line whose field does not exist. Each message names both the report and the expression.
  const struct {
    Definition leaf;
    std::string want;
  } cases[] = {
      {listing("CATALOG_CRAFTED", "CATALOG", "X.FOO"),
       "report CATALOG_CRAFTED needs a computed field X.FOO"},
      {listing("ORDERS_BOOKING", "ORDERS", "R.INVOICE"),
       "report ORDERS_BOOKING needs a computed field R.INVOICE"},
      {listing("ORDERS_BOOKING", "ORDERS", "S1.NOT_A_FIELD"),
       "report ORDERS_BOOKING needs a computed field S1.NOT_A_FIELD"},
  };
  for (const auto& c : cases) {
    auto made = reportsFrom({c.leaf}, "", true);
    ASSERT_FALSE(made.has_value()) << c.want;
    EXPECT_EQ(made.error().message(), c.want);
  }
  // The same R.INVOICE that ORDERS_BOOKING is refused is accepted here, with the same table.
  // Whether a computed field resolves thus depends on the report's ID and not on its table alone.
  auto fine = reportsFrom({listing("ORDERS_END_OF_DAY", "ORDERS", "R.INVOICE")}, "", true);
  ASSERT_TRUE(fine.has_value()) << fine.error().message();
}

TEST(ReportPlans, CompanyColumnAndQuoting) {
  auto behavior = reports();
  ASSERT_NE(behavior, nullptr);
  for (const adoptionReport& p : behavior->plans()) {
    if (!p.scope.empty()) continue;
    const bool company =
        p.definition.Entity == "ORDERS" || p.dataset == "REGISTER" || p.dataset == "CUSTOMER";
    if (!company) continue;
    // The company is shown as R.COMPANY, and the check after this one makes sure that the stored
    // COMPANY_ID is not listed beside it as a second column.
    const auto at = std::ranges::find(p.fields, std::string("R.COMPANY"), &schema::Field::Name);
    ASSERT_NE(at, p.fields.end()) << p.definition.ID;
    EXPECT_EQ(std::ranges::count(p.fields, std::string("COMPANY_ID"), &schema::Field::Name), 0);
    const std::string& sql = p.statement.SQL.at("sqlite");
    // Line datasets take the company from elsewhere, so the quoted column of c is not looked for
    // in their SQL. LineJoins below expects c.C_ID for OR_LINES and o.COMPANY_ID for TE_LINES.
    const bool detail = p.dataset == "OR_LINES" || p.dataset == "TE_LINES";
    if (!detail) {
      EXPECT_THAT(sql, HasSubstr("c.\"COMPANY_ID\"")) << p.definition.ID;
    }
    // Two results come before the plan's fields: the statements start with the record's id and
    // version. A plan of 10 fields therefore has 12 results.
    EXPECT_EQ(p.statement.Results.size(), p.fields.size() + 2) << p.definition.ID;
  }
  const adoptionReport* dispatch = plan(*behavior, "ORDERS_DISPATCH");
  ASSERT_TRUE(dispatch->slots);
  const auto slot =
      std::ranges::find(dispatch->fields, std::string("R.SLOT"), &schema::Field::Name);
  ASSERT_NE(slot, dispatch->fields.end());
  // The offset of 2 steps over id and version, so the field at index 0 is read from result 2. The
  // slot must be declared as text there.
  EXPECT_EQ(dispatch->statement.Results[2 + (slot - dispatch->fields.begin())].Type,
            tessaly::value::Text);

  EXPECT_EQ(schema::QuoteIdentifier("A\"B"), "\"A\"\"B\"");
}

TEST(ReportPlans, GoldenStatements) {
  auto behavior = reports();
  ASSERT_NE(behavior, nullptr);
  // A technician's line finds its order by work order and date, and several orders may share both.
  // The subquery numbers such orders by legacy record and then id, leaving out deleted and voided
  // ones, and pos=1 takes the first, so a line is not repeated for each match. Because null is
  // read as '' on both sides, a blank key can match a null one, and the left joins keep a line
  // without an order.
  const std::string& tech = plan(*behavior, "ORDERS_TECH_COMPENSATION")->statement.SQL.at("sqlite");
  EXPECT_THAT(tech,
              HasSubstr(" FROM \"qs_ty_te_lines\" c LEFT JOIN \"qs_ty_te_lines_source\" s ON "
                        "s.id=c.id  LEFT JOIN (\n"
                        " SELECT p.id,coalesce(p.WORK_ORDER,'') job,coalesce(p.WORK_DATE,'') day,\n"
                        " row_number() OVER(PARTITION BY coalesce(p.WORK_ORDER,''),"
                        "coalesce(p.WORK_DATE,'') ORDER BY coalesce(src.legacy_recno,p.id),p.id) "
                        "pos\n"
                        " FROM qs_ty_orders p LEFT JOIN qs_ty_orders_source src ON src.id=p.id\n"
                        " WHERE p.deleted_at IS NULL AND coalesce(p.VOIDED,0)=0\n"
                        " ) parent ON parent.pos=1 AND parent.job=coalesce(c.TECH_OF,'') AND "
                        "parent.day=coalesce(c.T_DATE,'')\n"
                        " LEFT JOIN qs_ty_orders o ON o.id=parent.id WHERE c.deleted_at IS NULL "
                        "ORDER BY COALESCE(s.legacy_recno,c.id),c.id LIMIT 200001"));
  EXPECT_TRUE(tech.starts_with("SELECT c.id,c.version,")) << tech;
  // The sales lines are matched to their order in the same way, but by their own key columns,
  // LINE_OF and I_DATE.
  const std::string& sales = plan(*behavior, "ORDERS_SALES_ANALYSIS")->statement.SQL.at("sqlite");
  EXPECT_THAT(sales, HasSubstr("parent.job=coalesce(c.LINE_OF,'') AND "
                               "parent.day=coalesce(c.I_DATE,'')"));

  // S1 stands for the first line of the order, hence OFFSET 0. Lines without a position come last,
  // because the IS NULL test sorts 0 before 1, and x.id settles equal positions so that the choice
  // is stable.
  const std::string& dispatch = plan(*behavior, "ORDERS_DISPATCH")->statement.SQL.at("sqlite");
  EXPECT_THAT(dispatch,
              HasSubstr(" LEFT JOIN qs_ty_or_lines S1 ON S1.id=(SELECT x.id FROM qs_ty_or_lines x "
                        "WHERE (x.qs_order_id IS NULL)=0 AND x.qs_order_id=c.id ORDER BY "
                        "(x.qs_line_position IS NULL),x.qs_line_position,x.id LIMIT 1 OFFSET 0)"));

  // The booking list reads the jobs of its span of order dates alone.
  const adoptionReport* booking = plan(*behavior, "ORDERS_BOOKING");
  ASSERT_EQ(booking->windows.size(), 1u);
  EXPECT_EQ(booking->windows[0].field, "ORDER_DATE");
  EXPECT_EQ(booking->windows[0].statement.Name, "qs.report.ORDERS_BOOKING.window.ORDER_DATE");
  EXPECT_THAT(booking->windows[0].statement.SQL.at("sqlite"),
              HasSubstr("WHERE c.deleted_at IS NULL AND c.ORDER_DATE BETWEEN ? AND ? ORDER BY"));
  // Each listing whose range is a span of dates reads the span alone, through the
  // order of its dataset on that date.
  const struct {
    std::string_view report;
    std::vector<std::pair<std::string, std::string>> windows;  // field, order
  } spans[] = {
      {"ORDERS_DISPATCH", {{"WORK_DATE", "by_WORK_DATE"}}},
      {"ORDERS_HISTORY", {{"WORK_DATE", "by_WORK_DATE"}}},
      {"ORDERS_PERFORMANCE_SOURCE_LIFE", {{"WORK_DATE", "by_WORK_DATE"}}},
      {"ORDERS_END_OF_DAY", {{"WORK_DATE", "by_WORK_DATE"}, {"INV_DATE", "by_INV_DATE"}}},
      {"ORDERS_SALES_ANALYSIS", {{"I_DATE", "by_I_DATE"}}},
      {"ORDERS_TECH_COMPENSATION", {{"T_DATE", "by_T_DATE"}}},
      {"REGISTER_LIST", {{"LAST_DATE", "entry_date"}, {"RECE_DATE", "transaction_date"}}},
      {"CUSTOMER_CURRENT_CALLS", {{"NEXT_DATE", "by_NEXT_DATE"}}},
      {"ORDERS_RECEIVABLES", {{"WORK_DATE", "by_WORK_DATE"}}},
      {"ORDERS_LABELS", {}},
      {"CUSTOMER_LIST", {}},
  };
  for (const auto& c : spans) {
    // Names the report in a failure message; without it a failure in any round of the loop would
    // point to the same source line.
    SCOPED_TRACE(c.report);
    std::vector<std::pair<std::string, std::string>> got;
    // The windows are compared in the order the plan lists them, so ORDERS_END_OF_DAY must give
    // WORK_DATE before INV_DATE, and a report with no windows must give an empty list.
    for (const adoptionReport::window& w : plan(*behavior, c.report)->windows) {
      got.emplace_back(w.field, w.order);
    }
    EXPECT_EQ(got, c.windows);
  }
  // The listings whose parameters bound a range of a party's names read
  // such a range of their span through the order that begins with the
  // name; the others, and the performance reports, whose totals count
  // every party, read the span alone.
  const struct {
    std::string_view report;
    std::string within;  // field and order
  } keyed[] = {
      {"ORDERS_HISTORY", "BILL_TO by_BILL_TO"},
      {"ORDERS_AGENT_COMMISSION", "AGENT by_AGENT"},
      {"ORDERS_SOURCE_COMMISSION", "SOURCE by_SOURCE"},
      {"ORDERS_TECH_COMPENSATION", "TECH by_TECH"},
      {"ORDERS_PERFORMANCE_AGENT", ""},
      {"ORDERS_RECEIVABLES", ""},
      {"ORDERS_DISPATCH", ""},
  };
  for (const auto& c : keyed) {
    SCOPED_TRACE(c.report);
    // Reads the first window only. at() checks the bound, so a report that lost its window throws
    // here instead of reading past the end.
    const adoptionReport::window& w = plan(*behavior, c.report)->windows.at(0);
    // Field and order are joined by a space, as in "BILL_TO by_BILL_TO", and an absent inner range
    // becomes the empty text that the table uses for it.
    EXPECT_EQ(w.within ? w.within->field + " " + w.within->order : "", c.within);
  }

  const adoptionReport* costing = plan(*behavior, "ORDERS_COSTING_ORDER_DATE");
  // Seven unquoted expressions come first, from c.id to ORDERLINES, then 25 quoted header columns,
  // which makes the 32 results counted below. POSTED, ORDER_DATE and WORK_DATE appear in both
  // groups, so the results must be read by position and not by name.
  EXPECT_EQ(costing->statement.SQL.at("sqlite"),
            "SELECT c.id,coalesce(s.legacy_recno,c.id),coalesce(c.POSTED,0),c.ORDER_DATE,"
            "c.WORK_DATE,coalesce(c.COMPANY_ID,''),coalesce(c.ORDERLINES,0),c.\"WORK_ORDER\","
            "c.\"INVOICE_NO\",c.\"POSTED\",c.\"ESTIMATE\",c.\"ORDER_DATE\",c.\"WORK_DATE\","
            "c.\"BILL_TO\",c.\"COMPANY\",c.\"BILL_SALUT\",c.\"BILL_FNAME\",c.\"BILL_LNAME\","
            "c.\"SALUTATION\",c.\"F_NAME\",c.\"L_NAME\",c.\"BILL_ST\",c.\"STREET\","
            "c.\"BILL_CITY\",c.\"BILL_STATE\",c.\"BILL_ZIP\",c.\"CITY\",c.\"STATE\",c.\"ZIP\","
            "c.\"BILL_PHONE\",c.\"PHONE\",c.\"WORK_PHONE\" FROM qs_ty_orders c LEFT JOIN "
            "qs_ty_orders_source s ON s.id=c.id WHERE c.deleted_at IS NULL AND c.ORDER_DATE "
            "BETWEEN ? AND ? AND coalesce(c.POSTED,0)=0 ORDER BY coalesce(s.legacy_recno,c.id),c.id");
  // The fields the condition tests, then the header fields of the orders
  // it keeps.
  EXPECT_EQ(costing->statement.Results.size(), 32U);
  // Each sheet's statement gives the orders its condition may keep alone.
  EXPECT_EQ(costing->posted, std::optional<bool>(false));
  // The three values of posted are all covered: false adds the POSTED=0 test seen in the SQL
  // above, true marks the sheet by invoice date, and nullopt means the current order is wanted
  // whether posted or not.
  EXPECT_EQ(plan(*behavior, "ORDERS_COSTING_INVOICE_DATE")->posted, std::optional<bool>(true));
  EXPECT_EQ(plan(*behavior, "ORDERS_COSTING_CURRENT")->posted, std::nullopt);
}

TEST(ReportPlans, LineJoins) {
  auto catalog = schema::LoadRuntime();
  ASSERT_TRUE(catalog.has_value());
  // The object gathers joins while columns are asked for. T1 and T2 are two aliases and give two
  // joins, whereas two fields of S1 share one, so an order is joined to a line once however many
  // of its fields are shown.
  orderReportJoins two;
  EXPECT_TRUE(two.column(*catalog, "T1.TECH").resolved);
  EXPECT_TRUE(two.column(*catalog, "T2.TECH").resolved);
  orderReportJoins one;
  const reportColumn name = one.column(*catalog, "S1.I_NAME");
  EXPECT_TRUE(one.column(*catalog, "S1.QUANTITY").resolved);
  EXPECT_EQ(name.expression, "S1.\"I_NAME\"");
  EXPECT_EQ(name.field.Name, "S1.I_NAME");
  auto joins = [](const std::string& sql) {
    std::size_t n = 0;
    // The search goes on one character after each match, and npos ends it, so text without a join
    // counts 0.
    for (std::size_t at = sql.find(" LEFT JOIN "); at != std::string::npos;
         at = sql.find(" LEFT JOIN ", at + 1)) {
      ++n;
    }
    return n;
  };
  EXPECT_EQ(joins(two.sql()), 2U);
  EXPECT_EQ(joins(one.sql()), 1U);
  // S3 is refused although S1 is accepted, so the number of the line alias is limited.
  EXPECT_FALSE(one.column(*catalog, "S3.I_NAME").resolved);

  const reportColumn item = detailColumn(*catalog, "OR_LINES", "C.ITEM_NAME");
  EXPECT_TRUE(item.resolved);
  // The field is known but is read as NULL for a line, which differs from an unknown name: that
  // one stays unresolved and would make the report fail to build.
  EXPECT_EQ(item.expression, "NULL");
  EXPECT_FALSE(detailColumn(*catalog, "OR_LINES", "C.NOT_A_FIELD").resolved);
  EXPECT_EQ(detailColumn(*catalog, "OR_LINES", "R.COMPANY").expression, "c.C_ID");
  EXPECT_EQ(detailColumn(*catalog, "TE_LINES", "R.COMPANY").expression, "o.COMPANY_ID");
}

}  // namespace
}  // namespace quillstone::tessalyqs
