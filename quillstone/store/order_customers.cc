/*
 * Decides which customer records the site and billing parties of an order belong to, and which
 * values a save would put on them. ResolveOrderCustomers makes one customerSavePlan per party,
 * merges the two when they are the same customer, adds the company question and the offered
 * attributes, and seals the result with a hash. OrderCustomerWriteValues later turns a plan into a
 * patch; nothing here stores anything itself. Parties are matched by phone and name, and a bound
 * customer must still have the version the order refers to. The JSON pairs carry policy and
 * context between callers, and the same text feeds the hash.
 */
#include "quillstone/store/order_customers.h"

#include <fmt/format.h>

#include <array>
#include <optional>

#include "quillstone/store/invoice.h"
#include "quillstone/store/names.h"
#include "quillstone/store/values.h"
#include "tessaly/base/hash.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/base/unicode.h"
#include "tessaly/base/utf8.h"
#include "tessaly/expression/civil/civil.h"

namespace quillstone::store {

namespace json = tessaly::json;
using tessaly::Context;

// ---- JSON forms

Status OrderCustomerBindings::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  // Left out when false, unlike the two members after it. This text is also hashed by
  // sealCustomers, so renaming or reordering members changes the fingerprint of unchanged data.
  TY_TRY(json::WriteMemberOmitEmpty(out, "BillingUnbound", BillingUnbound));
  TY_TRY(json::WriteMember(out, "Site", Site));
  TY_TRY(json::WriteMember(out, "Billing", Billing));
  out.EndObject();
  return {};
}

Result<OrderCustomerBindings> OrderCustomerBindings::ReadJSON(const nlohmann::json& tree,
                                                              std::string_view where) {
  OrderCustomerBindings bindings;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  // Without an object the defaults stand and no error is raised; the other ReadJSON functions here
  // do the same.
  if (!present) return bindings;
  TY_TRY(json::ReadMember(tree, "BillingUnbound", bindings.BillingUnbound));
  TY_TRY(json::ReadMember(tree, "Site", bindings.Site));
  TY_TRY(json::ReadMember(tree, "Billing", bindings.Billing));
  return bindings;
}

Status CustomerSavePlan::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  // The member names are spelled again in ReadJSON, and both lists have to change together or a
  // value is lost on the way back.
  TY_TRY(json::WriteMember(out, "Base", Base));
  TY_TRY(json::WriteMember(out, "Target", Target));
  TY_TRY(json::WriteMember(out, "NeedsChoice", NeedsChoice));
  TY_TRY(json::WriteMember(out, "Action", Action));
  TY_TRY(json::WriteMember(out, "WriteHeader", WriteHeader));
  TY_TRY(json::WriteMember(out, "CompanyChange", CompanyChange));
  out.EndObject();
  return {};
}

Result<CustomerSavePlan> CustomerSavePlan::ReadJSON(const nlohmann::json& tree,
                                                    std::string_view where) {
  CustomerSavePlan plan;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return plan;
  TY_TRY(json::ReadMember(tree, "Base", plan.Base));
  TY_TRY(json::ReadMember(tree, "Target", plan.Target));
  TY_TRY(json::ReadMember(tree, "NeedsChoice", plan.NeedsChoice));
  TY_TRY(json::ReadMember(tree, "Action", plan.Action));
  TY_TRY(json::ReadMember(tree, "WriteHeader", plan.WriteHeader));
  TY_TRY(json::ReadMember(tree, "CompanyChange", plan.CompanyChange));
  return plan;
}

Status OrderCustomersContext::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "Site", Site));
  TY_TRY(json::WriteMember(out, "Billing", Billing));
  TY_TRY(json::WriteMember(out, "Combined", Combined));
  TY_TRY(json::WriteMember(out, "Attributes", Attributes));
  // Part of the written form, yet still empty while the context is being sealed, because
  // ResolveOrderCustomers fills it last.
  TY_TRY(json::WriteMember(out, "Fingerprint", Fingerprint));
  TY_TRY(json::WriteMember(out, "CompanyEnabled", CompanyEnabled));
  out.EndObject();
  return {};
}

