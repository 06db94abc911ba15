// A sign-in store for tests: the in-memory store with the entities
// tessaly_users, tessaly_sessions and tessaly_passkeys and native answers
// of the nine password statements and the eleven passkey statements over
// them, each doing what its SQL text says. A
// write transaction that is rolled back leaves no trace, sessions included.
//
// Tests that need a statement to answer otherwise replace its native in
// Options() before opening.
#ifndef TESSALY_SIGNIN_SIGNINTEST_SIGNINTEST_H_
#define TESSALY_SIGNIN_SIGNINTEST_SIGNINTEST_H_

#include <memory>
#include <vector>

#include "tessaly/base/error.h"
#include "tessaly/dict/dict.h"
#include "tessaly/store/memstore/memstore.h"
#include "tessaly/store/store.h"

namespace tessaly::signin::signintest {

// The entities tessaly_users (key username; password_hash, must_change,
// rights, changed_at), tessaly_sessions (key token_hash; username,
// created_at, seen_at) and tessaly_passkeys (key username; handle,
// revision, profile), fields named as their columns.
std::vector<dict::Entity> Entities();
// A dictionary of those entities alone.
dict::Dictionary Dictionary();

// The natives of the password and passkey statements, by name.
store::memstore::Options Options();

// A database over Dictionary() with the password and passkey statements,
// ready for transactions.
Result<std::unique_ptr<store::DB>> Open(store::memstore::Options options = Options());

}  // namespace tessaly::signin::signintest

#endif  // TESSALY_SIGNIN_SIGNINTEST_SIGNINTEST_H_
