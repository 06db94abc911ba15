// The money and time totals of an order or contract while it is edited
// and when it is saved: the one place where they are computed. The live
// service lines are priced at the draft's tax scope, under the policy of
// the calculation captured when the draft was opened (which may freeze the
// money, freeze the time or mark the job cancelled), with the booked
// minutes of a staged booking in place of the service time while the
// booking still stands; the header totals are then written into the draft.
//
// After the first preview of a draft nothing is read from the store: the
// captured calculation, the cached scope, the staged booking and the line
// details all live in the draft's working memory. Runs in the caller's
// request or unit; changes only the draft it is given.
#ifndef QUILLSTONE_TESSALYQS_POSTING_PREVIEW_H_
#define QUILLSTONE_TESSALYQS_POSTING_PREVIEW_H_

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "quillstone/orders/pricing.h"
#include "tessaly/auth/auth.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/base/json.h"
#include "tessaly/record/draft.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs {

inline constexpr std::string_view kOrderPreviewMemory = "qs.order.preview";
inline constexpr std::string_view kContractCommissionableMemory = "qs.contract.commissionable";

// The last preview of a draft: {"Totals":…,"Error":"…","Fingerprint":"…"}.
struct orderPreviewRecord {
  orders::Totals Totals{};
  std::string Error{};        // the calculation or limit error; empty without one
  std::string Fingerprint{};  // the tax scope's

  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static tessaly::Result<orderPreviewRecord> ReadJSON(
      const nlohmann::json& tree, std::string_view where = "orderPreviewRecord");
};

// The totals of an ORDERS or CONTRACT draft for `actor`, written into its
// BASE_PRICE (the total with both taxes), TAX_TOTAL, OTHER_TAX,
// TIME_TOTAL and ORDERLINES (and a contract's QS_SCREEN_TOTAL), all of them
// or, on any failure, none. With `recalculate_tax` the draft's tax memory
// takes the rates used and a contract's commissionable amount is
// refreshed. A calculation error (the sum, or a total outside the
// document's range) is recorded in "qs.order.preview" before it is
// returned.
tessaly::Result<orders::Totals> PreviewOrder(const tessaly::Context& ctx,
                                             tessaly::store::Reader& reader,
                                             const tessaly::auth::Principal& actor,
                                             tessaly::record::Draft& draft, bool recalculate_tax);

// The commissionable total of the service lines of the draft's stored
// record, as they are stored (the draft's removed lines among them); none
// for a draft without a stored record.
tessaly::Result<std::optional<std::string>> storedCommissionable(
    const tessaly::record::Draft& draft);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_POSTING_PREVIEW_H_
