// What the sign-in package's files share and its tests look at; nothing
// here is for other packages.
#ifndef TESSALY_SIGNIN_INTERNAL_H_
#define TESSALY_SIGNIN_INTERNAL_H_

#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/auth/auth.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/base/json.h"
#include "tessaly/base/time.h"
#include "tessaly/signin/signin.h"
#include "tessaly/signin/webauthn.h"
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

// The longest user name, in bytes.
inline constexpr std::size_t maxUser = 200;

// The hash a password is checked against when the name has no account: a
// real Argon2id hash, with the parameters of a new one, of a phrase that is
// nobody's password, so that the refusal costs what a wrong password does.
// Made once.
const std::string& DummyHash();

// A text parameter; a text that is no valid text value gives the zero
// value, which matches nothing.
value::Value txt(std::string_view text);
value::Value timestamp(Instant at);
// 32 random bytes in URL-safe base 64 without padding (43 characters).
Result<std::string> randomID();
// The first row of a query, if any; the error is the cursor's. The cursor
// is closed on every path.
Result<std::optional<std::vector<value::Value>>> firstRow(const Context& ctx, store::Reader& reader,
                                                          std::string_view statement,
                                                          const std::vector<value::Value>& args);
// A writing statement's count of changed rows.
Result<std::int64_t> execCount(const Context& ctx, store::Writer& writer,
                               std::string_view statement, const std::vector<value::Value>& args);
// Purges every stale session of every user and records the new one under
// its digest.
Status newSession(const Context& ctx, store::Writer& writer, std::string_view user,
                  const value::Value& digest, Instant now);
// The canonical text of a column; empty past the row's end.
std::string columnText(const std::vector<value::Value>& row, std::size_t i);

// ---- Passkey mode.

// The time an unset time of a profile stands for, 0001-01-01T00:00:00Z;
// it is before every real time.
inline constexpr Instant zeroTime =
    std::chrono::sys_days{std::chrono::year{1} / 1 / 1} + std::chrono::microseconds{0};

// An administrator's invitation of an account.
struct invitation {
  std::string email{};
  std::string by{};  // the inviting administrator
  Instant at = zeroTime;
  bool removed = false;  // an administrator removed the account

  Status WriteJSON(json::Writer& out) const;
  static Result<invitation> ReadJSON(const nlohmann::json& tree);
};

// What an account of passkey mode keeps beside its handle: its passkeys
// with their labels and any open enrolment or invitation secret.
struct profile {
  std::optional<signin::invitation> invitation{};
  webauthn::Bytes invite{};  // SHA-256 of the open secret; empty when none
  Instant until = zeroTime;  // when that secret stops working
  std::vector<webauthn::Credential> keys{};
  std::vector<std::string> labels{};  // one per key

  Status WriteJSON(json::Writer& out) const;
  static Result<profile> ReadJSON(const nlohmann::json& tree);
};

// A stored profile, read with case-insensitive keys, unknown ones ignored.
Result<profile> parseProfile(std::string_view text);

// One row of tessaly_passkeys.
struct pkAccount {
  std::string name{};
  std::string handle{};
  std::string revision{};
  signin::profile profile{};
};

// A ceremony between its options and the browser's answer.
struct ceremony {
  webauthn::SessionData data{};
  Instant expires{};
  std::string mode{};         // "login", "add" or "enroll"
  std::string name{};         // add, enroll: the account
  std::string revision{};     // add, enroll: its revision at the begin
  std::string label{};        // add, enroll: of the new passkey
  webauthn::Bytes session{};  // add: SHA-256 of the session token that began it
  std::string address{};      // the client that began it
};

struct Service::passkeys {
  std::shared_ptr<InviteMailer> mailer{};
  std::string origin{};
  webauthn::RelyingParty rp;
  std::map<std::string, ceremony> pending{};  // by ceremony ID; guarded by the service's mu_
};

// Whether `address` is exactly one mailbox without a display name or
// comments, as its plain address, at most 254 bytes and without CR or LF.
bool validEmail(std::string_view address);

}  // namespace tessaly::signin

#endif  // TESSALY_SIGNIN_INTERNAL_H_