Result<OrderCustomersContext> OrderCustomersContext::ReadJSON(const nlohmann::json& tree,
                                                              std::string_view where) {
  OrderCustomersContext context;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return context;
  TY_TRY(json::ReadMember(tree, "Site", context.Site));
  TY_TRY(json::ReadMember(tree, "Billing", context.Billing));
  TY_TRY(json::ReadMember(tree, "Combined", context.Combined));
  TY_TRY(json::ReadMember(tree, "Attributes", context.Attributes));
  TY_TRY(json::ReadMember(tree, "Fingerprint", context.Fingerprint));
  TY_TRY(json::ReadMember(tree, "CompanyEnabled", context.CompanyEnabled));
  return context;
}

Status OrderCustomersPolicy::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "Editing", Editing));
  TY_TRY(json::WriteMember(out, "Bindings", Bindings));
  TY_TRY(json::WriteMember(out, "SiteAction", SiteAction));
  TY_TRY(json::WriteMember(out, "BillingAction", BillingAction));
  TY_TRY(json::WriteMember(out, "ChangeSiteCompany", ChangeSiteCompany));
  TY_TRY(json::WriteMember(out, "ChangeBillingCompany", ChangeBillingCompany));
  TY_TRY(json::WriteMember(out, "Attributes", Attributes));
  TY_TRY(json::WriteMember(out, "Today", Today));
  TY_TRY(json::WriteMember(out, "Context", Context));
  out.EndObject();
  return {};
}

Result<OrderCustomersPolicy> OrderCustomersPolicy::ReadJSON(const nlohmann::json& tree,
                                                            std::string_view where) {
  OrderCustomersPolicy policy;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return policy;
  TY_TRY(json::ReadMember(tree, "Editing", policy.Editing));
  TY_TRY(json::ReadMember(tree, "Bindings", policy.Bindings));
  TY_TRY(json::ReadMember(tree, "SiteAction", policy.SiteAction));
  TY_TRY(json::ReadMember(tree, "BillingAction", policy.BillingAction));
  TY_TRY(json::ReadMember(tree, "ChangeSiteCompany", policy.ChangeSiteCompany));
  TY_TRY(json::ReadMember(tree, "ChangeBillingCompany", policy.ChangeBillingCompany));
  TY_TRY(json::ReadMember(tree, "Attributes", policy.Attributes));
  TY_TRY(json::ReadMember(tree, "Today", policy.Today));
  TY_TRY(json::ReadMember(tree, "Context", policy.Context));
  return policy;
}

namespace {

std::string trimmed(std::string_view text) { return std::string(TrimTrailingBlanks(text)); }

std::string_view outerTrimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return TrimTrailingBlanks(text);
}

bool blank(std::string_view text) { return outerTrimmed(text).empty(); }

// A whole number other than 0; blank or unreadable counts as 0.
bool countsServices(std::string_view text) {
  auto number = legacyInteger(text);
  return number && *number != 0;
}

// The customer's BILL_PHONE as compared with the order's: one of nothing
// but blanks, brackets and hyphens stands for the customer's own PHONE.
std::string customerBillPhone(const Values& customer) {
  // An empty BILL_PHONE gives npos as well, so it falls back to PHONE just like "(   )   -".
  const std::string bill = Text(customer, "BILL_PHONE");
  const std::size_t first = bill.find_first_not_of(" ()-");
  return first == std::string::npos ? Text(customer, "PHONE") : bill;
}

bool sameText(std::string_view a, std::string_view b) {
  // Leading blanks and letter case still count: "ACME  " equals "ACME", but " ACME" does not.
  return TrimTrailingBlanks(a) == TrimTrailingBlanks(b);
}

}  // namespace

