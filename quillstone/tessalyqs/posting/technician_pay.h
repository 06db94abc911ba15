// The pay of a job's technicians worked out as the job is posted. A row
// left with a time and a rate but no wages or no commission, as the
// unposted jobs of the earlier release's files hold them, is paid what its
// time earns at the technician's hourly rate and its rate of the job's
// commissionable total, each amount reviewed as a looked-up technician's
// is: below the technician's minimum the clerk is asked whether to raise
// it, above the commissionable total for the amount to use. An amount the
// row holds already stands.
//
// Runs in the posting save, over its unit; writes nothing but the draft's
// technician lines.
#ifndef QUILLSTONE_TESSALYQS_POSTING_TECHNICIAN_PAY_H_
#define QUILLSTONE_TESSALYQS_POSTING_TECHNICIAN_PAY_H_

#include "quillstone/orders/pricing.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/record/draft.h"
#include "tessaly/work/unit.h"

namespace quillstone::tessalyqs {

// Puts the pay worked out into LABOR and TECH_COM of each live named line
// of the Order draft, `totals` giving the commissionable total. The
// questions are the unit's decisions "qs.order.technician.tech_post_",
// the kind ("min_wages_", "excess_wages_", "min_commission_",
// "excess_commission_") and the row key, pinned to the technician and the
// amounts asked about.
tessaly::Status PriceTechniciansAtPost(const tessaly::Context& ctx, tessaly::work::Unit& unit,
                                       tessaly::record::Draft& draft, const orders::Totals& totals);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_POSTING_TECHNICIAN_PAY_H_
