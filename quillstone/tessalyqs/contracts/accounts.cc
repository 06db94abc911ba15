/*
 * Settles which customer accounts a contract belongs to before it is written, and writes those
 * accounts afterwards. reviewContractAccounts builds a policy from the draft, has
 * askContractAccounts fill in the answers and keeps the policy in the draft. saveContractAccounts
 * needs that kept policy: it reviews the stored contract again under it and applies the resulting
 * plan. Both reviews are made by contractAccounts, so the same rules decide the questions and the
 * writes.
 */
#include "quillstone/tessalyqs/contracts/accounts.h"

#include <optional>
#include <string>
#include <utility>

#include "quillstone/tessalyqs/orders/account_review.h"
#include "quillstone/tessalyqs/orders/order_accounts.h"
#include "quillstone/tessalyqs/orders/working_json.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "tessaly/base/json_codec.h"

namespace quillstone::tessalyqs {
namespace {

namespace record = tessaly::record;
namespace value = tessaly::value;
namespace work = tessaly::work;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;

struct accountRole {
  std::string_view Name;
  bool Billing;
};
// The site comes first because its answers can change the review that tells whether billing is
// combined with it.
constexpr accountRole kRoles[] = {{"site", false}, {"billing", true}};

const store::CustomerSavePlan& planOf(const store::ContractCustomersContext& review,
                                      const accountRole& role) {
  return role.Billing ? review.Billing : review.Site;
}

}  // namespace

Result<contractAccountsReview> contractAccounts(const tessaly::Context& ctx, work::Unit& unit,
                                                const store::Values& header,
                                                const store::ContractCustomersPolicy& policy) {
  TY_ASSIGN_OR_RETURN(const schema::Catalog catalog, schema::LoadRuntime());
  const schema::Table* customer = catalog.Table("CUSTOMER");
  if (customer == nullptr) return std::unexpected(Error(store::ErrInvalid));
  CanonicalOrderCustomerReader reader(unit.W());
  // The table is copied into the result, which therefore does not depend on the local catalog.
  contractAccountsReview out{.Customer = *customer};
  TY_ASSIGN_OR_RETURN(out.Review,
                      store::ResolveContractCustomers(ctx, reader, *customer, unit.Actor().user_id,
                                                      header, policy));
  return out;
}

Status askContractAccounts(const tessaly::Context& ctx, work::Unit& unit, std::string_view company,
                           const contractAccountsResolver& resolve,
                           store::ContractCustomersPolicy& policy) {
  TY_ASSIGN_OR_RETURN(store::ContractCustomersContext review, resolve(policy));
  for (const accountRole& role : kRoles) {
    // A combined account serves both roles, so the site's answers already cover billing.
    if (role.Billing && review.Combined) break;
    if (planOf(review, role).NeedsChoice) {
      // An unanswered question returns from here as an error. The caller then keeps no policy, and
      // the review starts over on the next attempt.
      TY_ASSIGN_OR_RETURN(
          const work::Answer answer,
          unit.Require(ctx, accountIdentity(role.Name, review.Fingerprint, planOf(review, role))));
      (role.Billing ? policy.BillingAction : policy.SiteAction) = answer.Button;
      TY_ASSIGN_OR_RETURN(review, resolve(policy));
    }
    // Tested on the review made after the identity answer, since that answer may have led to
    // another customer.
    if (planOf(review, role).CompanyChange) {
      work::Decision question =
          accountCompany(role.Name, review.Fingerprint, company, planOf(review, role));
      question.Cancel = "no";
      TY_ASSIGN_OR_RETURN(const work::Answer answer, unit.Require(ctx, question));
      // Any button but "yes" leaves the company as it is, and the review at hand stays valid.
      const bool moved = answer.Button == "yes";
      (role.Billing ? policy.ChangeBillingCompany : policy.ChangeSiteCompany) = moved;
      if (moved) {
        TY_ASSIGN_OR_RETURN(review, resolve(policy));
      }
    }
  }
  policy.Context = review.Fingerprint;
  return {};
}

Status reviewContractAccounts(const tessaly::Context& ctx, work::Unit& unit, record::Draft& draft) {
  store::ContractCustomersPolicy policy{.Editing = draft.Base.has_value()};
  TY_TRY(customerPins(draft, policy.Bindings));
  // Has to follow customerPins, which fills the same bindings.
  if (draft.Working && draft.Working->contains(std::string(kPickedBillingCustomer))) {
    policy.Bindings.BillingUnbound = false;
  }
  const store::Values header = legacyTexts(draft.Values);
  const contractAccountsResolver resolve =
      [&](const store::ContractCustomersPolicy& asked) -> Result<store::ContractCustomersContext> {
    TY_ASSIGN_OR_RETURN(contractAccountsReview made, contractAccounts(ctx, unit, header, asked));
    return std::move(made.Review);
  };
  TY_TRY(askContractAccounts(ctx, unit, store::Text(header, "COMPANY_ID"), resolve, policy));
  return putWorkingJSON(draft, kReviewedCustomers, policy);
}

Status saveContractAccounts(const tessaly::Context& ctx, work::Unit& unit,
                            const record::Draft& draft, std::int64_t contract) {
  // A failed read, a missing policy and one that does not parse all end as ErrInvalid, so a save
  // without a completed review writes no account.
  Result<std::optional<std::string>> kept = workingBytes(draft, kReviewedCustomers);
  if (!kept || !*kept) return std::unexpected(Error(store::ErrInvalid));
  Result<store::ContractCustomersPolicy> policy =
      tessaly::json::FromText<store::ContractCustomersPolicy>(**kept);
  if (!policy) return std::unexpected(Error(store::ErrInvalid));

  // The contract is read back because a new one has its number only after the write.
  TY_ASSIGN_OR_RETURN(const record::Record stored,
                      unit.W().Get(ctx, "CONTRACT", {value::NewInteger(contract)}));
  const store::Values header = legacyTexts(stored.Values);
  TY_ASSIGN_OR_RETURN(const contractAccountsReview made,
                      contractAccounts(ctx, unit, header, *policy));
  CanonicalOrderCustomerReader reader(unit.W());
  // writeAccount returns just the ID, so the new version is derived from the target: version 4
  // becomes 5, and a new account at 0 becomes 1.
  const store::ContractCustomerWrite write =
      [&](const store::Record& target, const store::Values& changes) -> Result<store::CustomerRef> {
    TY_ASSIGN_OR_RETURN(const std::int64_t id,
                        writeAccount(ctx, unit.W(), made.Customer, target, changes));
    return store::CustomerRef{.ID = id, .Version = target.Version + 1};
  };
  TY_TRY(store::ApplyContractCustomerPlan(ctx, reader, header, *policy, made.Review, write));
  return {};
}

}  // namespace quillstone::tessalyqs
