// The commission numbers of the order header's two parties: SOURCE_PRC and
// SOURCE_COM of the advertising source, AGENT_PRC and AGENT_COM of the
// agent. On arrival at a party GET the parties the stored order was opened
// with are recorded once per draft and the arrival gets a visit number; on
// departure from a number GET the order's commission review runs. The
// exact values behind the rounded fields travel between the draft's
// working memory and the commission rules through the two routines here.
//
// Everything runs inside one field-entry step on the caller's draft.
#ifndef QUILLSTONE_TESSALYQS_ORDERS_PARTY_NUMBERS_H_
#define QUILLSTONE_TESSALYQS_ORDERS_PARTY_NUMBERS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "quillstone/commission/review.h"
#include "quillstone/orders/exact.h"
#include "quillstone/schema/catalog.h"
#include "quillstone/tessalyqs/orders/commission_review.h"
#include "tessaly/base/error.h"
#include "tessaly/entry/model.h"
#include "tessaly/record/draft.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs {

inline constexpr std::string_view kOrderPartyPrepared = "qs.order.party.prepared";
// The last visit number given, shared with the technician rows.
inline constexpr std::string_view kOrderPartySerial = "qs.order.party.serial";
// Followed by a GET name: the number of the latest arrival there.
inline constexpr std::string_view kOrderPartyVisit = "qs.order.party.visit.";

// The integer under `key` in working memory; 0 when absent or not one.
std::int64_t workingInteger(const tessaly::record::Draft& draft, std::string_view key);

// Gives the arrival at `get` the next visit number.
void nextOrderPartyVisit(tessaly::record::Draft& draft, std::string_view get);

// Records the opening parties once per draft (their minimum commission and
// reference), then, unless the step resumes an answer, gives the arrival
// at the evaluation's field the next visit number.
tessaly::Status prepareOrderPartyNumbers(const tessaly::Context& ctx,
                                         tessaly::store::Reader* reader,
                                         tessaly::record::Draft& draft,
                                         const tessaly::entry::Eval& eval);

// The commissionable total of the draft's live service lines (a contract's
// remembered "qs.contract.commissionable"); 0 for a cancelled job.
tessaly::Result<orders::Exact> orderCommissionBase(const tessaly::record::Draft& draft);

// The four commission fields, POSTED, their hidden values and the party
// minimums and references, as the commission rules read them.
void loadOrderCommissionValues(const tessaly::record::Draft& draft,
                               orderCompensationMemory& memory);

// Writes `party`'s two commission fields back into the draft, each made to
// fit its field of `header` (both or neither), and their hidden values.
tessaly::Status putOrderCommissionValues(const schema::Table& header,
                                         tessaly::record::Draft& draft,
                                         const orderCompensationMemory& memory,
                                         std::string_view party);

// The VALID of SOURCE_PRC, SOURCE_COM, AGENT_PRC and AGENT_COM over the
// header table `header`; `random` draws the token of a typed input.
tessaly::Result<tessaly::entry::Result> partyNumbers(const schema::Table& header,
                                                     tessaly::record::Draft& draft,
                                                     const tessaly::entry::Eval& eval,
                                                     const commission::Random& random);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERS_PARTY_NUMBERS_H_
