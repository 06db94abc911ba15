/*
 * Decides which records a Help list offers for an order header field, in two stages. While the
 * definition is built, declareOrderCustomerHelp puts a CUSTOMER lookup on the four customer
 * fields. At run time LookupFor answers with a filter for the field in question, or with
 * UseDeclared to leave the declared list alone. Both stages pick customer fields through
 * customerFieldRole, so the fields given a list and the fields narrowed by side stay the same set.
 */
#include "quillstone/tessalyqs/orders/customer_help.h"

#include <string>

#include "quillstone/tessalyqs/reference/profiles.h"

namespace quillstone::tessalyqs {
namespace {

namespace store = tessaly::store;
namespace value = tessaly::value;

// "S" for a site field, "B" for a billing one; empty for any other field.
std::string_view customerFieldRole(std::string_view field) {
  if (field == "PHONE" || field == "COMPANY") return "S";
  if (field == "BILL_PHONE" || field == "BILL_TO") return "B";
  return "";
}

bool orderDraft(const tessaly::record::Draft& draft) {
  return draft.Entity == "ORDERS" || draft.Entity == "CONTRACT";
}

tessaly::app::LookupSpec anyOf(std::vector<store::Condition> conditions) {
  return {.Where = store::Filter{.All = false, .Conditions = std::move(conditions)}};
}

// No narrowing travels as an error, so a caller must test for UseDeclared before it treats a
// missing spec as a failure.
tessaly::Result<tessaly::app::LookupSpec> useDeclared() {
  return std::unexpected(tessaly::Error(tessaly::app::UseDeclared));
}

}  // namespace

// An empty role is a prefix of any text, so it is refused on its own. Only the start counts: "BS"
// allows "B" but not "S".
bool CustomerRoleAllows(std::string_view site_bill, std::string_view role) {
  return site_bill.starts_with("2") || (!role.empty() && site_bill.starts_with(role));
}

std::optional<tessaly::dict::Lookup> OrderCustomerLookup(std::string_view field) {
  if (customerFieldRole(field).empty()) return std::nullopt;
  // The returned column belongs to CUSTOMER, not to the order, so BILL_PHONE takes PHONE as well.
  const bool phone = field == "PHONE" || field == "BILL_PHONE";
  return tessaly::dict::Lookup{
      .entity = "CUSTOMER",
      .title = "Customers",
      .columns = {{.field = "ACCT_NAME", .key = "by_name", .title = "Name"},
                  {.field = "PHONE", .key = "by_phone", .title = "Phone"}},
      .returns = phone ? "PHONE" : "ACCT_NAME",
      .allow = true,
  };
}

tessaly::Status declareOrderCustomerHelp(tessaly::dict::Entity* entity) {
  if (entity == nullptr || (entity->name != "ORDERS" && entity->name != "CONTRACT")) {
    return std::unexpected(tessaly::Error::New("Order customer Help declaration requires ORDERS"));
  }
  int given = 0;
  // Lists are assigned before the count is known, so an entity that fails the count below may
  // already carry some of them.
  for (tessaly::dict::Field& field : entity->fields) {
    if (auto lookup = OrderCustomerLookup(field.name)) {
      field.lookup = std::move(lookup);
      ++given;
    }
  }
  if (given != 4) {
    return std::unexpected(tessaly::Error::New("Order structure is missing customer Help fields"));
  }
  return {};
}

tessaly::app::LookupSpec customerRoleBounds(std::string_view role) {
  return anyOf({{"SITE_BILL", "prefix", *value::NewText(role)},
                {"SITE_BILL", "prefix", *value::NewText("2")}});
}

tessaly::Result<tessaly::app::LookupSpec> OrderCustomerHelp::LookupFor(
    const tessaly::Context& ctx, const tessaly::app::Session& session,
    tessaly::record::Draft& draft, std::string_view field) const {
  if (draft.Entity == "$search.ORDERS") {
    // Answered before the profile is read, so this key keeps its declared list whatever the user's
    // settings are.
    if (field == "by_PO_NO") return useDeclared();
    if (!session.Tables) {
      return std::unexpected(tessaly::Error::New("Order entry requires application tables"));
    }
    TY_ASSIGN_OR_RETURN(const OrderEntryProfile profile,
                        ReadOrderEntryProfile(ctx, *session.Tables, session.Principal));
    if (profile.Text("HIDE_VOID") != "true") return useDeclared();
    // A null VOIDED counts as not voided and needs its own condition, since null never equals
    // false in SQL.
    return anyOf({{"VOIDED", "=", value::NewBool(false)},
                  {"VOIDED", "null", value::Null(value::Bool)}});
  }
  if (field == "AGENT" || field == "TECH1" || field == "TECH2") {
    if (!orderDraft(draft)) {
      return std::unexpected(tessaly::Error::New("Order agent Help requires its Order draft"));
    }
    return anyOf({{"CLASS", "prefix", *value::NewText(field == "AGENT" ? "A" : "T")}});
  }
  if (const std::string_view role = customerFieldRole(field); !role.empty()) {
    // PHONE is a column of CUSTOMER too, so the field name alone does not show that an order is
    // being edited.
    if (!orderDraft(draft)) {
      return std::unexpected(tessaly::Error::New("Order customer Help requires its Order draft"));
    }
    return customerRoleBounds(role);
  }
  return useDeclared();
}

}  // namespace quillstone::tessalyqs
