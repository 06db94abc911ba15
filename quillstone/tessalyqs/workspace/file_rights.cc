/*
 * Decides from a principal's roles whether an action on a target is allowed, and makes upper-case
 * search keys from text values.
 */
#include "quillstone/tessalyqs/workspace/file_rights.h"

#include "quillstone/searchkey/searchkey.h"

namespace quillstone::tessalyqs {

namespace value = tessaly::value;

tessaly::Result<bool> FileRights::Allowed(const tessaly::Context&,
                                          const tessaly::auth::Principal& principal,
                                          tessaly::auth::Action action,
                                          const tessaly::auth::Target& target) const {
  // Saving notes is judged as an edit, so the REGISTER refusal below covers it too.
  if (action == tessaly::auth::ActionCommand && target.command == "qs.notes.save") {
    action = tessaly::auth::ActionEdit;
  }
  // These refusals come before the roles, so even "*" does not lift them.
  if (action == "purge" && target.entity == "ORDERS") return false;
  if (action == tessaly::auth::ActionEdit && target.entity == "REGISTER") return false;
  const std::string wanted = std::string(action) + ":" + target.entity;
  for (const std::string& role : principal.roles) {
    if (role == "*" || role == wanted) return true;
  }
  return false;
}

tessaly::Result<value::Value> SearchUpper::Key(const value::Value& v) const {
  // A null text is its own key, returned before the text is read.
  if (v.Kind() == value::Text && v.IsNull()) return v;
  TY_ASSIGN_OR_RETURN(const std::string text, v.Text());
  return value::NewText(searchkey::Upper(text));
}

}  // namespace quillstone::tessalyqs
