// The framework's built-in sign-in: accounts and open sessions kept in the
// application's own database and reached only through the named statements
// whose names begin "signin." (statements.h), passwords stored as Argon2id
// hash strings (password.h), a lock-out per user name and client address
// after repeated failures, session tokens of which the store keeps only
// SHA-256 digests, and the default authorizer that reads an account's
// rights text.
//
// Provider is what the web server's sign-in routes call; Service is the
// framework's implementation of it, one per open runtime, in one of two
// modes: password mode (the constructor) or passkey mode (NewPasskeys),
// where users sign in with WebAuthn passkeys of one configured origin,
// enrol with a secret the runtime issues or an administrator sends by mail,
// and manage their own passkeys.
//
// Threads: one Service serves every request task at once. Its shared state
// is the lock-out table and the pending passkey ceremonies, held in memory
// under one mutex that is never held across a store call or a signature
// check; accounts and sessions are kept consistent by the store's
// transactions. Neither passwords, tokens nor secrets are ever logged or
// stored: a password is kept only as its hash string, a token or secret
// only as its digest.
#ifndef TESSALY_SIGNIN_SIGNIN_H_
#define TESSALY_SIGNIN_SIGNIN_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/auth/auth.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/base/time.h"
#include "tessaly/store/store.h"
#include "tessaly/value/value.h"

namespace tessaly::signin {

// Passkey records of the service's own files (internal.h).
struct pkAccount;
struct profile;
struct ceremony;

// The least number of characters (code points) of a new password.
inline constexpr int MinPassword = 10;
// The life of an enrolment secret from Service::IssueEnrollment.
inline constexpr std::chrono::microseconds EnrollmentLifetime = std::chrono::minutes(15);
// The life of an invitation an administrator sends.
inline constexpr std::chrono::microseconds InviteLifetime = std::chrono::hours(24 * 7);
// A session not used for longer is over.
inline constexpr std::chrono::microseconds Idle = std::chrono::hours(12);
// A session older than this is over.
inline constexpr std::chrono::microseconds Lifetime = std::chrono::hours(24 * 7);

inline constexpr ErrorKind ErrCredentials{"signin: wrong user name or password"};
inline constexpr ErrorKind ErrLocked{"signin: too many failed attempts; try again later"};
inline constexpr ErrorKind ErrSession{"signin: not signed in"};
inline constexpr ErrorKind ErrSetup{"signin: choose a password before signing in"};
// Its number is MinPassword.
inline constexpr ErrorKind ErrWeak{"signin: a password needs at least 10 characters"};

// The errors of passkey ceremonies and of user administration.
inline constexpr ErrorKind ErrLastPasskey{"add another passkey before removing the last one"};
inline constexpr ErrorKind ErrAdmin{"sign-in administrator required"};
inline constexpr ErrorKind ErrInvite{"check the user name, email and rights"};
inline constexpr ErrorKind ErrInviteConflict{"account changed or action unavailable"};
inline constexpr ErrorKind ErrDelivery{"invitation saved but email delivery failed"};

// Who a sign-in or a session lookup found.
struct Session {
  auth::Principal principal{};
  // The user has to choose a new password before working.
  bool must_change = false;
};

// A successful sign-in: the new session's token, which only the caller
// ever sees, and its session.
struct SignedIn {
  std::string token{};
  signin::Session session{};
};

// The application's first-password check, run for a user name that has no
// account yet, with a reader on the sign-in's write transaction, the name as
// typed and the password. It answers success when the application's own
// record of that name holds this password; ErrSetup (or an error wrapping
// it) when the record exists but has no password; ErrCredentials (or an
// error wrapping it) when there is no such record or the password differs;
// any other error for a failure of its own.
using LegacyPassword = std::function<Status(const Context& ctx, store::Reader& reader,
                                            std::string_view user, std::string_view password)>;

// Writes an account prepared by Service::PrepareUser inside the caller's own
// write transaction, stamped `now`.
using WriteStep = std::function<Status(const Context& ctx, store::Writer& writer, Instant now)>;

// One passkey of the signed-in user; its JSON keys are "ID" and "Label".
struct KeyInfo {
  std::string id{};  // the credential ID in URL-safe base 64 without padding
  std::string label{};
};

// One account in an administrator's user list; its JSON keys are the
// field names with a capital first letter ("Name", "InvitedBy", ...).
struct UserInfo {
  std::string name{};
  std::string rights{};  // the stored rights text
  std::string email{};   // of the invitation; empty when there is none
  // "active", "pending", "expired", "removed" or "unenrolled".
  std::string state{};
  std::string invited_by{};
  std::string revision{};  // empty when the account has no passkey row
  std::optional<Instant> invited_at{};
  std::optional<Instant> expires{};  // only for "pending" and "expired"
  std::int64_t passkeys = 0;
  bool self = false;  // the administrator's own account
};

// An administrator's action on one account, read under its field names
// ("Action", "Name", "Email", "Rights", "Revision").
struct InviteRequest {
  std::string action{};  // "invite", "resend", "remove" or "recover"
  std::string name{};
  std::string email{};
  std::string rights{};    // comma-separated roles
  std::string revision{};  // as the administrator's list showed it
};

// Delivers an invitation link to the invited user's address; an error
// means nothing reached them. The application supplies it; none ships.
class InviteMailer {
 public:
  virtual ~InviteMailer() = default;
  virtual Status SendInvite(const Context& ctx, std::string_view email, std::string_view user,
                            std::string_view link, Instant expires) = 0;
};

// A passkey ceremony begun: its identifier and the options for the
// browser, as JSON text.
struct PasskeyCeremony {
  std::string id{};
  std::string options{};
};

// The sign-in operations the web server's routes call. Addresses are the
// client's address as the route derives it; they are part of the lock-out
// key only.
class Provider {
 public:
  virtual ~Provider() = default;

