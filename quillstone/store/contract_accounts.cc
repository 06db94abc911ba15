/*
 * Decides which customer records the site and billing accounts of a contract rest on, and writes
 * them. ResolveContractCustomers only reads: it plans both sides and seals the plans with their
 * inputs into a fingerprint. ApplyContractCustomerPlan takes that review, refuses it unless the
 * policy carries the same fingerprint, and writes the site before the billing account. When both
 * sides rest on one record, billing is planned on the record as the site write leaves it:
 * projected while resolving, read again while applying.
 */
#include "quillstone/store/contract_accounts.h"

#include <array>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "quillstone/store/invoice.h"
#include "quillstone/store/names.h"
#include "quillstone/store/values.h"
#include "tessaly/base/hash.h"
#include "tessaly/base/json_codec.h"

namespace quillstone::store {

namespace json = tessaly::json;
using tessaly::Context;

// The fingerprint is taken over this text too, so renaming, adding or reordering a member changes
// it, and a review resolved before such a change no longer applies.
Status ContractCustomersPolicy::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "Editing", Editing));
  TY_TRY(json::WriteMember(out, "Bindings", Bindings));
  TY_TRY(json::WriteMember(out, "SiteAction", SiteAction));
  TY_TRY(json::WriteMember(out, "BillingAction", BillingAction));
  TY_TRY(json::WriteMember(out, "ChangeSiteCompany", ChangeSiteCompany));
  TY_TRY(json::WriteMember(out, "ChangeBillingCompany", ChangeBillingCompany));
  TY_TRY(json::WriteMember(out, "Context", Context));
  out.EndObject();
  return {};
}

Result<ContractCustomersPolicy> ContractCustomersPolicy::ReadJSON(const nlohmann::json& tree,
                                                                  std::string_view where) {
  ContractCustomersPolicy policy;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return policy;
  TY_TRY(json::ReadMember(tree, "Editing", policy.Editing));
  TY_TRY(json::ReadMember(tree, "Bindings", policy.Bindings));
  TY_TRY(json::ReadMember(tree, "SiteAction", policy.SiteAction));
  TY_TRY(json::ReadMember(tree, "BillingAction", policy.BillingAction));
  TY_TRY(json::ReadMember(tree, "ChangeSiteCompany", policy.ChangeSiteCompany));
  TY_TRY(json::ReadMember(tree, "ChangeBillingCompany", policy.ChangeBillingCompany));
  TY_TRY(json::ReadMember(tree, "Context", policy.Context));
  return policy;
}

// Fingerprint is not yet set when ResolveContractCustomers seals the review; sealing a finished
// review again would give another value.
Status ContractCustomersContext::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "Site", Site));
  TY_TRY(json::WriteMember(out, "Billing", Billing));
  TY_TRY(json::WriteMember(out, "Combined", Combined));
  TY_TRY(json::WriteMember(out, "CompanyEnabled", CompanyEnabled));
  TY_TRY(json::WriteMember(out, "BillingAfterSite", BillingAfterSite));
  TY_TRY(json::WriteMember(out, "Fingerprint", Fingerprint));
  out.EndObject();
  return {};
}

namespace {

// The header fields a review of the accounts depends on: the two
// customers, the source and agent they came through, the company, the
// date and the number.
constexpr std::array<std::string_view, 24> kReviewedHeader = {
    "PHONE",      "WORK_PHONE", "COMPANY",    "SALUTATION", "F_NAME",     "L_NAME",
    "STREET",     "CITY",       "STATE",      "ZIP",        "BILL_PHONE", "BILL_TO",
    "BILL_SALUT", "BILL_FNAME", "BILL_LNAME", "BILL_ST",    "BILL_CITY",  "BILL_STATE",
    "BILL_ZIP",   "SOURCE",     "AGENT",      "COMPANY_ID", "WORK_DATE",  "WORK_ORDER"};

std::string_view outerTrimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return TrimTrailingBlanks(text);
}

