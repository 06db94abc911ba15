// The named statements through which sign-in reaches its tables, and only
// them: tessaly_users (one row per account: username, password_hash,
// must_change, rights, changed_at), tessaly_sessions (one row per open
// session: token_hash, the 32-byte digest standing for the token, username,
// created_at, seen_at) and, with passkeys, tessaly_passkeys (username,
// handle, revision, profile). The application's migrations create the
// tables; the runtime hands these statements to the driver beside the
// application's own.
//
// Each statement carries its SQL text for the "postgres" dialect with the
// parameters $1 to $4 and, derived from it, the "sqlite" text with ?1 to ?4.
// A store without SQL answers the statements natively; the texts then say
// what each native answer must do.
#ifndef TESSALY_SIGNIN_STATEMENTS_H_
#define TESSALY_SIGNIN_STATEMENTS_H_

#include <vector>

#include "tessaly/store/store.h"

namespace tessaly::signin {

// The nine statements of password sign-in and sessions, in this order:
// "signin.user", "signin.set_password", "signin.add_user",
// "signin.session_add", "signin.session", "signin.session_seen",
// "signin.session_end", "signin.sessions_end", "signin.sessions_expire".
const std::vector<store::Statement>& Statements();

// The eleven statements of passkey mode, from "signin.pk.users" to
// "signin.pk.revoke"; none declares result columns.
const std::vector<store::Statement>& PasskeyStatements();

}  // namespace tessaly::signin

#endif  // TESSALY_SIGNIN_STATEMENTS_H_
