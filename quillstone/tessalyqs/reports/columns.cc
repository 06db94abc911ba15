/*
 * Turns a report's dotted column names into a typed field and the SQL expression that reads it.
 * Types come from the schema catalogue, except for a few fixed names and the computed columns,
 * which are listed by report with a type letter only. Columns of an order's lines also need a
 * join, so their resolver collects the SQL text and the aliases already joined as it is asked for
 * columns. A name that cannot be resolved gives an empty column, not an error.
 */
#include <fmt/format.h>

#include <algorithm>

#include "quillstone/schema/names.h"
#include "quillstone/tessalyqs/reports/reports.h"

namespace quillstone::tessalyqs {

namespace {

// `legacy` names the table whose schema gives the type, `storage` the table actually joined, and
// `offset` counts from 0 in the order of `position`.
struct lineJoin {
  std::string_view alias, legacy, storage, position;
  int offset;
};

constexpr lineJoin kLineJoins[] = {
    {"S1", "OR_LINES", "qs_ty_or_lines", "qs_line_position", 0},
    {"S2", "OR_LINES", "qs_ty_or_lines", "qs_line_position", 1},
    {"T1", "TE_LINES", "qs_ty_te_lines", "qs_tech_position", 0},
    {"T2", "TE_LINES", "qs_ty_te_lines", "qs_tech_position", 1},
};

// The field `field` of `table` under the report's `name`.
reportColumn tableColumn(const schema::Catalog& catalog, std::string_view table,
                         std::string_view field, std::string_view name, std::string expression) {
  const schema::Table* found = catalog.Table(table);
  const schema::Field* declared = found == nullptr ? nullptr : found->Field(field);
  if (declared == nullptr) return {};
  reportColumn column{.field = *declared, .expression = std::move(expression), .resolved = true};
  // Only the name is replaced by the report's dotted one. Type and width stay as declared.
  column.field.Name = std::string(name);
  return column;
}

}  // namespace

const std::map<std::string, std::map<std::string, char>>& orderComputed() {
  // Allocated once and never deleted, so references to it stay valid even while the process shuts
  // down.
  static const auto* table = new std::map<std::string, std::map<std::string, char>>{
      {"ORDERS_RECEIVABLES",
       {{"H.LOGO", 'C'},      {"H.ADDRESS", 'C'},  {"H.LIST", 'C'},       {"R.ACCOUNT", 'C'},
        {"R.RECIPIENT", 'C'}, {"R.ELIGIBLE", 'L'}, {"R.INDEXED", 'L'},    {"R.IN_WINDOW", 'L'},
        {"R.INTEREST", 'N'},  {"C.COMPANY", 'C'},  {"C.SALUTATION", 'C'}, {"C.F_NAME", 'C'},
        {"C.L_NAME", 'C'},    {"C.STREET", 'C'},   {"C.CITY", 'C'},       {"C.STATE", 'C'},
        {"C.ZIP", 'C'},       {"C.BALANCE", 'N'},  {"C.DUE", 'N'},        {"C.INVOICES", 'N'}}},
      {"ORDERS_TECH_COMPENSATION", {{"H.ADDRESS", 'C'}, {"H.LOGO", 'C'}}},
      {"ORDERS_HISTORY", {{"H.LOGO", 'C'}, {"H.ADDRESS", 'C'}, {"H.LIST", 'C'}}},
      {"ORDERS_LABELS",
       {{"R.RECIPIENT", 'C'}, {"R.CONTACT", 'C'}, {"R.COMPANY_KEY", 'C'}, {"R.QUERY", 'C'}}},
      {"ORDERS_END_OF_DAY",
       {{"R.IN_SCOPE", 'L'}, {"R.REGISTER_ORDER", 'N'}, {"R.DATE_GROUP", 'C'}, {"R.INVOICE", 'C'}}},
      {"ORDERS_AGENT_COMMISSION", {{"H.ADDRESS", 'C'}, {"H.LOGO", 'C'}}},
      {"ORDERS_SOURCE_COMMISSION", {{"H.ADDRESS", 'C'}, {"H.LOGO", 'C'}}},
  };
  return *table;
}

reportColumn detailColumn(const schema::Catalog& catalog, std::string_view dataset,
                          std::string_view name) {
  const std::string full(name);
  // The fixed names must be tested before the split at the dot: "O.FOUND" would otherwise be
  // looked up as a field of ORDERS, and no "R." name would resolve.
  if (name == "O.FOUND") {
    return {.field = {.Name = full, .Type = "L", .Width = 1},
            .expression = "o.id IS NOT NULL",
            .resolved = true};
  }
  if (name == "R.COMPANY") {
    return {.field = {.Name = full, .Type = "C", .Width = 2},
            .expression = dataset == "OR_LINES" ? "c.C_ID" : "o.COMPANY_ID",
            .resolved = true};
  }
  // State 'free' gives 0, and a null or empty state gives 1. With another state CHAIN_LINK
  // decides: 5 gives 1, null or 0 gives 0.
  if (name == "R.USED") {
    return {.field = {.Name = full, .Type = "L", .Width = 1},
            .expression =
                "CASE WHEN s.legacy_state='free' THEN 0 WHEN "
                "coalesce(s.legacy_state,'')='' THEN 1 ELSE "
                "coalesce(c.CHAIN_LINK,0)<>0 END",
            .resolved = true};
  }
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return {};
  const std::string_view alias = name.substr(0, dot);
  const std::string_view field = name.substr(dot + 1);
  // The column resolves with its catalogue type but always reads as NULL.
  if (alias == "C") return tableColumn(catalog, "CATALOG", field, name, "NULL");
  if (alias == "O")
    return tableColumn(catalog, "ORDERS", field, name, "o." + schema::QuoteIdentifier(field));
  return {};
}

reportColumn orderReportJoins::column(const schema::Catalog& catalog, std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return {};
  const std::string_view alias = name.substr(0, dot);
  const std::string_view field = name.substr(dot + 1);
  for (const lineJoin& join : kLineJoins) {
    if (join.alias != alias) continue;
    reportColumn column = tableColumn(catalog, join.legacy, field, name,
                                      std::string(alias) + "." + schema::QuoteIdentifier(field));
    // Leaves before the join is added, so an unknown field adds no SQL.
    if (!column.resolved) return column;
    // Two columns of S1 share one join. A second one under the same alias would make the statement
    // invalid.
    if (std::ranges::find(used_, alias) == used_.end()) {
      used_.emplace_back(alias);
      // The subquery picks at most one line, so the join never multiplies the order rows, and an
      // order with one line reads NULL for S2. Lines without a position sort last, and the id
      // settles ties. The outer query must call the orders `c`.
      sql_ += fmt::format(
          " LEFT JOIN {0} {1} ON {1}.id=(SELECT x.id FROM {0} x WHERE (x.qs_order_id IS "
          "NULL)=0 AND x.qs_order_id=c.id ORDER BY (x.{2} IS NULL),x.{2},x.id LIMIT 1 OFFSET {3})",
          join.storage, alias, join.position, join.offset);
    }
    return column;
  }
  return {};
}

}  // namespace quillstone::tessalyqs