bool sameText(std::string_view a, std::string_view b) {
  return TrimTrailingBlanks(a) == TrimTrailingBlanks(b);
}

// Visits so far; text that is not a number counts as none.
bool neverServiced(const Values& customer) {
  auto times = legacyInteger(outerTrimmed(Text(customer, "TIMES")));
  return !times || *times == 0;
}

std::optional<std::string> valueOf(const Values& values, std::string_view field) {
  auto found = values.find(std::string(field));
  return found == values.end() ? std::nullopt : found->second;
}

// A bound customer as the contract was opened with it: still live at the
// version seen, else the record changed under the user.
Result<Record> boundCustomer(const Context& ctx, OrderCustomerReader& reader,
                             const CustomerRef& bound) {
  TY_ASSIGN_OR_RETURN(Record record, reader.Get(ctx, "CUSTOMER", bound.ID));
  if (record.Deleted || record.Version != bound.Version) {
    return std::unexpected(Error(ErrConflict));
  }
  return record;
}

// Hashes a JSON array of what the decision rests on: the actor, the reviewed header texts, the
// policy, the plans, the profile's ID and version, and the billing matches. If one of them changes
// between review and saving, the hash differs and applying ends in a conflict.
Result<std::string> sealContractCustomers(std::string_view actor, const Values& header,
                                          const ContractCustomersPolicy& policy,
                                          const ContractCustomersContext& review,
                                          const CustomerSaveProfileRow& profile,
                                          const std::vector<CustomerRef>& matches) {
  // Trailing blanks are cut, so padding alone does not void a review. The map sorts by field name,
  // so the order of kReviewedHeader has no effect on the hash.
  std::map<std::string, std::string> inputs;
  for (std::string_view field : kReviewedHeader) {
    // A new contract receives its number only when it is written.
    if (field == "WORK_ORDER" && !policy.Editing) continue;
    inputs.emplace(field, TrimTrailingBlanks(Text(header, field)));
  }
  // Context carries back the fingerprint of the earlier review. Left in, it would make the hash
  // depend on itself, and a review resolved with it filled in could not match the one resolved
  // without it.
  ContractCustomersPolicy sealed = policy;
  sealed.Context.clear();
  json::Writer out;
  out.BeginArray();
  out.String(actor);
  TY_TRY(json::WriteElements(out, inputs));
  TY_TRY(json::Write(out, sealed));
  TY_TRY(json::Write(out, review));
  out.Int(profile.ID);
  out.Int(profile.Version);
  TY_TRY(json::WriteElements(out, matches));
  out.EndArray();
  return tessaly::Sha256Hex(out.text());
}

// The billing plan against the record the site write will leave behind.
Result<CustomerSavePlan> billingAfterSite(const Context& ctx, ContractCustomerReader& reader,
                                          const schema::Table& customer, const Values& header,
                                          const ContractCustomersPolicy& policy,
                                          const ContractCustomersContext& review) {
  // Only checks that the bound record is live and at the version seen; the record read is dropped,
  // because the plan works on the projected one.
  TY_TRY(boundCustomer(ctx, reader, policy.Bindings.Billing));
  Values site_header = header;
  // A new contract gets its number only on writing, so a number in the header must not reach the
  // projection's LAST_JOB.
  if (!policy.Editing) site_header["WORK_ORDER"] = "";
  const Values changes = contractCustomerChanges(site_header, review.Site, false, false,
                                                 policy.ChangeSiteCompany, review.CompanyEnabled);
  TY_ASSIGN_OR_RETURN(Record projected,
                      projectContractCustomer(customer, review.Site.Target, changes));
  return contractCustomerPlanForBase(ctx, reader, header, true, std::move(projected),
                                     policy.BillingAction, policy.Editing);
}

