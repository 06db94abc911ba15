// What the invoice posting tests and the posting benchmark open a legacy
// workspace with: the statements and natives an order save with its
// invoice reads and writes, and the save steps with those that need what
// order entry keeps in a draft it opened (totals, calculation, tax, account
// review, booking and pricing bases) replaced: the totals are the caller's
// and the reviewed accounts link the caller's customers. Header only.
#ifndef QUILLSTONE_TESSALYQS_POSTING_INVOICE_SAVE_TESTING_H_
#define QUILLSTONE_TESSALYQS_POSTING_INVOICE_SAVE_TESTING_H_

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "quillstone/orders/pricing.h"
#include "quillstone/tessalyqs/application/layer_declarations.h"
#include "quillstone/tessalyqs/orders/service_basis.h"
#include "quillstone/tessalyqs/posting/invoice_posting.h"
#include "quillstone/tessalyqs/posting/invoice_tables.h"
#include "quillstone/tessalyqs/posting/order_save.h"
#include "quillstone/tessalyqs/posting/receipt_link.h"
#include "quillstone/tessalyqs/posting/register_tables.h"
#include "quillstone/tessalyqs/posting/stock_movement.h"
#include "quillstone/tessalyqs/workspace/natives.h"
#include "tessaly/base/time.h"
#include "tessaly/store/store.h"
#include "tessaly/store/zarerid/binding.h"

namespace quillstone::tessalyqs::testing {

inline std::vector<tessaly::store::Statement> invoiceSaveStatements() {
  std::vector<tessaly::store::Statement> out = inventoryStatements();
  for (auto more : {ServiceBasisStatements(), invoiceEventsStatements(), registerStatements(),
                    postingStatements(), orderCustomerLinkStatements()}) {
    for (auto& statement : more) out.push_back(std::move(statement));
  }
  for (const std::string_view name : {kReceiptOpeningStatement, kReceiptOpeningCompanyStatement}) {
    out.push_back({.Name = std::string(name), .Results = {{.Type = tessaly::value::Integer}}});
  }
  return out;
}

inline void bindInvoiceSaveNatives(tessaly::store::zarerid::Statements& out,
                                   const tessaly::Clock& clock) {
  zareridInventory(out, clock);
  zareridInvoices(out, clock);
  zareridRegisterWrites(out, clock);
}

// The steps of an order save over the workspace alone; `totals` gives the
// preview's totals.
inline orderSaveSteps invoiceSaveSteps(std::function<orders::Totals()> totals, std::int64_t site,
                                       std::int64_t billing) {
  orderSaveSteps steps = OrderSaveSteps();
  const orderSaveStep none = [](orderSaveRun&) -> tessaly::Status { return {}; };
  for (orderSaveStep* step :
       {&steps.checkCalculation, &steps.checkTaxScope, &steps.reviewAccounts,
        &steps.validateOpeningReceipt, &steps.recheckBooking, &steps.prepareServicePositions,
        &steps.prepareBooking, &steps.initializeNotes, &steps.writeServiceBases,
        &steps.writeBooking}) {
    *step = none;
  }
  steps.previewTotals = [totals = std::move(totals)](orderSaveRun& run) -> tessaly::Status {
    run.totals = totals();
    return {};
  };
  steps.finishAccounts = [site, billing](orderSaveRun& run) -> tessaly::Status {
    const tessaly::value::Value order = run.written.front();
    TY_ASSIGN_OR_RETURN(auto links,
                        run.unit.W().Query(run.ctx, kOrderCustomerLinksStatement, {order}));
    const bool linked = links->Next();
    TY_TRY(links->Close());
    if (!linked) {
      TY_TRY(run.unit.W().Exec(
          run.ctx, "qs.order.customers.link",
          {order, tessaly::value::NewInteger(site), tessaly::value::NewInteger(billing)}));
    }
    return finishInitialPosting(run.ctx, run.unit, run.draft, *order.Integer());
  };
  return steps;
}

}  // namespace quillstone::tessalyqs::testing

#endif  // QUILLSTONE_TESSALYQS_POSTING_INVOICE_SAVE_TESTING_H_
