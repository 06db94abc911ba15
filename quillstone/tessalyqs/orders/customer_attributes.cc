/*
 * Builds a dialog by joining a fixed table of wanted fields with the fields the customer entity
 * declares. The table decides order, label and picture, and the entity supplies type, scale, width
 * and blank. The entry class then decides, during field entry, whether one of those fields may be
 * entered.
 */
#include "quillstone/tessalyqs/orders/customer_attributes.h"

#include <string>

#include "quillstone/tessalyqs/reference/header_checks.h"

namespace quillstone::tessalyqs {
namespace {

struct attributeField {
  std::string_view Name;
  std::string_view Label;
  std::string_view Picture;
};
// The order here is the order on screen, and Name must match the entity's field name exactly.
constexpr attributeField kAttributeFields[] = {
    {"CUST_GROUP", "Customer group", "@!"}, {"MAIL_OK", "Send mail", ""},
    {"MAIL_AS", "Mail as", ""},             {"NEXT_DATE", "Next contact", ""},
    {"COMMENTS", "Customer note", "@!"},    {"EMAIL", "Email", "@!"},
};

}  // namespace

tessaly::dict::Dialog customerAttributesDialog(const tessaly::dict::Entity& customer) {
  tessaly::dict::Dialog dialog{.name = std::string(kCustomerAttributesDialog),
                               .title = "Customer attributes"};
  for (const attributeField& wanted : kAttributeFields) {
    for (const tessaly::dict::Field& declared : customer.fields) {
      // Without a match nothing is added, so an entity lacking COMMENTS gives a dialog that goes
      // from NEXT_DATE straight to EMAIL.
      if (declared.name != wanted.Name) continue;
      dialog.fields.push_back({.name = declared.name,
                               .label = std::string(wanted.Label),
                               .type = declared.type,
                               .scale = declared.scale,
                               .width = declared.width,
                               .picture = std::string(wanted.Picture),
                               .blank = declared.blank});
      break;
    }
  }
  return dialog;
}

tessaly::Result<bool> customerAttributesEntry::When(const tessaly::Context& ctx,
                                                    const tessaly::app::Session& session,
                                                    tessaly::record::Draft& draft,
                                                    const tessaly::entry::Eval& eval) const {
  // Reads MAIL_OK from the draft on each call, so a changed answer counts at once. Other fields
  // keep the base class's rule.
  if (eval.Field == "MAIL_AS") return draftText(draft, "MAIL_OK") == "true";
  return forwardingFieldEntry::When(ctx, session, draft, eval);
}

}  // namespace quillstone::tessalyqs