// Writes the changes of one side, or keeps its target as it is.
Result<CustomerRef> writeSide(const Values& changes, const CustomerSavePlan& plan,
                              const ContractCustomerWrite& write) {
  // A plan for a new customer sets WriteHeader and so has at least MAIL_OK to write. Empty changes
  // therefore mean a record that exists already, whose ID and version stand.
  if (changes.empty()) return CustomerRef{.ID = plan.Target.ID, .Version = plan.Target.Version};
  return write(plan.Target, changes);
}

}  // namespace

// ID 0 means that no customer is bound, and a version beside it is refused. Planning then starts
// from an empty record, otherwise from the bound one once its version is checked.
Result<CustomerSavePlan> contractCustomerPlan(const Context& ctx, OrderCustomerReader& reader,
                                              const Values& header, bool billing,
                                              const CustomerRef& bound, std::string_view action,
                                              bool editing) {
  if (bound.ID == 0 && bound.Version != 0) return std::unexpected(Error(ErrInvalid));
  Record base;
  if (bound.ID != 0) {
    TY_ASSIGN_OR_RETURN(base, boundCustomer(ctx, reader, bound));
  }
  return contractCustomerPlanForBase(ctx, reader, header, billing, std::move(base), action,
                                     editing);
}

// Compares the header's phone and name with the base record's. The same key keeps the base as
// target with an empty action. A different key needs a choice between "new" and "update" only when
// an existing contract is edited and the customer was never serviced; otherwise, or without a
// base, the action is "new". For example, a bound customer with TIMES 3 and a changed phone gets
// "new", and passing "update" for it is refused.
Result<CustomerSavePlan> contractCustomerPlanForBase(const Context& ctx,
                                                     OrderCustomerReader& reader,
                                                     const Values& header, bool billing,
                                                     Record base, std::string_view action,
                                                     bool editing) {
  const auto [phone, name] = customerKey(header, billing);
  CustomerSavePlan plan{.Base = std::move(base)};
  plan.Target = plan.Base;
  const bool identified = plan.Base.ID > 0;
  const bool changed =
      identified && !sameCustomerKey(Text(plan.Base.Values, "PHONE"),
                                     Text(plan.Base.Values, "ACCT_NAME"), phone, name);
  plan.NeedsChoice = changed && editing && neverServiced(plan.Base.Values);
  if ((action != "" && action != "new" && action != "update") ||
      (!action.empty() && !plan.NeedsChoice)) {
    return std::unexpected(Error(ErrInvalid));
  }
  // A new contract, or a customer with service history, never gives the
  // bound customer a new identity in place.
  if (!identified || (changed && !plan.NeedsChoice)) {
    plan.Action = "new";
  } else if (changed) {
    // May still be empty when nothing was chosen yet: the review then comes back with NeedsChoice
    // set, and ApplyContractCustomerPlan refuses it until an action is given.
    plan.Action = std::string(action);
  }

  if (plan.Action == "new") {
    plan.Target = Record{};
    // A site moves onto the live customer that already holds its key; a
    // billing account always gets a record of its own.
    if (!billing) {
      TY_ASSIGN_OR_RETURN(Record found, reader.FindOrderCustomer(ctx, phone, name));
      // ID 0 means that nothing was found. A hit on the base itself is passed over as well, which
      // leaves the target empty and leads to a new record.
      if (found.ID > 0 && found.ID != plan.Base.ID) plan.Target = std::move(found);
    }
    plan.WriteHeader = true;
  } else if (changed) {
    plan.WriteHeader = true;
  } else if (identified) {
    plan.WriteHeader = customerHeaderDiffers(plan.Base.Values, header, billing);
  }
  return plan;
}

