// The entry rules of a cash-register receipt (a REGISTER row): its GETs
// with their pictures and editing conditions, the lookup of the paying
// billing customer through a job number or a customer phone, the date
// defaults, the canonical value of every entered field and the running
// over/short of the tender; the prepayment question, the review that plans
// where the money goes (the company number, then one application at a
// time until nothing remains), the display shown while applying, and the
// save policy gathered from the finished form.
//
// The rules keep no state: what survives from one step to the next lives
// in the entry state's hidden values ("_RECEIPT_" ...) and approvals, and
// every read goes through the caller's RegisterTables. Nothing is written
// until the save, which plans the same applications again against fresh
// records. One entry step uses a definition at a time.
#ifndef QUILLSTONE_EDITOR_RECEIPT_H_
#define QUILLSTONE_EDITOR_RECEIPT_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/entry/entry.h"
#include "quillstone/store/clock.h"
#include "quillstone/store/receipt_plan.h"
#include "quillstone/store/record.h"
#include "tessaly/base/context.h"

namespace quillstone::editor {

// The reads of the receipt rules, bound by the cash register to its
// request.
class RegisterTables {
 public:
  virtual ~RegisterTables() = default;

  // The canonical text of `raw` for the legacy column; an error's text is
  // meant for the user.
  virtual tessaly::Result<std::optional<std::string>> CanonicalValue(
      std::string_view table, std::string_view field, const std::optional<std::string>& raw) = 0;
  // The ORDERS records whose WORK_ORDER equals `text` (kind "order", field
  // "WORK_ORDER", no prefix); at most two.
  virtual tessaly::Result<std::vector<store::Record>> DirectReferenceMatches(
      const tessaly::Context& ctx, std::string_view kind, std::string_view field,
      std::string_view text, bool prefix) = 0;
  virtual tessaly::Result<store::Record> Get(const tessaly::Context& ctx, std::string_view table,
                                             std::int64_t id) = 0;
  // The sealed allocation context of a billing customer.
  virtual tessaly::Result<store::ReceiptAllocationContext> ReceiptAllocationContext(
      const tessaly::Context& ctx, std::string_view actor, std::int64_t customer,
      std::string_view today) = 0;
  // The billing customers with that PHONE (and ACCT_NAME when a name is
  // given); at most two, none for a blank phone.
  virtual tessaly::Result<std::vector<store::Record>> ReceiptBillingMatches(
      const tessaly::Context& ctx, std::string_view phone,
      const std::optional<std::string>& name) = 0;
};

// STREET, CITY, STATE and ZIP of a customer joined by ", ", without the
// commas and blanks a missing part leaves at either end.
std::string customerAddress(const store::Record& customer);

// What the question of an application shows: the customer's position as
// the planned applications leave it, and one card per open invoice or job.
struct allocationView {
  std::vector<entry::QuestionDisplay> Summary{};
  entry::SelectionDisplay Selection{};
};

// One receipt being entered; built afresh for every GET event.
struct receiptDraft {
  // The signed-in user's ID.
  std::string actor{};
  // The business date, YYYY-MM-DD.
  std::string today{};
  // When the form was opened (at the save: the save's moment), in the
  // session's zone.
  store::ZonedTime clock{};
  // The picture the user reads dates in ("@D" or "@E"); the stored form
  // when empty.
  std::string date_picture{};

  // The 22 register GETs and the review step, with hooks that hold this
  // draft, the context and the tables.
  entry::Definition definition(const tessaly::Context& ctx,
                               std::shared_ptr<RegisterTables> tables) const;

  // The field rule of every register GET; `selected` is the record picked
  // from a Help list, or null.
  tessaly::Result<entry::Decision> field(const tessaly::Context& ctx, RegisterTables& tables,
                                         const entry::Evaluation& eval,
                                         const entry::Selection* selected) const;

  // RECE_DATE (the clock's date), LAST_DATE (today) and LAST_TIME.
  entry::Values dateDefaults() const;

  // The Validate of the review step.
  tessaly::Result<entry::Decision> review(const entry::Evaluation& eval) const;

  // After a customer lookup: the patches, or the prepayment question for a
  // customer who owes nothing on invoices but has open jobs.
  tessaly::Result<entry::Decision> receiptCustomerDecision(
      const entry::Evaluation& eval, entry::Values patches,
      const store::ReceiptAllocationContext& context) const;

  // The save policy of the finished form; what does not read arrives empty
  // and is refused by the plan.
  store::ReceiptDraftPolicy commit(const entry::Values& values, std::string_view operation) const;

  // The summary and the cards for `targets` (every target of the context
  // as the planned applications leave it) and `amount` still to apply.
  tessaly::Result<allocationView> allocationDisplay(
      const store::ReceiptAllocationContext& context,
      const std::map<std::int64_t, store::Record>& targets, std::int64_t amount) const;
};

}  // namespace quillstone::editor

#endif  // QUILLSTONE_EDITOR_RECEIPT_H_
