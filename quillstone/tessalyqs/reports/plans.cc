/*
 * Turns the report catalogue into the plans_ of a ReportsBehavior, where a listing's plan carries
 * its definition as JSON and, unless it has a scope, the SQLite statements that read its rows.
 * NewReports loads the catalogue and hands it to reportsFrom, which flattens two grouped reports
 * into leaves, passes them one by one to planLeaf and sorts what comes out. planLeaf gathers the
 * field names a leaf needs, resolves them to column expressions and builds a full statement plus
 * narrower ones by date and key. The ID tables at the top steer those choices. An error in one
 * leaf ends the build, so no partly filled behavior is returned.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "quillstone/report/catalogue.h"
#include "quillstone/schema/names.h"
#include "quillstone/store/report_catalogue.h"
#include "quillstone/tessalyqs/reports/reports.h"
#include "tessaly/base/json.h"

namespace quillstone::tessalyqs {

namespace {

using tessaly::Error;
using tessaly::Errorf;
using tessaly::Result;
using tessaly::Status;
using tessaly::report::definition::Definition;
namespace value = tessaly::value;

// These IDs make a report a planned listing and give it a company body. This is a separate test
// from planLeaf's customers flag, which looks at the dataset.
bool customerListing(std::string_view id) {
  return oneOf(id, {"CUSTOMER_LIST", "CUSTOMER_MERGE", "CUSTOMER_LABELS", "CUSTOMER_CURRENT_CALLS",
                    "CUSTOMER_OUTSTANDING_CALLS"});
}

// An ID missing from here and from the other lists is dropped by planLeaf without an error, unless
// its table is CATALOG, PERSON or SOURCES. Membership also brings in the company column, the
// fields of the variants and the joined order columns.
bool orderList(std::string_view id) {
  return oneOf(id, {"ORDERS_BOOKING",
                    "ORDERS_DISPATCH",
                    "ORDERS_OUTSTANDING",
                    "ORDERS_EXCEPTIONS",
                    "ORDERS_UNCONFIRMED",
                    "ORDERS_UNASSIGNED",
                    "ORDERS_HISTORY",
                    "ORDERS_AGENT_COMMISSION",
                    "ORDERS_SOURCE_COMMISSION",
                    "ORDERS_TECH_COMPENSATION",
                    "ORDERS_END_OF_DAY",
                    "ORDERS_SALES_ANALYSIS",
                    "ORDERS_PERFORMANCE_AGENT",
                    "ORDERS_PERFORMANCE_OFFICE",
                    "ORDERS_PERFORMANCE_TAX",
                    "ORDERS_PERFORMANCE_SOURCE_LIFE",
                    "ORDERS_PERFORMANCE_SOURCE_STANDARD",
                    "ORDERS_PERFORMANCE_TECH",
                    "ORDERS_PERFORMANCE_ZIP",
                    "ORDERS_LABELS",
                    "ORDERS_RECEIVABLES"});
}

// ORDERS_REGISTER belongs here and not in orderList, so its dotted fields do not go through the
// order joins.
bool registerList(std::string_view id) {
  return oneOf(id, {"REGISTER_LIST", "REGISTER_SUMMARY", "REGISTER_VOIDS", "ORDERS_REGISTER"});
}

// A date field whose span a listing's condition selects ("FIELD >= P.FROM
// && FIELD <= P.TO"), with the order of the dataset that reads the span.
struct spanField {
  std::string_view field, order;
};

// The date fields of the spans a listing's range may be: only the rows of
// the span can be listed. None for the listings that select no such span.
// The end-of-day register reads a span of work or of entry dates by its
// mode, the register lists one of entry or of receipt dates.
std::vector<spanField> spanFields(std::string_view id) {
  // Each entry returned becomes one window statement in planLeaf, so a listing may appear here
  // only if its condition really confines its rows to that span; otherwise the window would lose
  // rows.
  if (oneOf(id, {"ORDERS_DISPATCH", "ORDERS_OUTSTANDING", "ORDERS_EXCEPTIONS",
                 "ORDERS_UNCONFIRMED", "ORDERS_UNASSIGNED", "ORDERS_HISTORY",
                 "ORDERS_AGENT_COMMISSION", "ORDERS_SOURCE_COMMISSION", "ORDERS_PERFORMANCE_AGENT",
                 "ORDERS_PERFORMANCE_SOURCE_LIFE", "ORDERS_PERFORMANCE_SOURCE_STANDARD",
                 "ORDERS_PERFORMANCE_OFFICE", "ORDERS_PERFORMANCE_ZIP",
                 "ORDERS_PERFORMANCE_TAX", "ORDERS_RECEIVABLES"})) {
    return {{"WORK_DATE", "by_WORK_DATE"}};
  }
  // Two entries give two separate windows, one for each date field; they are alternatives and are
  // not combined in one statement.
  if (id == "ORDERS_END_OF_DAY") return {{"WORK_DATE", "by_WORK_DATE"}, {"INV_DATE", "by_INV_DATE"}};
  if (id == "ORDERS_BOOKING") return {{"ORDER_DATE", "by_ORDER_DATE"}};
  if (id == "ORDERS_SALES_ANALYSIS") return {{"I_DATE", "by_I_DATE"}};
  if (oneOf(id, {"ORDERS_TECH_COMPENSATION", "ORDERS_PERFORMANCE_TECH"})) {
    return {{"T_DATE", "by_T_DATE"}};
  }
  if (registerList(id)) return {{"LAST_DATE", "entry_date"}, {"RECE_DATE", "transaction_date"}};
  if (id == "CUSTOMER_CURRENT_CALLS") return {{"NEXT_DATE", "by_NEXT_DATE"}};
  return {};
}

// A text field that two parameters of a listing bound as a range, with
// the order of the dataset whose key begins with the field.
struct keyBound {
  std::string_view field, order, from, to;
};

// The range of a listing whose rows must lie within it; none for the
// listings whose parameters bound no field that an order begins with.
std::optional<keyBound> keyBoundOf(std::string_view id) {
  // BILL_TO stands here twice in different roles: first as the field that is bounded, last as the
  // parameter holding the upper bound. The term looked for is
  // legacyRange(BILL_TO,P.BILL_FROM,P.BILL_TO).
  if (id == "ORDERS_HISTORY") return keyBound{"BILL_TO", "by_BILL_TO", "BILL_FROM", "BILL_TO"};
  if (id == "ORDERS_AGENT_COMMISSION") {
    return keyBound{"AGENT", "by_AGENT", "NAME_FROM", "NAME_TO"};
  }
  if (id == "ORDERS_SOURCE_COMMISSION") {
    return keyBound{"SOURCE", "by_SOURCE", "NAME_FROM", "NAME_TO"};
  }
  if (id == "ORDERS_TECH_COMPENSATION") return keyBound{"TECH", "by_TECH", "NAME_FROM", "NAME_TO"};
  return std::nullopt;
}


// The only listings that planLeaf accepts with a Scope. With one, they get a plan with fields and
// a body but no statement.
bool reprint(std::string_view id) { return oneOf(id, {"REGISTER_RECEIPT", "REGISTER_HEADER"}); }

std::string lower(std::string_view text) {
  std::string out(text);
  // The character goes through unsigned char because std::tolower is undefined for negative values
  // other than EOF, which a plain char may hold for bytes above 127.
  std::ranges::transform(out, out.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string upper(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(),
                         [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

// The physical table of a leaf, or "" when the product plans no listing
// for it.
std::string physicalTable(const Definition& leaf) {
  const std::string_view id = leaf.ID;
  const bool listed = oneOf(leaf.Table, {"CATALOG", "PERSON", "SOURCES"}) || customerListing(id) ||
                      orderList(id) || registerList(id) || reprint(id);
  if (!listed) return "";
  return "qs_ty_" + lower(leaf.Dataset.empty() ? leaf.Table : leaf.Dataset);
}

// Appends without checking for duplicates; planLeaf sorts and removes them once all sources have
// been added.
void addFields(std::vector<std::string>& names, const tessaly::report::definition::Compiled& c) {
  for (std::string& name : c.Fields()) names.push_back(std::move(name));
}

// The parent order of a service or technician line: the first live, not
// voided order of the line's job number and date in legacy record order.
std::string detailParent(std::string_view dataset) {
  const bool service = dataset == "OR_LINES";
  const std::string job = service ? "LINE_OF" : "TECH_OF";
  const std::string day = service ? "I_DATE" : "T_DATE";
  // Numbering the orders within each job and day and joining only pos=1 keeps a line from being
  // repeated when several orders share both. The left joins keep a line that has no parent, with
  // NULL in the columns of o. The coalesce calls let a NULL job or day match a blank one, which a
  // plain comparison would not.
  return " LEFT JOIN (\n"
         " SELECT p.id,coalesce(p.WORK_ORDER,'') job,coalesce(p.WORK_DATE,'') day,\n"
         " row_number() OVER(PARTITION BY coalesce(p.WORK_ORDER,''),coalesce(p.WORK_DATE,'') "
         "ORDER BY coalesce(src.legacy_recno,p.id),p.id) pos\n"
         " FROM qs_ty_orders p LEFT JOIN qs_ty_orders_source src ON src.id=p.id\n"
         " WHERE p.deleted_at IS NULL AND coalesce(p.VOIDED,0)=0\n"
         " ) parent ON parent.pos=1 AND parent.job=coalesce(c." +
         job + ",'') AND parent.day=coalesce(c." + day +
         ",'')\n"
         " LEFT JOIN qs_ty_orders o ON o.id=parent.id";
}

// Choosing a customer yields ACCT_NAME, although the list can also be keyed by phone. planLeaf
// attaches this to the report_bill entry of ORDERS_HISTORY.
tessaly::dict::Lookup billingHelp() {
  return tessaly::dict::Lookup{
      .entity = "CUSTOMER",
      .title = "Billing customers",
      .columns = {{.field = "PHONE", .key = "by_phone", .title = "ID #"},
                  {.field = "ACCT_NAME", .key = "by_name", .title = "Customer name"}},
      .returns = "ACCT_NAME",
      .allow = true,
  };
}

// A report without children, with the groups that lead to it from the outermost inwards.
struct leafPath {
  Definition leaf;
  std::vector<tessaly::app::ReportGroup> menu;
};

// Walks the tree depth first, so leaves come out in catalogue order. The path is taken by value:
// each child gets its own copy, and groups added below one child do not show up in its siblings.
void expand(Definition report, std::vector<tessaly::app::ReportGroup> path,
            std::vector<leafPath>& leaves) {
  if (report.Children.empty()) {
    leaves.push_back({std::move(report), std::move(path)});
    return;
  }
  path.push_back({.ID = report.ID,
                  .Title = report.Title,
                  .Prompt = report.SelectionPrompt,
                  .Default = report.SelectionDefault});
  for (Definition& child : report.Children) {
    // A child without an ordinal takes its parent's, which keeps it at the parent's place in the
    // later sort. With a parent at 12, two such children both get 12 and stay in their catalogue
    // order because that sort is stable.
    if (child.Source.Ordinal == 0) child.Source.Ordinal = report.Source.Ordinal;
    expand(std::move(child), path, leaves);
  }
}

}  // namespace

// Splits the condition at its top-level && and asks whether one piece equals the term exactly.
// Spaces outside quotes are dropped, so the term must be written without them: "A &&
// legacyRange(TECH, P.NAME_FROM, P.NAME_TO)" gives the pieces "A" and
// "legacyRange(TECH,P.NAME_FROM,P.NAME_TO)". A term wrapped in extra parentheses is not
// recognised, which errs towards false.
bool conditionRequires(std::string_view condition, std::string_view term) {
  std::vector<std::string> terms(1);
  int depth = 0;
  char quote = 0;
  for (std::size_t i = 0; i < condition.size(); ++i) {
    const char c = condition[i];
    // Inside quotes everything is kept as it stands, spaces included, and operators or parentheses
    // there do not count.
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (depth == 0 && condition.substr(i, 2) == "||") {
      // With an alternative at the top level, as in "A && B || C", a row may pass without meeting
      // A or B, so no single term is required.
      return false;
    } else if (depth == 0 && condition.substr(i, 2) == "&&") {
      terms.emplace_back();
      // Steps over the second ampersand, which would otherwise begin the next piece.
      ++i;
      continue;
    } else if (c == ' ') {
      continue;
    }
    terms.back() += c;
  }
  return std::ranges::find(terms, term) != terms.end();
}

// Compares exactly and with regard to case, scanning the list from the start.
bool oneOf(std::string_view id, std::initializer_list<std::string_view> ids) {
  return std::ranges::find(ids, id) != ids.end();
}

// The counterpart of reportDefinition: what is written here as JSON bytes is what that function
// parses back into a Definition.
Result<std::vector<std::uint8_t>> reportBody(const Definition& report) {
  tessaly::json::Writer out;
  TY_TRY(report.WriteJSON(out));
  const std::string& text = out.text();
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

Result<Definition> reportDefinition(const std::vector<std::uint8_t>& body) {
  TY_ASSIGN_OR_RETURN(const nlohmann::json tree,
                      tessaly::json::Parse(std::string_view(
                          reinterpret_cast<const char*>(body.data()), body.size())));
  return Definition::ReadJSON(tree);
}

Result<std::shared_ptr<ReportsBehavior>> NewReports(std::string_view currency, bool inventory) {
  TY_ASSIGN_OR_RETURN(std::vector<Definition> catalogue, report::Definitions());
  return reportsFrom(std::move(catalogue), currency, inventory);
}

// Takes the catalogue by value because its definitions are moved from on the way to the leaves.
// Besides an empty currency, which means "$", only "$" and "£" are accepted.
Result<std::shared_ptr<ReportsBehavior>> reportsFrom(std::vector<Definition> catalogue,
                                                     std::string_view currency, bool inventory) {
  TY_ASSIGN_OR_RETURN(const schema::Catalog tables, schema::LoadRuntime());
  const std::string symbol = currency.empty() ? "$" : std::string(currency);
  if (symbol != "$" && symbol != "£") return std::unexpected(Errorf("invalid currency"));

  auto behavior = std::make_shared<ReportsBehavior>();
  behavior->currency_ = symbol;
  std::vector<leafPath> leaves;
  for (Definition& report : catalogue) {
    // Only these two groups are flattened. A listing with children that arrives by the other
    // branch is refused by planLeaf.
    if (report.ID == "ORDERS_PERFORMANCE" || report.ID == "ORDERS_COSTING") {
      expand(std::move(report), {}, leaves);
    } else {
      leaves.push_back({std::move(report), {}});
    }
  }
  for (leafPath& leaf : leaves) {
    TY_TRY(behavior->planLeaf(tables, std::move(leaf.leaf), leaf.menu, inventory));
  }
  // Groups the plans by entity and then by ordinal. The sort must be stable, since leaves of one
  // group can share an ordinal and should keep their catalogue order.
  std::ranges::stable_sort(behavior->plans_, [](const adoptionReport& a, const adoptionReport& b) {
    if (a.definition.Entity != b.definition.Entity)
      return a.definition.Entity < b.definition.Entity;
    return a.ordinal < b.ordinal;
  });
  return behavior;
}

// Appends at most one plan to plans_. The leaf is a private copy, and changes made to it here,
// such as the added label variant, reach both the compiled fields and the stored body.
Status ReportsBehavior::planLeaf(const schema::Catalog& catalog, Definition leaf,
                                 const std::vector<tessaly::app::ReportGroup>& menu,
                                 bool inventory) {
  const std::string id = leaf.ID;
  if (id.size() > 14 && id.starts_with("ORDERS_COSTING_")) {
    TY_ASSIGN_OR_RETURN(adoptionReport plan, costingPlan(leaf, menu));
    plans_.push_back(std::move(plan));
    return {};
  }
  if (id == "ORDERS_DOCUMENT") {
    TY_ASSIGN_OR_RETURN(adoptionReport plan, documentPlan(leaf, false));
    plans_.push_back(std::move(plan));
    return {};
  }
  const std::string physical = physicalTable(leaf);
  // Reports that are not listings are passed over with success, so plans_ can hold fewer entries
  // than the catalogue has leaves.
  if (physical.empty()) return {};
  if (!inventory && id == "ORDERS_SALES_ANALYSIS") store::WithoutSalesSign(leaf);

  const bool detail = leaf.Dataset == "TE_LINES" || leaf.Dataset == "OR_LINES";
  // Refuses what the generic statement below cannot read: a dataset other than the two line tables
  // (ORDERS_REGISTER excepted), a scope on anything but a reprint, or children.
  if ((!leaf.Dataset.empty() && id != "ORDERS_REGISTER" && !detail) ||
      (!leaf.Scope.empty() && !reprint(id)) || !leaf.Children.empty()) {
    return std::unexpected(Errorf("report {} needs its application source adapter", id));
  }
  // Adds a copy of the label layout with three columns, chosen when LABEL_COLUMNS is "3". This has
  // to come before the compile and before reportBody, or the stored definition would lack the
  // choice.
  if (leaf.Layout.Kind == "labels") {
    tessaly::report::definition::Variant across{
        .Parameter = "LABEL_COLUMNS", .Value = "3", .Layout = leaf.Layout};
    across.Layout.LabelColumns = 3;
    leaf.Variants.push_back(std::move(across));
  }
  TY_ASSIGN_OR_RETURN(const auto compiled, report::Compile(leaf));

  const std::string dataset = leaf.Dataset.empty() ? leaf.Table : leaf.Dataset;
  const schema::Table* table = catalog.Table(upper(dataset));
  if (table == nullptr) return std::unexpected(Errorf("unknown report table {}", leaf.Table));

  const bool orders = orderList(id);
  const bool registers = registerList(id);
  const bool customers = dataset == "CUSTOMER";
  std::vector<std::string> names;
  addFields(names, compiled);
  if (customers) {
    // The widths are the same for all customer listings, so the first one planned fills the map
    // and later ones leave it alone.
    if (!customerWidths_) {
      customerWidths_.emplace();
      for (const schema::Field& field : table->Fields) (*customerWidths_)[field.Name] = field.Width;
    }
    names.insert(names.end(), {"SALUTATION", "F_NAME", "L_NAME", "CITY", "ZIP", "COMPANY_ID"});
  }
  if (orders || registers) {
    // Line tables ask for the company as a dotted name, which detailColumn resolves; the others
    // read their own COMPANY_ID, renamed to R.COMPANY further down.
    names.emplace_back(detail ? "R.COMPANY" : "COMPANY_ID");
    // A variant may show fields that the base layout does not. Compiling each one alone and adding
    // its fields lets a single statement serve whichever variant is picked.
    for (const auto& variant : leaf.Variants) {
      Definition alone = report::SelectVariant({{variant.Parameter, variant.Value}}, leaf);
      TY_ASSIGN_OR_RETURN(const auto varied, report::Compile(alone));
      addFields(names, varied);
    }
  }
  const std::vector<std::string> bills = {"BILL_PHONE", "BILL_TO",    "BILL_FNAME",
                                          "BILL_LNAME", "BILL_SALUT", "BILL_ST",
                                          "BILL_CITY",  "BILL_STATE", "BILL_ZIP"};
  if (id == "ORDERS_END_OF_DAY") {
    names.insert(names.end(), {"INV_DATE", "INVOICE_NO", "WORK_TIME", "WORK_DATE", "SCHEDULER",
                               "WORK_TOTAL", "POSTED", "VOIDED", "CANCEL_RES"});
  }
  if (id == "ORDERS_RECEIVABLES") {
    names.insert(names.end(), {"POSTED", "VOIDED", "BALANCE", "INTEREST", "INT_DATE", "DUE_DATE",
                               "WORK_DATE", "COMPANY", "R.ACCOUNT"});
  }
  if (oneOf(id, {"ORDERS_RECEIVABLES", "ORDERS_HISTORY", "ORDERS_LABELS"})) {
    names.insert(names.end(), bills.begin(), bills.end());
  }
  if (id == "ORDERS_LABELS") {
    names.insert(names.end(), {"WORK_ORDER", "L_NAME", "F_NAME", "SALUTATION", "SOURCE", "PHONE",
                               "ZIP", "AGENT", "COMPANY"});
  }
  if (id == "ORDERS_SALES_ANALYSIS") names.emplace_back("I_NAME");
  if (id == "ORDERS_PERFORMANCE_ZIP") names.emplace_back("ZIP");
  if (oneOf(id, {"ORDERS_PERFORMANCE_SOURCE_LIFE", "ORDERS_PERFORMANCE_SOURCE_STANDARD"})) {
    names.insert(names.end(), {"SOURCE", "S.FOUND"});
  }
  // std::unique drops only neighbouring duplicates, so the sort must come first. It also fixes the
  // column order of the statement as the sorted order of the names.
  std::ranges::sort(names);
  names.erase(std::unique(names.begin(), names.end()), names.end());

  const bool scoped = !leaf.Scope.empty();
  const auto& computed = orderComputed();
  const auto listed = computed.find(id);
  const schema::Table* sources = catalog.Table("SOURCES");
  // Collects the joins that dotted order fields need while the loop resolves them; its sql() is
  // therefore read only after the loop.
  orderReportJoins joins;
  bool slots = false;
  // Expressions and results begin with id and version, while fields does not, so field i is read
  // from result column i + 2. The three lists must grow together in the loop.
  std::vector<std::string> expressions = {"c.id", "c.version"};
  std::vector<tessaly::store::ResultColumn> results = {{.Type = value::Integer},
                                                       {.Type = value::Integer}};
  std::vector<schema::Field> fields;
  for (const std::string& name : names) {
    // Names beginning with P. are parameters of the report and have no column. The receivables
    // take R.COMPANY from the renamed COMPANY_ID, so reading it here too would give the name
    // twice.
    if ((name == "R.COMPANY" && id == "ORDERS_RECEIVABLES") || (name == "H.LOGO" && scoped) ||
        name.starts_with("P.")) {
      continue;
    }
    reportColumn column;
    // A column of the listing's own table is the first choice, but a branch below that matches the
    // same name replaces it.
    if (const schema::Field* found = table->Field(name); found != nullptr) {
      column = {
          .field = *found, .expression = "c." + schema::QuoteIdentifier(name), .resolved = true};
    }
    const bool dotted = name.find('.') != std::string::npos;
    if (customers &&
        oneOf(name, {"R.TODAY", "R.CONTACT", "R.NAME_KEY", "R.ZIP_KEY", "R.POSTCODE"})) {
      // NULL holds the place of a value that this statement does not read, so the field keeps its
      // position in the results.
      column = {.field = {.Name = name, .Type = name == "R.TODAY" ? "D" : "C"},
                .expression = "NULL",
                .resolved = true};
    } else if (name.starts_with("S.") && id.starts_with("ORDERS_PERFORMANCE_SOURCE_")) {
      const schema::Field* found =
          sources == nullptr ? nullptr : sources->Field(std::string_view(name).substr(2));
      if (name == "S.FOUND") {
        column = {.field = {.Name = name, .Type = "L", .Width = 1},
                  .expression = "NULL",
                  .resolved = true};
      } else if (found != nullptr) {
        column = {.field = *found, .expression = "NULL", .resolved = true};
        column.field.Name = name;
      } else {
        column.resolved = false;
      }
    } else if (name == "R.ZIP_GROUP" || name == "H.CURRENCY") {
      column = {.field = {.Name = name, .Type = "C"}, .expression = "NULL", .resolved = true};
    } else if (listed != computed.end() && listed->second.contains(name)) {
      // Amounts of money carry two decimals; the scale reaches the result only if the field's kind
      // turns out to be Decimal.
      const bool cents = oneOf(name, {"C.DUE", "C.BALANCE", "R.INTEREST"});
      column = {.field = {.Name = name,
                          .Type = std::string(1, listed->second.at(name)),
                          .Decimals = cents ? 2 : 0},
                .expression = "NULL",
                .resolved = true};
    } else if (detail && dotted) {
      column = detailColumn(catalog, dataset, name);
    } else if (orders && name == "R.SLOT") {
      // The slot is read as the raw WORK_TIME, which is why its result kind is set to Text below
      // although the field itself is declared numeric.
      column = {
          .field = {.Name = name, .Type = "N"}, .expression = "c.WORK_TIME", .resolved = true};
      slots = true;
    } else if (orders && dotted) {
      column = joins.column(catalog, name);
    }
    // Stops the build for a field nobody can supply, so a plan never holds a column without an
    // expression.
    if (!column.resolved) {
      return std::unexpected(Errorf("report {} needs a computed field {}", id, name));
    }
    // The rename waits until the column is resolved, because the lookup and the SQL need the
    // physical name while the report knows the field as R.COMPANY.
    if ((orders || registers || customers) && name == "COMPANY_ID") column.field.Name = "R.COMPANY";
    value::Kind kind = conversion::legacyKind(column.field);
    if (name == "R.SLOT") kind = value::Text;
    results.push_back({.Type = kind, .Scale = kind == value::Decimal ? column.field.Decimals : 0});
    expressions.push_back(std::move(column.expression));
    fields.push_back(std::move(column.field));
  }
  TY_ASSIGN_OR_RETURN(std::vector<std::uint8_t> body, reportBody(leaf));

  adoptionReport plan;
  plan.ordinal = static_cast<int>(leaf.Source.Ordinal);
  plan.definition.ID = id;
  plan.definition.Title = leaf.Title;
  plan.definition.Entity = leaf.Table;
  plan.definition.Body = std::move(body);
  plan.fields = std::move(fields);
  // A scoped plan ends here: it has fields and a body, but no statement, windows, dataset or menu.
  if (scoped) {
    plan.scope = leaf.Scope;
    plans_.push_back(std::move(plan));
    return {};
  }
  if ((orders || registers || customerListing(id)) && id != "ORDERS_RECEIVABLES") {
    TY_ASSIGN_OR_RETURN(plan.companyBody, listingCompanyBody(leaf));
  }
  std::string sql = "SELECT ";
  for (std::size_t i = 0; i < expressions.size(); ++i) {
    if (i > 0) sql += ',';
    sql += expressions[i];
  }
  sql += " FROM " + schema::QuoteIdentifier(physical) + " c LEFT JOIN " +
         schema::QuoteIdentifier(physical + "_source") + " s ON s.id=c.id ";
  // Line listings reach their order through detailParent, all others through the joins collected
  // above; both rely on the alias c set just before.
  sql += detail ? detailParent(dataset) : joins.sql();
  sql += " WHERE c.deleted_at IS NULL";
  // Follows the legacy record order where one is known, with the id to settle ties. One row beyond
  // the limit may be fetched, which lets a reader tell a listing that just fits from one that is
  // too long.
  const std::string ordered =
      " ORDER BY COALESCE(s.legacy_recno,c.id),c.id LIMIT " + std::to_string(kReportRowLimit + 1);
  for (const auto& [field, order] : spanFields(id)) {
    const std::string name(field);
    // Both ends are included, and rows whose date is NULL fall out.
    std::string span = " AND c." + name + " BETWEEN ? AND ?";
    // The receivables of a span of jobs also age the other open invoices
    // of the accounts billed in the span.
    const bool accounts = id == "ORDERS_RECEIVABLES";
    if (accounts) {
      // The numbered parameters let the span appear twice while only two values are bound. An
      // order outside the span is added if it is unposted, or not voided with a balance other than
      // zero, and its phone and name match those of a live order within the span. COALESCE lets
      // accounts with a NULL phone or name match too.
      span =
          " AND (c.WORK_DATE BETWEEN ?1 AND ?2 OR ((COALESCE(c.POSTED,0)=0 OR "
          "(COALESCE(c.VOIDED,0)=0 AND COALESCE(c.BALANCE,0)<>0)) AND "
          "(COALESCE(c.BILL_PHONE,''),COALESCE(c.BILL_TO,'')) IN (SELECT "
          "COALESCE(m.BILL_PHONE,''),COALESCE(m.BILL_TO,'') FROM qs_ty_orders m WHERE "
          "m.deleted_at IS NULL AND m.WORK_DATE BETWEEN ?1 AND ?2)))";
    }
    // The names are built from the report and field, for example
    // qs.report.ORDERS_END_OF_DAY.window.INV_DATE, so the windows of one report stay distinct.
    adoptionReport::window window{
        .field = name,
        .order = std::string(order),
        .statement = {.Name = "qs.report." + id + ".window." + name,
                      .SQL = {{"sqlite", sql + span + ordered}},
                      .Results = results},
        .accounts = accounts};
    const std::optional<keyBound> key = keyBoundOf(id);
    // The key may narrow the rows only when the condition itself demands the same range; otherwise
    // the statement would leave out rows that the report should list.
    if (key && !accounts &&
        conditionRequires(leaf.Condition, fmt::format("legacyRange({},P.{},P.{})", key->field,
                                                      key->from, key->to))) {
      // The range as the condition's legacyRange keeps it: at or above the
      // lowest text, and at or below the highest or beginning with it.
      const std::string text = "COALESCE(c." + std::string(key->field) + ",'')";
      // SQLite gives a bare ? the next free number, so the two dates of the span are 1 and 2 and
      // the key bounds follow as 3 and 4. The substr test keeps names that begin with the upper
      // bound: with SMITH as the bound, SMITHSON sorts after it but is still listed.
      const std::string range = " AND " + text + ">=?3 AND (" + text + "<=?4 OR substr(" + text +
                                ",1,length(?4))=?4)";
      window.within = adoptionReport::window::keyRange{
          .field = std::string(key->field),
          .order = std::string(key->order),
          .from = std::string(key->from),
          .to = std::string(key->to),
          .statement = {.Name = window.statement.Name + "." + std::string(key->field),
                        .SQL = {{"sqlite", sql + span + range + ordered}},
                        .Results = results}};
    }
    plan.windows.push_back(std::move(window));
  }
  // The order and limit are added only now, because the windows above each extend the unordered
  // text with their own conditions.
  sql += ordered;

  plan.dataset = dataset;
  plan.slots = slots;
  plan.definition.Menu = menu;
  plan.definition.FinishWrites =
      oneOf(id, {"CUSTOMER_MERGE", "CUSTOMER_LABELS", "ORDERS_RECEIVABLES"});
  if (id == "ORDERS_HISTORY") plan.definition.Help["report_bill"] = billingHelp();
  plan.statement = {.Name = "qs.report." + id,
                    .SQL = {{"sqlite", std::move(sql)}},
                    .Results = std::move(results)};
  plans_.push_back(std::move(plan));
  return {};
}

// Builds a fresh copy of the plans' outward details in the order of plans_, giving statements by
// name and without their SQL.
std::vector<ReportPlan> ReportsBehavior::Plans() const {
  std::vector<ReportPlan> out;
  out.reserve(plans_.size());
  for (const adoptionReport& plan : plans_) {
    ReportPlan view{.Scope = plan.scope,
                    .Dataset = plan.dataset,
                    .ID = plan.definition.ID,
                    .Statement = plan.statement.Name,
                    .Results = plan.statement.Results,
                    .Posted = plan.posted,
                    // The labels keep the first row of each recipient and
                    // let the rest go as they read them (collect).
                    .Streamed = plan.definition.ID == "ORDERS_LABELS"};
    for (const schema::Field& field : plan.fields) view.Fields.push_back(field.Name);
    for (const adoptionReport::window& window : plan.windows) {
      ReportWindow shown{.Statement = window.statement.Name,
                         .Field = window.field,
                         .Order = window.order,
                         .Accounts = window.accounts};
      // The key entries are filled only for a window that has a key range and otherwise keep their
      // defaults.
      if (window.within) {
        shown.KeyStatement = window.within->statement.Name;
        shown.KeyField = window.within->field;
        shown.KeyOrder = window.within->order;
      }
      view.Windows.push_back(std::move(shown));
    }
    out.push_back(std::move(view));
  }
  return out;
}

}  // namespace quillstone::tessalyqs