// Collects only the fields to write, and an empty result makes writeSide leave the record alone.
// The header, the combined billing and the company each add their part independently, so a company
// change by itself still causes a write.
Values contractCustomerChanges(const Values& header, const CustomerSavePlan& plan, bool billing,
                               bool combined, bool change_company, bool company_enabled) {
  Values changes;
  const Values& target = plan.Target.Values;
  if (plan.WriteHeader) {
    writeCustomerHeader(changes, header, plan.Target, billing);
    if (!billing) {
      const std::string date = Text(header, "WORK_DATE");
      // Keeps the later work date, so that editing an old contract does not turn the customer's
      // date back. The comparison is on text, which orders dates of the form YYYY-MM-DD:
      // "2024-05-01" wins over "2023-11-30".
      changes["WORK_DATE"] = date >= Text(target, "WORK_DATE") ? valueOf(header, "WORK_DATE")
                                                               : valueOf(target, "WORK_DATE");
    }
    changes["MAIL_OK"] = "true";
    // The customer remembers the contract it first came in with.
    if (outerTrimmed(Text(target, "LAST_JOB")).empty()) {
      changes["LAST_JOB"] = valueOf(header, "WORK_ORDER");
    }
  }
  if (combined) {
    changes["SITE_BILL"] = "2";
    changes["BILL_PHONE"] = "";
    changes["BILL_TO"] = "";
  }
  // A blank company is filled in without asking; one already set is replaced only on request.
  if (company_enabled && (outerTrimmed(Text(target, "COMPANY_ID")).empty() || change_company)) {
    changes["COMPANY_ID"] = valueOf(header, "COMPANY_ID");
  }
  return changes;
}

// Works out how the record would read after the write, without writing it: the version rises by
// one if there are changes, and each text takes its field's canonical form. A change to a field
// the table lacks is refused.
Result<Record> projectContractCustomer(const schema::Table& customer, const Record& target,
                                       const Values& changes) {
  Record projected = target;
  if (!changes.empty()) ++projected.Version;
  for (const auto& [name, text] : changes) {
    const schema::Field* field = customer.Field(name);
    if (field == nullptr) return std::unexpected(Error(ErrInvalid));
    TY_ASSIGN_OR_RETURN(projected.Values[name], CanonicalFieldValue(*field, text));
  }
  return projected;
}

Result<ContractCustomersContext> ResolveContractCustomers(
    const Context& ctx, ContractCustomerReader& reader, const schema::Table& customer,
    std::string_view actor, const Values& header, const ContractCustomersPolicy& policy) {
  const OrderCustomerBindings& bindings = policy.Bindings;
  // BillingUnbound is accepted only while an existing contract is edited, and it contradicts a
  // billing customer that is bound.
  if (bindings.BillingUnbound && (!policy.Editing || bindings.Billing.ID != 0)) {
    return std::unexpected(Error(ErrInvalid));
  }
  ContractCustomersContext review;
  TY_ASSIGN_OR_RETURN(review.Site, contractCustomerPlan(ctx, reader, header, false, bindings.Site,
                                                        policy.SiteAction, policy.Editing));
  const auto [site_phone, site_name] = customerKey(header, false);
  const auto [bill_phone, bill_name] = customerKey(header, true);
  // The same phone and name are not enough: with a different street, billing is planned as a side
  // of its own.
  review.Combined = sameCustomerKey(site_phone, site_name, bill_phone, bill_name) &&
                    sameText(Text(header, "STREET"), Text(header, "BILL_ST"));

  TY_ASSIGN_OR_RETURN(CustomerSaveProfileRow profile, reader.CustomerSaveProfile(ctx, actor));
  // With several profiles the default company would be ambiguous. With none, the row is reset so
  // that only default values enter the fingerprint.
  if (profile.Count > 1) return std::unexpected(Error(ErrInvalid));
  if (profile.Count == 0) profile = {};
  auto company = legacyInteger(outerTrimmed(profile.DefaultCompany));
  review.CompanyEnabled = company && *company > 0;
  review.Site.CompanyChange =
      customerCompanyChange(review.CompanyEnabled, review.Site.Target, header);

  std::vector<CustomerRef> matches;
  if (!review.Combined) {
    // The test for at least 1 matters: a site customer yet to be created and an unbound billing
    // side both have ID 0 and would otherwise count as one record.
    review.BillingAfterSite =
        review.Site.Target.ID >= 1 && review.Site.Target.ID == bindings.Billing.ID;
    if (review.BillingAfterSite) {
      TY_ASSIGN_OR_RETURN(review.Billing,
                          billingAfterSite(ctx, reader, customer, header, policy, review));
    } else {
      TY_ASSIGN_OR_RETURN(review.Billing,
                          contractCustomerPlan(ctx, reader, header, true, bindings.Billing,
                                               policy.BillingAction, policy.Editing));
    }
    review.Billing.CompanyChange =
        customerCompanyChange(review.CompanyEnabled, review.Billing.Target, header);
    // The matches do not alter the plan. They enter only the fingerprint, so a match that appears
    // or changes before saving voids the review.
    if (review.Billing.Action == "new") {
      TY_ASSIGN_OR_RETURN(matches, reader.BillingMatches(ctx, bill_phone, bill_name));
    }
  }
  TY_ASSIGN_OR_RETURN(review.Fingerprint,
                      sealContractCustomers(actor, header, policy, review, profile, matches));
  return review;
}

