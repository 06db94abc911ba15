// The VALID of the four customer GETs of an Order or Contract header: PHONE
// and COMPANY for the site customer, BILL_PHONE and BILL_TO for the
// billing one. A typed value is looked up in CUSTOMER; one match leads
// through what to copy, the customer's notices, the postal resolution of
// its copied code and its earlier job; several open the Help list; none
// keeps what was typed. Every question carries the whole continuation in
// its facts, so each answer restarts the same VALID where it stopped; the
// entry runtime hands an answer back only with the pending decision's ID
// and facts unchanged.
//
// Runs inside one field-entry step on the caller's reader and writes
// nothing to the store. Everything staged for a customer is staged on a
// copy of the draft that reaches the draft only when the GET is accepted.
#ifndef QUILLSTONE_TESSALYQS_ORDERS_CUSTOMER_ENTRY_H_
#define QUILLSTONE_TESSALYQS_ORDERS_CUSTOMER_ENTRY_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/schema/catalog.h"
#include "quillstone/tessalyqs/orders/header_services.h"
#include "tessaly/app/hooks.h"
#include "tessaly/base/error.h"
#include "tessaly/entry/model.h"
#include "tessaly/record/draft.h"
#include "tessaly/work/decision.h"

namespace quillstone::tessalyqs {

// A postal question pending inside the customer flow.
struct customerPostalContinuation {
  std::string ID{};     // the postal decision's own ID
  std::string Facts{};  // and its own facts
  std::string Dialog{};
  std::optional<tessaly::work::Answer> Answer{};
};

// The continuation of the customer flow, kept only in the facts of the
// pending decision.
struct customerEntryFacts {
  std::string Field{};
  std::string Input{};
  std::string Day{};
  // "choice", "missing", "notes", "scheduled", "balance" or "postal".
  std::string Stage{};
  // Empty, "header", "none", "master" or "last".
  std::string Choice{};
  std::int64_t ID = 0;
  std::int64_t Version = 0;
  bool FromHelp = false;
  bool Changed = false;
  // Notices acknowledged: 1 notes, 2 scheduled, 4 balance.
  std::uint8_t Ack = 0;
  std::int64_t Balance = 0;  // cents
  std::int64_t Due = 0;      // cents
  std::optional<customerPostalContinuation> Postal{};

  tessaly::Result<std::string> ToJSON() const;
  // Reads `text` over `base`: members present replace base's.
  static tessaly::Result<customerEntryFacts> FromJSON(std::string_view text,
                                                      customerEntryFacts base);
};

// A result whose only content is the question of `facts`' stage.
tessaly::Result<tessaly::entry::Result> customerEntryQuestion(
    const customerEntryFacts& facts, std::string title, std::string message,
    std::vector<tessaly::work::Button> buttons, std::string default_button,
    std::string cancel_button, tessaly::work::Severity severity);
// A notice with the one button "ok", asked at `stage`.
tessaly::Result<tessaly::entry::Result> customerEntryNotice(customerEntryFacts facts,
                                                            std::string_view stage,
                                                            std::string title,
                                                            std::string message);

// The customer part of the header entry.
class OrderCustomerEntry {
 public:
  const schema::Table* Order = nullptr;  // ORDERS or CONTRACT, the draft's entity
  const schema::Table* Line = nullptr;   // its service-line table
  bool Contract = false;
  // No scheduled-customer notice.
  bool Retail = false;
  // Where the cursor goes after a customer's details were copied.
  std::string ServiceField{};
  // The postal entry that resolves a copied postal code.
  std::shared_ptr<const OrderPostalService> Postal{};

  // The flow without the postal continuation.
  tessaly::Result<tessaly::entry::Result> Valid(const tessaly::Context& ctx,
                                                const tessaly::app::Session& session,
                                                tessaly::store::Reader* reader,
                                                tessaly::record::Draft& draft,
                                                const tessaly::entry::Eval& eval) const {
    return valid(ctx, session, reader, draft, eval, false);
  }
  tessaly::Result<tessaly::entry::Result> valid(const tessaly::Context& ctx,
                                                const tessaly::app::Session& session,
                                                tessaly::store::Reader* reader,
                                                tessaly::record::Draft& draft,
                                                const tessaly::entry::Eval& eval,
                                                bool postal) const;

  // Resolves the postal code copied into `copy` from a site customer; a
  // postal question carries `facts`, which then hold the postal ones.
  tessaly::Result<tessaly::entry::Result> customerPostal(const tessaly::Context& ctx,
                                                         const tessaly::app::Session& session,
                                                         tessaly::store::Reader* reader,
                                                         tessaly::record::Draft& copy,
                                                         const tessaly::entry::Eval& eval,
                                                         customerEntryFacts& facts) const;

 private:
  struct step;
  tessaly::Result<tessaly::entry::Result> customerStep(step& run,
                                                       const tessaly::record::Record& customer,
                                                       customerEntryFacts facts) const;
  tessaly::Result<tessaly::entry::Result> copyCustomer(step& run,
                                                       const tessaly::record::Record& customer,
                                                       customerEntryFacts& facts,
                                                       tessaly::record::Draft& copy,
                                                       tessaly::record::ValueMap& patch) const;
};

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERS_CUSTOMER_ENTRY_H_