bool customerHeaderDiffers(const Values& customer, const Values& order, bool billing) {
  // Phone and name are not compared here, since customerSavePlan asks this question only when the
  // key is unchanged. For a billing party the customer's plain address is held against the order's
  // BILL_ fields.
  if (billing) {
    return !sameText(Text(customer, "STREET"), Text(order, "BILL_ST")) ||
           !sameText(Text(customer, "CITY"), Text(order, "BILL_CITY")) ||
           !sameText(Text(customer, "STATE"), Text(order, "BILL_STATE")) ||
           !sameText(Text(customer, "ZIP"), Text(order, "BILL_ZIP"));
  }
  for (const char* field : {"WORK_PHONE", "STREET", "CITY", "STATE", "ZIP"}) {
    if (!sameText(Text(customer, field), Text(order, field))) return true;
  }
  // Only the customer's side gets the fallback. A customer with PHONE (555)111-2222 and no
  // BILL_PHONE therefore matches an order whose BILL_PHONE is (555)111-2222.
  return !sameText(customerBillPhone(customer), Text(order, "BILL_PHONE"));
}

bool customerCompanyChange(bool enabled, const Record& target, const Values& order) {
  // Kept in a local because company is a view into it. A target without a company is no change:
  // OrderCustomerWriteValues fills that in without asking. The values are compared as text, so "7"
  // and "07" differ.
  const std::string stored = Text(target.Values, "COMPANY_ID");
  const std::string_view company = outerTrimmed(stored);
  return enabled && target.ID > 0 && !company.empty() &&
         company != outerTrimmed(Text(order, "COMPANY_ID"));
}

namespace {

// The attributes offered for the site record: its own, MAIL_OK set, a
// MAIL_AS from the order's name when it has none and a NEXT_DATE at least
// half a year ahead when it has none to come.
Result<Values> offeredAttributes(const Record& target, const Values& order,
                                 std::string_view today) {
  Values attributes;
  // Fields the record lacks are entered as null, not skipped, because
  // ValidateOrderCustomerAttributes expects all six names to be present.
  for (const char* field : {"CUST_GROUP", "COMMENTS", "EMAIL", "MAIL_AS", "NEXT_DATE"}) {
    auto found = target.Values.find(field);
    attributes[field] = found == target.Values.end() ? std::nullopt : found->second;
  }
  // Set whatever the record holds, so a stored "false" does not carry over into the offer.
  attributes["MAIL_OK"] = "true";
  if (Text(attributes, "MAIL_AS").empty()) {
    attributes["MAIL_AS"] = capitalized(OrderAccountName(order));
  }
  const std::string next = Text(attributes, "NEXT_DATE");
  // Dates in YYYY-MM-DD form sort correctly as text. A date equal to today counts as past; with
  // today at 2026-03-01 the offer becomes 2026-08-28.
  if (next.empty() || next <= today) {
    TY_ASSIGN_OR_RETURN(attributes["NEXT_DATE"], tessaly::expression::civil::Add(today, 180));
  }
  return attributes;
}

std::string sealCustomers(const OrderCustomersContext& context, const Values& order,
                          const OrderCustomersPolicy& policy, const CustomerSaveProfileRow& profile) {
  // Attributes and the two company answers are left at their defaults, as is the policy's own
  // Context. Different answers to those therefore give the same fingerprint, while a change in the
  // resolved context, the order, the bindings, the actions, the day or the profile version gives
  // another.
  const OrderCustomersPolicy sealed{.Editing = policy.Editing,
                                    .Bindings = policy.Bindings,
                                    .SiteAction = policy.SiteAction,
                                    .BillingAction = policy.BillingAction,
                                    .Today = policy.Today};
  json::Writer out;
  out.BeginObject();
  // Records, texts, numbers and flags only: writing cannot fail.
  (void)json::WriteMember(out, "Context", context);
  (void)json::WriteMember(out, "Values", order);
  (void)json::WriteMember(out, "Policy", sealed);
  (void)json::WriteMember(out, "ProfileID", profile.ID);
  (void)json::WriteMember(out, "ProfileVersion", profile.Version);
  out.EndObject();
  return tessaly::Sha256Hex(out.text());
}

void copyValue(Values& patch, std::string_view to, const Values& from, std::string_view field) {
  // A field the source lacks becomes an explicit null, so the patch names it either way.
  auto found = from.find(std::string(field));
  patch[std::string(to)] = found == from.end() ? std::nullopt : found->second;
}

}  // namespace

