/*
 * Builds the conversion for REGISTER and finds the receipt that opened an order. The two lookup
 * statements share one WHERE text and one ordering and differ only in a company condition.
 * ReadOrderReceipt gathers arguments from the order, lets their number pick the statement, reads a
 * record number from it and then fetches that record with a second read. The store behind the
 * reader must already know both statement names, which OrderReceiptConversion supplies along with
 * the table.
 */
#include "quillstone/tessalyqs/posting/receipt_link.h"

#include <memory>
#include <utility>
#include <vector>

#include "quillstone/schema/catalog.h"
#include "quillstone/tessalyqs/posting/document_numbers.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "tessaly/dict/dict.h"
#include "tessaly/value/value.h"

namespace quillstone::tessalyqs {
namespace {

namespace value = tessaly::value;
using tessaly::Error;
using tessaly::Result;

// COALESCE lets an empty argument match a row whose CUST_ID is NULL; a bare = is never true for
// NULL.
constexpr std::string_view kOpeningSQL =
    "SELECT id FROM qs_ty_register WHERE deleted_at IS NULL AND RECEIPT_NO=? AND "
    "COALESCE(CUST_ID,'')=?";
// The id settles equal ties, so the same receipt is picked on each run.
constexpr std::string_view kOpeningOrder = " ORDER BY qs_physical_tie,id LIMIT 1";

tessaly::store::Statement opening(std::string_view name, std::string sql) {
  return {.Name = std::string(name),
          .SQL = {{std::string(conversion::Driver), std::move(sql)}},
          .Results = {{.Type = value::Integer}}};
}

Error invalidIdentity() { return Error::New("invalid opening receipt identity"); }

// The one record number the rows may hold; none without a row.
Result<std::optional<std::int64_t>> openingIdentity(tessaly::store::Rows& rows) {
  // The first row wins, yet later rows still pass the shape check, so one malformed row fails the
  // whole lookup.
  std::optional<std::int64_t> found;
  while (rows.Next()) {
    const std::vector<value::Value> row = rows.Values();
    if (row.size() != 1 || row.front().IsNull() || row.front().Kind() != value::Integer) {
      return std::unexpected(invalidIdentity());
    }
    TY_ASSIGN_OR_RETURN(const std::int64_t id, row.front().Integer());
    if (!found) found = id;
  }
  // Next also stops on a failed read, so the error is checked before an empty result may count as
  // no receipt.
  TY_TRY(rows.Err());
  return found;
}

}  // namespace

Result<conversion::TableConversion> OrderReceiptConversion(std::int64_t version) {
  TY_ASSIGN_OR_RETURN(const schema::Catalog catalog, schema::LoadRuntime());
  const schema::Table* source = catalog.Table("REGISTER");
  if (source == nullptr) return std::unexpected(Error::New("REGISTER structure missing"));
  tessaly::dict::Entity entity = conversion::compositionStorageEntity(*source, "qs_ty_register");
  entity.exposure = "read";
  entity.search_keys = {tessaly::dict::SearchKey{
      .name = "by_receipt",
      .parts = {{.field = "RECEIPT_NO"}, {.field = "CUST_ID"}},
      .nulls = "last",
      .tie_breaker = {"qs_physical_tie", "id"},
      .indexed = true,
  }};
  TY_ASSIGN_OR_RETURN(conversion::TableConversion out,
                      conversion::tableConversion(*source, std::move(entity), version, {}, {}, {}));
  out.Statements.push_back(
      opening(kReceiptOpeningStatement, std::string(kOpeningSQL) + std::string(kOpeningOrder)));
  // The company condition must stand between the shared WHERE text and the ordering, which makes
  // it the third placeholder.
  out.Statements.push_back(opening(
      kReceiptOpeningCompanyStatement,
      std::string(kOpeningSQL) + " AND COALESCE(COMPANY_ID,'')=?" + std::string(kOpeningOrder)));
  return out;
}

Result<std::optional<tessaly::record::Record>> ReadOrderReceipt(
    const tessaly::Context& ctx, tessaly::store::Reader& reader,
    const tessaly::record::Record* parent) {
  if (parent == nullptr || parent->Entity != "ORDERS") {
    return std::unexpected(Error::New("Order receipt requires its parent"));
  }
  const std::string number = canonicalText(parent->Values, "RECEIPT_NO");
  // Leaving here, before the numbering mode is asked for, spares an unpaid order every read.
  if (number.empty()) return std::nullopt;
  TY_ASSIGN_OR_RETURN(const std::string mode, documentNumberingMode(ctx, reader));
  std::vector<value::Value> args;
  // The order of the fields is the order of the placeholders. COMPANY_ID comes last so that the
  // break leaves exactly two arguments; under "company" there are three, which selects the company
  // statement.
  for (const std::string_view field : {"RECEIPT_NO", "BILL_PHONE", "COMPANY_ID"}) {
    if (field == "COMPANY_ID" && mode != "company") break;
    TY_ASSIGN_OR_RETURN(value::Value text, value::NewText(canonicalText(parent->Values, field)));
    args.push_back(std::move(text));
  }
  const std::string_view statement =
      args.size() == 3 ? kReceiptOpeningCompanyStatement : kReceiptOpeningStatement;
  TY_ASSIGN_OR_RETURN(std::unique_ptr<tessaly::store::Rows> rows,
                      reader.Query(ctx, statement, args));
  // Held rather than returned at once, so the rows are closed even when reading them failed; the
  // read error then takes precedence over the close error.
  Result<std::optional<std::int64_t>> found = openingIdentity(*rows);
  tessaly::Status closed = rows->Close();
  if (!found) return std::unexpected(std::move(found).error());
  if (!closed) return std::unexpected(std::move(closed).error());
  if (!*found) return std::nullopt;
  TY_ASSIGN_OR_RETURN(tessaly::record::Record receipt,
                      reader.Get(ctx, "REGISTER", {value::NewInteger(**found)}));
  return receipt;
}

}  // namespace quillstone::tessalyqs
