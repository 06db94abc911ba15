// What a user can do to a posted invoice besides paying or replacing it:
// void it, delete it, reinstate a voided one, and undelete a deleted one
// either still voided or reinstated. Each is a named command that the
// framework runs as one durable unit of work; it asks for confirmation
// with a question pinned to the invoice facts, runs the void or reinstate
// rules over the invoice tables and writes one row of the invoice event
// journal, all in the command's unit.
//
// The commands and the availability hook are registered once and shared
// by every request; they keep nothing between calls.
#ifndef QUILLSTONE_TESSALYQS_POSTING_INVOICE_COMMANDS_H_
#define QUILLSTONE_TESSALYQS_POSTING_INVOICE_COMMANDS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/store/invoice.h"
#include "quillstone/store/invoice_lifecycle.h"
#include "quillstone/store/record.h"
#include "tessaly/app/application.h"
#include "tessaly/app/hooks.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/record/record.h"
#include "tessaly/store/store.h"
#include "tessaly/work/unit.h"

namespace quillstone::tessalyqs {

inline constexpr std::string_view kInvoiceCommandPrefix = "qs.invoice.";
inline constexpr std::string_view kInvoiceDenied =
    "Invoice status or permissions do not allow this action.";

// The five actions, in the order they are registered.
inline constexpr std::string_view kInvoiceActions[] = {"void", "reinstate", "delete", "restore",
                                                       "restore_reinstate"};

// The label of an action: the command's, its question's title and its
// confirming button's.
std::string invoiceLabel(std::string_view action);

// Whether `action` is allowed on the order `record` under `finance`.
bool eligible(std::string_view action, const tessaly::record::Record& record,
              const store::OrderFinanceContext& finance);

// Whether the order was replaced by an invoice that is still live and not
// voided; reinstating it would bill the job twice.
tessaly::Result<bool> liveReplacement(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                                      std::int64_t order);

// What the invoice facts are computed over besides the lines.
struct invoiceState {
  std::string User{};
  // The business date's canonical text.
  std::string Today{};
  store::Record Order{};
  store::OrderFinanceContext Finance{};
  store::invoiceReversal Reversal{};
  std::vector<store::Record> Technicians{};
};

// The order's service and technician rows, deleted ones included.
struct invoiceLines {
  std::vector<store::Record> Services{};
  std::vector<store::Record> Technicians{};
};
tessaly::Result<invoiceLines> readInvoiceLines(const tessaly::Context& ctx,
                                               tessaly::store::Reader& reader, std::int64_t order);

// The 64 lower-case hexadecimal digits that tie a question and its answer
// to the exact state of the invoice: who asks on which day, the order at
// its version, the rights, every line, every payment, `operation` and the
// reversal.
tessaly::Result<std::string> invoiceFacts(const tessaly::Context& ctx,
                                          tessaly::store::Reader& reader,
                                          std::string_view operation,
                                          const std::vector<store::Record>& services,
                                          const invoiceState& state);

// One invoice command, "qs.invoice." and its action.
class invoiceCommand final : public tessaly::work::Command {
 public:
  invoiceCommand(std::string action, bool inventory)
      : action(std::move(action)), inventory(inventory) {}

  std::string Name() const override;
  // Asks nothing: every question comes from Execute.
  tessaly::Result<std::vector<tessaly::work::Decision>> Prepare(
      const tessaly::Context& ctx, tessaly::store::Reader& reader,
      const tessaly::work::Request& request) const override;
  // "done" with navigation to the order, "denied" with its message, or
  // "cancelled". Failures: "invalid record" (not one ORDERS identity, a
  // journal row that gives no reversal), the unit's refusal of "edit", and
  // the errors of the rules, the invoice tables, the store and the journal.
  tessaly::Result<tessaly::work::Result> Execute(
      const tessaly::Context& ctx, tessaly::work::Unit& unit,
      const tessaly::work::Request& request) const override;

  std::string action;
  bool inventory;
};

// The availability hook: two entries for a posted order, each enabled or
// not by the rules, none for anything else.
class invoiceCommands final : public tessaly::app::CommandAvailability {
 public:
  tessaly::Result<std::vector<tessaly::app::CommandState>> Available(
      const tessaly::Context& ctx, const tessaly::app::Session& session, std::string_view entity,
      const tessaly::record::Record& record) const override;
};

// What Available gives, read through `reader`.
tessaly::Result<std::vector<tessaly::app::CommandState>> invoiceAvailability(
    const tessaly::Context& ctx, tessaly::store::Reader& reader,
    const tessaly::app::Session& session, std::string_view entity,
    const tessaly::record::Record& record);

// Registers the five commands in their order and the availability hook.
void declareInvoiceCommands(tessaly::app::Custom& application, bool inventory);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_POSTING_INVOICE_COMMANDS_H_
