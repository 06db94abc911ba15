// Sign-in on a legacy workspace: the framework's sign-in statements
// answered over the users table SYSTEM.DBF and two annotation buckets
// ("signin.credentials" by login key, "signin.sessions" by token digest),
// the product's "qs.signin.unclaimed", and the hook through which a user
// of the earlier release signs in the first time with the password kept
// in SYSTEM.DBF.
//
// The natives run inside the sign-in service's store transaction and keep
// no state; zareridAuth holds only the two flags fixed when the workspace
// definition is built, so any thread may use a copy.
#ifndef QUILLSTONE_TESSALYQS_ADMIN_SIGNIN_H_
#define QUILLSTONE_TESSALYQS_ADMIN_SIGNIN_H_

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/store/record.h"
#include "quillstone/tessalyqs/reference/profiles.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/base/time.h"
#include "tessaly/dict/dict.h"
#include "tessaly/signin/signin.h"
#include "tessaly/store/store.h"
#include "tessaly/store/zarerid/statements.h"
#include "tessaly/value/value.h"

namespace quillstone::tessalyqs {

inline constexpr std::string_view kCredentialsBucket = "signin.credentials";
inline constexpr std::string_view kSessionsBucket = "signin.sessions";
inline constexpr std::string_view kUnclaimedStatement = "qs.signin.unclaimed";

// The SYSTEM fields of a user's security profile, in this order.
inline constexpr std::array<std::string_view, 15> kSecurityFields = {
    "USER_NAME", "LEVEL",   "ADD_INV", "MODI_INV", "DEL_INV",  "RUN_DAILY", "RUN_PERI", "DEL_REC",
    "ORDERS",    "CATALOG", "PERSON",  "SOURCES",  "CUSTOMER", "SCHEDULE",  "REGISTER"};

// The user name without white space at either end, ASCII A to Z made a to
// z: the key of a user wherever user names are compared.
std::string loginKey(std::string_view user);

// The 64 lower-case hex digits of a session token digest; the store's
// unknown error unless `digest` is a bytes value of exactly 32 bytes.
tessaly::Result<std::string> tokenKey(const tessaly::value::Value& digest);

// The user's SYSTEM row as sign-in and the administration see it.
struct userProfile {
  tessaly::record::Record Row{};
  std::int64_t ID = 0;  // the record number
  WorkspaceProfile Profile{};
  std::string Rights{};  // the profile's roles joined by ","
};

// A user's entry of "signin.credentials": JSON members "Hash", "Temporary".
struct zareridCredential {
  std::string Hash{};
  bool Temporary = true;

  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static tessaly::Result<zareridCredential> ReadJSON(const nlohmann::json& tree);
};

// A session's entry of "signin.sessions": "User", "Created", "Seen".
struct zareridSession {
  std::string User{};
  tessaly::Instant Created{};
  tessaly::Instant Seen{};

  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static tessaly::Result<zareridSession> ReadJSON(const nlohmann::json& tree);
};

// The two sign-in flags of a workspace and the reads and writes over them.
struct zareridAuth {
  // SYSTEM.DBF has PASS_HASH C(128), which then holds the password hashes.
  bool extended = false;
  // The folder is named TUTORIAL (any case): only "student" has a profile.
  bool tutorial = false;

  // The one live SYSTEM row whose USER_NAME has the login key of `user`;
  // none for an empty key, for two or more rows, and by the tutorial rule.
  tessaly::Result<std::optional<userProfile>> profile(const tessaly::Context& ctx,
                                                      tessaly::store::Reader& reader,
                                                      std::string_view user) const;
  // "signin.user": no row, or hash, must-change and rights.
  tessaly::Result<std::vector<std::vector<tessaly::value::Value>>> user(
      const tessaly::Context& ctx, tessaly::store::zarerid::Reader& reader,
      std::string_view name) const;
  // "signin.session": no row, or user, created, seen, must-change, rights.
  tessaly::Result<std::vector<std::vector<tessaly::value::Value>>> session(
      const tessaly::Context& ctx, tessaly::store::zarerid::Reader& reader,
      const tessaly::value::Value& digest) const;
  // The seven writes, `name` without "signin.".
  tessaly::Result<std::int64_t> write(const tessaly::Context& ctx,
                                      tessaly::store::zarerid::Writer& writer,
                                      std::string_view name,
                                      const std::vector<tessaly::value::Value>& args) const;

  // Registers the preference statements (preferences.h) over `folder`.
  tessaly::Status bindPreferences(const std::string& folder,
                                  tessaly::store::zarerid::Statements& out) const;
};

// Removes every session that `remove` accepts (key, user, created, seen)
// and gives how many; one undecodable entry fails before anything goes.
tessaly::Result<std::int64_t> removeSessions(
    tessaly::store::zarerid::Writer& writer,
    const std::function<bool(std::string_view key, const zareridSession& session)>& remove);

// Reads the field list of the folder's SYSTEM.DBF, takes PASSWORD and
// PASS_HASH out of the `system` entity (PASS_HASH comes back as a text
// field of 128 when the file has it as C(128); any other PASS_HASH is the
// store's schema error) and registers the sign-in and preference
// statements.
tessaly::Status bindZareridSignin(const std::string& folder, tessaly::dict::Entity& system,
                                  tessaly::store::zarerid::Statements& out);

// The first sign-in check against the PASSWORD of SYSTEM.DBF, read straight
// from the file. A blank legacy password asks for a new one on the desktop;
// with `remote` (the program serves the network) it is refused as a wrong
// password, since anyone could otherwise claim the account by its name.
tessaly::signin::LegacyPassword zareridFirstPassword(const std::string& folder, bool remote);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ADMIN_SIGNIN_H_
