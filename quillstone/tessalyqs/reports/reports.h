// The product's reporting behaviour: one adoption plan per runnable report
// of the built-in catalogue, saying where the report's rows come from (the
// legacy table, the named statement and the fields of each row) and what
// the framework is shown of it.
//
// Built once while the application definition is assembled; afterwards the
// behaviour is read-only and shared by every request.
#ifndef QUILLSTONE_TESSALYQS_REPORTS_REPORTS_H_
#define QUILLSTONE_TESSALYQS_REPORTS_REPORTS_H_

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quillstone/conversion/conversion.h"
#include "quillstone/schema/catalog.h"
#include "quillstone/store/account_customers.h"
#include "quillstone/store/customer_merge.h"
#include "quillstone/store/order_labels.h"
#include "quillstone/store/record.h"
#include "quillstone/tessalyqs/workspace/reports.h"
#include "tessaly/app/hooks.h"
#include "tessaly/app/report.h"
#include "tessaly/base/error.h"
#include "tessaly/report/definition/definition.h"
#include "tessaly/report/definition/document.h"
#include "tessaly/store/store.h"
#include "tessaly/value/value.h"

namespace tessaly::engine {
struct ReportContext;
}  // namespace tessaly::engine

namespace quillstone::tessalyqs {

// The plan of one report.
struct adoptionReport {
  // "" for a listing read through its own statement; "current" and
  // "header" for the cash-register reprints; "costing"; "document".
  std::string scope{};
  // The legacy table whose records are the rows; empty for the reprints.
  std::string dataset{};
  // One of the fields is R.SLOT.
  bool slots = false;
  // The report's place in its table's legacy menu.
  int ordinal = 0;
  tessaly::app::ReportDefinition definition{};
  // The body with the company question and condition, for a user who works
  // in one company.
  std::optional<std::vector<std::uint8_t>> companyBody{};
  // One per value of a row after the identity and version, under the name
  // the report's expressions use.
  std::vector<schema::Field> fields{};
  // "qs.report." + ID; empty for the reprints and documents.
  tessaly::store::Statement statement{};
  // A costing sheet whose condition keeps posted orders alone (true) or
  // unposted ones alone (false): its statement gives no other; none when
  // the condition may keep either.
  std::optional<bool> posted{};
  // For a listing whose range is a span of dates: the statement's rows of
  // a span given as its two arguments, one for each date field the span may
  // be of, with that field and the dataset's order that reads it (windowFor
  // chooses); empty for every other report.
  struct window {
    std::string field{};
    std::string order{};
    tessaly::store::Statement statement{};
    // The span also takes the other open orders of the accounts billed in
    // it, which their balances count.
    bool accounts = false;
    // The same span within the range of a text field that two of the
    // report's parameters bound, read through an order that begins with
    // the field; none when the report's parameters bound no such field.
    struct keyRange {
      std::string field{}, order{};
      // The parameters of the range's lowest and highest text.
      std::string from{}, to{};
      tessaly::store::Statement statement{};
    };
    std::optional<keyRange> within{};
  };
  std::vector<window> windows{};

  // The window of the span of `field`; null when there is none.
  const window* windowOf(std::string_view field) const {
    for (const window& w : windows) {
      if (w.field == field) return &w;
    }
    return nullptr;
  }

