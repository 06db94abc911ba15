// The numbers of orders, estimates, invoices, receipts and contracts, each
// the next free number of a series kept in a COUNTERS row. A workspace
// numbers its documents in one series per kind ("shared") or in a series
// per servicing company ("company": the counter's name followed by the
// two-digit company, as in ORDER NO07); a number is taken when a document
// of that kind (and company), live or deleted, already carries it.
//
// Numbers are allocated through the writer of the caller's unit of work,
// so the counter row and the document that carries the number commit or
// roll back together. No state is kept; any thread may call these with its
// own writer.
#ifndef QUILLSTONE_TESSALYQS_POSTING_DOCUMENT_NUMBERS_H_
#define QUILLSTONE_TESSALYQS_POSTING_DOCUMENT_NUMBERS_H_

#include <string>
#include <string_view>
#include <vector>

#include "quillstone/store/record.h"
#include "quillstone/tessalyqs/reference/file_numbers.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs {

inline constexpr std::string_view kNumberingModeStatement = "qs.document.numbering_mode";

// The workspace's numbering mode: "shared" when none is stored. Failures:
// "invalid numbering mode shape", "multiple numbering modes" and the
// store's errors.
tessaly::Result<std::string> documentNumberingMode(const tessaly::Context& ctx,
                                                   tessaly::store::Reader& reader);

// The next free number of `field` of `entity` from the series `counter`,
// in the mode the workspace stores. Failures: "choose a company number
// from 00 to 99" (company numbering without a two-digit `company`),
// "imported company-specific counters need review; choose shared or
// company numbering before creating documents" (any other mode), and the
// counter service's errors; the caller's unit must then roll back. With
// `held`, numbers handed out for documents not written yet count as
// carried (allocateFileNumber).
tessaly::Result<std::string> allocateOrderDocumentNumber(
    const tessaly::Context& ctx, tessaly::store::Writer& writer, std::string_view entity,
    std::string_view field, std::string_view counter, std::string_view company,
    HeldNumbers* held = nullptr);

// A job's or estimate's WORK_ORDER ("ESTIMATE NO" when TYPE is exactly
// "E", else "ORDER NO"), an order's INVOICE_NO ("INVOICE NO") and a
// receipt's RECEIPT_NO ("RECEIPT NO"), each in the COMPANY_ID of `values`.
tessaly::Result<std::string> OrderNumber(const tessaly::Context& ctx,
                                         tessaly::store::Writer& writer,
                                         const store::Values& values);
tessaly::Result<std::string> InvoiceNumber(const tessaly::Context& ctx,
                                           tessaly::store::Writer& writer,
                                           const store::Values& values);
tessaly::Result<std::string> ReceiptNumber(const tessaly::Context& ctx,
                                           tessaly::store::Writer& writer,
                                           const store::Values& values);

// The mode statement, then the plain and company occupancy statements of
// ORDERS WORK_ORDER, ORDERS INVOICE_NO, REGISTER RECEIPT_NO and CONTRACT
// WORK_ORDER ("qs.document.occupied.<entity>.<field>[.company]").
std::vector<tessaly::store::Statement> OrderDocumentCounterStatements();

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_POSTING_DOCUMENT_NUMBERS_H_