void writeCustomerHeader(Values& patch, const Values& order, const Record& target, bool billing) {
  // The billing party becomes a customer of its own: the order's BILL_ fields land in the plain
  // ones, and the customer's own BILL_PHONE and BILL_TO are emptied. WORK_PHONE is not touched on
  // this side.
  if (billing) {
    copyValue(patch, "ACCT_NAME", order, "BILL_TO");
    copyValue(patch, "PHONE", order, "BILL_PHONE");
    copyValue(patch, "SALUTATION", order, "BILL_SALUT");
    copyValue(patch, "F_NAME", order, "BILL_FNAME");
    copyValue(patch, "L_NAME", order, "BILL_LNAME");
    copyValue(patch, "STREET", order, "BILL_ST");
    copyValue(patch, "CITY", order, "BILL_CITY");
    copyValue(patch, "STATE", order, "BILL_STATE");
    copyValue(patch, "ZIP", order, "BILL_ZIP");
    patch["BILL_PHONE"] = "";
    patch["BILL_TO"] = "";
    patch["SITE_BILL"] = "B";
    patch["COMMERCIAL"] = "true";
  } else {
    patch["ACCT_NAME"] = OrderAccountName(order);
    for (const char* field : {"PHONE", "WORK_PHONE", "SALUTATION", "F_NAME", "L_NAME", "STREET",
                              "CITY", "STATE", "ZIP", "BILL_PHONE", "BILL_TO"}) {
      copyValue(patch, field, order, field);
    }
    // Not final: OrderCustomerWriteValues replaces this mark with "2" when one customer serves
    // both parties.
    patch["SITE_BILL"] = "S";
    patch["COMMERCIAL"] = blank(Text(order, "COMPANY")) ? "false" : "true";
  }
  // A customer keeps the source and agent it first came through.
  for (const char* field : {"SOURCE", "AGENT"}) {
    // Judged field by field, so a customer with a SOURCE but no AGENT takes only the agent from
    // the order. A new customer has neither and takes both.
    if (blank(Text(target.Values, field))) copyValue(patch, field, order, field);
  }
}

namespace {

// ValidateOrderCustomerAttributes relies on both the names and their number, and reports the first
// bad one in this order.
constexpr std::array<std::string_view, 6> kCustomerAttributes = {
    "CUST_GROUP", "MAIL_OK", "MAIL_AS", "NEXT_DATE", "COMMENTS", "EMAIL"};

}  // namespace

// ---- Names and keys

std::pair<std::string, std::string> customerKey(const Values& values, bool billing) {
  // The billing name is BILL_TO as entered, while the site name is worked out by OrderAccountName.
  // Only trailing blanks are removed from the phones and from BILL_TO.
  if (billing) return {trimmed(Text(values, "BILL_PHONE")), trimmed(Text(values, "BILL_TO"))};
  return {trimmed(Text(values, "PHONE")), OrderAccountName(values)};
}

bool sameCustomerKey(std::string_view a_phone, std::string_view a_name, std::string_view b_phone,
                     std::string_view b_name) {
  return sameText(a_phone, b_phone) && sameText(a_name, b_name);
}

