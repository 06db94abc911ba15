// The plan of generated jobs of a contract draft, as the contract save's
// reviews and its writing work on it. Shows nothing to the user.
#ifndef QUILLSTONE_TESSALYQS_CONTRACTS_PREVIEW_H_
#define QUILLSTONE_TESSALYQS_CONTRACTS_PREVIEW_H_

#include "quillstone/store/contract_plan.h"
#include "tessaly/app/hooks.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/record/draft.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs {

// Plans the draft's jobs from its buffers, the order tax context of the
// session's user and the draft, and the user's finance context, with the
// session's user as the actor. The first error of the catalog, the
// buffers, the two contexts or the plan is returned.
tessaly::Result<store::contractGeneration> previewContractJobs(
    const tessaly::Context& ctx, tessaly::store::Reader& reader,
    const tessaly::app::Session& session, const tessaly::record::Draft& draft,
    const store::contractGenerationChoices& choices);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_CONTRACTS_PREVIEW_H_
