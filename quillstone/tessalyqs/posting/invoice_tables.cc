/*
 * Holds the SQL of the invoice statements and does the invoice rules' reads and writes on one unit
 * of work. A row change or a refund goes through the same stages: read or compose the record,
 * convert its texts to typed values, write, then audit, so an error returns before the audit
 * entry. The parent order given at construction decides line ownership, receipt lookup and receipt
 * numbering, and is not read again when the order changes. The reversal of an earlier void comes
 * from the newest matching journal row, or from the legacy data when there is none.
 */
#include "quillstone/tessalyqs/posting/invoice_tables.h"

#include <fmt/format.h>

#include <utility>

#include "quillstone/conversion/conversion.h"
#include "quillstone/store/errors.h"
#include "quillstone/store/values.h"
#include "quillstone/tessalyqs/posting/document_numbers.h"
#include "quillstone/tessalyqs/posting/invoice_children.h"
#include "quillstone/tessalyqs/posting/manifest.h"
#include "quillstone/tessalyqs/posting/receipt_entry.h"
#include "quillstone/tessalyqs/posting/receipt_link.h"
#include "quillstone/tessalyqs/posting/register_tables.h"
#include "quillstone/tessalyqs/posting/stock_movement.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/base/unicode.h"

namespace quillstone::tessalyqs {
namespace {

namespace value = tessaly::value;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;

// Given when a journal row cannot be used: the wrong number of columns, undecodable details or no
// reversal in them.
Error invalid() { return Error(store::ErrInvalid); }
// Given when the row to change is deleted or is a line of another order; the caller has to read
// again before it retries.
Error conflict() { return Error(store::ErrConflict); }

// Builds a statement with its SQL under the conversion driver's name. The kinds must follow the
// order of the SELECT list; a writing statement leaves them empty.
tessaly::store::Statement statement(std::string_view name, bool writes, std::string sql,
                                    std::vector<value::Kind> columns = {}) {
  tessaly::store::Statement out{.Name = std::string(name),
                                .Writes = writes,
                                .SQL = {{std::string(conversion::Driver), std::move(sql)}}};
  for (const value::Kind kind : columns) out.Results.push_back({.Type = kind});
  return out;
}

// Whether the line row belongs to the parent order.
bool ownedBy(const tessaly::record::Record& row, const tessaly::record::Record& parent) {
  // A row without values, or a parent whose key is missing or has several parts, counts as not
  // owned. The kinds are compared before the values, so an owner stored as text does not match an
  // integer key.
  if (!row.Values || !parent.ID || parent.ID->size() != 1) return false;
  const auto owner = row.Values->find("qs_order_id");
  return owner != row.Values->end() && owner->second.Kind() == parent.ID->front().Kind() &&
         owner->second == parent.ID->front();
}

}  // namespace

std::vector<tessaly::store::Statement> invoiceEventsStatements() {
  // The previous-event query lists only actions that can be undone and takes the highest rowid, so
  // a later reinstatement does not hide the void before it. The payments query finds a receipt by
  // its allocation to the order, by a non-blank receipt number with the same customer, or by its
  // id; a receipt without an allocation reads as zeros. The link update demands a null
  // replacement_id, so a second link changes no row.
  return {
      statement(kInvoiceServicesStatement, false,
                "SELECT id FROM qs_ty_or_lines WHERE qs_order_id=?1 ORDER BY qs_line_position,id",
                {value::Integer}),
      statement(kInvoiceTechniciansStatement, false,
                "SELECT id FROM qs_ty_te_lines WHERE qs_order_id=?1 ORDER BY qs_tech_position,id",
                {value::Integer}),
      statement(kInvoicePreviousStatement, false,
                "SELECT operation,details FROM qs_ty_invoice_events WHERE order_id=?1 AND action "
                "IN ('void','delete','replace') ORDER BY rowid DESC LIMIT 1",
                {value::Text, value::Text}),
      statement(kInvoicePaymentsStatement, false,
                "SELECT r.id,r.version,COALESCE(r.deleted_at,''),COALESCE(a.id,0),"
                "COALESCE(a.principal,0),COALESCE(a.interest,0) FROM qs_ty_register AS r LEFT "
                "JOIN qs_ty_receipt_allocations AS a ON a.receipt_id=r.id AND a.order_id=?1 "
                "WHERE a.id IS NOT NULL OR (rtrim(COALESCE(r.RECEIPT_NO,''),' ')<>'' AND "
                "r.RECEIPT_NO=?2 AND COALESCE(r.CUST_ID,'')=?3) OR r.id=?4 ORDER BY r.id,a.id",
                {value::Integer, value::Integer, value::Text, value::Integer, value::Integer,
                 value::Integer}),
      statement(kInvoiceLinkStatement, true,
                "UPDATE qs_ty_invoice_events SET replacement_id=?1 WHERE operation=?2 AND "
                "order_id=?3 AND action='replace' AND replacement_id IS NULL"),
      statement(kInvoiceDurationStatement, true,
                "INSERT INTO qs_ty_calendar_durations(order_id,minutes,estimate_minutes,"
                "service_duration) SELECT ?1,minutes,estimate_minutes,service_duration FROM "
                "qs_ty_calendar_durations WHERE order_id=?2"),
      statement(kInvoiceEventStatement, true,
                "INSERT INTO qs_ty_invoice_events(operation,order_id,action,receipt_id,"
                "request_hash,actor,details) VALUES(?1,?2,?3,?4,?5,?6,?7)"),
      statement(kInvoiceReplacementStatement, false,
                "SELECT replacement_id FROM qs_ty_invoice_events WHERE operation=?1 AND "
                "action='replace' AND replacement_id IS NOT NULL",
                {value::Integer}),
  };
}

std::string operationText(const tessaly::work::OperationID& op) {
  // Array elements keep the three parts apart where plain joining would not: "a", "bc" and "d"
  // give ["a","bc","d"], while "ab", "c" and "d" give a different text.
  tessaly::json::Writer out;
  out.BeginArray().String(op.Principal).String(op.Command).String(op.ID).EndArray();
  return std::move(out).Take();
}

Result<std::vector<store::Record>> invoiceTables::Children(const tessaly::Context& ctx,
                                                           std::int64_t order,
                                                           std::string_view table,
                                                           std::string_view relation) {
  return invoiceChildren(ctx, unit_.W(), order, table, relation);
}

Result<std::optional<store::Record>> invoiceTables::Receipt(const tessaly::Context& ctx,
                                                            const store::Record&) {
  // A copy, because the lookup takes a pointer to a mutable record and the entity name may have to
  // be filled in; parent_ stays as the caller gave it.
  tessaly::record::Record parent = parent_;
  if (parent.Entity.empty()) parent.Entity = "ORDERS";
  TY_ASSIGN_OR_RETURN(const std::optional<tessaly::record::Record> receipt,
                      ReadOrderReceipt(ctx, unit_.W(), &parent));
  if (!receipt) return std::nullopt;
  TY_ASSIGN_OR_RETURN(store::Record converted, legacyStoredRecord(&*receipt));
  return converted;
}

Status invoiceTables::Change(const tessaly::Context& ctx, std::string_view table, std::int64_t id,
                             const store::Values& values, std::string_view action) {
  const tessaly::record::ID key{value::NewInteger(id)};
  // The row is read first for its deletion mark, its owner and the version that the update below
  // has to name.
  auto read = unit_.W().Get(ctx, table, key);
  if (!read) return std::unexpected(productError(read.error()));
  const tessaly::record::Record& row = *read;
  if (row.DeletedAt) return std::unexpected(conflict());
  // The upper-case name serves the comparison and the schema lookup; the store and the audit entry
  // get the table name as the caller wrote it.
  const std::string upper = tessaly::unicode::ToUpper(table);
  if ((upper == "OR_LINES" || upper == "TE_LINES") && !ownedBy(row, parent_)) {
    return std::unexpected(conflict());
  }
  TY_ASSIGN_OR_RETURN(const schema::Table* legacy, postingTable(upper));
  // The conversion comes before the update, so a value that does not fit the legacy table ends the
  // call with the row unchanged.
  TY_ASSIGN_OR_RETURN(const tessaly::record::ValueMap typed, registerTyped(values, *legacy));
  TY_TRY(unit_.W().Update(ctx, table, key, row.Version, typed));
  return unit_.Audit(ctx, {.Action = std::string(action),
                           .Affected = {{.Entity = std::string(table), .ID = key}}});
}

Result<store::Record> invoiceTables::ReceiptByID(const tessaly::Context& ctx, std::int64_t id) {
  auto read = unit_.W().Get(ctx, "REGISTER", {value::NewInteger(id)});
  if (!read) return std::unexpected(productError(read.error()));
  return legacyStoredRecord(&*read);
}

Result<std::int64_t> invoiceTables::Refund(const tessaly::Context& ctx, std::int64_t order,
                                           const store::Values& values, std::int64_t principal,
                                           std::int64_t interest) {
  TY_ASSIGN_OR_RETURN(const schema::Table* registers, postingTable("REGISTER"));
  // One instant serves for both the zone lookup and the defaults, so the receipt's stamps agree
  // with each other.
  const tessaly::Instant now = unit_.Now();
  TY_ASSIGN_OR_RETURN(const store::ZonedTime zoned, stampedAt(ctx, unit_.W(), now));
  store::Values receipt = store::RecordDefaultsAt(now, zoned.Offset, *registers);
  // Later assignments win: the caller's values replace the defaults, and the number and the posted
  // mark set below replace whatever the caller passed for them.
  for (const auto& [name, text] : values) receipt[name] = text;
  TY_ASSIGN_OR_RETURN(receipt["RECEIPT_NO"],
                      ReceiptNumber(ctx, unit_.W(), legacyTexts(parent_.Values)));
  receipt["POSTED"] = "Y";
  TY_ASSIGN_OR_RETURN(const tessaly::record::ValueMap typed, registerTyped(receipt, *registers));
  TY_ASSIGN_OR_RETURN(const tessaly::record::ID written,
                      unit_.W().Insert(ctx, "REGISTER", typed));
  TY_ASSIGN_OR_RETURN(const std::int64_t id, written.front().Integer());
  // The caller passes what is given back as positive amounts and the allocation stores them
  // negated: 2500 and 500 become -2500 and -500. The receipt's own AMOUNT is taken from the values
  // as it stands and is not derived from these two.
  TY_TRY(unit_.W().Exec(ctx, kRegisterAllocateStatement,
                        {value::NewInteger(id), value::NewInteger(order),
                         value::NewInteger(-principal), value::NewInteger(-interest),
                         value::NewInteger(0), value::NewInteger(0)}));
  TY_TRY(unit_.Audit(ctx, {.Action = "post_invoice_refund",
                           .Affected = {{.Entity = "REGISTER", .ID = written}}}));
  return id;
}

Status invoiceTables::Stock(const tessaly::Context& ctx, std::int64_t order,
                            std::string_view action) {
  return moveStock(inventory_, ctx, unit_, {value::NewInteger(order)}, false, action);
}

Result<std::pair<std::string, store::invoiceReversal>> invoiceTables::previous(
    const tessaly::Context& ctx, const store::Record& order) {
  // The row is copied out so that the cursor's block can end before the legacy fallback reads the
  // same workspace.
  std::optional<std::pair<std::string, std::string>> row;
  {
    TY_ASSIGN_OR_RETURN(auto rows, unit_.W().Query(ctx, kInvoicePreviousStatement,
                                                   {value::NewInteger(order.ID)}));
    if (rows->Next()) {
      const std::vector<value::Value> values = rows->Values();
      // Both columns are indexed below, so a row of any other width is refused first.
      if (values.size() != 2) {
        (void)rows->Close();
        return std::unexpected(invalid());
      }
      row.emplace(values[0].String(), values[1].String());
    }
    // A failed read also leaves the row empty; without this check it would pass for an order with
    // no journal and take the legacy fallback.
    TY_TRY(rows->Err());
    TY_TRY(rows->Close());
  }
  if (!row) {
    TY_ASSIGN_OR_RETURN(store::invoiceReversal reversal,
                        store::ImportedInvoiceReversal(ctx, *this, order));
    // The empty operation tells the caller that no journal row stands behind this reversal.
    return std::pair{std::string(), std::move(reversal)};
  }
  auto details = tessaly::json::FromText<store::invoiceEventDetails>(row->second);
  // An unusable newest row is an error; neither an older row nor the legacy data is tried in its
  // place.
  if (!details || !details->Reversal) return std::unexpected(invalid());
  return std::pair{std::move(row->first), std::move(*details->Reversal)};
}

}  // namespace quillstone::tessalyqs
