/*
 * Builds the named SQLite statements behind the reports, each pairing SQL text with a list of
 * result column types. The types are matched to the select list by position, so a column added,
 * dropped or moved in the SQL needs the same change in its list. Some statements are built once
 * and handed out by reference, while others are built afresh as vectors on each call.
 * ReportsBehavior::Statements gathers both kinds, along with those held in its plans, into one
 * list.
 */
#include <fmt/format.h>

#include <utility>

#include "quillstone/schema/names.h"
#include "quillstone/store/costing.h"
#include "quillstone/tessalyqs/reports/reports.h"

namespace quillstone::tessalyqs {

namespace {

using tessaly::store::ResultColumn;
using tessaly::store::Statement;
namespace value = tessaly::value;

constexpr ResultColumn kText{.Type = value::Text};
constexpr ResultColumn kInteger{.Type = value::Integer};
constexpr ResultColumn kBool{.Type = value::Bool};

// Leaves Writes unset, so statements that change data are built by hand instead, as in
// customerReportStatements.
Statement read(std::string name, std::string sql, std::vector<ResultColumn> results) {
  return {
      .Name = std::move(name), .SQL = {{"sqlite", std::move(sql)}}, .Results = std::move(results)};
}

// The live records of a reference file in legacy record order; with
// `where`, those it keeps, and the statement's name followed by `suffix`.
Statement reference(std::string_view table, std::string_view columns,
                    std::string_view where = "", std::string_view suffix = "") {
  std::string sql = "SELECT ";
  std::vector<ResultColumn> results;
  std::string_view rest = columns;
  while (!rest.empty()) {
    // Takes one name per pass. For "id PHONE" the first pass yields "id" and leaves "PHONE". The
    // second finds no space, so substr takes all that is left and rest becomes empty, which ends
    // the loop. Names must be parted by exactly one space, since a double space would yield an
    // empty name.
    const std::size_t space = rest.find(' ');
    const std::string_view name = rest.substr(0, space);
    rest = space == std::string_view::npos ? "" : rest.substr(space + 1);
    // An empty results list marks the first column, so this test must run before the push_back
    // below.
    if (!results.empty()) sql += ',';
    sql += "c." + schema::QuoteIdentifier(name);
    // Types are chosen by column name alone. A new column that is neither text nor listed here
    // needs its own branch.
    if (name == "id") {
      results.push_back(kInteger);
    } else if (name == "COMMERCIAL" || name == "LUSEHEADER") {
      results.push_back(kBool);
    } else {
      results.push_back(kText);
    }
  }
  // The table name goes in unquoted and also forms the name of its _source table, so it must be a
  // plain identifier. `where` is appended to an existing condition and has to begin with " AND".
  // The left join keeps records that have no source row. These sort by their own id, and c.id
  // settles ties.
  sql += fmt::format(
      " FROM {0} c LEFT JOIN {0}_source s ON s.id=c.id WHERE c.deleted_at IS NULL{1} ORDER BY "
      "COALESCE(s.legacy_recno,c.id),c.id",
      table, where);
  return read(fmt::format("qs.statement.{}{}", table, suffix), std::move(sql), std::move(results));
}

constexpr std::string_view kCustomerColumns =
    "id PHONE ACCT_NAME COMMERCIAL SALUTATION F_NAME L_NAME STREET CITY STATE ZIP";

// Holds two placeholders, and both take the company code. '00' matches every company. Otherwise
// the stored id is padded to two digits before comparing, so a stored '3' becomes '03' and matches
// '03' but not '3'.
constexpr std::string_view kCompanyTest =
    "(?='00' OR printf('%02d',CAST(c.COMPANY_ID AS INTEGER))=?)";

// Binds four values in order: first date, last date, then the company code twice. Both dates are
// included in the range. `mode` only names the statement, while `column` picks the date that is
// filtered and sorted.
Statement documentDates(std::string_view mode, std::string_view column, std::string_view posted) {
  return read(fmt::format("qs.doc.{}", mode),
              fmt::format("SELECT c.id FROM qs_ty_orders c LEFT JOIN qs_ty_orders_source s ON "
                          "s.id=c.id WHERE c.deleted_at IS NULL AND {} AND c.{} BETWEEN ? AND ? "
                          "AND {} ORDER BY c.{},COALESCE(s.legacy_recno,c.id),c.id LIMIT 200001",
                          posted, column, kCompanyTest, column),
              {kInteger});
}

}  // namespace

// Built on the first call and never freed, so the reference stays valid until the program ends.
// Null names become '' and null costs 0.
const Statement& reportCosts() {
  static const auto* s = new Statement(
      read("qs.report.costs",
           "SELECT coalesce(c.ITEM_NAME,''),coalesce(c.I_MATERIAL,0),coalesce(c.I_LABOR,0),"
           "coalesce(c.I_OTHER,0)\n"
           " FROM qs_ty_catalog c LEFT JOIN qs_ty_catalog_source s ON s.id=c.id\n"
           " WHERE c.deleted_at IS NULL ORDER BY c.ITEM_NAME COLLATE "
           "BINARY,coalesce(s.legacy_recno,c.id),c.id",
           {kText,
            {.Type = value::Decimal, .Scale = 4},
            {.Type = value::Decimal, .Scale = 4},
            {.Type = value::Decimal, .Scale = 4}}));
  return *s;
}

// PUB_DATE is the one column passed through without a fallback, so a reader must accept null
// there. The BINARY collation sorts by byte value, putting "Z" before "a".
const Statement& reportSources() {
  static const auto* s = new Statement(read(
      "qs.report.sources",
      "SELECT coalesce(c.ACCT_NAME,''),c.PUB_DATE,coalesce(c.COST,0),coalesce(c.COPIES,0),"
      "coalesce(c.OVERHEAD,0)\n"
      " FROM qs_ty_sources c LEFT JOIN qs_ty_sources_source s ON s.id=c.id\n"
      " WHERE c.deleted_at IS NULL ORDER BY c.ACCT_NAME COLLATE "
      "BINARY,coalesce(s.legacy_recno,c.id),c.id",
      {kText, {.Type = value::Date}, {.Type = value::Decimal, .Scale = 2}, kInteger, kInteger}));
  return *s;
}

// Covers orders not yet posted, whatever their balance, and posted ones that are not voided and
// have a nonzero balance. The inner COALESCE counts a null phone as '', which then becomes the
// minimum. The outer one gives '' when no order matches, as min and max are then null.
const Statement& receivableRange() {
  static const auto* s = new Statement(read(
      "qs.report.receivableRange",
      "SELECT COALESCE(min(COALESCE(BILL_PHONE,'')),''),COALESCE(max(COALESCE(BILL_PHONE,'')),'') "
      "FROM qs_ty_orders WHERE COALESCE(POSTED,0)=0 OR (COALESCE(VOIDED,0)=0 AND "
      "COALESCE(BALANCE,0)<>0)",
      {kText, kText}));
  return *s;
}

const Statement& customerZipRange() {
  static const auto* s = new Statement(
      read("qs.report.zipRange",
           "SELECT coalesce(min(coalesce(ZIP,'')),''),coalesce(max(coalesce(ZIP,'')),'') FROM "
           "qs_ty_customer",
           {kText, kText}));
  return *s;
}

// Null dates are skipped by min and max, so '' appears only when no order has a date. The columns
// are typed as text, not dates, so that '' can be returned.
const Statement& orderDates() {
  static const auto* s = new Statement(read(
      "qs.report.orderDates",
      "SELECT COALESCE(min(WORK_DATE),''),COALESCE(max(WORK_DATE),''),COALESCE(min(ORDER_DATE),"
      "''),COALESCE(max(ORDER_DATE),'') FROM qs_ty_orders",
      {kText, kText, kText, kText}));
  return *s;
}

// Each column is added with a leading comma, so `sql` must already hold at least one selected
// column, and its FROM clause must use the alias c. Text and types grow together, in the order of
// kCostingHeaderFields.
void addCostingHeaderColumns(std::string& sql, std::vector<ResultColumn>& results) {
  for (const std::string_view field : store::kCostingHeaderFields) {
    sql += ",c." + schema::QuoteIdentifier(field);
    results.push_back(field == "POSTED" || field == "ESTIMATE" ? kBool
                      : field == "ORDER_DATE" || field == "WORK_DATE"
                          ? ResultColumn{.Type = value::Date}
                          : kText);
  }
}

// The single parameter is a JSON array of order ids, such as [4,9], so one fixed statement serves
// any number of orders. An empty array gives no rows. Sorting by order id first keeps the lines of
// an order together.
const Statement& costingLines() {
  static const auto* s = new Statement(read(
      "qs.report.costingLines",
      "SELECT l.qs_order_id,l.I_NAME,l.PRICE,l.QUANTITY FROM qs_ty_or_lines l WHERE l.deleted_at "
      "IS NULL AND l.qs_order_id IN (SELECT value FROM json_each(?)) ORDER BY "
      "l.qs_order_id,l.qs_line_position,l.id",
      {kInteger,
       kText,
       {.Type = value::Decimal, .Scale = 2},
       {.Type = value::Decimal, .Scale = 2}}));
  return *s;
}

// Both customer statements share one column list, so their rows have the same layout. The
// ".account" suffix keeps their names distinct.
std::vector<Statement> statementQueries() {
  return {
      orderDates(),
      reference("qs_ty_customer", kCustomerColumns),
      reference("qs_ty_customer", kCustomerColumns, " AND c.PHONE=? AND c.ACCT_NAME=?",
                ".account"),
      reference("qs_ty_person", "ACCT_NAME STREET CITY STATE ZIP"),
      reference("qs_ty_sources", "ACCT_NAME STREET CITY STATE ZIP"),
      reference("qs_ty_complogo",
                "COMPANY_ID COMPANY STREET STATEZIP LINE1 LINE2 SLOGAN LUSEHEADER"),
  };
}

// The company lookup binds the same code three times. For '00' it also accepts a blank or null id,
// and the descending match test puts an exact '00' ahead of those. The asset lookup returns the
// bytes as hex text and takes the highest rowid when a filename occurs more than once.
// INVOICE_DATE selects posted orders by WORK_DATE, while the other two date modes select unposted
// orders of types J, E and R.
std::vector<Statement> documentStatements() {
  return {
      read("qs.doc.company",
           "SELECT c.id FROM qs_ty_complogo c LEFT JOIN qs_ty_complogo_source s ON s.id=c.id "
           "WHERE c.deleted_at IS NULL AND (c.COMPANY_ID=? OR (?='00' AND "
           "(trim(coalesce(c.COMPANY_ID,''))='' OR c.COMPANY_ID='00'))) ORDER BY "
           "(c.COMPANY_ID=?) DESC,COALESCE(s.legacy_recno,c.id),c.id LIMIT 1",
           {kInteger}),
      read("qs.doc.CONTRACT",
           fmt::format("SELECT c.id FROM qs_ty_orders c LEFT JOIN qs_ty_orders_source s ON "
                       "s.id=c.id WHERE c.deleted_at IS NULL AND substr(c.PO_NO,1,9)=? AND {} "
                       "ORDER BY COALESCE(s.legacy_recno,c.id),c.id LIMIT 200001",
                       kCompanyTest),
           {kInteger}),
      read("qs.doc.saved", "SELECT value FROM app_settings WHERE key=?", {kText}),
      read("qs.doc.asset",
           "SELECT hex(bytes) FROM import_assets WHERE filename=? ORDER BY rowid DESC LIMIT 1",
           {kText}),
      documentDates("ORDER_DATE", "ORDER_DATE",
                    "COALESCE(c.POSTED,0)=0 AND c.TYPE IN ('J','E','R')"),
      documentDates("WORK_DATE", "WORK_DATE", "COALESCE(c.POSTED,0)=0 AND c.TYPE IN ('J','E','R')"),
      documentDates("INVOICE_DATE", "WORK_DATE", "COALESCE(c.POSTED,0)<>0"),
  };
}

// Saving under an existing key replaces its value, so a key keeps a single row. The "qs.doc.saved"
// statement reads from the same table by key.
std::vector<Statement> customerReportStatements() {
  return {
      {.Name = "qs.merge.save",
       .Writes = true,
       .SQL = {{"sqlite",
                "INSERT INTO app_settings(key,value) VALUES(?,?) ON CONFLICT(key) DO UPDATE SET "
                "value=excluded.value"}}},
      {.Name = "qs.merge.clear",
       .Writes = true,
       .SQL = {{"sqlite", "DELETE FROM app_settings WHERE key=?"}}},
  };
}

// The filename is compared in upper case, so 'time_grp.dbf' matches too. The inner join passes
// over an asset that has no import run.
std::vector<Statement> orderReportSettings() {
  return {
      read("qs.report.calendar", "SELECT value FROM app_settings WHERE key='calendar_config'",
           {kText}),
      read("qs.report.importedSlots",
           "SELECT hex(a.bytes),COALESCE(r.report,'') FROM import_assets a JOIN import_runs r ON "
           "r.id=a.run_id WHERE upper(a.filename)='TIME_GRP.DBF' ORDER BY a.rowid DESC LIMIT 1",
           {kText, kText}),
  };
}

std::vector<Statement> ReportsBehavior::Statements() const {
  std::vector<Statement> out = orderReportSettings();
  // The vector is a temporary that lives until the loop ends, so its statements can be moved out.
  // The shared ones below are returned by const reference and are copied.
  for (Statement& s : documentStatements()) out.push_back(std::move(s));
  for (Statement& s : statementQueries()) out.push_back(std::move(s));
  out.push_back(reportCosts());
  out.push_back(costingLines());
  out.push_back(reportSources());
  out.push_back(receivableRange());
  out.push_back(customerZipRange());
  for (Statement& s : customerReportStatements()) out.push_back(std::move(s));
  for (const adoptionReport& plan : plans_) {
    for (const adoptionReport::window& window : plan.windows) {
      out.push_back(window.statement);
      // `within` may be unset, so it is tested before its statement is read.
      if (window.within) out.push_back(window.within->statement);
    }
  }
  // This second pass places every window statement ahead of the plans' own. A plan with any other
  // scope adds only its window statements.
  for (const adoptionReport& plan : plans_) {
    if (plan.scope.empty() || plan.scope == "costing") out.push_back(plan.statement);
  }
  return out;
}

}  // namespace quillstone::tessalyqs
