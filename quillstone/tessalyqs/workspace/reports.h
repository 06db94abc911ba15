// The report statements of the DBF workspace: the source rows of each
// report plan, the table listings and range lookups that seed report
// parameters, the document statements (company headers, document
// selections, artwork and saved report data) and the note reports.
//
// Binding happens once per driver configuration; every native runs inside
// the caller's store transaction and keeps no state between calls.
#ifndef QUILLSTONE_TESSALYQS_WORKSPACE_REPORTS_H_
#define QUILLSTONE_TESSALYQS_WORKSPACE_REPORTS_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/error.h"
#include "tessaly/store/store.h"
#include "tessaly/store/zarerid/binding.h"
#include "tessaly/store/zarerid/statements.h"
#include "tessaly/value/value.h"

namespace quillstone::tessalyqs {

// The rows a report may select; one more refuses the run (reportTooBroad).
// A report whose range is a span of dates selects the rows of that span.
inline constexpr int kReportRowLimit = 200000;

// The refusal of a report that selects more than kReportRowLimit rows: the
// user's input to narrow, naming the limit and how, and the first day of a
// span ending as the run's does that it can take (`from`, "YYYY-MM-DD"),
// when one is known. Wraps store::ErrTooBroad: a run refused so is refused
// the same way whenever it runs again.
tessaly::Error reportTooBroad(std::string_view from = {});

// The statement of a listing's rows whose date `Field` lies within a span,
// given as its two arguments (the first and the last day, included), read
// through the dataset's order `Order` rather than every record.
struct ReportWindow {
  std::string Statement{};
  std::string Field{};
  std::string Order{};
  // The span also takes the other open orders of the accounts billed in
  // it (the receivables'), read through the order by billing phone.
  bool Accounts = false;
  // When not empty: the statement of the span's rows whose text field
  // `KeyField` also lies within a range the report's parameters bound,
  // read through the order `KeyOrder`, whose key begins with that field,
  // rather than through every row of the span. It takes the span's two
  // arguments and then the range's: its lowest text, at or above which a
  // row's text must be (none when empty), and its highest, which a row's
  // text must be at or below or begin with.
  std::string KeyStatement{};
  std::string KeyField{};
  std::string KeyOrder{};
};

// What the report natives read of one report plan.
struct ReportPlan {
  // Empty for a listing read through its own statement, "costing" for a
  // costing sheet; plans of any other scope have no native source.
  std::string Scope{};
  // The legacy table whose records are the rows.
  std::string Dataset{};
  // The field names of a row after the identity and version, in column
  // order: plain, or with a prefix "R.", "O.", "S1.", "S2.", "T1.", "T2.".
  std::vector<std::string> Fields{};
  // The report identifier.
  std::string ID{};
  // The source statement's name and its declared result columns: id,
  // version, then one per field.
  std::string Statement{};
  std::vector<tessaly::store::ResultColumn> Results{};
  // A costing sheet whose statement gives posted orders alone (true) or
  // unposted ones alone (false); none when it gives either.
  std::optional<bool> Posted{};
  // The same rows within a span of dates, one statement for each date
  // field the report's range may be a span of; none for a report whose
  // range is no such span.
  std::vector<ReportWindow> Windows{};
  // The report lets most of its rows go as it reads them: its statement
  // without a window hands them over as it reads them, not all at once.
  bool Streamed = false;
};

// The product's report plans in plan order, read once when the natives
// are bound. The product's reporting behaviour implements it.
class ReportPlans {
 public:
  virtual ~ReportPlans() = default;
  virtual std::vector<ReportPlan> Plans() const = 0;
};

// Adds to `out`, in this order, the document statements over the workspace
// `folder`, the note reports, the report listings and range lookups, and
// one source native per plan of `plans` (none when null) whose scope is
// empty or "costing". A later binding of a name replaces an earlier one,
// so a plan's statement replaces a fixed native of the same name.
void zareridReports(tessaly::store::zarerid::Statements& out, const std::string& folder,
                    const ReportPlans* plans);

// The company headers, document selections, artwork of `folder`, saved
// report entries and the mail merge writes.
void zareridReportDocuments(tessaly::store::zarerid::Statements& out, const std::string& folder);

// The printed notes and the calls of orders and contracts.
void zareridNoteReports(tessaly::store::zarerid::Statements& out);

// The orders that the windows of the report plans read and that the CDX
// file of the legacy table `table` lacks, by name: each built as a
// temporary order at its first use. None for most tables.
std::map<std::string, tessaly::store::zarerid::Index> zareridReportOrders(std::string_view table);

// The conditions that `field` lies from the date `from` to the date `to`,
// both included; each bound's canonical text must read as YYYY-MM-DD
// (the first bound is read first), else the date parse error.
tessaly::Result<std::vector<tessaly::store::Condition>> zareridDateWindow(
    std::string_view field, const tessaly::value::Value& from, const tessaly::value::Value& to);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_WORKSPACE_REPORTS_H_