  // SignInWithSetup with no new password.
  virtual Result<SignedIn> SignIn(const Context& ctx, std::string_view user,
                                  std::string_view password, std::string_view address) = 0;
  // Signs in with a password. `next` is the new password a first sign-in
  // through the application's legacy check may choose; it is used only
  // there. Wrong names and wrong passwords give ErrCredentials alike; a
  // name with too many recent failures from this address gives ErrLocked.
  virtual Result<SignedIn> SignInWithSetup(const Context& ctx, std::string_view user,
                                           std::string_view password, std::string_view next,
                                           std::string_view address) = 0;
  // The session of a token; ErrSession for a token that is unknown, over or
  // empty.
  virtual Result<signin::Session> Session(const Context& ctx, std::string_view token) = 0;
  // Ends the token's session; an unknown token ends nothing and succeeds.
  virtual Status SignOut(const Context& ctx, std::string_view token) = 0;
  // Replaces the signed-in user's password and ends their other sessions.
  virtual Status ChangePassword(const Context& ctx, std::string_view token,
                                std::string_view current, std::string_view next) = 0;

  // The passkey origin; empty without passkeys.
  virtual std::string PasskeyOrigin() const = 0;
  // Begins a "login", "add" or "enroll" ceremony. `code` is the enrolment
  // or invitation secret (enroll), `token` the session token (add).
  virtual Result<PasskeyCeremony> BeginPasskey(const Context& ctx, std::string_view mode,
                                               std::string_view user, std::string_view code,
                                               std::string_view label, std::string_view token,
                                               std::string_view address) = 0;
  // Finishes a ceremony with the browser's raw JSON response; gives a new
  // session token after a login, an empty one otherwise.
  virtual Result<std::string> FinishPasskey(const Context& ctx, std::string_view ceremony,
                                            std::string_view token, std::string_view address,
                                            std::string_view response) = 0;
  virtual Result<std::vector<KeyInfo>> Keys(const Context& ctx, std::string_view token) = 0;
  virtual Status RemoveKey(const Context& ctx, std::string_view token, std::string_view id) = 0;
  virtual Result<std::vector<UserInfo>> Users(const Context& ctx, std::string_view token) = 0;
  virtual Status ManageUser(const Context& ctx, std::string_view token,
                            const InviteRequest& request) = 0;
  // Whether the session may invite and manage users.
  virtual bool CanInvite(const signin::Session& session) const = 0;
};

// The sign-in service over an open database, whose named statements include
// Statements() and, in passkey mode, PasskeyStatements().
class Service final : public Provider {
 public:
  // Password mode. `db` and `clock` must outlive the service; every time of
  // sign-in is taken from `clock`. `legacy` may be empty.
  Service(store::DB& db, const Clock& clock, LegacyPassword legacy = {});
  ~Service() override;

  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Passkey mode for one origin: "https://" and a host with an optional
  // port, or "http://localhost" with one; anything else, a path or a
  // trailing slash included, is refused with "signin: expected an HTTPS
  // passkey origin". Fails, too, when the passkey statements cannot run.
  static Result<std::unique_ptr<Service>> NewPasskeys(const Context& ctx, store::DB& db,
                                                      const Clock& clock, std::string_view origin);
  // Sets the mailer of invitations in passkey mode; does nothing in
  // password mode.
  void ConfigureInvites(std::shared_ptr<InviteMailer> mailer);
  // Resets the account (created if need be, with `rights`) for a new
  // enrolment and gives its secret, valid for EnrollmentLifetime; the
  // caller hands it to the user. ErrCredentials in password mode and for a
  // name that is empty, longer than 200 bytes, not UTF-8, holds a zero
  // character or has blanks at either end.
  Result<std::string> IssueEnrollment(const Context& ctx, std::string_view actor,
                                      std::string_view user, std::string_view rights);