// Only white space starts a new word, so "ANN SMITH-LEE" becomes "Ann Smith-lee".
std::string capitalized(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool word_start = true;
  while (!text.empty()) {
    const tessaly::utf8::Decoded decoded = tessaly::utf8::DecodeRune(text);
    // The width tells a broken byte from a real U+FFFD in the text, which takes three bytes and is
    // handled as an ordinary character below.
    if (decoded.rune == tessaly::utf8::kRuneError && decoded.width == 1) {
      // An invalid byte is kept as it is and counts as a letter.
      out.push_back(text.front());
      word_start = false;
    } else if (tessaly::unicode::IsSpace(decoded.rune)) {
      tessaly::utf8::AppendRune(out, decoded.rune);
      word_start = true;
    } else {
      tessaly::utf8::AppendRune(out, word_start ? tessaly::unicode::ToUpper(decoded.rune)
                                                : tessaly::unicode::ToLower(decoded.rune));
      word_start = false;
    }
    // Moves on by the bytes read, not those written, as changing case can alter the length of a
    // letter.
    text.remove_prefix(decoded.width);
  }
  return out;
}

// ---- Resolution

Result<Record> boundCustomerSave(const Context& ctx, OrderCustomerReader& reader,
                                 const CustomerRef& reference, std::string_view phone,
                                 std::string_view name) {
  // ID 0 means the order is not bound to a customer yet, so the key decides. Callers treat a
  // returned record with ID 0 as nothing found.
  if (reference.ID == 0) return reader.FindOrderCustomer(ctx, phone, name);
  TY_ASSIGN_OR_RETURN(Record record, reader.Get(ctx, "CUSTOMER", reference.ID));
  // A bound customer that was deleted or saved since is a conflict, not a reason to search by key.
  // A changed phone or name is not checked here but in customerSavePlan.
  if (record.Deleted || record.Version != reference.Version) {
    return std::unexpected(Error(ErrConflict));
  }
  return record;
}

Result<CustomerSavePlan> customerSavePlan(const Context& ctx, OrderCustomerReader& reader,
                                          const Values& order, bool billing,
                                          const CustomerRef& reference, std::string_view action,
                                          bool unbound) {
  const auto [phone, name] = customerKey(order, billing);
  CustomerSavePlan plan;
  // When unbound, Base keeps ID 0 and the plan below becomes a new record, without looking for a
  // customer that already has this key.
  if (!unbound) {
    TY_ASSIGN_OR_RETURN(plan.Base, boundCustomerSave(ctx, reader, reference, phone, name));
  }
  plan.Target = plan.Base;
  plan.Action = std::string(action);
  // Changed means that the record found or bound carries another phone or name than the order.
  // Only then is there a choice between updating that customer and making a new one.
  const bool changed =
      plan.Base.ID > 0 && !sameCustomerKey(Text(plan.Base.Values, "PHONE"),
                                           Text(plan.Base.Values, "ACCT_NAME"), phone, name);
  plan.NeedsChoice = changed;
  // An action is an answer to that choice, so it is refused when the key has not changed, as well
  // as when it is an unknown word.
  if ((action != "" && action != "new" && action != "update") || (!action.empty() && !changed)) {
    return std::unexpected(Error(ErrInvalid));
  }
  // The check above lets only an empty action reach this point without a base record, so setting
  // "new" overrides no answer.
  if (plan.Base.ID == 0) {
    plan.Action = "new";
    plan.WriteHeader = true;
    return plan;
  }
  if (changed) {
    // With "update", or with no answer yet, the target stays the base record. In the second case
    // NeedsChoice tells the caller that the plan is provisional.
    plan.WriteHeader = true;
    if (action == "new") {
      plan.Target = Record{};
      // Only a site may move onto a live customer that already holds the
      // new key; a billing party always gets a record of its own.
      if (!billing) {
        auto existing = reader.FindOrderCustomer(ctx, phone, name);
        if (!existing) return std::unexpected(existing.error());
        plan.Target = std::move(*existing);
      }
    }
    return plan;
  }
  // The key still matches, so the header is written only if an address or one of the other phones
  // differs.
  plan.WriteHeader = action.empty() && customerHeaderDiffers(plan.Base.Values, order, billing);
  return plan;
}

