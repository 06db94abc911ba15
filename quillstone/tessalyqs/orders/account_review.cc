/*
 * Settles how an order's site and billing customers are to be saved, then carries that out once
 * the order is stored. The customer bindings are noted in the draft's working values when the
 * record is opened; the review combines them with later picks, asks the user what the plans leave
 * open, and keeps the resulting policy and plans as JSON. The final save reads that JSON back and
 * asks nothing. The steps therefore have to run in that order on the same draft, as the review
 * fails without the opening bindings and the save without the review.
 */
#include "quillstone/tessalyqs/orders/account_review.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <span>
#include <utility>

#include "quillstone/schema/catalog.h"
#include "quillstone/store/values.h"
#include "quillstone/tessalyqs/orders/order_accounts.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "quillstone/tessalyqs/reference/typed_values.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/store/capabilities.h"

namespace quillstone::tessalyqs {
namespace {

namespace json = tessaly::json;
namespace record = tessaly::record;
namespace value = tessaly::value;
namespace work = tessaly::work;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;

value::Value bytesOf(std::string_view text) {
  return value::NewBytes(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The JSON of a bytes working value; the kind error when it is not one.
Result<std::string> workingJSON(const record::Draft& draft, std::string_view key) {
  // A missing key is not reported separately: `held` stays a default value and Bytes() below
  // decides, as it does for a value of another kind.
  value::Value held;
  if (draft.Working) {
    auto found = draft.Working->find(std::string(key));
    if (found != draft.Working->end()) held = found->second;
  }
  TY_ASSIGN_OR_RETURN(const std::vector<std::uint8_t> bytes, held.Bytes());
  return std::string(bytes.begin(), bytes.end());
}

// Tells an absent key from an unreadable one, which workingJSON alone cannot do.
bool holds(const record::Draft& draft, std::string_view key) {
  return draft.Working && draft.Working->contains(std::string(key));
}

template <class T>
Status keep(record::Draft& draft, std::string_view key, const T& item) {
  // The text is made before the draft is touched, so a failed encoding leaves the old working
  // value in place.
  TY_ASSIGN_OR_RETURN(const std::string text, json::ToText(item));
  record::SetWorking(draft, std::string(key), bytesOf(text));
  return {};
}

Result<schema::Table> catalogTable(std::string_view name) {
  TY_ASSIGN_OR_RETURN(const schema::Catalog catalog, schema::LoadRuntime());
  const schema::Table* table = catalog.Table(name);
  if (table == nullptr) return std::unexpected(Error(store::ErrInvalid));
  // Returned as a copy because the catalog is local to this call and `table` points into it.
  return *table;
}

// The attributes as typed values of their CUSTOMER fields.
Result<record::ValueMap> typedAttributes(const schema::Table& customer,
                                         const store::Values& attributes) {
  record::ValueMap out;
  for (const auto& [name, text] : attributes) {
    const schema::Field* field = customer.Field(name);
    // An attribute the table does not know is an error, not skipped, so the dialog cannot open
    // with a name that has no CUSTOMER field.
    if (field == nullptr) return std::unexpected(Error(store::ErrInvalid));
    TY_ASSIGN_OR_RETURN(const std::optional<std::string> stored,
                        store::CanonicalFieldValue(*field, text));
    TY_ASSIGN_OR_RETURN(out[name], catalogTyped(*field, stored));
  }
  return out;
}

// A name missing from the answer gives an empty optional, so the caller clears that attribute
// instead of keeping its former text.
std::optional<std::string> answered(const record::ValueMap& values, const std::string& name) {
  auto found = values.find(name);
  if (found == values.end()) return std::nullopt;
  return catalogString(found->second);
}

}  // namespace

// The member names must match those in ReadJSON, since the review is written in one step and read
// back in another.
Status reviewedAccounts::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "Policy", Policy));
  TY_TRY(json::WriteMember(out, "Review", Review));
  out.EndObject();
  return {};
}

Result<reviewedAccounts> reviewedAccounts::ReadJSON(const nlohmann::json& tree,
                                                    std::string_view where) {
  reviewedAccounts out;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  // When ReadObject reports no object, the result is the default policy and review, not an error.
  if (!present) return out;
  TY_TRY(json::ReadMember(tree, "Policy", out.Policy));
  TY_TRY(json::ReadMember(tree, "Review", out.Review));
  return out;
}

