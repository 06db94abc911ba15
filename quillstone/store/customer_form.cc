/*
 * Reads and writes a customer reference as JSON, and builds the keys under which an entered
 * customer is checked for duplicates. The L_NAME and COMPANY keys take in PHONE as well, so a
 * change of phone can change them too.
 */
#include "quillstone/store/customer_form.h"

#include "quillstone/store/names.h"
#include "tessaly/base/json_codec.h"

namespace quillstone::store {

Status CustomerRef::WriteJSON(tessaly::json::Writer& out) const {
  out.BeginObject();
  TY_TRY(tessaly::json::WriteMember(out, "id", ID));
  TY_TRY(tessaly::json::WriteMember(out, "version", Version));
  out.EndObject();
  return {};
}

Result<CustomerRef> CustomerRef::ReadJSON(const nlohmann::json& tree) {
  CustomerRef ref;
  TY_ASSIGN_OR_RETURN(const bool present, tessaly::json::ReadObject(tree, "CustomerRef"));
  // With no object present the reference keeps its zeros, which CustomerFormPolicy takes as none.
  if (!present) return ref;
  TY_TRY(tessaly::json::ReadMember(tree, "id", ref.ID));
  TY_TRY(tessaly::json::ReadMember(tree, "version", ref.Version));
  return ref;
}

std::string padCustomer(std::string_view text, std::size_t width) {
  return FirstCharacters(text, width, true);
}

std::string CustomerFormKey(const Values& values, std::string_view field) {
  const std::string phone = Text(values, "PHONE");
  if (field == "PHONE") return std::string(TrimTrailingBlanks(phone));
  if (field == "L_NAME") {
    // Padding the phone to 13 characters starts the name at the fourteenth, however short the
    // phone is. Without a name the trim removes the padding again.
    return std::string(TrimTrailingBlanks(padCustomer(phone, 13) + OrderPersonalName(values)));
  }
  if (field == "COMPANY") return CustomerBillingKey(phone, Text(values, "COMPANY"));
  return "";
}

}  // namespace quillstone::store
