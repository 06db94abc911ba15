/*
 * Builds statements, migrations and dialogs as plain records, with SQL written in SQLite's dialect
 * and filed under the one conversion driver. The migrations that add side tables create the
 * canonical table and then copy the old rows across in the same text, so they count on the tables
 * they reference having been made by then. The statements rely on the keys and checks those
 * migrations declare, for instance for their upserts. The last functions work on an application
 * instead: addReports installs the reports behaviour as a hook, and enableContractReports later
 * finds it there and extends it.
 */
#include "quillstone/tessalyqs/application/layer_declarations.h"

#include <fmt/format.h>

#include <utility>

#include "quillstone/conversion/conversion.h"
#include "quillstone/tessalyqs/calendar/calendars.h"
#include "quillstone/tessalyqs/reports/reports.h"
#include "tessaly/definition.h"

namespace quillstone::tessalyqs {
namespace {

namespace dict = tessaly::dict;
namespace store = tessaly::store;
namespace value = tessaly::value;

// Result columns are listed in the order of the SELECT list, so a change to a query's columns
// needs the same change in its list of these.
const store::ResultColumn kInteger{.Type = value::Integer};
const store::ResultColumn kText{.Type = value::Text};

// Leaves Writes at its default and declares the result columns; a statement that changes rows goes
// through writing instead.
store::Statement reading(std::string name, std::string sql,
                         std::vector<store::ResultColumn> results) {
  return store::Statement{.Name = std::move(name),
                          .SQL = {{std::string(conversion::Driver), std::move(sql)}},
                          .Results = std::move(results)};
}

// Sets Writes and declares no result columns, so none of the texts given to it returns rows.
store::Statement writing(std::string name, std::string sql) {
  return store::Statement{.Name = std::move(name),
                          .Writes = true,
                          .SQL = {{std::string(conversion::Driver), std::move(sql)}}};
}

// Fills in SQL only, with no Up step, so all the work of these migrations has to be in the text.
store::Migration migration(std::int64_t version, std::string name, std::string sql) {
  return store::Migration{.Version = version,
                          .Name = std::move(name),
                          .SQL = {{std::string(conversion::Driver), std::move(sql)}}};
}

// The live customer rows whose phone and name, trailing blanks cut, are
// the two arguments byte for byte.
constexpr std::string_view kCustomerPair =
    "deleted_at IS NULL AND rtrim(COALESCE(PHONE,''),' ')=?1 AND "
    "rtrim(COALESCE(ACCT_NAME,''),' ')=?2";

// The columns of the side tables that record who did what, once.
constexpr std::string_view kRequestColumns =
    "request_hash TEXT NOT NULL,actor TEXT NOT NULL,occurred_at TEXT NOT NULL DEFAULT "
    "CURRENT_TIMESTAMP,details TEXT NOT NULL";

// Gives each field the same "empty" blank rule. The scale defaults to 0, which suits the text
// fields; the compensation amount is the one caller that passes its own.
dict::Field entered(std::string name, std::string label, value::Kind kind, int width,
                    std::string picture, int scale = 0) {
  return dict::Field{.name = std::move(name),
                     .label = std::move(label),
                     .type = kind,
                     .scale = scale,
                     .width = width,
                     .picture = std::move(picture),
                     .blank = "empty"};
}

}  // namespace

// The names are pasted into the SQL as they stand, so they must be plain identifiers, and a table
// named Child plus "_source" must exist with the legacy columns. A child whose link is NULL joins
// no parent and is left alone. Running the text again changes nothing while the parents stay the
// same, because a row that was given a new stamp no longer carries the placeholder, unless that
// stamp is the placeholder itself.
std::string frozenMarksUpdate(const frozenChild& child) {
  // The first matching branch wins. With a parent stamped 2020, a frozen child takes the 2020
  // stamp and an independently deleted one keeps the placeholder ending in 000000Z. With a parent
  // that carries the placeholder too, the frozen child stays equal to it and the independent one
  // moves to 000001Z. Among the rows touched, a stamp equal to the parent's therefore marks
  // exactly those frozen with it. A frozen row that was also deleted itself counts as independent.
  return fmt::format(
      "UPDATE {0} AS c SET deleted_at=CASE WHEN s.legacy_state='frozen' AND "
      "COALESCE(s.legacy_deleted,0)=0 THEN p.deleted_at WHEN c.deleted_at=p.deleted_at THEN "
      "'1970-01-01T00:00:00.000001Z' ELSE c.deleted_at END FROM {0}_source AS s,{1} AS p WHERE "
      "s.id=c.id AND p.id=c.{2} AND c.deleted_at='1970-01-01T00:00:00.000000Z' AND "
      "s.deleted_at='legacy' AND p.deleted_at IS NOT NULL;",
      child.Child, child.Parent, child.Link);
}

// The first two share one condition but differ in result: billingMatches lists every matching
// customer with its version, while exact picks a single id. Only the stored side is trimmed, so an
// argument with trailing blanks matches nothing, and a NULL phone or name matches an empty
// argument.
std::vector<store::Statement> customerSaveStatements() {
  // In exact, "IS NULL" yields 0 for rows that have a physical tie, which puts them first. Given
  // tie NULL with id 3, tie 7 with id 9 and tie 7 with id 5, the answer is 5. The profile query
  // ignores case and outer blanks and stops at two rows, since a second row is enough to show that
  // the user name is not unique.
  return {
      reading("qs.contract.billingMatches",
              fmt::format("SELECT id,version FROM qs_ty_customer WHERE {} ORDER BY id",
                          kCustomerPair),
              {kInteger, kInteger}),
      reading("qs.customer.save.exact",
              fmt::format("SELECT id FROM qs_ty_customer WHERE {} ORDER BY qs_physical_tie IS "
                          "NULL,qs_physical_tie,id LIMIT 1",
                          kCustomerPair),
              {kInteger}),
      reading("qs.customer.save.profile",
              "SELECT id,version,DEF_COMP FROM qs_ty_system WHERE deleted_at IS NULL AND "
              "lower(trim(USER_NAME))=lower(trim(?1)) ORDER BY id LIMIT 2",
              {kInteger, kInteger, kText}),
  };
}

// The upsert needs order_id to be the primary key, as the migration below declares it. An order
// thus has at most one pair, and linking it again replaces both the site and the billing customer.
std::vector<store::Statement> orderCustomerLinkStatements() {
  return {
      reading("qs.order.customers.links",
              "SELECT site_id,billing_id FROM qs_ty_order_customers WHERE order_id=?1",
              {kInteger, kInteger}),
      writing("qs.order.customers.link",
              "INSERT INTO qs_ty_order_customers(order_id,site_id,billing_id) VALUES(?1,?2,?3) "
              "ON CONFLICT(order_id) DO UPDATE SET site_id=excluded.site_id,"
              "billing_id=excluded.billing_id"),
  };
}

// The old rows are first copied as they are into the source table, which carries no constraints,
// and the canonical table is filled from that copy. The strict table then rejects a row without a
// site or billing customer, which fails the migration instead of dropping the row.
store::Migration orderCustomerLinksMigration() {
  return migration(
      9, "QS canonical Order customer links v1",
      "CREATE TABLE qs_ty_order_customers_source AS SELECT * FROM order_customers;\n"
      "CREATE TABLE qs_ty_order_customers(order_id INTEGER PRIMARY KEY REFERENCES "
      "qs_ty_orders(id),site_id INTEGER NOT NULL REFERENCES qs_ty_customer(id),billing_id "
      "INTEGER NOT NULL REFERENCES qs_ty_customer(id)) STRICT;\n"
      "INSERT INTO qs_ty_order_customers(order_id,site_id,billing_id) SELECT "
      "order_id,site_id,billing_id FROM qs_ty_order_customers_source;");
}

// The live jobs marked with the reference ?1 that meet `day` of ?2.
store::Statement contractJobsStatement(std::string name, std::string_view day) {
  // The condition becomes part of the SQL, so it must be fixed text that uses ?2, never a value
  // taken from input.
  return reading(std::move(name),
                 "SELECT id,version FROM qs_ty_orders WHERE deleted_at IS NULL AND "
                 "rtrim(COALESCE(PO_NO,''),' ')=?1 AND " +
                     std::string(day) + " ORDER BY id",
                 {kInteger, kInteger});
}

// Both contract statements are built from this one condition, so together they cover the live jobs
// of a reference without overlap. Changing it moves jobs from one list to the other but loses
// none.
constexpr std::string_view kFutureUnposted = "WORK_DATE>?2 AND COALESCE(POSTED,0)=0";

// A job without a work date makes the comparison NULL, which WHERE does not accept, so undated
// jobs are never listed as future.
store::Statement contractFutureStatement() {
  return contractJobsStatement("qs.contract.future", kFutureUnposted);
}

store::Statement contractKeptStatement() {
  // COALESCE has to wrap the whole condition. For an undated, unposted job the condition is NULL,
  // and NOT NULL is NULL again, which would leave the job out of both lists; turned into 0 first,
  // it becomes 1 and the job is kept. An unposted job dated after ?2 gives 1, then 0, and is not
  // kept.
  return contractJobsStatement("qs.contract.kept",
                               "NOT COALESCE(" + std::string(kFutureUnposted) + ",0)");
}

// The copies name their columns and carry ids and occurred_at over, so the history keeps its own
// numbers and times and the timestamp default serves new rows only. Old rows must satisfy the new
// checks, or the migration fails.
std::vector<store::Migration> sideTableMigrations() {
  // A CHECK lets NULL through, so a duration row may hold an estimate and no minutes, while 0
  // minutes is refused. The indexes on expressions or with a WHERE clause help only queries that
  // repeat the same expression and condition. In the postings, order_id is the primary key and
  // operation is unique, so an order is posted once and an operation is used once.
  return {
      migration(
          19, "QS service inventory bindings and movements",
          "CREATE TABLE qs_ty_inventory_bindings(line_id INTEGER PRIMARY KEY REFERENCES "
          "qs_ty_or_lines(id),catalog_id INTEGER NOT NULL REFERENCES qs_ty_catalog(id)) STRICT;\n"
          "INSERT INTO qs_ty_inventory_bindings(line_id,catalog_id) SELECT line_id,catalog_id "
          "FROM inventory_bindings;\n"
          "CREATE TABLE qs_ty_inventory_events(id INTEGER PRIMARY KEY,order_id INTEGER NOT NULL "
          "REFERENCES qs_ty_orders(id),line_id INTEGER NOT NULL REFERENCES qs_ty_or_lines(id),"
          "catalog_id INTEGER NOT NULL REFERENCES qs_ty_catalog(id),action TEXT NOT NULL "
          "CHECK(action IN ('freeze','release','consume','reverse')),quantity INTEGER NOT NULL,"
          "field TEXT NOT NULL CHECK(field IN ('FROZEN','ON_HAND')),before_value INTEGER NOT "
          "NULL,after_value INTEGER NOT NULL,actor TEXT NOT NULL,occurred_at TEXT NOT NULL "
          "DEFAULT CURRENT_TIMESTAMP) STRICT;\n"
          "INSERT INTO qs_ty_inventory_events(id,order_id,line_id,catalog_id,action,quantity,"
          "field,before_value,after_value,actor,occurred_at) SELECT id,order_id,line_id,"
          "catalog_id,action,quantity,field,before_value,after_value,actor,occurred_at FROM "
          "inventory_events;\n"
          "CREATE INDEX qs_ty_inventory_order_history ON qs_ty_inventory_events(order_id,id);\n"
          "CREATE INDEX qs_ty_stock_name ON qs_ty_catalog(lower(trim(ITEM_NAME))) WHERE "
          "deleted_at IS NULL;\n"
          "CREATE INDEX qs_ty_stock_origin ON qs_ty_catalog_source(id);"),
      migration(20, "QS Order reservation and estimate durations",
                "CREATE TABLE qs_ty_calendar_durations(order_id INTEGER PRIMARY KEY REFERENCES "
                "qs_ty_orders(id),minutes INTEGER CHECK(minutes BETWEEN 1 AND 60480),"
                "estimate_minutes INTEGER CHECK(estimate_minutes BETWEEN 1 AND 59999),"
                "service_duration TEXT) STRICT;\n"
                "INSERT INTO qs_ty_calendar_durations(order_id,minutes,estimate_minutes,"
                "service_duration) SELECT order_id,minutes,estimate_minutes,service_duration "
                "FROM calendar_durations;\n"
                "CREATE INDEX qs_ty_orders_calendar ON qs_ty_orders(WORK_DATE,SCHEDULER) WHERE "
                "deleted_at IS NULL;"),
      migration(21, "QS canonical invoice posting history",
                fmt::format("CREATE TABLE qs_ty_order_postings(order_id INTEGER PRIMARY KEY "
                            "REFERENCES qs_ty_orders(id),operation TEXT NOT NULL UNIQUE,{}) "
                            "STRICT;\n"
                            "INSERT INTO qs_ty_order_postings(order_id,operation,request_hash,"
                            "actor,occurred_at,details) SELECT order_id,operation,request_hash,"
                            "actor,occurred_at,details FROM order_postings;",
                            kRequestColumns)),
  };
}

// Here the operation is the key and order_id is not unique, so one order can have several events
// and payments, unlike its single posting. Copying in rowid order gives the new rows the same
// sequence as the old ones. An event may lack a receipt or a replacement, but a payment must name
// its receipt. The register table has to exist for the references.
std::vector<store::Migration> invoiceEventMigrations() {
  return {
      migration(22, "QS invoice reversals",
                fmt::format("CREATE TABLE qs_ty_invoice_events(operation TEXT PRIMARY KEY,"
                            "order_id INTEGER NOT NULL REFERENCES qs_ty_orders(id),action TEXT "
                            "NOT NULL,replacement_id INTEGER REFERENCES qs_ty_orders(id),"
                            "receipt_id INTEGER REFERENCES qs_ty_register(id),{}) STRICT;\n"
                            "INSERT INTO qs_ty_invoice_events(operation,order_id,action,"
                            "replacement_id,receipt_id,request_hash,actor,occurred_at,details) "
                            "SELECT operation,order_id,action,replacement_id,receipt_id,"
                            "request_hash,actor,occurred_at,details FROM invoice_events ORDER BY "
                            "rowid;\n"
                            "CREATE INDEX qs_ty_invoice_by_order ON qs_ty_invoice_events(order_id);",
                            kRequestColumns)),
      migration(23, "QS invoice payment history",
                fmt::format("CREATE TABLE qs_ty_order_payments(operation TEXT PRIMARY KEY,"
                            "order_id INTEGER NOT NULL REFERENCES qs_ty_orders(id),receipt_id "
                            "INTEGER NOT NULL REFERENCES qs_ty_register(id),{}) STRICT;\n"
                            "INSERT INTO qs_ty_order_payments(operation,order_id,receipt_id,"
                            "request_hash,actor,occurred_at,details) SELECT operation,order_id,"
                            "receipt_id,request_hash,actor,occurred_at,details FROM "
                            "order_payments ORDER BY rowid;",
                            kRequestColumns)),
  };
}

// Neither insert has a conflict clause, so repeating an operation, or posting an order twice,
// fails on the key and leaves the first record as it was. The time is omitted and comes from the
// column default. Mind the argument order: a posting starts with the order, a payment with the
// operation.
std::vector<store::Statement> postingStatements() {
  return {
      writing("qs.invoice.post",
              "INSERT INTO qs_ty_order_postings(order_id,operation,request_hash,actor,details) "
              "VALUES(?1,?2,?3,?4,?5)"),
      writing("qs.payment.record",
              "INSERT INTO qs_ty_order_payments(operation,order_id,receipt_id,request_hash,actor,"
              "details) VALUES(?1,?2,?3,?4,?5,?6)"),
  };
}

// The two upserts treat each other's columns differently. Reserving 90 minutes and then storing an
// estimate of 120 clears the minutes, so the duration query returns a row holding NULL. Reserving
// 60 after that sets the minutes and leaves the estimate at 120 until resetEstimate clears it. The
// reset is a plain UPDATE: it keeps the minutes and does nothing for an order that has no row. An
// order without a row gives no result for its duration, which differs from a NULL one.
std::vector<store::Statement> bookingStatements() {
  return {
      writing("qs.booking.reserve",
              "INSERT INTO qs_ty_calendar_durations(order_id,minutes) VALUES(?1,?2) ON "
              "CONFLICT(order_id) DO UPDATE SET minutes=excluded.minutes"),
      writing("qs.booking.estimate",
              "INSERT INTO qs_ty_calendar_durations(order_id,estimate_minutes,service_duration) "
              "VALUES(?1,?2,?3) ON CONFLICT(order_id) DO UPDATE SET "
              "estimate_minutes=excluded.estimate_minutes,"
              "service_duration=excluded.service_duration,minutes=NULL"),
      reading("qs.booking.duration",
              "SELECT minutes FROM qs_ty_calendar_durations WHERE order_id=?1", {kInteger}),
      writing("qs.booking.resetEstimate",
              "UPDATE qs_ty_calendar_durations SET estimate_minutes=NULL,service_duration=NULL "
              "WHERE order_id=?1"),
  };
}

// The legacy state is read from the source tables, not the canonical ones. A row comes back only
// for an id whose state is "free"; no row means either another state or an unknown id.
std::vector<store::Statement> freeSlotStatements() {
  std::vector<store::Statement> out;
  for (std::string_view table : {"qs_ty_orders", "qs_ty_contract"}) {
    out.push_back(reading(
        fmt::format("{}.free", table),
        fmt::format("SELECT id FROM {}_source WHERE id=?1 AND legacy_state='free'", table),
        {kInteger}));
  }
  return out;
}

// The statements come from calendarStatements with their names, result columns and flags, and only
// the SQL is put in here. Each text must therefore return the columns that the declaration over
// there promises, in the same order.
std::vector<store::Statement> calendarReadStatements() {
  std::vector<store::Statement> out = calendarStatements();
  // In names, "bob " in the routes and "BOB" in the orders give the single entry "BOB". In help,
  // the rows are grouped by the stored spelling, so those two would stay apart, each represented
  // by its row with the lowest physical tie and then the lowest id. The counter query fills
  // missing values with defaults and reads two rows at most, enough to reveal a duplicate.
  const std::map<std::string, std::string, std::less<>> texts = {
      {"qs.calendar.names",
       "SELECT DISTINCT upper(trim(SCHEDULER)) AS name FROM (SELECT SCHEDULER FROM qs_ty_routes "
       "WHERE deleted_at IS NULL UNION ALL SELECT SCHEDULER FROM qs_ty_schedule WHERE "
       "deleted_at IS NULL UNION ALL SELECT SCHEDULER FROM qs_ty_orders WHERE deleted_at IS "
       "NULL) WHERE trim(COALESCE(SCHEDULER,''))<>'' AND upper(trim(SCHEDULER))<>'GLOBAL!' "
       "ORDER BY name"},
      {"qs.calendar.help",
       "SELECT id,version,SCHEDULER,COALESCE(SCHD_DATE,'') FROM (SELECT id,version,SCHEDULER,"
       "SCHD_DATE,row_number() OVER (PARTITION BY SCHEDULER ORDER BY qs_physical_tie,id) AS n "
       "FROM qs_ty_schedule WHERE deleted_at IS NULL AND trim(COALESCE(SCHEDULER,''))<>'' AND "
       "lower(trim(SCHEDULER))<>'global!') WHERE n=1 ORDER BY SCHEDULER"},
      {"qs.calendar.counter",
       "SELECT id,version,COALESCE(VALUE,0),COALESCE(MIN_VALUE,1),COALESCE(MAX_VALUE,99999),"
       "COALESCE(HEX,0) FROM qs_ty_counters WHERE deleted_at IS NULL AND "
       "lower(trim(NAME))='calendar' ORDER BY id LIMIT 2"},
      {"qs.calendar.audit",
       "INSERT INTO qs_ty_audit_events(actor,table_name,record_id,operation,details) "
       "VALUES(?1,?2,?3,?4,?5)"},
  };
  for (store::Statement& statement : out) {
    // A statement without a text here keeps what it came with, and a text whose name matches no
    // statement is passed over silently. A rename therefore has to be made in both places.
    if (auto text = texts.find(statement.Name); text != texts.end()) {
      // Replaces the whole driver map, not just one entry in it.
      statement.SQL = {{std::string(conversion::Driver), text->second}};
    }
  }
  return out;
}

// Covers the lines whose parent is an order. The second table can also hang on a contract, and the
// next migration handles that link.
store::Migration frozenOrderLinesMigration() {
  return migration(28, "Separate frozen Order lines from independent legacy marks",
                   frozenMarksUpdate({"qs_ty_or_lines", "qs_ty_orders", "qs_order_id"}) + "\n" +
                       frozenMarksUpdate({"qs_ty_te_lines", "qs_ty_orders", "qs_order_id"}));
}

store::Migration frozenContractDetailsMigration() {
  // qs_ty_te_lines comes up a second time, now joined through its contract. Rows that migration 28
  // gave a different stamp no longer match the placeholder and are skipped here.
  return migration(
      29, "Separate frozen Contract details from independent legacy marks",
      frozenMarksUpdate({"qs_ty_co_lines", "qs_ty_contract", "qs_contract_id"}) + "\n" +
          frozenMarksUpdate({"qs_ty_te_lines", "qs_ty_contract", "qs_contract_id"}) + "\n" +
          frozenMarksUpdate({"qs_ty_notes011", "qs_ty_contract", "qs_note_owner"}));
}

// Returns bare SQL, not a migration. It ends in a semicolon, so further statements can follow it
// or it can follow others.
std::string frozenCustomerNotesUpdate() {
  return frozenMarksUpdate({"qs_ty_notes008", "qs_ty_customer", "qs_note_owner"});
}

// The group refers to its field by name, so the two spellings of COMPENSATION must stay the same.
// The scale of 2 gives the amount its decimals.
dict::Dialog compensationDialog() {
  return dict::Dialog{
      .name = "qs_compensation_amount",
      .title = "Compensation",
      .fields = {entered("COMPENSATION", "New compensation (up to 99,999.99)", value::Decimal, 8,
                         "@K 999999.99", 2)},
      .groups = {{.title = "Compensation", .fields = {"COMPENSATION"}}}};
}

dict::Dialog receiptDebitDialog() {
  return dict::Dialog{.name = "qs_receipt_debit",
                      .title = "Debit technician",
                      .fields = {entered("TECH", "Debit technician", value::Text, 25, "@K!")},
                      .groups = {{.fields = {"TECH"}}}};
}

dict::Dialog orderCompanyDialog() {
  return dict::Dialog{
      .name = "qs_order_company",
      .title = "Servicing company",
      .fields = {entered("COMPANY", "Company number", value::Text, 2, "@K 99")},
      .groups = {{.title = "01\u201399 or 00 for All. Escape uses your default company.",
                  .fields = {"COMPANY"}}}};
}

// If the reports cannot be built, the error is returned before the application or the statement
// list has been touched.
tessaly::Status addReports(tessaly::app::Custom& application,
                           std::vector<store::Statement>& statements,
                           const catalog::Options& options) {
  TY_ASSIGN_OR_RETURN(std::shared_ptr<ReportsBehavior> reports,
                      NewReports(options.Currency, options.Inventory));
  // The statements have to be collected before the pointer is moved into the hook below, which
  // leaves the local one null.
  for (store::Statement& statement : reports->Statements()) {
    statements.push_back(std::move(statement));
  }
  application.Hooks.Reporting = std::move(reports);
  return {};
}

// Hands on the builder's result as it is, error included.
tessaly::Result<conversion::TableConversion> companyHeaderTable() {
  return companyHeaderConversion();
}

// Has to run after addReports, which fills the hook. The cast pointer shares the object with the
// hook, so the change is seen through the application without setting the hook again. No
// statements are appended here.
tessaly::Status enableContractReports(tessaly::app::Custom& application) {
  // The behaviour was made non-const by addReports; only the hook slot
  // holds it as const.
  auto reports = std::const_pointer_cast<ReportsBehavior>(
      std::dynamic_pointer_cast<const ReportsBehavior>(application.Hooks.Reporting));
  // The dynamic cast gives null both for an empty hook and for one that holds some other reporting
  // type, so both cases end in this definition error.
  if (reports == nullptr) {
    return std::unexpected(tessaly::Errorf("{}: the application has no reports behaviour",
                                           tessaly::ErrDefinition));
  }
  return reports->enableContracts();
}

}  // namespace quillstone::tessalyqs
