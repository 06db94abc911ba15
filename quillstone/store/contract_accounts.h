// The customers of a contract at save. A contract names its site and its
// billing customer by value; these rules decide which CUSTOMER record each
// side stands for, whether the contract's values are written into it or
// into a new record, whether its servicing company changes, and seal the
// decision with a fingerprint so that the write after the contract is
// stored carries out exactly the review the user answered.
//
// Pure rules over legacy values: every read goes through the caller's
// reader and every write through the caller's function. Any thread may
// call them.
#ifndef QUILLSTONE_STORE_CONTRACT_ACCOUNTS_H_
#define QUILLSTONE_STORE_CONTRACT_ACCOUNTS_H_

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "quillstone/schema/catalog.h"
#include "quillstone/store/order_customers.h"
#include "quillstone/store/record.h"
#include "tessaly/base/context.h"
#include "tessaly/base/json.h"

namespace quillstone::store {

// The account choices, kept between the review and the write. JSON
// members named as the fields.
struct ContractCustomersPolicy {
  // The contract was stored before it was opened.
  bool Editing = false;
  OrderCustomerBindings Bindings{};
  // The answers to the identity questions: "", "new" or "update".
  std::string SiteAction{};
  std::string BillingAction{};
  // The user agreed to move that account to the contract's company.
  bool ChangeSiteCompany = false;
  bool ChangeBillingCompany = false;
  // The fingerprint of the review the choices were made on.
  std::string Context{};

  friend bool operator==(const ContractCustomersPolicy&, const ContractCustomersPolicy&) = default;
  Status WriteJSON(tessaly::json::Writer& out) const;
  static Result<ContractCustomersPolicy> ReadJSON(
      const nlohmann::json& tree, std::string_view where = "ContractCustomersPolicy");
};

// The review of a contract's accounts. JSON members named as the fields.
struct ContractCustomersContext {
  CustomerSavePlan Site{};
  // Empty when Combined.
  CustomerSavePlan Billing{};
  // One customer is both the site and the billing account.
  bool Combined = false;
  // The signed-in user works with companies.
  bool CompanyEnabled = false;
  // The bound billing account is the record the site account targets, so
  // it is planned against that record as the site write leaves it.
  bool BillingAfterSite = false;
  std::string Fingerprint{};

  friend bool operator==(const ContractCustomersContext&,
                         const ContractCustomersContext&) = default;
  Status WriteJSON(tessaly::json::Writer& out) const;
};

// Writes `changes` into `target` (a new customer when its ID is 0) and
// gives the written record's identity and version.
using ContractCustomerWrite =
    std::function<Result<CustomerRef>(const Record& target, const Values& changes)>;

// The plan of one side of the contract `header` for the customer bound by
// `bound` (none when its ID is 0) and the user's `action`.
Result<CustomerSavePlan> contractCustomerPlan(const tessaly::Context& ctx,
                                              OrderCustomerReader& reader, const Values& header,
                                              bool billing, const CustomerRef& bound,
                                              std::string_view action, bool editing);
// The same against `base` as it stands, read or projected by the caller.
Result<CustomerSavePlan> contractCustomerPlanForBase(const tessaly::Context& ctx,
                                                     OrderCustomerReader& reader,
                                                     const Values& header, bool billing,
                                                     Record base, std::string_view action,
                                                     bool editing);

// The CUSTOMER values the plan writes into its target; none when nothing
// is to be written.
Values contractCustomerChanges(const Values& header, const CustomerSavePlan& plan, bool billing,
                               bool combined, bool change_company, bool company_enabled);

// `target` as it will read once `changes` are written: each change in the
// canonical form of its CUSTOMER column, the version one higher when there
// are any. A change naming no column is ErrInvalid.
Result<Record> projectContractCustomer(const schema::Table& customer, const Record& target,
                                       const Values& changes);

// The review of the contract `header` (every CONTRACT field as text) for
// `actor` under `policy`, with its fingerprint.
Result<ContractCustomersContext> ResolveContractCustomers(
    const tessaly::Context& ctx, ContractCustomerReader& reader, const schema::Table& customer,
    std::string_view actor, const Values& header, const ContractCustomersPolicy& policy);

// Writes the accounts of `review`, made again from the stored contract,
// through `write`, and gives the written bindings. ErrConflict when the
// policy was not made on this very review.
Result<OrderCustomerBindings> ApplyContractCustomerPlan(const tessaly::Context& ctx,
                                                        OrderCustomerReader& reader,
                                                        const Values& header,
                                                        const ContractCustomersPolicy& policy,
                                                        const ContractCustomersContext& review,
                                                        const ContractCustomerWrite& write);

}  // namespace quillstone::store

#endif  // QUILLSTONE_STORE_CONTRACT_ACCOUNTS_H_
