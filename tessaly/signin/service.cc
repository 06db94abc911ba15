/*
 * Signs users in by password, keeps their sessions and limits repeated failures. A sign-in first
 * counts an attempt in a table in memory, guarded by one mutex, then reads the account, checks the
 * password and stores the digest of a new random token. A name without an account can go through a
 * legacy hook, which is asked inside the same write transaction that stores the first hash and the
 * session. Store access runs through two helpers that open a transaction stamped with the clock's
 * time, run a callback and end the transaction.
 */
#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessaly/base/hash.h"
#include "tessaly/base/unicode.h"
#include "tessaly/base/utf8.h"
#include "tessaly/signin/internal.h"
#include "tessaly/signin/password.h"
#include "tessaly/signin/signin.h"

namespace tessaly::signin {
namespace {

// The fifth attempt is still checked and the sixth is refused, since the count is compared before
// it is raised.
constexpr int maxFailures = 5;
// The window of a failure count, and the length of a lock.
constexpr std::chrono::microseconds lockFor = std::chrono::minutes(15);
// A session's seen time is written again only after more than this.
constexpr std::chrono::microseconds touchAfter = std::chrono::seconds(60);
// The lock-out table is swept of lapsed entries when it holds more.
constexpr std::size_t sweepAbove = 10000;
// The bytes of a session token and of every random identifier.
constexpr std::size_t idBytes = 32;

}  // namespace

// When the random source fails the dummy is empty and a check costs
// nothing, but then no sign-in can make a token either.
const std::string& DummyHash() {
  static const std::string dummy = HashPassword("lemon cart by six ridges").value_or(std::string());
  return dummy;
}

namespace {

// The limit is in bytes, not characters. A NUL is refused because lockKey uses one to part the
// name from the address.
bool possibleUser(std::string_view user) {
  return user.size() <= maxUser && user.find('\0') == std::string_view::npos && utf8::Valid(user);
}

// A short row, a null or a value of another kind reads as empty text, not as an error.
std::string textAt(const std::vector<value::Value>& row, std::size_t i) {
  return i < row.size() ? row[i].Text().value_or(std::string()) : std::string();
}

bool trueAt(const std::vector<value::Value>& row, std::size_t i) {
  return i < row.size() && row[i].Bool().value_or(false);
}

Instant timeAt(const std::vector<value::Value>& row, std::size_t i) {
  return i < row.size() ? row[i].Time().value_or(Instant{}) : Instant{};
}

Status exec(const Context& ctx, store::Writer& writer, std::string_view statement,
            const std::vector<value::Value>& args) {
  TY_TRY(execCount(ctx, writer, statement, args));
  return {};
}

}  // namespace

value::Value txt(std::string_view text) { return value::NewText(text).value_or(value::Value{}); }

value::Value timestamp(Instant at) { return value::NewTimestamp(at).value_or(value::Value{}); }

// The 32 bytes are 256 bits at 6 bits a character, which makes 43 characters without padding.
Result<std::string> randomID() {
  TY_ASSIGN_OR_RETURN(std::vector<std::uint8_t> bytes, RandomBytes(idBytes));
  return Base64RawURLEncode(bytes);
}

// No row is an empty optional, not an error; an error means that the query or the reading failed.
Result<std::optional<std::vector<value::Value>>> firstRow(const Context& ctx, store::Reader& reader,
                                                          std::string_view statement,
                                                          const std::vector<value::Value>& args) {
  TY_ASSIGN_OR_RETURN(std::unique_ptr<store::Rows> rows, reader.Query(ctx, statement, args));
  std::optional<std::vector<value::Value>> row;
  if (rows->Next()) row = rows->Values();
  // Next gives false at the end and on a failure alike, so Err has to tell them apart. The cursor
  // is closed before either way out.
  Status ended = rows->Err();
  (void)rows->Close();
  if (!ended) return std::unexpected(ended.error());
  return row;
}

Result<std::int64_t> execCount(const Context& ctx, store::Writer& writer,
                               std::string_view statement, const std::vector<value::Value>& args) {
  return writer.Exec(ctx, statement, args);
}

// Lapsed sessions, of other users too, are cleared in the transaction that adds the new one, so
// the table needs no separate clean-up job. The two times are the limits that Session applies on
// lookup.
Status newSession(const Context& ctx, store::Writer& writer, std::string_view user,
                  const value::Value& digest, Instant now) {
  TY_TRY(exec(ctx, writer, "signin.sessions_expire",
              {timestamp(now - Idle), timestamp(now - Lifetime)}));
  return exec(ctx, writer, "signin.session_add", {digest, txt(user), timestamp(now)});
}

std::string columnText(const std::vector<value::Value>& row, std::size_t i) {
  return i < row.size() ? row[i].String() : std::string();
}

// A missing row gives an account with found false, so callers must test found before they use the
// rest. Given a transaction's writer, it reads inside that transaction, which firstLogin relies
// on.
Result<account> readUser(const Context& ctx, store::Reader& reader, std::string_view user) {
  TY_ASSIGN_OR_RETURN(std::optional<std::vector<value::Value>> row,
                      firstRow(ctx, reader, "signin.user", {txt(user)}));
  if (!row) return account{};
  return account{.found = true,
                 .hash = textAt(*row, 0),
                 .must_change = trueAt(*row, 1),
                 .rights = textAt(*row, 2)};
}

// An empty legacy function means that there is no hook, and a name without an account is then
// simply refused.
Service::Service(store::DB& db, const Clock& clock, LegacyPassword legacy)
    : legacy_(std::move(legacy)), db_(db), clock_(clock) {
  // Made now, not at the first name without an account, which would then
  // take twice as long as a wrong password.
  (void)DummyHash();
}

Service::~Service() = default;

// In passkey mode a token is bound to its origin: the digest covers the
// origin too.
value::Value Service::sessionHash(std::string_view token) const {
  if (!pk_) return value::NewBytes(Sha256(token));
  // The NULs keep the parts from running together: origin "ab" with token "c" and origin "a" with
  // token "bc" give different digests.
  std::string bound = "passkey";
  bound.push_back('\0');
  bound.append(pk_->origin);
  bound.push_back('\0');
  bound.append(token);
  return value::NewBytes(Sha256(bound));
}

// The callback gets the same time as the transaction's stamp and hands its results out through
// captured variables. The rollback follows success too, as a snapshot has nothing to keep.
Status Service::read(const Context& ctx, const std::function<Status(store::Reader&, Instant)>& f) {
  const Instant now = clock_.Now();
  TY_ASSIGN_OR_RETURN(std::unique_ptr<store::Tx> tx,
                      db_.Begin(ctx, store::TxMode::ReadSnapshot, store::Stamp{.Now = now}));
  Status done = f(*tx, now);
  (void)tx->Rollback();
  return done;
}

// An error from the callback undoes everything it wrote and is returned unchanged. What the
// callback put into captured variables counts only once this returns success.
Status Service::write(const Context& ctx, std::string_view actor,
                      const std::function<Status(store::Writer&, Instant)>& f) {
  const Instant now = clock_.Now();
  TY_ASSIGN_OR_RETURN(
      std::unique_ptr<store::Tx> tx,
      db_.Begin(ctx, store::TxMode::Write, store::Stamp{.Actor = std::string(actor), .Now = now}));
  if (Status done = f(*tx, now); !done) {
    (void)tx->Rollback();
    return done;
  }
  // A failed commit reaches the caller, so no token is handed out for a session that was not kept.
  return tx->Commit();
}

// With a legacy hook "Ann " and "ANN" share one key, so spelling a name differently gains no
// further attempts. Without one the name counts exactly as given.
std::string Service::lockKey(std::string_view user, std::string_view address) const {
  std::string key = legacy_ ? unicode::ToUpper(unicode::TrimSpace(user)) : std::string(user);
  key.push_back('\0');
  key.append(address);
  return key;
}

// Asks without counting. An entry locks only while it has reached the limit and its time has not
// come.
bool Service::locked(const std::string& key) {
  const Instant now = clock_.Now();
  std::lock_guard lock(mu_);
  // The sweep walks the whole table under the mutex, so it waits until there are more than 10000
  // entries. Entries still running stay, even if the table remains above that.
  if (failures_.size() > sweepAbove) {
    std::erase_if(failures_, [&](const auto& entry) { return entry.second.until <= now; });
  }
  auto it = failures_.find(key);
  return it != failures_.end() && it->second.count >= maxFailures && now < it->second.until;
}

// Counts a failure whatever the count already is, and moves the end of the window to 15 minutes
// from now.
void Service::failed(const std::string& key) {
  const Instant now = clock_.Now();
  std::lock_guard lock(mu_);
  failure& entry = failures_[key];
  if (entry.until <= now) entry = failure{};
  ++entry.count;
  entry.until = now + lockFor;
}

// Tests and counts in one step under the mutex. With a count of 4 the attempt passes, the count
// becomes 5 and the window starts anew; the next call finds 5 and is refused until that window
// ends.
bool Service::attempt(const std::string& key) {
  const Instant now = clock_.Now();
  std::lock_guard lock(mu_);
  if (failures_.size() > sweepAbove) {
    std::erase_if(failures_, [&](const auto& entry) { return entry.second.until <= now; });
  }
  failure& entry = failures_[key];
  if (entry.until <= now) entry = failure{};
  // Returning before the count and the time change means that refused attempts do not lengthen the
  // lock.
  if (entry.count >= maxFailures) return false;
  ++entry.count;
  entry.until = now + lockFor;
  return true;
}

// The entry can be gone already, erased by a success or a sweep in between. One that falls to zero
// is removed, so an attempt that proved nothing wrong leaves no trace in the table.
void Service::refund(const std::string& key) {
  std::lock_guard lock(mu_);
  auto it = failures_.find(key);
  if (it == failures_.end()) return;
  if (--it->second.count <= 0) failures_.erase(it);
}

void Service::succeeded(const std::string& key) {
  std::lock_guard lock(mu_);
  failures_.erase(key);
}

// Only the time spent matters; the result is dropped.
void Service::checkDummy(std::string_view password) {
  ++dummy_checks_;
  (void)VerifyPassword(DummyHash(), password);
}

Result<SignedIn> Service::SignIn(const Context& ctx, std::string_view user,
                                 std::string_view password, std::string_view address) {
  return SignInWithSetup(ctx, user, password, "", address);
}

Result<SignedIn> Service::SignInWithSetup(const Context& ctx, std::string_view user,
                                          std::string_view password, std::string_view next,
                                          std::string_view address) {
  // This comes before the key is built, so an impossible name takes up no room in the table and
  // costs no hash.
  if (pk_ || !possibleUser(user)) return std::unexpected(Error(ErrCredentials));
  // The attempt counts before its password is checked, under the lock
  // that tells the lock-out: a burst of attempts at once checks no more
  // passwords than the limit. A wrong password keeps its count; what
  // checked no password wrongly gives it back.
  const std::string key = lockKey(user, address);
  if (!attempt(key)) return std::unexpected(Error(ErrLocked));
  Result<SignedIn> in = countedSignIn(ctx, user, password, next);
  if (in) {
    succeeded(key);
  } else if (!in.error().Is(ErrCredentials)) {
    // This covers a store failure, a request to choose a password and a new password that is too
    // weak.
    refund(key);
  }
  return in;
}

// The read transaction has ended before the slow hash check begins, so none is held open
// meanwhile. The new password matters only for a name without an account.
Result<SignedIn> Service::countedSignIn(const Context& ctx, std::string_view user,
                                        std::string_view password, std::string_view next) {
  account stored;
  TY_TRY(read(ctx, [&](store::Reader& reader, Instant) -> Status {
    TY_ASSIGN_OR_RETURN(stored, readUser(ctx, reader, user));
    return {};
  }));
  if (!stored.found) {
    if (!legacy_) {
      checkDummy(password);
      return std::unexpected(Error(ErrCredentials));
    }
    Result<SignedIn> first = firstLogin(ctx, user, password, next);
    // A refused first sign-in does the dummy's work as well, so that it costs a hash check like a
    // wrong password.
    if (!first && first.error().Is(ErrCredentials)) checkDummy(password);
    return first;
  }
  if (!VerifyPassword(stored.hash, password)) return std::unexpected(Error(ErrCredentials));

  TY_ASSIGN_OR_RETURN(std::string token, randomID());
  TY_TRY(write(ctx, user, [&](store::Writer& writer, Instant now) {
    return newSession(ctx, writer, user, sessionHash(token), now);
  }));
  return SignedIn{
      .token = std::move(token),
      .session = {.principal = principal(user, stored.rights), .must_change = stored.must_change}};
}

// The hook's writes, the new hash and the session are committed together or not at all.
Result<SignedIn> Service::firstLogin(const Context& ctx, std::string_view user,
                                     std::string_view password, std::string_view next) {
  TY_ASSIGN_OR_RETURN(std::string token, randomID());
  std::string rights;
  // The application's old password, which others may know from its
  // record, must be changed at once; a new one chosen now need not.
  const bool legacy_kept = next.empty();
  TY_TRY(write(ctx, user, [&](store::Writer& writer, Instant now) -> Status {
    // The account is read again because it may have been made since countedSignIn looked. Going on
    // would overwrite the password it has now.
    TY_ASSIGN_OR_RETURN(account before, readUser(ctx, writer, user));
    if (before.found) return std::unexpected(Error(ErrCredentials));
    TY_ASSIGN_OR_RETURN(std::string chosen, firstPassword(ctx, writer, user, password, next));
    TY_ASSIGN_OR_RETURN(std::string hash, HashPassword(chosen));
    TY_TRY(exec(ctx, writer, "signin.set_password",
                {txt(user), txt(hash), value::NewBool(legacy_kept), timestamp(now)}));
    // Reading back shows whether there is an account row now and which rights it carries. Without
    // one the refusal rolls back whatever the hook wrote.
    TY_ASSIGN_OR_RETURN(account after, readUser(ctx, writer, user));
    if (!after.found) return std::unexpected(Error(ErrCredentials));
    rights = std::move(after.rights);
    return newSession(ctx, writer, user, sessionHash(token), now);
  }));
  return SignedIn{.token = std::move(token),
                  .session = {.principal = principal(user, rights), .must_change = legacy_kept}};
}

// The password a first sign-in keeps: the legacy one just checked, or, for
// a legacy account without one, the new password `next`.
Result<std::string> Service::firstPassword(const Context& ctx, store::Reader& reader,
                                           std::string_view user, std::string_view password,
                                           std::string_view next) const {
  Status checked = legacy_(ctx, reader, user, password);
  if (!checked && checked.error().Is(ErrSetup)) {
    // With both passwords empty the caller learns that one must be chosen; a password typed for an
    // account that has none is simply wrong.
    if (!password.empty()) return std::unexpected(Error(ErrCredentials));
    if (next.empty()) return std::unexpected(Error(ErrSetup));
    if (unicode::TrimSpace(next).empty() ||
        utf8::RuneCount(next) < static_cast<std::size_t>(MinPassword)) {
      return std::unexpected(Error(ErrWeak));
    }
    return std::string(next);
  }
  if (!checked) return std::unexpected(checked.error());
  // An empty password is refused even if the hook accepts it, and so is a new password sent along
  // with a valid old one.
  if (password.empty() || !next.empty()) return std::unexpected(Error(ErrCredentials));
  return std::string(password);
}

// A lookup takes one read transaction and, when the seen time is old enough, a write after it. If
// that write fails, the lookup fails too.
Result<signin::Session> Service::Session(const Context& ctx, std::string_view token) {
  if (token.empty()) return std::unexpected(Error(ErrSession));
  const value::Value digest = sessionHash(token);
  std::optional<std::vector<value::Value>> row;
  Instant now;
  TY_TRY(read(ctx, [&](store::Reader& reader, Instant at) -> Status {
    now = at;
    TY_ASSIGN_OR_RETURN(row, firstRow(ctx, reader, "signin.session", {digest}));
    return {};
  }));
  if (!row) return std::unexpected(Error(ErrSession));
  const Instant seen = timeAt(*row, 2);
  // Both limits are inclusive: a session seen exactly Idle ago still holds.
  if (now - seen > Idle || now - timeAt(*row, 1) > Lifetime) {
    return std::unexpected(Error(ErrSession));
  }
  const std::string user = textAt(*row, 0);
  signin::Session session{.principal = principal(user, textAt(*row, 4)),
                          .must_change = trueAt(*row, 3)};
  // Idle time runs from the stored time, which may lag the last use by up to 60 seconds, so a
  // session can lapse that much early. In exchange, frequent lookups need no write.
  if (now - seen > touchAfter) {
    TY_TRY(write(ctx, user, [&](store::Writer& writer, Instant at) {
      return exec(ctx, writer, "signin.session_seen", {digest, timestamp(at)});
    }));
  }
  return session;
}

// An unknown or already ended token is a success too, because exec drops the number of rows.
Status Service::SignOut(const Context& ctx, std::string_view token) {
  return write(ctx, "", [&](store::Writer& writer, Instant) {
    return exec(ctx, writer, "signin.session_end", {sessionHash(token)});
  });
}

Status Service::ChangePassword(const Context& ctx, std::string_view token, std::string_view current,
                               std::string_view next) {
  if (pk_) return std::unexpected(Error(ErrCredentials));
  TY_ASSIGN_OR_RETURN(signin::Session session, Session(ctx, token));
  const std::string& user = session.principal.user_id;
  account stored;
  TY_TRY(read(ctx, [&](store::Reader& reader, Instant) -> Status {
    TY_ASSIGN_OR_RETURN(stored, readUser(ctx, reader, user));
    return {};
  }));
  if (!stored.found || !VerifyPassword(stored.hash, current)) {
    return std::unexpected(Error(ErrCredentials));
  }
  if (utf8::RuneCount(next) < static_cast<std::size_t>(MinPassword)) {
    return std::unexpected(Error(ErrWeak));
  }
  // The current password has just been verified, so equal texts mean that nothing would change.
  if (next == current) {
    return std::unexpected(Error::New("signin: the new password must differ from the current one"));
  }
  TY_ASSIGN_OR_RETURN(std::string hash, HashPassword(next));
  return write(ctx, user, [&](store::Writer& writer, Instant now) -> Status {
    TY_TRY(exec(ctx, writer, "signin.set_password",
                {txt(user), txt(hash), value::NewBool(false), timestamp(now)}));
    // The digest names the session to keep. Running in the same transaction as the new hash, this
    // leaves no moment in which the password has changed and the other sessions still hold.
    return exec(ctx, writer, "signin.sessions_end", {txt(user), sessionHash(token)});
  });
}

Status Service::SetUser(const Context& ctx, std::string_view actor, std::string_view user,
                        std::string_view password, std::string_view rights) {
  if (pk_) return std::unexpected(Error(ErrCredentials));
  TY_ASSIGN_OR_RETURN(WriteStep step, PrepareUser(user, password, rights));
  return write(ctx, actor,
               [&](store::Writer& writer, Instant now) { return step(ctx, writer, now); });
}

// Derives the hash now and leaves only the write to the step, so the caller's transaction is not
// held open for it. The step owns its values and can outlive the arguments or run more than once;
// committing is up to the caller. The password's length is not checked here.
Result<WriteStep> Service::PrepareUser(std::string_view user, std::string_view password,
                                       std::string_view rights) const {
  if (user.empty()) return std::unexpected(Error::New("signin: user name is empty"));
  TY_ASSIGN_OR_RETURN(std::string hash, HashPassword(password));
  return [user = txt(user), hash = txt(hash), rights = txt(rights)](
             const Context& ctx, store::Writer& writer, Instant now) {
    return exec(ctx, writer, "signin.add_user", {user, hash, rights, timestamp(now)});
  };
}

}  // namespace tessaly::signin
