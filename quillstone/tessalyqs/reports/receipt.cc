// The cash-register reprints: the receipt in hand or the business's header
// alone, each ending with the shared company header; and the conversion of
// the company header file that the shared header is read from.
#include "quillstone/conversion/conversion.h"
#include "quillstone/store/register_report.h"
#include "quillstone/tessalyqs/reference/reference_files.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "quillstone/tessalyqs/reports/reports.h"
#include "tessaly/store/tables.h"

namespace quillstone::tessalyqs {

namespace {

using tessaly::Errorf;
using tessaly::Status;
namespace app = tessaly::app;
namespace value = tessaly::value;

// The name is both what sharedHeader queries by and what sharedHeaderStatement declares, so the
// two must stay equal; a single constant keeps them so.
constexpr std::string_view kSharedHeader = "qs.report.sharedHeader";

// The business-wide header outranks company 01's; equal ranks go by legacy
// record order. No other company's header is ever taken.
constexpr std::string_view kSharedHeaderSQL =
    "\n SELECT c.id FROM qs_ty_complogo c LEFT JOIN qs_ty_complogo_source s ON s.id=c.id"
    "\n WHERE c.deleted_at IS NULL AND (TRIM(COALESCE(c.COMPANY_ID,'')) IN ('','00') OR "
    "c.COMPANY_ID='01')"
    "\n ORDER BY CASE WHEN c.COMPANY_ID='00' THEN 0 WHEN c.COMPANY_ID='01' THEN 2 ELSE 1 END,"
    "\n COALESCE(s.legacy_recno,9223372036854775807),c.id LIMIT 1";

// Wraps the store's own sentinel, so callers can test for it with Is() whichever check gave the
// refusal.
tessaly::Error notFound() { return tessaly::Error(tessaly::store::ErrNotFound); }

// The receipt's values in plan order, a blank text or number as the
// field's empty value.
tessaly::Result<std::vector<value::Value>> receiptRow(const std::vector<schema::Field>& fields,
                                                      const tessaly::record::ValueMap& values) {
  std::vector<value::Value> row;
  // The extra place is for the H.LOGO cell that receipt() appends.
  row.reserve(fields.size() + 1);
  for (const schema::Field& field : fields) {
    const auto found = values.find(field.Name);
    value::Value cell =
        found == values.end() ? value::Null(conversion::legacyKind(field)) : found->second;
    // A field missing from the record and one stored as null are treated alike. A null NAME
    // becomes "" and a null amount with two decimals becomes 0.00, while other types, such as a
    // date, stay null.
    if (cell.IsNull() && (field.Type == "C" || field.Type == "N")) {
      TY_ASSIGN_OR_RETURN(cell, sourceDefaultValue(field));
    }
    row.push_back(std::move(cell));
  }
  return row;
}

// The receipt the user has open, as it was when opened.
tessaly::Result<std::vector<value::Value>> currentReceipt(
    const tessaly::Context& ctx, tessaly::store::Reader& reader,
    const std::vector<schema::Field>& fields, const app::ReportRecord& current) {
  // front() relies on receipt() having checked that the identity has exactly one part. A text
  // identity such as "7" gives no integer and is answered as not found, as is zero.
  const auto number = current.ID.front().Integer();
  if (!number || *number <= 0) return std::unexpected(notFound());
  TY_ASSIGN_OR_RETURN(const tessaly::record::Record stored,
                      reader.Get(ctx, "REGISTER", current.ID));
  // Tested before the version, so a receipt deleted since it was opened is reported as not found
  // and not as a conflict.
  if (stored.DeletedAt) return std::unexpected(notFound());
  if (stored.Version != current.Version) {
    return std::unexpected(storedConflict("REGISTER", current.ID, current.Version, stored));
  }
  return receiptRow(fields, stored.Values.value_or(tessaly::record::ValueMap{}));
}

}  // namespace

tessaly::Result<std::string> sharedHeader(const tessaly::Context& ctx,
                                          tessaly::store::Reader& reader) {
  TY_ASSIGN_OR_RETURN(std::unique_ptr<tessaly::store::Rows> rows,
                      reader.Query(ctx, kSharedHeader, {}));
  // No row can mean an empty result or a failed read, so Err and Close are both asked before the
  // empty header is returned. The read error goes first because it tells more than the closing
  // one.
  if (!rows->Next()) {
    Status status = rows->Err();
    Status closing = rows->Close();
    if (!status) return std::unexpected(status.error());
    if (!closing) return std::unexpected(closing.error());
    return std::string();
  }
  // The values are copied out before the rows are closed, and the record itself is read only after
  // that.
  const std::vector<value::Value> first = rows->Values();
  Status status = rows->Err();
  Status closing = rows->Close();
  if (!status) return std::unexpected(status.error());
  if (!closing) return std::unexpected(closing.error());
  if (first.empty()) return std::unexpected(Errorf("{} gave no record identity", kSharedHeader));
  TY_ASSIGN_OR_RETURN(const tessaly::record::Record header,
                      reader.Get(ctx, "COMPLOGO", tessaly::record::ID{first.front()}));
  store::Values texts;
  // Null fields are left out of the map, so the header is composed only from those that hold a
  // value.
  for (const auto& [name, cell] : header.Values.value_or(tessaly::record::ValueMap{})) {
    if (!cell.IsNull()) texts[name] = cell.String();
  }
  return store::ReportCompanyHeader(texts);
}

// Expects out.Columns and out.Types to hold the plan's fields already: only H.LOGO is added to
// them here, and the row is built in the same order.
Status adoptionReport::receipt(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                               const std::optional<app::ReportRecord>& current,
                               app::Result& out) const {
  out.Records.clear();
  std::vector<value::Value> row;
  if (scope == "current") {
    // The order of the tests matters: current is checked before it is dereferenced, and everything
    // is refused before the store is read. Version 0 or less is refused like a missing selection.
    if (!current || current->Entity != "REGISTER" || current->ID.size() != 1 ||
        current->Version <= 0) {
      return std::unexpected(Errorf("select a receipt to reprint"));
    }
    TY_ASSIGN_OR_RETURN(row, currentReceipt(ctx, reader, fields, *current));
    out.Records = {*current};
  }
  TY_ASSIGN_OR_RETURN(const std::string header, sharedHeader(ctx, reader));
  TY_ASSIGN_OR_RETURN(value::Value logo, value::NewText(header));
  out.Columns.push_back("H.LOGO");
  out.Types.push_back(value::Text);
  row.push_back(std::move(logo));
  out.Rows = {std::move(row)};
  return {};
}

const tessaly::store::Statement& sharedHeaderStatement() {
  // Built on first use and deliberately not freed, so the reference stays valid until the program
  // ends, even during static destruction.
  static const auto* s = new tessaly::store::Statement{
      .Name = std::string(kSharedHeader),
      .SQL = {{"sqlite", std::string(kSharedHeaderSQL)}},
      .Results = {{.Type = value::Integer}},
  };
  return *s;
}

tessaly::Result<conversion::TableConversion> companyHeaderConversion() {
  TY_ASSIGN_OR_RETURN(const schema::Catalog catalog, schema::Load());
  return companyHeaderConversion(catalog);
}

tessaly::Result<conversion::TableConversion> companyHeaderConversion(
    const schema::Catalog& catalog) {
  const schema::Table* table = catalog.Table("COMPLOGO");
  // A catalogue without the table gives an error here, before the pointer is dereferenced below.
  if (table == nullptr) return std::unexpected(Errorf("missing COMPLOGO"));
  // The header statement travels with the table's conversion, because it reads the two tables that
  // belong to COMPLOGO.
  return conversion::tableConversion(*table,
                                     conversion::compositionStorageEntity(*table, "qs_ty_complogo"),
                                     11, {}, {sharedHeaderStatement()},
                                     {.preserveTextNulls = true});
}

}  // namespace quillstone::tessalyqs
