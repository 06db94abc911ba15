/*
 * Turns a printed merge document into rows and the rows into JSON text. The section tree is first
 * flattened into pointers to its records, and each record's cells are then paired by position with
 * the document's columns.
 */
#include "quillstone/store/customer_mailing.h"

#include "tessaly/base/json.h"

namespace quillstone::store {

namespace {

namespace definition = tessaly::report::definition;

// A section's own records go in before its children's, which gives the printed order. The pointers
// hold only while the section tree lives and its record vectors are not changed.
void gather(const definition::Section& section, std::vector<const definition::Record*>& out) {
  for (const definition::Record& record : section.Records) out.push_back(&record);
  for (const definition::Section& child : section.Children) gather(child, out);
}

}  // namespace

std::vector<const definition::Record*> customerReportRecords(const definition::Section& section) {
  std::vector<const definition::Record*> out;
  gather(section, out);
  return out;
}

CustomerMergeSnapshot CustomerMailingSnapshot(const definition::Document& document) {
  CustomerMergeSnapshot out;
  if (document.Definition.ID != "CUSTOMER_MERGE") return out;
  const std::vector<definition::Column>& columns = document.Definition.Columns;
  for (const definition::Record* record : customerReportRecords(document.Root)) {
    std::map<std::string, std::string>& row = out.Rows.emplace_back();
    // Stops at the shorter of the two, so a record with fewer cells than columns simply lacks the
    // later keys in its row.
    for (std::size_t i = 0; i < columns.size() && i < record->Cells.size(); ++i) {
      row[columns[i].ID] = record->Cells[i].Text;
    }
  }
  return out;
}

std::string EncodeCustomerMerge(const CustomerMergeSnapshot& snapshot) {
  tessaly::json::Writer out;
  out.BeginObject().Key("rows").BeginArray();
  for (const auto& row : snapshot.Rows) {
    out.BeginObject();
    // The row is a map, so its keys are written in sorted order and not in the order of the
    // report's columns.
    for (const auto& [column, text] : row) out.Key(column).String(text);
    out.EndObject();
  }
  out.EndArray().EndObject();
  return std::move(out).Take();
}

}  // namespace quillstone::store
