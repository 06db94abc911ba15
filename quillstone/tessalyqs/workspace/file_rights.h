// The workspace's one rights authorizer, answering every rights question of
// the framework from the principal's roles, and the search-key normaliser
// whose upper case the legacy index keys share.
//
// Both types are stateless; any number of request tasks may use them at
// once.
#ifndef QUILLSTONE_TESSALYQS_WORKSPACE_FILE_RIGHTS_H_
#define QUILLSTONE_TESSALYQS_WORKSPACE_FILE_RIGHTS_H_

#include <string>
#include <string_view>

#include "tessaly/auth/auth.h"
#include "tessaly/store/keycodec/keycodec.h"

namespace quillstone::tessalyqs {

// Allows an action on an entity when a role is exactly "*" or the action,
// ":" and the entity ("edit:ORDERS"; "command:ORDERS" for every command on
// ORDERS). Saving notes (the command "qs.notes.save") needs the edit role;
// nobody purges ORDERS or edits REGISTER. The target's field is not
// consulted. Never fails.
class FileRights final : public tessaly::auth::Authorizer {
 public:
  tessaly::Result<bool> Allowed(const tessaly::Context& ctx,
                                const tessaly::auth::Principal& principal,
                                tessaly::auth::Action action,
                                const tessaly::auth::Target& target) const override;
};

// The name of the search upper case. It enters the identity of every stored
// key column that uses it: never change it.
inline constexpr std::string_view kSearchUpperName = "quillstone.search-upper.v1";

// The search upper case of text values (searchkey::Upper, trailing blanks
// cut); a null text stays null, any other kind fails with the value kind
// error.
class SearchUpper final : public tessaly::store::keycodec::Normalizer {
 public:
  tessaly::Result<tessaly::value::Value> Key(const tessaly::value::Value& v) const override;
  std::string Name() const override { return std::string(kSearchUpperName); }
};

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_WORKSPACE_FILE_RIGHTS_H_
