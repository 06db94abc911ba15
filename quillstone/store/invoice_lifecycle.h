// Voiding a posted invoice, undoing the void, and the record of a void for
// invoices that the legacy program voided. A void deletes nothing: it
// settles the money already received (a voided receipt, receipts kept, or a
// refund receipt), marks the invoice's service and technician lines and the
// order as voided and reverses the stock the invoice consumed, and says
// exactly what it did in an invoiceReversal, which a reinstatement reads
// back to undo it.
//
// Every read and write goes through the InvoiceReader or InvoiceWriter the
// caller supplies, inside the caller's unit of work; on an error the caller
// rolls that unit back. The functions keep no state; any thread may call
// them with a writer of its own.
#ifndef QUILLSTONE_STORE_INVOICE_LIFECYCLE_H_
#define QUILLSTONE_STORE_INVOICE_LIFECYCLE_H_

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/store/clock.h"
#include "quillstone/store/errors.h"
#include "quillstone/store/record.h"
#include "tessaly/base/context.h"
#include "tessaly/base/json.h"

namespace quillstone::store {

// One line of the order at the void. JSON members are named as the fields.
struct invoiceChildMark {
  std::int64_t ID = 0;   // the line's record number
  std::string Marker{};  // its LINETYPE or TE_TYPE at the void
  bool Deleted = false;  // the line was deleted at the void

  friend bool operator==(const invoiceChildMark&, const invoiceChildMark&) = default;
  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static Result<invoiceChildMark> ReadJSON(const nlohmann::json& tree,
                                           std::string_view where = "invoiceChildMark");
};

// What a void did. JSON members are named as the fields; an empty list is
// null.
struct invoiceReversal {
  // The order's BALANCE, INTEREST and INT_PAID texts at the void.
  std::string Balance{};
  std::string Interest{};
  std::string InterestPaid{};
  // One mark per OR_LINES and per TE_LINES row, in the reader's order.
  std::vector<invoiceChildMark> Services{};
  std::vector<invoiceChildMark> Technicians{};
  // "none", "void_receipt", "retained_receipts" or "refund_receipt".
  std::string Mode{};
  std::int64_t ReceiptID = 0;  // the receipt concerned; 0 when none
  std::string ReceiptType{};   // its RECE_TYPE at the void
  std::string Amount{};        // what had been paid, never below 0.00

  friend bool operator==(const invoiceReversal&, const invoiceReversal&) = default;
  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static Result<invoiceReversal> ReadJSON(const nlohmann::json& tree,
                                          std::string_view where = "invoiceReversal");
};

// The details of an invoice event, which keep the reversal of a void.
struct invoiceEventDetails {
  bool Voided = false;
  std::optional<invoiceReversal> Reversal{};
  // The operation of the void that a reinstatement undoes.
  std::string ReinstatesOperation{};
  bool RestorePayment = false;

  friend bool operator==(const invoiceEventDetails&, const invoiceEventDetails&) = default;
  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static Result<invoiceEventDetails> ReadJSON(const nlohmann::json& tree,
                                              std::string_view where = "invoiceEventDetails");
};

// What a void reads of the invoice commands' policy.
struct InvoiceLifecyclePolicy {
  std::string Today{};  // the business date, for the refund's LAST_DATE
  std::optional<ZonedTime> BusinessClock{};
};

// The rows of an invoice that the rules read; order posting implements it.
class InvoiceReader {
 public:
  virtual ~InvoiceReader() = default;

  // The rows of `table` that belong to the order, with their Deleted flag:
  // OR_LINES with "services", TE_LINES with "technicians".
  virtual Result<std::vector<Record>> Children(const tessaly::Context& ctx, std::int64_t order,
                                               std::string_view table,
                                               std::string_view relation) = 0;
  // The order's receipt row; none when it has none.
  virtual Result<std::optional<Record>> Receipt(const tessaly::Context& ctx,
                                                const Record& order) = 0;
};

// The writes of a void and a reinstatement.
class InvoiceWriter : public InvoiceReader {
 public:
  // Writes `patches` into one row, recorded under `operation`. A deleted
  // row, and a line row of another order, fail with ErrConflict.
  virtual Status Change(const tessaly::Context& ctx, std::string_view table, std::int64_t id,
                        const Values& patches, std::string_view operation) = 0;
  // One REGISTER row.
  virtual Result<Record> ReceiptByID(const tessaly::Context& ctx, std::int64_t id) = 0;
  // Inserts a refund receipt with `receipt` completed by the store's
  // defaults, a new receipt number and its posting flag, allocates minus
  // `principal` and minus `interest` to the order, and gives the new
  // receipt's record number.
  virtual Result<std::int64_t> Refund(const tessaly::Context& ctx, std::int64_t order,
                                      const Values& receipt, std::int64_t principal,
                                      std::int64_t interest) = 0;
  // Moves the stock of the order's stocked service lines: "reverse" undoes
  // a consumption, "consume" consumes again.
  virtual Status Stock(const tessaly::Context& ctx, std::int64_t order,
                       std::string_view action) = 0;
};

// Voids the posted invoice `order`. `reversal` holds what was done, also
// what was done before a failure.
Status VoidInvoice(const tessaly::Context& ctx, InvoiceWriter& writer, const Record& order,
                   const InvoiceLifecyclePolicy& policy, invoiceReversal& reversal);

// Undoes the void that `reversal` records; `restore_payment` turns a voided
// receipt back into the invoice's payment, and voids a refund receipt with
// its allocation taken back, so that the invoice reads as paid again.
// Without it a refunded invoice owes its whole total again (BALANCE the
// WORK_TOTAL, INT_PAID 0.00). Gives `operation` back for the caller's
// event. A receipt deleted or re-typed since the void fails with
// ErrConflict.
Result<std::string> ReinstateInvoice(const tessaly::Context& ctx, InvoiceWriter& writer,
                                     const Record& order, bool restore_payment,
                                     std::string_view operation, const invoiceReversal& reversal);

// The reversal of an invoice voided without a recorded void, from what the
// data shows; writes nothing.
Result<invoiceReversal> ImportedInvoiceReversal(const tessaly::Context& ctx, InvoiceReader& reader,
                                                const Record& order);

}  // namespace quillstone::store

#endif  // QUILLSTONE_STORE_INVOICE_LIFECYCLE_H_
