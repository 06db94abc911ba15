// The invoice rules' reader and writer over a unit of work: an order's
// lines and receipts read, single rows of legacy tables changed with an
// audit entry, refund receipts posted and allocated, stock moved. Beside
// them the named statements of invoices and the invoice event journal,
// one row per operation that voided, deleted, reinstated, undeleted or
// replaced a posted invoice, from which a reinstatement takes the
// reversal of the void it undoes.
//
// An invoiceTables is made by each caller for one unit of work and keeps
// nothing between calls; it takes no locks of its own.
#ifndef QUILLSTONE_TESSALYQS_POSTING_INVOICE_TABLES_H_
#define QUILLSTONE_TESSALYQS_POSTING_INVOICE_TABLES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/store/invoice_lifecycle.h"
#include "quillstone/store/record.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/record/record.h"
#include "tessaly/store/store.h"
#include "tessaly/work/unit.h"

namespace quillstone::tessalyqs {

inline constexpr std::string_view kInvoiceServicesStatement = "qs.invoice.services";
inline constexpr std::string_view kInvoiceTechniciansStatement = "qs.invoice.technicians";
inline constexpr std::string_view kInvoicePreviousStatement = "qs.invoice.previous";
inline constexpr std::string_view kInvoicePaymentsStatement = "qs.invoice.payments";
inline constexpr std::string_view kInvoiceLinkStatement = "qs.invoice.link";
inline constexpr std::string_view kInvoiceDurationStatement = "qs.invoice.duration";
inline constexpr std::string_view kInvoiceEventStatement = "qs.invoice.event";
// The order that the "replace" row of an operation names, once linked.
inline constexpr std::string_view kInvoiceReplacementStatement = "qs.invoice.replacement";

// The eight statements above, in that order, with their SQL texts over
// the journal table qs_ty_invoice_events.
std::vector<tessaly::store::Statement> invoiceEventsStatements();

// The key of a durable operation in the journal and in the posting and
// payment histories: the JSON array of its principal, command and
// identifier.
std::string operationText(const tessaly::work::OperationID& op);

class invoiceTables final : public store::InvoiceWriter {
 public:
  // `parent` is the order as the caller read it.
  invoiceTables(tessaly::work::Unit& unit, bool inventory, tessaly::record::Record parent)
      : unit_(unit), inventory_(inventory), parent_(std::move(parent)) {}

  tessaly::Result<std::vector<store::Record>> Children(const tessaly::Context& ctx,
                                                       std::int64_t order, std::string_view table,
                                                       std::string_view relation) override;
  // The parent's opening receipt, whatever order is passed.
  tessaly::Result<std::optional<store::Record>> Receipt(const tessaly::Context& ctx,
                                                        const store::Record& order) override;
  tessaly::Status Change(const tessaly::Context& ctx, std::string_view table, std::int64_t id,
                         const store::Values& values, std::string_view action) override;
  tessaly::Result<store::Record> ReceiptByID(const tessaly::Context& ctx,
                                             std::int64_t id) override;
  tessaly::Result<std::int64_t> Refund(const tessaly::Context& ctx, std::int64_t order,
                                       const store::Values& values, std::int64_t principal,
                                       std::int64_t interest) override;
  tessaly::Status Stock(const tessaly::Context& ctx, std::int64_t order,
                        std::string_view action) override;

  // The operation and reversal a reinstatement of the parent undoes: the
  // latest "void", "delete" or "replace" row of the journal, or, without
  // one, an empty operation and the reversal the legacy data shows. Details
  // that do not decode or carry no reversal are "invalid record".
  tessaly::Result<std::pair<std::string, store::invoiceReversal>> previous(
      const tessaly::Context& ctx, const store::Record& order);

 private:
  tessaly::work::Unit& unit_;
  bool inventory_;
  tessaly::record::Record parent_;
};

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_POSTING_INVOICE_TABLES_H_