  Result<SignedIn> SignIn(const Context& ctx, std::string_view user, std::string_view password,
                          std::string_view address) override;
  Result<SignedIn> SignInWithSetup(const Context& ctx, std::string_view user,
                                   std::string_view password, std::string_view next,
                                   std::string_view address) override;
  Result<signin::Session> Session(const Context& ctx, std::string_view token) override;
  Status SignOut(const Context& ctx, std::string_view token) override;
  // ErrCredentials when `current` is not the password; ErrWeak for a `next`
  // of fewer than MinPassword characters (blanks count); `next` must differ
  // from `current`.
  Status ChangePassword(const Context& ctx, std::string_view token, std::string_view current,
                        std::string_view next) override;

  // Without passkeys: an empty origin, no invitations, ErrCredentials for
  // the ceremonies and key lists, and ErrAdmin (after the session lookup)
  // for user administration. With passkeys, password sign-in, ChangePassword
  // and SetUser give ErrCredentials.
  std::string PasskeyOrigin() const override;
  Result<PasskeyCeremony> BeginPasskey(const Context& ctx, std::string_view mode,
                                       std::string_view user, std::string_view code,
                                       std::string_view label, std::string_view token,
                                       std::string_view address) override;
  Result<std::string> FinishPasskey(const Context& ctx, std::string_view ceremony,
                                    std::string_view token, std::string_view address,
                                    std::string_view response) override;
  Result<std::vector<KeyInfo>> Keys(const Context& ctx, std::string_view token) override;
  Status RemoveKey(const Context& ctx, std::string_view token, std::string_view id) override;
  Result<std::vector<UserInfo>> Users(const Context& ctx, std::string_view token) override;
  Status ManageUser(const Context& ctx, std::string_view token,
                    const InviteRequest& request) override;
  bool CanInvite(const signin::Session& session) const override;

  // Creates the account or resets its password and rights, marked
  // must-change, in one write transaction as `actor`.
  Status SetUser(const Context& ctx, std::string_view actor, std::string_view user,
                 std::string_view password, std::string_view rights);
  // Hashes the password now and gives the step that writes the account
  // (created or overwritten, marked must-change) inside the caller's write
  // transaction. The password's length is not checked. An empty name is
  // refused with "signin: user name is empty".
  Result<WriteStep> PrepareUser(std::string_view user, std::string_view password,
                                std::string_view rights) const;