  // The business documents of a run.
  tessaly::Status documents(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                            tessaly::app::Result& out, const tessaly::app::Session& session,
                            const tessaly::app::Run& run) const;
  // The reprint of a cash-register receipt or its header.
  tessaly::Status receipt(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                          const std::optional<tessaly::app::ReportRecord>& current,
                          tessaly::app::Result& out) const;
};

class ReportsBehavior : public tessaly::app::Reporting,
                        public tessaly::app::Lookup,
                        public ReportPlans {
 public:
  ReportsBehavior();

  // The report's rows: the plan's statement, shaped and then finished by
  // the report's builder, or a builder alone. Inside a unit the run's
  // reader is used, else one read snapshot of the session's tables.
  tessaly::Result<tessaly::app::Result> Materialize(const tessaly::Context& ctx,
                                                    const tessaly::app::Session& session,
                                                    tessaly::store::Reader& reader,
                                                    tessaly::work::Unit* unit,
                                                    std::string_view report,
                                                    const tessaly::app::Run& run) const override;
  // The plans the session's user may run, each a copy fitted to the user's
  // company, currency, tax label and the data's ranges, in plan order.
  tessaly::Result<std::vector<tessaly::app::ReportDefinition>> Definitions(
      const tessaly::Context& ctx, const tessaly::app::Session& session) const override;
  // The one plan `id` as Definitions gives it.
  tessaly::Result<std::optional<tessaly::app::ReportDefinition>> FindDefinition(
      const tessaly::Context& ctx, const tessaly::app::Session& session,
      std::string_view id) const override;
  // The billing parties of the history's range; the declared list for any
  // other field.
  tessaly::Result<tessaly::app::LookupSpec> LookupFor(const tessaly::Context& ctx,
                                                      const tessaly::app::Session& session,
                                                      tessaly::record::Draft& draft,
                                                      std::string_view field) const override;
  tessaly::Status Finished(const tessaly::Context& ctx, const tessaly::app::Session& session,
                           tessaly::work::Unit* unit, std::string_view report,
                           const tessaly::app::Run& run, const tessaly::app::Result& result,
                           const tessaly::app::ReportOutcome& outcome) const override;
  tessaly::Result<std::vector<tessaly::work::Decision>> Prepare(
      const tessaly::Context& ctx, const tessaly::app::Session& session,
      tessaly::store::Reader& reader, std::string_view report,
      const tessaly::app::Run& run) const override;

  std::vector<ReportPlan> Plans() const override;

  // Every named statement the reports use: the calendar's, the document
  // selections, the reference files, the cost, source and range lookups,
  // the mail merge writes, then each listing's and costing sheet's source
  // in plan order. A new list on each call.
  std::vector<tessaly::store::Statement> Statements() const;

  // The plans in plan order.
  const std::vector<adoptionReport>& plans() const { return plans_; }
  const std::optional<std::map<std::string, int>>& customerWidths() const {
    return customerWidths_;
  }
  const std::string& currency() const { return currency_; }

  // Puts the order document with its contract mode in place and adds the
  // contract template last. Called once, while the definition is still
  // being assembled.
  tessaly::Status enableContracts();

 private:
  friend tessaly::Result<std::shared_ptr<ReportsBehavior>> reportsFrom(
      std::vector<tessaly::report::definition::Definition> catalogue, std::string_view currency,
      bool inventory);
  tessaly::Status planLeaf(const schema::Catalog& catalog,
                           tessaly::report::definition::Definition leaf,
                           const std::vector<tessaly::app::ReportGroup>& menu, bool inventory);

  tessaly::Status collect(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                          const adoptionReport& plan, const tessaly::app::Session& session,
                          const tessaly::app::Run& run, tessaly::app::Result& out) const;
  // The report's own step that completes a listing's rows.
  tessaly::Status finish(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                         const adoptionReport& plan, const tessaly::app::Session& session,
                         const tessaly::app::Run& run, tessaly::app::Result& out) const;
  tessaly::Status matchedLabels(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                                const adoptionReport& plan, tessaly::app::Result& out,
                                const tessaly::app::Run& run,
                                const tessaly::value::Value& businessDate) const;
  tessaly::Status performance(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                              std::string_view report, tessaly::app::Result& out,
                              const tessaly::app::Session& session) const;

  // The framework's behaviour for what the product leaves alone.
  std::shared_ptr<const tessaly::app::Reporting> defaults_{};
  std::string currency_{};
  std::vector<adoptionReport> plans_{};
  std::optional<std::map<std::string, int>> customerWidths_{};
};

// The behaviour for the start-up options: currency "" (meaning "$"), "$"
// or "£", and whether the inventory option is on.
tessaly::Result<std::shared_ptr<ReportsBehavior>> NewReports(std::string_view currency,
                                                             bool inventory);

// The same over the top-level definitions of a catalogue.
tessaly::Result<std::shared_ptr<ReportsBehavior>> reportsFrom(
    std::vector<tessaly::report::definition::Definition> catalogue, std::string_view currency,
    bool inventory);

// The definition with the company question appended and its conditions
// limited to the chosen company, then companyHeading, as JSON.
tessaly::Result<std::vector<std::uint8_t>> listingCompanyBody(
    tessaly::report::definition::Definition report);

// Titles the report with " #{COMPANY}" and adds a first variant for all
// companies ("00") that keeps the plain title.
void companyHeading(tessaly::report::definition::Definition& report);

// The definition as JSON bytes.
tessaly::Result<std::vector<std::uint8_t>> reportBody(
    const tessaly::report::definition::Definition& report);

// A body read back as a definition.
tessaly::Result<tessaly::report::definition::Definition> reportDefinition(
    const std::vector<std::uint8_t>& body);

// Leaves in a listing's rows `out` only those its report can show, which
// a run then stores: the rows its condition keeps, and of the receivables
// every order of an account it shows, which the account's statement
// totals. The report reads the same of them as of every row.
tessaly::Status keepShown(const tessaly::Context& ctx, const tessaly::app::Session& session,
                          const tessaly::app::Run& run, tessaly::app::Result& out);

// The plan of the order documents, with or without the contract mode.
tessaly::Result<adoptionReport> documentPlan(const tessaly::report::definition::Definition& group,
                                             bool contracts);

// Whether every row that `condition` keeps meets `term`: one of the terms
// its top level joins by "&&", where no "||" joins any, blanks outside
// quotes aside.
bool conditionRequires(std::string_view condition, std::string_view term);

// The plan of one costing sheet under its menu path.
tessaly::Result<adoptionReport> costingPlan(const tessaly::report::definition::Definition& leaf,
                                            std::vector<tessaly::app::ReportGroup> menu);

// The computed fields the product fills into some order reports, by report
// ID: field name to legacy type letter.
const std::map<std::string, std::map<std::string, char>>& orderComputed();

// A column a listing's statement selects: its field description under the
// report's name and the SQL expression.
struct reportColumn {
  schema::Field field{};
  std::string expression{};
  bool resolved = false;
};

// The statements of fixed name the reports run directly.
const tessaly::store::Statement& reportCosts();
const tessaly::store::Statement& reportSources();
const tessaly::store::Statement& receivableRange();
const tessaly::store::Statement& customerZipRange();
const tessaly::store::Statement& orderDates();
// The columns of store::kCostingHeaderFields of the order `c`, appended
// to a costing sheet's SELECT and its results.
void addCostingHeaderColumns(std::string& sql,
                             std::vector<tessaly::store::ResultColumn>& results);
// The live service lines of the orders a costing sheet keeps, read for
// many at once: given their identities as one text, a JSON array
// ("[12,15]"), the lines of each in their order (its identity, I_NAME,
// PRICE and QUANTITY).
const tessaly::store::Statement& costingLines();

// The calendar configuration the order reports sort their slots by: the
// stored one ("qs.report.calendar") and the latest imported time-group
// file with its import report ("qs.report.importedSlots").
std::vector<tessaly::store::Statement> orderReportSettings();
// The order date span and the reference-file listings.
std::vector<tessaly::store::Statement> statementQueries();
// The selections and stationery of the business documents.
std::vector<tessaly::store::Statement> documentStatements();
// The saved mail merge's writes.
std::vector<tessaly::store::Statement> customerReportStatements();

// The builders that complete a listing's rows or make them alone.
// costSheets holds at most `limit` rows; one more refuses the sheets as
// too broad.
tessaly::Status costSheets(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                           const tessaly::app::Session& session, const tessaly::app::Run& run,
                           const adoptionReport& plan, tessaly::app::Result& out,
                           std::size_t limit = kReportRowLimit);
// Each slot label of the calendar in force, trailing blanks removed, by
// its 1-based position; the first slot of a label keeps it.
tessaly::Result<std::map<std::string, int>> orderReportSlots(const tessaly::Context& ctx,
                                                             tessaly::store::Reader& reader);
tessaly::Status customerColumns(const std::vector<schema::Field>& fields,
                                std::vector<tessaly::value::Value>& row,
                                const std::optional<std::map<std::string, int>>& widths,
                                const tessaly::value::Value& businessDate);
// The recipients' columns of the statements (the history and the
// receivables: their letterheads and address bands) and of the order
// labels, with what they are made of read once for a run.
class OrderRecipients {
 public:
  // Reads what the recipients of `run` are made of: a statement's
  // customers are those of the accounts `out`'s rows bill, and the
  // receivables' ages are put into `out`.
  static tessaly::Result<OrderRecipients> Read(const tessaly::Context& ctx,
                                               tessaly::store::Reader& reader,
                                               const tessaly::app::Session& session,
                                               const tessaly::app::Run& run,
                                               tessaly::app::Result& out);
  // Fills the recipients' columns of the rows of `out` from `from` on.
  tessaly::Status Fill(tessaly::app::Result& out, std::size_t from);

