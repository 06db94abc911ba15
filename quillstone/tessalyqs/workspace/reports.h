// The report statements of the DBF workspace: the source rows of each
// report plan, the table listings and range lookups that seed report
// parameters, the document statements (company headers, document
// selections, artwork and saved report data) and the note reports.
//
// Binding happens once per driver configuration; every native runs inside
// the caller's store transaction and keeps no state between calls.
#ifndef QUILLSTONE_TESSALYQS_WORKSPACE_REPORTS_H_
#define QUILLSTONE_TESSALYQS_WORKSPACE_REPORTS_H_

#include <string>
#include <vector>

#include "tessaly/base/error.h"
#include "tessaly/store/store.h"
#include "tessaly/store/zarerid/statements.h"
#include "tessaly/value/value.h"

namespace quillstone::tessalyqs {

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
  // The statement of the same rows within a span of the dates of
  // WindowField (its two arguments, inclusive), when the report selects such
  // a span; empty otherwise.
  std::string Window{};
  std::string WindowField{};
  // The same within a span of entry (invoice) dates, for the end-of-day
  // register; empty otherwise.
  std::string EntryWindow{};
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

// The conditions that `field` lies from the date `from` to the date `to`,
// both included; each bound's canonical text must read as YYYY-MM-DD
// (the first bound is read first), else the date parse error.
tessaly::Result<std::vector<tessaly::store::Condition>> zareridDateWindow(
    std::string_view field, const tessaly::value::Value& from, const tessaly::value::Value& to);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_WORKSPACE_REPORTS_H_