Status openOrderCustomers(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                          record::Draft& draft) {
  // The first opening wins. Reading again would replace the bindings the user started from with
  // whatever is stored by now.
  if (holds(draft, kOpeningCustomers)) return {};
  TY_ASSIGN_OR_RETURN(const store::OrderCustomerBindings bindings,
                      ReadOrderCustomerBindings(ctx, reader, draft.Base ? &*draft.Base : nullptr));
  return keep(draft, kOpeningCustomers, bindings);
}

// Starts from the bindings noted at opening and lets a site or billing pick replace its own half.
// After an error, `bindings` may already be partly filled, so callers must not use it then.
Status customerPins(const record::Draft& draft, store::OrderCustomerBindings& bindings) {
  Result<std::string> opening = workingJSON(draft, kOpeningCustomers);
  if (!opening) {
    return std::unexpected(
        tessaly::Errorf("open the record before saving customers: {}", opening.error()));
  }
  TY_ASSIGN_OR_RETURN(bindings, json::FromText<store::OrderCustomerBindings>(*opening));
  // The pointers reach into `bindings`, so the opening values must be assigned before the loop;
  // assigned after it, they would overwrite the picks.
  const std::pair<std::string_view, store::CustomerRef*> picked[] = {
      {"qs.order.customer.site", &bindings.Site}, {"qs.order.customer.bill", &bindings.Billing}};
  for (const auto& [key, reference] : picked) {
    if (!holds(draft, key)) continue;
    TY_ASSIGN_OR_RETURN(const std::string text, workingJSON(draft, key));
    TY_ASSIGN_OR_RETURN(*reference, json::FromText<store::CustomerRef>(text));
  }
  return {};
}

// The button IDs become the policy's action unchanged, so renaming one changes what the next read
// of the customers receives. The account is named from the plan's Base, the record as it was,
// while the company question uses Target.
work::Decision accountIdentity(std::string_view role, std::string_view facts,
                               const store::CustomerSavePlan& plan) {
  return work::Decision{
      .ID = fmt::format("cs_{}_identity", role),
      .Title = fmt::format("Save changed {} identity", role),
      .Question = fmt::format("{} \u00b7 {}\nHow should the changes to the {} account be saved?",
                              store::Text(plan.Base.Values, "ACCT_NAME"),
                              store::Text(plan.Base.Values, "PHONE"), role),
      .Buttons = {{.ID = "new", .Label = "New record"}, {.ID = "update", .Label = "Update"}},
      .Default = "update",
      .Facts = std::string(facts)};
}

// Only "yes" moves the account; the default "no" keeps its company.
work::Decision accountCompany(std::string_view role, std::string_view facts,
                              std::string_view company, const store::CustomerSavePlan& plan) {
  return work::Decision{
      .ID = fmt::format("cs_{}_company", role),
      .Title = "Change servicing company?",
      .Question = fmt::format(
          "{} previously received service from company {}. Change it to company {}?",
          store::Text(plan.Target.Values, "ACCT_NAME"),
          store::Text(plan.Target.Values, "COMPANY_ID"), company),
      .Buttons = {{.ID = "yes", .Label = "Yes"}, {.ID = "no", .Label = "No"}},
      .Default = "no",
      .Facts = std::string(facts)};
}