 private:
  // The computed columns of an order as the cells they fill.
  using cells = std::vector<std::pair<std::size_t, tessaly::value::Value>>;
  tessaly::Result<cells> cellsOf(const tessaly::app::Result& out,
                                 const std::vector<tessaly::value::Value>& row);

  bool history_ = false;
  store::OrderLabels labels_{};
  std::string party_{};
  std::string sort_{};
  store::AccountCustomers customers_{};
  std::map<std::string, std::string> logos_{};
  // The letterhead cells made, by their text.
  std::unordered_map<std::string, tessaly::value::Value> letterheads_{};
  // The columns an order's rules read, by their place in a row.
  std::vector<std::pair<std::size_t, std::string>> read_{};
  std::map<std::string, std::optional<std::size_t>> written_{};
  std::unordered_map<std::string, cells> bands_{};
};
tessaly::Status orderRecipients(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                                const tessaly::app::Session& session, const tessaly::app::Run& run,
                                tessaly::app::Result& out);
// The statement and arguments of the end-of-day register's candidates,
// its parameters read as registerMarks reads them: in mode "E" the rows of
// its span of entry dates, in mode "N" those of its span of work dates.
// None in mode "W", whose invoice numbers reach beyond its span, or for a
// span that is not two dates: the register then reads every row.
std::optional<std::pair<std::string_view, std::vector<tessaly::value::Value>>> registerSource(
    const adoptionReport& plan, const tessaly::app::Session& session,
    const tessaly::app::Run& run);
tessaly::Status registerMarks(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                              const adoptionReport& plan, const tessaly::app::Session& session,
                              const tessaly::app::Run& run, tessaly::app::Result& out);
// Fills the catalogue costs C.I_MATERIAL, C.I_LABOR and C.I_OTHER of each
// row from the item named in its I_NAME.
tessaly::Status salesCosts(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                           tessaly::app::Result& out);
// Looks each row's `field` up in the rows of `statement`, which are sorted
// byte-wise by their first value, as a legacy index seek does: the first
// row not below the key matches when it begins with the key. A match
// writes the row's further values into the `targets` columns (one a value,
// a missing column skipped); "S.FOUND", when there, says whether it
// matched. The statement is read whole before any row is changed.
tessaly::Status reportSeek(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                           tessaly::app::Result& out, std::string_view statement,
                           std::string_view field, std::span<const std::string_view> targets);
// An ADD_LINES of a profile outside 0 to 9.
inline constexpr tessaly::ErrorKind ErrDispatchLines{"invalid dispatch blank-line count"};
// The dispatch list's body with the blank entries between records that
// the SYSTEM record `profile` asks for in ADD_LINES (0 to 9; none or 0
// leaves it unchanged).
tessaly::Result<std::vector<std::uint8_t>> dispatchLayout(const tessaly::Context& ctx,
                                                          tessaly::store::Reader& reader,
                                                          std::int64_t profile,
                                                          const std::vector<std::uint8_t>& body);
tessaly::Status commissionHeaders(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                                  std::string_view report, tessaly::app::Result& out);
// Runs "qs.statement." + `table` with `args` and hands each row to `visit`
// as product values named by the space-separated `fields`, a null value
// left out.
tessaly::Status statementMaster(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                                std::string_view table, std::string_view fields,
                                const std::function<void(quillstone::store::Values)>& visit,
                                const std::vector<tessaly::value::Value>& args = {});
// The company letterheads by two-digit company code; the first header row
// of a code wins, and a blank code files under "00".
tessaly::Result<std::map<std::string, std::string>> statementLogos(
    const tessaly::Context& ctx, tessaly::store::Reader& reader);
// Completes the receivables statement's rows from the aging of `customers`'
// accounts.
tessaly::Status ageReceivables(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                               const tessaly::app::Session& session, const tessaly::app::Run& run,
                               tessaly::app::Result& out,
                               const quillstone::store::AccountCustomers& customers);
// The values of the first row of the range statement; the store's
// not-found error when it has none.
tessaly::Result<std::vector<tessaly::value::Value>> reportBounds(
    const tessaly::Context& ctx, tessaly::store::Reader& reader,
    const tessaly::store::Statement& statement);
// The saved mail merge and its version; empty when none is saved. A saved
// text that does not decode is the decoder's invalid-record error.
tessaly::Result<quillstone::store::DecodedCustomerMerge> readMerge(const tessaly::Context& ctx,
                                                                   tessaly::store::Reader& reader);
// What the catalogue and a mailing need of the saved merge without its
// rows: its version and how many rows it holds.
struct SavedMergeFacts {
  std::string Version;
  std::size_t Rows = 0;
};
// The facts of the saved merge; none when none is saved. A saved text that
// does not decode is the decoder's invalid-record error. The rows are
// counted without being kept, and the facts of the text last read or
// noted are kept, so that a merge of every customer of a large shop is not
// read again at each listing of the catalogue.
tessaly::Result<std::optional<SavedMergeFacts>> savedMergeFacts(const tessaly::Context& ctx,
                                                                tessaly::store::Reader& reader);
// Keeps the facts of a merge text about to be saved.
void noteMergeFacts(SavedMergeFacts facts);
class OrderEntryProfile;
// A customer report's body fitted to the user and the data: the postal
// range from `bounds` (lowest and highest ZIP), the last merge's version
// and match question for Mailing Labels, the phone mask of the profile's
// country.
tessaly::Result<std::vector<std::uint8_t>> customerPrompts(
    const tessaly::Context& ctx, tessaly::store::Reader& reader,
    const std::vector<std::uint8_t>& body, const OrderEntryProfile& profile,
    const std::vector<tessaly::value::Value>& bounds);
// The receivables document of a run's rows with the interest recalculated;
// given a unit, that interest is also written to the shown orders that
// advance, each with a "report_interest" audit entry.
tessaly::Result<tessaly::report::definition::Document> receivableDocument(
    const tessaly::Context& ctx, const tessaly::app::ReportDefinition& definition,
    const tessaly::app::Result& result, const std::map<std::string, std::string>& params,
    const tessaly::engine::ReportContext& render, tessaly::work::Unit* unit);
// The interest a completed receivables run charges, inside its finishing
// unit; nothing unless RECALC is "true".
tessaly::Status finishReceivables(const tessaly::Context& ctx, const tessaly::app::Session& session,
                                  tessaly::work::Unit* unit, const tessaly::app::Run& run,
                                  const tessaly::app::Result& result);
// The run's parameters resolved against `body` for `today` and the actual
// date (none when null), as the texts the product's rules read.
tessaly::Result<std::map<std::string, std::string>> reportParameterTexts(
    const std::vector<std::uint8_t>& body, const std::map<std::string, std::string>& params,
    const tessaly::value::Value& today, const tessaly::value::Value& actual);
// The business-wide company header: the letterhead of the COMPLOGO record
// of company "00", else blank, else "01"; empty without one.
tessaly::Result<std::string> sharedHeader(const tessaly::Context& ctx,
                                          tessaly::store::Reader& reader);
// The statement sharedHeader runs.
const tessaly::store::Statement& sharedHeaderStatement();
// The company header file's storage entity with the shared header's
// statement, and its canonical copy that keeps null texts; "missing
// COMPLOGO" when the legacy catalogue has no such table.
tessaly::Result<conversion::TableConversion> companyHeaderConversion();
tessaly::Result<conversion::TableConversion> companyHeaderConversion(
    const schema::Catalog& catalog);

// Appends the text of `cell` to `out`: a text's characters where they
// lie, the canonical text of any other kind. A report over every order
// reads millions of cells so.
inline void appendCellText(std::string& out, const tessaly::value::Value& cell) {
  if (cell.Kind() == tessaly::value::Text) {
    out += cell.TextView();
  } else {
    out += cell.String();
  }
}

// Whether `id` is one of `ids`.
bool oneOf(std::string_view id, std::initializer_list<std::string_view> ids);

// A dotted name of a service-line or technician-line listing.
reportColumn detailColumn(const schema::Catalog& catalog, std::string_view dataset,
                          std::string_view name);

// The joins of one order listing to an order's first and second service
// and technician lines, added as their fields are used.
class orderReportJoins {
 public:
  reportColumn column(const schema::Catalog& catalog, std::string_view name);
  const std::string& sql() const { return sql_; }

 private:
  std::string sql_{};
  std::vector<std::string> used_{};
};

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_REPORTS_REPORTS_H_
