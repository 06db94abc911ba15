// A contract's site and billing customer accounts at save: the review and
// its questions before the contract is written, kept in the draft, and the
// writes of the reviewed accounts after it.
//
// Runs inside the contract save's unit of work and store transaction; the
// reads and writes go through the unit's writer.
#ifndef QUILLSTONE_TESSALYQS_CONTRACTS_ACCOUNTS_H_
#define QUILLSTONE_TESSALYQS_CONTRACTS_ACCOUNTS_H_

#include <cstdint>
#include <functional>
#include <string_view>

#include "quillstone/schema/catalog.h"
#include "quillstone/store/contract_accounts.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/record/draft.h"
#include "tessaly/work/unit.h"

namespace quillstone::tessalyqs {

// The billing account picked during entry, which also binds a contract
// that billed its own site when it was opened.
inline constexpr std::string_view kPickedBillingCustomer = "qs.order.customer.bill";

// A review with the CUSTOMER table it was made for.
struct contractAccountsReview {
  store::ContractCustomersContext Review{};
  schema::Table Customer{};
};

// The review of the contract `header` under `policy`, read through the
// unit's writer for the unit's actor.
tessaly::Result<contractAccountsReview> contractAccounts(
    const tessaly::Context& ctx, tessaly::work::Unit& unit, const store::Values& header,
    const store::ContractCustomersPolicy& policy);

// Makes the review for a policy.
using contractAccountsResolver = std::function<tessaly::Result<store::ContractCustomersContext>(
    const store::ContractCustomersPolicy& policy)>;

// Puts the identity and company questions the review calls for, one at a
// time, through the unit, records each answer in `policy` and makes the
// review again after each answer that changes it; `company` is the
// contract's servicing company. Ends with the last review's fingerprint as
// the policy's Context.
tessaly::Status askContractAccounts(const tessaly::Context& ctx, tessaly::work::Unit& unit,
                                    std::string_view company,
                                    const contractAccountsResolver& resolve,
                                    store::ContractCustomersPolicy& policy);

// Before the contract is written: reviews its accounts, asks what the
// review calls for and keeps the policy in the draft under
// "qs.order.reviewed_customers".
tessaly::Status reviewContractAccounts(const tessaly::Context& ctx, tessaly::work::Unit& unit,
                                       tessaly::record::Draft& draft);

// After the contract `contract` is written: makes the review again from
// the stored contract and writes its accounts; the contract itself is not
// changed.
tessaly::Status saveContractAccounts(const tessaly::Context& ctx, tessaly::work::Unit& unit,
                                     const tessaly::record::Draft& draft, std::int64_t contract);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_CONTRACTS_ACCOUNTS_H_