// Each Require gives an answer or ends the function at that point, so the reviewed policy reaches
// the draft only after the last question is settled. Code before a question must therefore stand
// being run again when the review is repeated.
Status reviewOrderAccounts(const tessaly::Context& ctx, work::Unit& unit, record::Draft& draft) {
  store::OrderCustomersPolicy policy{.Editing = draft.Base.has_value(),
                                     .Today = unit.BusinessDate().String()};
  TY_TRY(customerPins(draft, policy.Bindings));
  TY_ASSIGN_OR_RETURN(const schema::Table customer, catalogTable("CUSTOMER"));
  TY_ASSIGN_OR_RETURN(const schema::Table orders, catalogTable("ORDERS"));
  // Copies only the values that are ORDERS fields; other entries of the draft, such as the
  // window's numbered GETs, do not reach the customer plans.
  record::ValueMap header;
  for (const schema::Field& field : orders.Fields) {
    if (!draft.Values) break;
    auto found = draft.Values->find(field.Name);
    if (found != draft.Values->end()) header.emplace(field.Name, found->second);
  }
  tessaly::store::Writer& writer = unit.W();
  const std::string actor = unit.Actor().user_id;
  TY_ASSIGN_OR_RETURN(store::OrderCustomersContext review,
                      ReadOrderCustomers(ctx, writer, actor, header, policy));

  const std::pair<std::string_view, bool> roles[] = {{"site", false}, {"billing", true}};
  for (const auto& [role, billing] : roles) {
    const store::CustomerSavePlan& plan = billing ? review.Billing : review.Site;
    if (!plan.NeedsChoice) continue;
    TY_ASSIGN_OR_RETURN(const work::Answer answer,
                        unit.Require(ctx, accountIdentity(role, review.Fingerprint, plan)));
    (billing ? policy.BillingAction : policy.SiteAction) = answer.Button;
  }
  // The chosen actions go into a second read, and from here on its plans, attributes and
  // fingerprint count. With no choice made, the first read stands.
  if (!policy.SiteAction.empty() || !policy.BillingAction.empty()) {
    TY_ASSIGN_OR_RETURN(review, ReadOrderCustomers(ctx, writer, actor, header, policy));
  }
  // Taken after the second read: the identity questions carry the first fingerprint, while the
  // attributes and company questions carry this one.
  policy.Context = review.Fingerprint;

  TY_ASSIGN_OR_RETURN(const record::ValueMap initial,
                      typedAttributes(customer, review.Attributes));
  const work::Decision attributes{
      .ID = std::string(kCustomerAttributesDialog),
      .Title = "Customer attributes",
      .Dialog = work::DialogRef{.Name = std::string(kCustomerAttributesDialog), .Initial = initial},
      .Facts = policy.Context};
  TY_ASSIGN_OR_RETURN(const work::Answer answer, unit.Require(ctx, attributes));
  policy.Attributes = review.Attributes;
  // Walks the attributes that were read, so extra names in the answer are ignored. After a
  // cancelled dialog they keep the text they were read with, apart from the mail name.
  for (auto& [name, text] : policy.Attributes) {
    if (!answer.Cancelled) {
      text = answered(answer.Values, name);
    } else if (name == "MAIL_AS" && answer.Dialog == kCustomerAttributesDialog &&
               answer.DialogValues.contains(name)) {
      // A mail name typed before the dialog was cancelled is kept.
      text = answered(answer.DialogValues, name);
    }
  }
  // Runs after a cancelled dialog too, so attributes kept as read must also pass.
  TY_TRY(store::ValidateOrderCustomerAttributes(customer, policy.Attributes));

  const std::string company = canonicalText(draft.Values, "COMPANY_ID");
  for (const auto& [role, billing] : roles) {
    const store::CustomerSavePlan& plan = billing ? review.Billing : review.Site;
    // Uses the plan of the latest read, so an identity choice made above can decide whether this
    // question comes up.
    if (!plan.CompanyChange) continue;
    TY_ASSIGN_OR_RETURN(const work::Answer moved,
                        unit.Require(ctx, accountCompany(role, policy.Context, company, plan)));
    (billing ? policy.ChangeBillingCompany : policy.ChangeSiteCompany) = moved.Button == "yes";
  }
  for (const auto& [role, billing] : roles) {
    const store::CustomerSavePlan& plan = billing ? review.Billing : review.Site;
    // A plan whose Target.ID is 0 or less has no CUSTOMER key to reserve.
    if (plan.Target.ID <= 0) continue;
    TY_TRY(tessaly::store::Reserve(ctx, writer, "CUSTOMER", {value::NewInteger(plan.Target.ID)}));
  }
  // Policy and plans are kept together so that the save works from the very plans the answers were
  // given for.
  return keep(draft, kReviewedCustomers, reviewedAccounts{.Policy = policy, .Review = review});
}

Status saveOrderAccounts(const tessaly::Context& ctx, work::Unit& unit, const record::Draft& draft,
                         std::int64_t order) {
  TY_ASSIGN_OR_RETURN(const std::string text, workingJSON(draft, kReviewedCustomers));
  TY_ASSIGN_OR_RETURN(const reviewedAccounts reviewed, json::FromText<reviewedAccounts>(text));
  // The order is read back by its key through the unit's writer, so its row has to be written
  // before this is called; the customers are then saved against the stored record and not the
  // draft.
  TY_ASSIGN_OR_RETURN(const record::Record saved,
                      unit.W().Get(ctx, "ORDERS", {value::NewInteger(order)}));
  return WriteOrderCustomers(ctx, unit.W(), saved, reviewed.Policy, reviewed.Review);
}

}  // namespace quillstone::tessalyqs
