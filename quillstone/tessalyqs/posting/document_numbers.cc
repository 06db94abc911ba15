/*
 * Hands out document numbers by choosing a counter and an occupancy check, then leaving the search
 * for the next free number to the file number allocator. The order, invoice and receipt functions
 * pick the series and pass the document's company on; the shared allocation reads the workspace's
 * mode and from it decides whether counter and check are per company. The statements registered at
 * the end and those named during allocation get their names from one helper, so the two must
 * change together.
 */
#include "quillstone/tessalyqs/posting/document_numbers.h"

#include <fmt/format.h>

#include <memory>
#include <utility>

#include "quillstone/tessalyqs/reference/file_numbers.h"
#include "quillstone/tessalyqs/reference/refusals.h"
#include "tessaly/value/value.h"

namespace quillstone::tessalyqs {
namespace {

namespace value = tessaly::value;
using tessaly::Error;
using tessaly::Result;

// One numbered field: the entity and field name its statements, the table and field go into their
// SQL.
struct series {
  std::string_view entity, field, table;
};
// The SQL is put together from these constants, never from input. A new numbered field needs a row
// here, or its allocation names a statement that was not declared.
constexpr series kSeries[] = {{"ORDERS", "WORK_ORDER", "qs_ty_orders"},
                              {"ORDERS", "INVOICE_NO", "qs_ty_orders"},
                              {"REGISTER", "RECEIPT_NO", "qs_ty_register"},
                              {"CONTRACT", "WORK_ORDER", "qs_ty_contract"}};

std::string occupancyName(std::string_view entity, std::string_view field) {
  return fmt::format("qs.document.occupied.{}.{}", entity, field);
}

// Accepts ASCII digits only: "07" passes, "7" and "007" do not. The size is tested first, which
// keeps the indexing in range.
bool twoDigits(std::string_view text) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return text.size() == 2 && digit(text[0]) && digit(text[1]);
}

Result<std::string> modeOf(tessaly::store::Rows& rows) {
  if (!rows.Next()) {
    // Next gives false at the end and on failure alike. Without this check a failed read would
    // pass for a workspace with no stored mode and number in the shared series.
    TY_TRY(rows.Err());
    return std::string("shared");
  }
  const std::vector<value::Value> row = rows.Values();
  if (row.size() != 1) return std::unexpected(Error::New("invalid numbering mode shape"));
  std::string mode = row.front().String();
  // Reads on to make sure the mode is unique; with two rows the choice would depend on their
  // order.
  if (rows.Next()) return std::unexpected(Error::New("multiple numbering modes"));
  TY_TRY(rows.Err());
  return mode;
}

}  // namespace

Result<std::string> documentNumberingMode(const tessaly::Context& ctx,
                                          tessaly::store::Reader& reader) {
  TY_ASSIGN_OR_RETURN(std::unique_ptr<tessaly::store::Rows> rows,
                      reader.Query(ctx, kNumberingModeStatement, {}));
  Result<std::string> mode = modeOf(*rows);
  // Closes the rows whether or not the mode was read. A close error is reported only when reading
  // succeeded, so it never hides the first error.
  tessaly::Status closed = rows->Close();
  if (mode && !closed) return std::unexpected(std::move(closed).error());
  return mode;
}

Result<std::string> allocateOrderDocumentNumber(const tessaly::Context& ctx,
                                                tessaly::store::Writer& writer,
                                                std::string_view entity, std::string_view field,
                                                std::string_view counter, std::string_view company,
                                                HeldNumbers* held) {
  TY_ASSIGN_OR_RETURN(const std::string mode, documentNumberingMode(ctx, writer));
  const std::string occupancy = occupancyName(entity, field);
  if (mode == "shared") {
    return allocateFileNumber(ctx, writer, entity, field, counter, occupancy, {}, held);
  }
  if (mode != "company") {
    return std::unexpected(
        Refused("imported company-specific counters need review; choose shared or company "
                "numbering before creating documents"));
  }
  // The company becomes part of the counter's name, so it is checked before that is built. An
  // empty one would turn "ORDER NO" plus company into the shared counter itself.
  if (!twoDigits(company)) return std::unexpected(Refused("choose a company number from 00 to 99"));
  TY_ASSIGN_OR_RETURN(value::Value text, value::NewText(company));
  // For company 07 the counter is "ORDER NO07", and the check counts only that company's
  // documents, so two companies may carry the same number.
  return allocateFileNumber(ctx, writer, entity, field, fmt::format("{}{}", counter, company),
                            occupancy + ".company", {std::move(text)}, held);
}

Result<std::string> OrderNumber(const tessaly::Context& ctx, tessaly::store::Writer& writer,
                                const store::Values& values) {
  // A missing TYPE, or one other than "E", falls to the order series.
  const std::string_view counter = store::Text(values, "TYPE") == "E" ? "ESTIMATE NO" : "ORDER NO";
  return allocateOrderDocumentNumber(ctx, writer, "ORDERS", "WORK_ORDER", counter,
                                     store::Text(values, "COMPANY_ID"));
}

Result<std::string> InvoiceNumber(const tessaly::Context& ctx, tessaly::store::Writer& writer,
                                  const store::Values& values) {
  return allocateOrderDocumentNumber(ctx, writer, "ORDERS", "INVOICE_NO", "INVOICE NO",
                                     store::Text(values, "COMPANY_ID"));
}

Result<std::string> ReceiptNumber(const tessaly::Context& ctx, tessaly::store::Writer& writer,
                                  const store::Values& values) {
  return allocateOrderDocumentNumber(ctx, writer, "REGISTER", "RECEIPT_NO", "RECEIPT NO",
                                     store::Text(values, "COMPANY_ID"));
}

std::vector<tessaly::store::Statement> OrderDocumentCounterStatements() {
  std::vector<tessaly::store::Statement> out;
  out.push_back({.Name = std::string(kNumberingModeStatement),
                 .SQL = {{"sqlite", "SELECT value FROM app_settings WHERE key='numbering_mode'"}},
                 .Results = {{.Type = value::Text}}});
  for (const series& s : kSeries) {
    // Has no condition on deletion, so a soft-deleted document keeps its number taken and a
    // restore cannot bring back a duplicate.
    const std::string count = fmt::format("SELECT count(*) FROM {} WHERE {}=?", s.table, s.field);
    const std::string name = occupancyName(s.entity, s.field);
    out.push_back(
        {.Name = name, .SQL = {{"sqlite", count}}, .Results = {{.Type = value::Integer}}});
    // The company placeholder comes after the number's, so the company must be bound second.
    out.push_back({.Name = name + ".company",
                   .SQL = {{"sqlite", count + " AND COMPANY_ID=?"}},
                   .Results = {{.Type = value::Integer}}});
  }
  return out;
}

}  // namespace quillstone::tessalyqs
