// What the sign-in package's files share and its tests look at; nothing
// here is for other packages.
#ifndef TESSALY_SIGNIN_INTERNAL_H_
#define TESSALY_SIGNIN_INTERNAL_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/auth/auth.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/store/store.h"
#include "tessaly/value/value.h"

namespace tessaly::signin {

// The "sqlite" text of a "postgres" text: every $1 to $4 becomes ?1 to ?4,
// in one pass; nothing else changes.
std::string sqliteText(std::string_view postgres);
// The statements with their "sqlite" texts derived from the "postgres" ones.
std::vector<store::Statement> portableStatements(std::vector<store::Statement> statements);

// The principal of a user: the rights text cut at each comma, each piece
// trimmed of white space, empty pieces dropped, order kept.
auth::Principal principal(std::string_view user, std::string_view rights);

// One row of "signin.user".
struct account {
  bool found = false;
  std::string hash{};  // empty unless the stored hash is a text
  bool must_change = false;
  std::string rights{};
};

// Reads the account of `user`; the error is the store's.
Result<account> readUser(const Context& ctx, store::Reader& reader, std::string_view user);

}  // namespace tessaly::signin

#endif  // TESSALY_SIGNIN_INTERNAL_H_
