#include <utility>

#include "quillstone/report/catalogue.h"
#include "quillstone/tessalyqs/reports/reports.h"

namespace quillstone::tessalyqs {

namespace {

using tessaly::Result;
using tessaly::report::definition::Definition;
using tessaly::report::definition::Parameter;

constexpr std::string_view kDocumentPrefix = "ORDERS_DOCUMENT_";

std::string withoutPrefix(std::string_view id) {
  if (id.starts_with(kDocumentPrefix)) id.remove_prefix(kDocumentPrefix.size());
  return std::string(id);
}

adoptionReport documentShell(const Definition& report) {
  adoptionReport plan;
  plan.scope = "document";
  plan.ordinal = static_cast<int>(report.Source.Ordinal);
  plan.definition.ID = report.ID;
  plan.definition.Title = report.Title;
  plan.definition.Entity = report.Table;
  plan.definition.Document = true;
  return plan;
}

// The contract template prints the record in hand; it asks nothing.
Result<adoptionReport> contractPlan(const Definition& report) {
  adoptionReport plan = documentShell(report);
  // Member by member: GCC's -O3 takes the designated-initializer form for a
  // read of the unset members' strings.
  Definition body;
  body.ID = report.ID;
  body.Table = report.Table;
  body.Title = report.Title;
  body.Parameters = report.Parameters;
  body.Scope = report.Scope;
  TY_ASSIGN_OR_RETURN(plan.definition.Body, reportBody(body));
  return plan;
}

}  // namespace

// One report whose MODE question chooses among the group's children; each
// child's questions are asked only for its mode.
Result<adoptionReport> documentPlan(const Definition& group, bool contracts) {
  Parameter mode{.Name = "MODE",
                 .Title = group.SelectionPrompt,
                 .Kind = "choice",
                 .Default = withoutPrefix(group.SelectionDefault)};
  std::vector<Parameter> asked;
  std::vector<std::string> questioned;
  for (const Definition& child : group.Children) {
    const std::string name = withoutPrefix(child.ID);
    if (name == "CONTRACT" && !contracts) continue;
    mode.Choices.push_back({.Value = name, .Title = child.Title});
    if (!child.Parameters.empty()) questioned.push_back(name);
    for (Parameter parameter : child.Parameters) {
      if (name == "CONTRACT" && parameter.Name == "CONTRACT") {
        parameter.Default = "0";
      } else {
        parameter.Name = name + "_" + parameter.Name;
      }
      parameter.When = tessaly::report::definition::ParameterWhen{.Name = "MODE", .Equal = name};
      asked.push_back(std::move(parameter));
    }
  }
  Definition body{.ID = group.ID, .Table = group.Table, .Title = group.Title};
  body.Parameters.push_back(std::move(mode));
  body.Parameters.insert(body.Parameters.end(), asked.begin(), asked.end());

  adoptionReport plan = documentShell(group);
  TY_ASSIGN_OR_RETURN(plan.definition.Body, reportBody(body));
  body.Parameters.push_back(
      {.When = tessaly::report::definition::ParameterWhen{.OneOf = questioned, .Name = "MODE"},
       .Digits = 2,
       .Name = "COMPANY",
       .Title = "Company # [1-99] or [0] for All",
       .Kind = "text",
       .Default = "00",
       .Width = 2,
       .Ignore = true});
  TY_ASSIGN_OR_RETURN(plan.companyBody, reportBody(body));
  return plan;
}

tessaly::Status ReportsBehavior::enableContracts() {
  TY_ASSIGN_OR_RETURN(const std::vector<Definition> catalogue, report::Definitions());
  for (const Definition& report : catalogue) {
    if (report.ID == "ORDERS_DOCUMENT") {
      TY_ASSIGN_OR_RETURN(adoptionReport plan, documentPlan(report, true));
      for (adoptionReport& old : plans_) {
        if (old.definition.ID == report.ID) {
          old = std::move(plan);
          break;
        }
      }
    } else if (report.ID == "CONTRACT_DOCUMENT_CURRENT") {
      TY_ASSIGN_OR_RETURN(adoptionReport plan, contractPlan(report));
      plans_.push_back(std::move(plan));
    }
  }
  return {};
}

// A costing sheet's statement gives the orders to print: their identity and
// legacy sequence, whether they are posted, their order and work dates,
// their company and their count of service lines, then the header fields
// its title and addresses are made of (store::kCostingHeaderFields); the
// record in hand or those of a date span.
Result<adoptionReport> costingPlan(const Definition& leaf,
                                   std::vector<tessaly::app::ReportGroup> menu) {
  adoptionReport plan;
  plan.scope = "costing";
  plan.ordinal = static_cast<int>(leaf.Source.Ordinal);
  plan.definition.Menu = std::move(menu);
  plan.definition.ID = leaf.ID;
  plan.definition.Title = leaf.Title;
  plan.definition.Entity = leaf.Table;
  TY_ASSIGN_OR_RETURN(plan.definition.Body, reportBody(leaf));
  std::string filter = "c.id=?";
  if (leaf.Scope != "current") {
    TY_ASSIGN_OR_RETURN(plan.companyBody, listingCompanyBody(leaf));
    filter = leaf.ID == "ORDERS_COSTING_ORDER_DATE" ? "c.ORDER_DATE" : "c.WORK_DATE";
    filter += " BETWEEN ? AND ?";
    // The orders the condition cannot keep are not given: the rows of a
    // span too broad are then known, and refused, before it is read
    // whole.
    if (conditionRequires(leaf.Condition, "O.POSTED")) {
      plan.posted = true;
      filter += " AND coalesce(c.POSTED,0)<>0";
    } else if (conditionRequires(leaf.Condition, "!O.POSTED")) {
      plan.posted = false;
      filter += " AND coalesce(c.POSTED,0)=0";
    }
  }
  // With the fields its condition tests, so that an order it drops is not
  // read whole, and the header fields of the orders it keeps.
  std::string sql =
      "SELECT c.id,coalesce(s.legacy_recno,c.id),coalesce(c.POSTED,0),c.ORDER_DATE,"
      "c.WORK_DATE,coalesce(c.COMPANY_ID,''),coalesce(c.ORDERLINES,0)";
  std::vector<tessaly::store::ResultColumn> results = {
      {.Type = tessaly::value::Integer}, {.Type = tessaly::value::Integer},
      {.Type = tessaly::value::Bool},    {.Type = tessaly::value::Date},
      {.Type = tessaly::value::Date},    {.Type = tessaly::value::Text},
      {.Type = tessaly::value::Integer}};
  addCostingHeaderColumns(sql, results);
  sql += " FROM qs_ty_orders c LEFT JOIN qs_ty_orders_source s ON s.id=c.id WHERE c.deleted_at "
         "IS NULL AND " +
         filter + " ORDER BY coalesce(s.legacy_recno,c.id),c.id";
  plan.statement = {.Name = "qs.report." + leaf.ID,
                    .SQL = {{"sqlite", std::move(sql)}},
                    .Results = std::move(results)};
  return plan;
}

}  // namespace quillstone::tessalyqs