// The bindings returned carry the versions after the writes. The billing side can still fail once
// the site has been written, so the caller must be able to roll both back together.
Result<OrderCustomerBindings> ApplyContractCustomerPlan(const Context& ctx,
                                                        OrderCustomerReader& reader,
                                                        const Values& header,
                                                        const ContractCustomersPolicy& policy,
                                                        const ContractCustomersContext& review,
                                                        const ContractCustomerWrite& write) {
  // An empty Context means that no review was confirmed, and it is refused even if the fingerprint
  // is empty too.
  if (policy.Context.empty() || policy.Context != review.Fingerprint) {
    return std::unexpected(Error(ErrConflict));
  }
  if ((review.Site.NeedsChoice && policy.SiteAction.empty()) ||
      (!review.Combined && review.Billing.NeedsChoice && policy.BillingAction.empty())) {
    return std::unexpected(Error(ErrInvalid));
  }
  OrderCustomerBindings written;
  const Values site = contractCustomerChanges(header, review.Site, false, review.Combined,
                                              policy.ChangeSiteCompany, review.CompanyEnabled);
  TY_ASSIGN_OR_RETURN(written.Site, writeSide(site, review.Site, write));
  if (review.Combined) {
    written.Billing = written.Site;
    return written;
  }

  CustomerSavePlan billing = review.Billing;
  if (review.BillingAfterSite) {
    // Planned again against the record as the site write left it.
    TY_ASSIGN_OR_RETURN(Record current, reader.Get(ctx, "CUSTOMER", policy.Bindings.Billing.ID));
    TY_ASSIGN_OR_RETURN(billing,
                        contractCustomerPlanForBase(ctx, reader, header, true, std::move(current),
                                                    policy.BillingAction, policy.Editing));
    // The site write may have given the shared record another phone or name, so the need for a
    // choice is tested again on the new plan.
    if (billing.NeedsChoice && policy.BillingAction.empty()) {
      return std::unexpected(Error(ErrInvalid));
    }
  }
  const Values changes = contractCustomerChanges(
      header, billing, true, false, policy.ChangeBillingCompany, review.CompanyEnabled);
  TY_ASSIGN_OR_RETURN(written.Billing, writeSide(changes, billing, write));
  // The second write may have raised the version of a record that both sides share. Without this
  // the site binding would keep the older version, and boundCustomer would report a conflict the
  // next time the contract is planned.
  if (written.Billing.ID > 0 && written.Billing.ID == written.Site.ID) {
    written.Site.Version = written.Billing.Version;
  }
  return written;
}

}  // namespace quillstone::store
