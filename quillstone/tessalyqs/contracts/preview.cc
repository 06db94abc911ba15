/*
 * Collects what the contract planner needs, the catalog, the draft's buffers and the user's tax
 * and finance contexts, and passes it on in one call. It reads through the given reader and takes
 * the draft as const, so planning leaves the draft as it was.
 */
#include "quillstone/tessalyqs/contracts/preview.h"

#include "quillstone/schema/catalog.h"
#include "quillstone/tessalyqs/contracts/buffers.h"
#include "quillstone/tessalyqs/orders/tax_scope.h"
#include "quillstone/tessalyqs/posting/invoice_preparation.h"

namespace quillstone::tessalyqs {

tessaly::Result<store::contractGeneration> previewContractJobs(
    const tessaly::Context& ctx, tessaly::store::Reader& reader,
    const tessaly::app::Session& session, const tessaly::record::Draft& draft,
    const store::contractGenerationChoices& choices) {
  // The catalog comes first because the buffers are built from it; a failing step returns at once
  // and the later reads are not made.
  TY_ASSIGN_OR_RETURN(const schema::Catalog catalog, schema::LoadRuntime());
  TY_ASSIGN_OR_RETURN(const ContractBuffers buffers, contractBuffers(catalog, draft));
  TY_ASSIGN_OR_RETURN(const orderTaxRead tax, ReadOrderTax(ctx, reader, session.Principal, draft));
  // A contract save is never a tutorial run.
  TY_ASSIGN_OR_RETURN(const store::OrderFinanceContext finance,
                      ReadOrderFinanceContext(ctx, reader, session, false));
  return store::PlanContractGeneration(catalog, session.Principal.user_id, buffers.Header,
                                       buffers.Services, choices, tax.Scope, finance);
}

}  // namespace quillstone::tessalyqs
