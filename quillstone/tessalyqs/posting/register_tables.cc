/*
 * Looks up receipts' customers and orders in two steps: a named statement gives record numbers,
 * then each number is read as a legacy text record. registerStatements supplies the SQL under the
 * names that the lookups pass later, so a name, its placeholders and the argument order at the
 * call must change together. The allocation context combines such a lookup with the customer, the
 * user's profile and the numbering mode, all read through one snapshot. The first failing read
 * ends a call, and its error goes back to the caller.
 */
#include "quillstone/tessalyqs/posting/register_tables.h"

#include <utility>

#include "quillstone/conversion/conversion.h"
#include "quillstone/store/errors.h"
#include "quillstone/store/receipt_plan.h"
#include "quillstone/store/save_choices.h"
#include "quillstone/store/store.h"
#include "quillstone/store/values.h"
#include "quillstone/tessalyqs/orders/customer_reads.h"
#include "quillstone/tessalyqs/orders/order_accounts.h"
#include "quillstone/tessalyqs/posting/document_numbers.h"
#include "quillstone/tessalyqs/reference/refusals.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "quillstone/tessalyqs/reference/typed_values.h"
#include "tessaly/base/unicode.h"
#include "tessaly/value/value.h"

namespace quillstone::tessalyqs {
namespace {

namespace value = tessaly::value;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;

// The phone is the first placeholder. The pair statement appends the account name as the second,
// which is why its arguments are passed as phone, then name.
constexpr std::string_view kBillingCustomers =
    "SELECT id FROM qs_ty_customer WHERE deleted_at IS NULL AND SITE_BILL IN ('B','2') AND "
    "PHONE=?";
// Starts with a blank because it is glued onto a finished condition. The id settles rows with
// equal ties, so LIMIT 2 picks the same rows on each run over the same data.
constexpr std::string_view kPhysicalOrder = " ORDER BY qs_physical_tie,id";

// Each statement built here selects exactly one integer column, the record number, which matches()
// relies on when it reads the result.
tessaly::store::Statement idQuery(std::string_view name, std::string sql) {
  return {.Name = std::string(name),
          .SQL = {{std::string(conversion::Driver), std::move(sql)}},
          .Results = {{.Type = value::Integer}}};
}

Error invalid() { return Error(store::ErrInvalid); }

// Text made up of white space alone counts as blank too.
bool blank(std::string_view text) { return tessaly::unicode::TrimSpace(text).empty(); }

}  // namespace

std::vector<tessaly::store::Statement> registerStatements() {
  std::vector<tessaly::store::Statement> out;
  // Two rows are enough for a caller to tell no match, one match and an ambiguous phone apart
  // without reading all of them.
  out.push_back(idQuery(kRegisterPhoneStatement,
                        std::string(kBillingCustomers) + std::string(kPhysicalOrder) + " LIMIT 2"));
  // The name condition has to come before the ORDER BY text, so the pieces cannot be built by
  // extending the phone statement.
  out.push_back(idQuery(kRegisterPairStatement, std::string(kBillingCustomers) +
                                                    " AND ACCT_NAME=?" +
                                                    std::string(kPhysicalOrder) + " LIMIT 2"));
  out.push_back(idQuery(kRegisterJobStatement,
                        "SELECT id FROM qs_ty_orders WHERE deleted_at IS NULL AND WORK_ORDER=?" +
                            std::string(kPhysicalOrder) + " LIMIT 2"));
  // Posted orders come first, then the rest, each group by date, job number and id: a posted order
  // of 5 March precedes an unposted one of 1 March. A null VOIDED counts as not voided and a null
  // POSTED as not posted. There is no LIMIT, since the allocation needs all the customer's open
  // rows.
  out.push_back(idQuery(
      kRegisterOrdersStatement,
      "SELECT id FROM qs_ty_orders WHERE deleted_at IS NULL AND COALESCE(VOIDED,0)=0 AND "
      "BILL_PHONE=? AND BILL_TO=? ORDER BY CASE WHEN COALESCE(POSTED,0)=1 THEN 0 ELSE 1 END,"
      "WORK_DATE,WORK_ORDER,id"));
  // Adds to an existing row for the same receipt and order instead of replacing it: 40.00 of
  // principal on file and 10.00 written give 50.00. Running it twice for one posting therefore
  // counts the amounts twice. The conflict clause needs a unique key over receipt_id and order_id.
  out.push_back(tessaly::store::Statement{
      .Name = std::string(kRegisterAllocateStatement),
      .Writes = true,
      .SQL = {{std::string(conversion::Driver),
               "INSERT INTO qs_ty_receipt_allocations(receipt_id,order_id,principal,interest,"
               "tax_paid,tax2_paid) VALUES(?,?,?,?,?,?) ON CONFLICT(receipt_id,order_id) DO "
               "UPDATE SET principal=principal+excluded.principal,interest=interest+excluded."
               "interest,tax_paid=tax_paid+excluded.tax_paid,tax2_paid=tax2_paid+excluded."
               "tax2_paid"}}});
  return out;
}

Result<tessaly::record::ValueMap> registerTyped(const store::Values& values,
                                                const schema::Table& table) {
  tessaly::record::ValueMap out;
  // The first unknown name or unfit text ends the call with an error, so the caller gets either
  // all the values or none.
  for (const auto& [name, text] : values) {
    const schema::Field* field = table.Field(name);
    if (field == nullptr) return std::unexpected(invalid());
    // The text is brought into the field's stored form before it is typed; an absent text stays
    // absent here and becomes a typed null in the next step.
    TY_ASSIGN_OR_RETURN(const std::optional<std::string> canonical,
                        store::CanonicalFieldValue(*field, text));
    TY_ASSIGN_OR_RETURN(value::Value typed, catalogTyped(*field, canonical));
    out.insert_or_assign(name, std::move(typed));
  }
  return out;
}

Result<std::optional<std::string>> registerTables::CanonicalValue(
    std::string_view table, std::string_view field, const std::optional<std::string>& raw) {
  // Loaded once, on the first call, and kept for the life of the process. A failed load is kept as
  // well, so later calls give the same error without trying again.
  static const Result<schema::Catalog> catalog = schema::LoadRuntime();
  if (!catalog) return std::unexpected(catalog.error());
  // Must stay below the check: it is built on first passage, and only then is the catalog known to
  // hold a value.
  static const store::Store legacy(*catalog);
  return legacy.CanonicalValue(table, field, raw);
}

Result<store::Record> registerTables::Get(const tessaly::Context& ctx, std::string_view table,
                                          std::int64_t id) {
  CanonicalOrderCustomerReader records(reader_);
  return records.Get(ctx, table, id);
}

// Keeps the order in which the statement gave the numbers, and reads each record separately. No
// numbers give an empty list; one record that cannot be read fails the whole lookup. The reader is
// a parameter so that a snapshot's reader can be used in place of reader_.
Result<std::vector<store::Record>> registerTables::matches(
    const tessaly::Context& ctx, tessaly::store::Reader& reader, std::string_view entity,
    std::string_view statement, std::size_t limit, const std::vector<std::string>& args) {
  std::vector<value::Value> typed;
  for (const std::string& arg : args) {
    TY_ASSIGN_OR_RETURN(value::Value text, value::NewText(arg));
    typed.push_back(std::move(text));
  }
  TY_ASSIGN_OR_RETURN(const std::vector<tessaly::record::ID> ids,
                      customerReadIDs(ctx, reader, statement, limit, typed));
  CanonicalOrderCustomerReader records(reader);
  std::vector<store::Record> out;
  for (const tessaly::record::ID& id : ids) {
    TY_ASSIGN_OR_RETURN(const std::int64_t number, id.front().Integer());
    TY_ASSIGN_OR_RETURN(store::Record record, records.Get(ctx, entity, number));
    out.push_back(std::move(record));
  }
  return out;
}

Result<std::vector<store::Record>> registerTables::ReceiptBillingMatches(
    const tessaly::Context& ctx, std::string_view phone, const std::optional<std::string>& name) {
  // Without this, a blank phone would be looked up as a value and could match billing customers
  // who have no phone on file.
  if (blank(phone)) return std::vector<store::Record>{};
  // A name that is present but empty still selects the pair statement; only an absent name
  // searches by phone alone.
  if (name) {
    return matches(ctx, reader_, "CUSTOMER", kRegisterPairStatement, 2,
                   {std::string(phone), *name});
  }
  return matches(ctx, reader_, "CUSTOMER", kRegisterPhoneStatement, 2, {std::string(phone)});
}

Result<std::vector<store::Record>> registerTables::DirectReferenceMatches(
    const tessaly::Context& ctx, std::string_view kind, std::string_view field,
    std::string_view text, bool prefix) {
  if (kind != "order" || field != "WORK_ORDER" || prefix) return std::unexpected(invalid());
  // Trimming serves this test alone; the query below gets the text just as it came in, blanks
  // included.
  if (blank(text)) return std::vector<store::Record>{};
  return matches(ctx, reader_, "ORDERS", kRegisterJobStatement, 2, {std::string(text)});
}

Result<store::ReceiptAllocationContext> registerTables::ReceiptAllocationContext(
    const tessaly::Context& ctx, std::string_view actor, std::int64_t customer,
    std::string_view today) {
  store::ReceiptAllocationContext out;
  // The customer, profile, numbering mode and orders must describe the same moment. The callback
  // therefore works with the context and reader it is handed; using reader_ inside it would bypass
  // the snapshot.
  TY_TRY(inReadSnapshot(
      ctx, reader_, [&](const tessaly::Context& inner, tessaly::store::Reader& reader) -> Status {
        TY_ASSIGN_OR_RETURN(out, allocationContext(inner, reader, actor, customer, today));
        return {};
      }));
  return out;
}

Result<store::ReceiptAllocationContext> registerTables::allocationContext(
    const tessaly::Context& ctx, tessaly::store::Reader& reader, std::string_view actor,
    std::int64_t customer, std::string_view today) {
  CanonicalOrderCustomerReader records(reader);
  TY_ASSIGN_OR_RETURN(const store::Record billing, records.Get(ctx, "CUSTOMER", customer));
  TY_ASSIGN_OR_RETURN(const store::CustomerSaveProfileRow profile,
                      records.CustomerSaveProfile(ctx, actor));
  // Only a count above one is refused. With no profile at all the work goes on, using the values
  // the row then holds.
  if (profile.Count > 1) return std::unexpected(Error::New("duplicate preferences profiles"));
  TY_ASSIGN_OR_RETURN(const std::string mode, documentNumberingMode(ctx, reader));
  if (mode != "shared" && mode != "company") {
    return std::unexpected(Refused("review document numbering before creating receipts"));
  }
  const store::OrderSaveChoicesContext company = store::BuildOrderSaveChoices(
      actor, profile.ID, profile.Version, profile.DefaultCompany, mode);
  // The cast gives the largest size_t, meaning no cap on the number of orders. The customer's
  // PHONE and ACCT_NAME are matched against BILL_PHONE and BILL_TO, in that order.
  TY_ASSIGN_OR_RETURN(
      const std::vector<store::Record> orders,
      matches(ctx, reader, "ORDERS", kRegisterOrdersStatement, static_cast<std::size_t>(-1),
              {store::Text(billing.Values, "PHONE"), store::Text(billing.Values, "ACCT_NAME")}));
  return store::BuildReceiptReview(actor, today, billing, company, orders);
}

}  // namespace quillstone::tessalyqs