Result<OrderCustomersContext> ResolveOrderCustomers(const Context& ctx,
                                                    OrderCustomerReader& reader,
                                                    std::string_view actor, const Values& order,
                                                    const OrderCustomersPolicy& policy) {
  const OrderCustomerBindings& bindings = policy.Bindings;
  // Leaving billing unbound is accepted only while editing.
  if (bindings.BillingUnbound && !policy.Editing) return std::unexpected(Error(ErrInvalid));
  // Checked up front, since offeredAttributes compares with this date and counts forward from it.
  auto today = tessaly::expression::civil::Serial(policy.Today);
  if (!today || *today == 0) return std::unexpected(Error(ErrInvalid));

  OrderCustomersContext context;
  TY_ASSIGN_OR_RETURN(context.Site, customerSavePlan(ctx, reader, order, false, bindings.Site,
                                                     policy.SiteAction, false));
  const auto [site_phone, site_name] = customerKey(order, false);
  const auto [bill_phone, bill_name] = customerKey(order, true);
  // The same key at another street is not combined. City, state and ZIP do not enter into it. When
  // combined, Billing stays a default plan with no target.
  context.Combined = sameCustomerKey(site_phone, site_name, bill_phone, bill_name) &&
                     sameText(Text(order, "STREET"), Text(order, "BILL_ST"));
  if (!context.Combined) {
    // A billing ID that is given wins over the flag, and the customer is then resolved as bound.
    const bool unbound = bindings.BillingUnbound && bindings.Billing.ID == 0;
    TY_ASSIGN_OR_RETURN(context.Billing, customerSavePlan(ctx, reader, order, true,
                                                          bindings.Billing, policy.BillingAction,
                                                          unbound));
    // The billing question is only put for a stored order whose billing
    // customer has no services counted yet; otherwise a new record is made.
    if (context.Billing.NeedsChoice &&
        (!policy.Editing || countsServices(Text(context.Billing.Base.Values, "TIMES")))) {
      // The question is not put in this case, so an answer to it cannot be valid.
      if (!policy.BillingAction.empty()) return std::unexpected(Error(ErrInvalid));
      // Planned again with "new" as the answer. The key still differs from the base record, so
      // customerSavePlan accepts the action but also sets NeedsChoice again, which is why the flag
      // is cleared afterwards.
      TY_ASSIGN_OR_RETURN(context.Billing, customerSavePlan(ctx, reader, order, true,
                                                            bindings.Billing, "new", false));
      context.Billing.NeedsChoice = false;
    }
    // A separate billing party never shares the site's record.
    if (context.Site.Target.ID > 0 && context.Billing.Target.ID == context.Site.Target.ID) {
      // Both parties can arrive at one record, for example with equal phone and name but different
      // streets, where both lookups find customer 7. Billing then gets an empty target, and needs
      // the whole header to fill it.
      context.Billing.Target = Record{};
      context.Billing.WriteHeader = true;
    }
  }

  TY_ASSIGN_OR_RETURN(CustomerSaveProfileRow profile, reader.CustomerSaveProfile(ctx, actor));
  // Several profiles for one actor are refused because none could be preferred. Having none is
  // fine and simply leaves the company handling off.
  if (profile.Count > 1) return std::unexpected(Error(ErrInvalid));
  if (profile.Count == 0) profile = {};
  auto company = legacyInteger(outerTrimmed(profile.DefaultCompany));
  // Needs a whole number above 0; a blank or unreadable default company turns the company handling
  // off.
  context.CompanyEnabled = company && *company > 0;
  // Has to follow the steps above, which may still replace a target. A target with ID 0 never
  // raises the question.
  context.Site.CompanyChange = customerCompanyChange(context.CompanyEnabled, context.Site.Target, order);
  context.Billing.CompanyChange =
      customerCompanyChange(context.CompanyEnabled, context.Billing.Target, order);

  TY_ASSIGN_OR_RETURN(context.Attributes,
                      offeredAttributes(context.Site.Target, order, policy.Today));
  // Must stay last, because the hash covers the context as it stands here; a member set afterwards
  // would go unnoticed.
  context.Fingerprint = sealCustomers(context, order, policy, profile);
  return context;
}