 private:
  friend struct ServicePeer;  // the tests' views of the lock-out table
  friend struct PasskeyPeer;

  struct failure {
    int count = 0;
    Instant until{};
  };
  struct passkeys;  // the passkey mode's state

  // What the store keeps for a session token.
  value::Value sessionHash(std::string_view token) const;

  // A read snapshot or a write transaction stamped with the clock's time,
  // which `f` is given; the write commits when `f` succeeds.
  Status read(const Context& ctx, const std::function<Status(store::Reader&, Instant)>& f);
  Status write(const Context& ctx, std::string_view actor,
               const std::function<Status(store::Writer&, Instant)>& f);

  std::string lockKey(std::string_view user, std::string_view address) const;
  bool locked(const std::string& key);
  void failed(const std::string& key);
  void succeeded(const std::string& key);
  // Counts an attempt of `key` before its secret is checked; false, and
  // nothing counted, when the key is locked out. refund takes back an
  // attempt that found no wrong secret.
  bool attempt(const std::string& key);
  void refund(const std::string& key);

  // Checks the password against the dummy hash, at the cost of a real check.
  void checkDummy(std::string_view password);
  // SignInWithSetup once its attempt is counted.
  Result<SignedIn> countedSignIn(const Context& ctx, std::string_view user,
                                 std::string_view password, std::string_view next);
  Result<SignedIn> firstLogin(const Context& ctx, std::string_view user, std::string_view password,
                              std::string_view next);
  Result<std::string> firstPassword(const Context& ctx, store::Reader& reader,
                                    std::string_view user, std::string_view password,
                                    std::string_view next) const;

  // Passkey mode (passkeys.cc, invite.cc).
  Result<pkAccount> readAccount(const Context& ctx, store::Reader& reader,
                                std::string_view statement, std::string_view key) const;
  Result<pkAccount> readAccount(const Context& ctx, std::string_view statement,
                                std::string_view key);
  Status save(const Context& ctx, store::Writer& writer, pkAccount& account) const;
  Status resetAccount(const Context& ctx, store::Writer& writer, std::string_view user,
                      std::string_view rights, const profile& p, Instant now) const;
  Result<pkAccount> manage(const Context& ctx, std::string_view token);
  Result<pkAccount> enrolling(const Context& ctx, std::string_view user, std::string_view code,
                              std::string_view address);
  Status keep(ceremony c, const std::string& id);
  Result<std::string> finishLogin(const Context& ctx, const ceremony& c, std::string_view address,
                                  std::string_view response);
  Status finishRegistration(const Context& ctx, const ceremony& c, std::string_view token,
                            std::string_view response);
  Result<std::string> admin(const Context& ctx, std::string_view token);

  const LegacyPassword legacy_;
  store::DB& db_;
  const Clock& clock_;
  std::unique_ptr<passkeys> pk_;  // present exactly in passkey mode

  std::mutex mu_;
  // By lock-out key: the user name (trimmed and upper-cased when there is
  // a legacy hook), a zero byte and the client address.
  std::map<std::string, failure, std::less<>> failures_;  // guarded by mu_
  std::atomic<std::int64_t> dummy_checks_ = 0;            // for the tests
};

// The framework's default authorizer: a principal may do what one of its
// roles names exactly, as the action, a colon and the target's entity
// ("view:ORDERS"), and everything with the role "*". The target's field and
// command are not consulted.
class Rights final : public auth::Authorizer {
 public:
  Result<bool> Allowed(const Context& ctx, const auth::Principal& principal, auth::Action action,
                       const auth::Target& target) const override;
};

}  // namespace tessaly::signin

#endif  // TESSALY_SIGNIN_SIGNIN_H_