// ---- Values written

Values OrderCustomerWriteValues(const Values& order, const OrderCustomersPolicy& policy,
                                const OrderCustomersContext& review, const CustomerSavePlan& plan,
                                bool billing, bool combined, bool change_company) {
  Values patch;
  const Values& target = plan.Target.Values;
  // Later steps overwrite what the header put in the patch, so their order matters.
  if (plan.WriteHeader) writeCustomerHeader(patch, order, plan.Target, billing);

  // The site takes all attributes even when its header stays as it is. A billing customer takes
  // only MAIL_OK, and only along with a header.
  if (!billing) {
    for (const auto& [field, value] : policy.Attributes) patch[field] = value;
  } else if (plan.WriteHeader) {
    copyValue(patch, "MAIL_OK", policy.Attributes, "MAIL_OK");
  }

  if (!billing && Text(order, "TYPE") != "R") {
    const std::string order_date = Text(order, "WORK_DATE");
    // The date only moves forward: an order of 2024-03-01 leaves a stored 2024-05-01 alone. A
    // missing date is empty text and sorts first, so any order date replaces it and a missing
    // order date replaces nothing.
    if (order_date > Text(target, "WORK_DATE")) {
      patch["WORK_DATE"] = order_date;
    } else {
      copyValue(patch, "WORK_DATE", target, "WORK_DATE");
    }
  }
  if ((!billing && Text(order, "TYPE") != "R") || (billing && plan.WriteHeader)) {
    // Filled only while empty, so a later order does not replace the number already there.
    if (Text(target, "LAST_JOB").empty()) copyValue(patch, "LAST_JOB", order, "WORK_ORDER");
  }

  // Comes after the header to override its mark and billing fields, and applies even when no
  // header is written.
  if (combined) {
    patch["SITE_BILL"] = "2";
    patch["BILL_PHONE"] = "";
    patch["BILL_TO"] = "";
  }
  // An empty company is filled in without asking; one already stored is replaced only when
  // change_company says so.
  if (review.CompanyEnabled && (blank(Text(target, "COMPANY_ID")) || change_company)) {
    copyValue(patch, "COMPANY_ID", order, "COMPANY_ID");
  }
  return patch;
}

Status ValidateOrderCustomerAttributes(const schema::Table& customer, const Values& attributes) {
  for (const std::string_view name : kCustomerAttributes) {
    auto found = attributes.find(std::string(name));
    const schema::Field* field = customer.Field(name);
    if (found == attributes.end() || field == nullptr) return std::unexpected(Error(ErrInvalid));
    // The canonical form serves only as a check, and the attributes keep the text they came with.
    // The message goes under "_record" and names the attribute itself.
    auto canonical = CanonicalFieldValue(*field, found->second);
    if (!canonical) {
      return std::unexpected(NewValidationError(
          {{"_record", fmt::format("Customer {}: {}", name, canonical.error().message())}}));
    }
  }
  const std::string mail_ok = Text(attributes, "MAIL_OK");
  // The loop has shown that MAIL_OK is present, so at() cannot throw. Null is refused here, as is
  // any text but "true" and "false".
  if (!attributes.at("MAIL_OK") || (mail_ok != "true" && mail_ok != "false")) {
    return std::unexpected(Error(ErrInvalid));
  }
  // All six names were found, so an equal size rules out extra ones. OrderCustomerWriteValues
  // copies every attribute into the site's patch, where an extra PHONE would otherwise overwrite
  // the customer's.
  if (attributes.size() != kCustomerAttributes.size()) return std::unexpected(Error(ErrInvalid));
  return {};
}

}  // namespace quillstone::store
