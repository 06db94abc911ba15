// Passkey mode of the sign-in service: the origin, accounts with their
// stored profiles, enrolment secrets, the login, add and enroll ceremonies
// and the user's own list of passkeys.
#include <openssl/crypto.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessaly/base/hash.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/base/unicode.h"
#include "tessaly/base/utf8.h"
#include "tessaly/signin/internal.h"
#include "tessaly/signin/signin.h"

namespace tessaly::signin {
namespace {

// The life of a pending ceremony.
constexpr std::chrono::microseconds challengeLifetime = std::chrono::minutes(3);
// Counts the ceremonies of all addresses together. With 16 for each address it takes 128 addresses
// to reach it.
constexpr std::size_t maxPending = 2048;
// One client may hold no more pending ceremonies, so that nobody can fill
// the table and block passkey sign-in for everyone else.
constexpr std::size_t maxPendingPerAddress = 16;
// Checked when a registration begins. It still holds at the end, because a registration fails if
// the account's revision has changed in between.
constexpr std::size_t maxKeys = 32;
// Counted in bytes, so a label of two-byte characters can have 50 of them.
constexpr std::size_t maxLabel = 100;
// The length of a decoded user handle, and also of the SHA-256 digest kept for an enrolment
// secret.
constexpr std::size_t handleBytes = 32;

// A fixed text and not the digest of anything; resetAccount and finishRegistration both write it
// for the account.
constexpr std::string_view passkeyHash = "!passkey";

Error originError() { return Error::New("signin: expected an HTTPS passkey origin"); }

// Plain ASCII ranges, independent of the locale. A name with other letters has to be given in its
// ASCII form.
bool hostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.';
}

// The host name of an origin that is exactly a scheme, "://" and a host
// with an optional port: "https", or "http" for localhost alone.
Result<std::string> originHost(std::string_view origin) {
  const std::size_t separator = origin.find("://");
  if (separator == std::string_view::npos) return std::unexpected(originError());
  const std::string_view scheme = origin.substr(0, separator);
  const std::string_view host_part = origin.substr(separator + 3);
  if (host_part.find_first_of("/?#@\\") != std::string_view::npos) {
    return std::unexpected(originError());
  }
  std::string_view host = host_part;
  std::string_view port;
  // An IPv6 address has colons of its own, so the brackets mark its end. "[::1]:8443" gives the
  // host "::1" and the port ":8443".
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return std::unexpected(originError());
    port = host.substr(close + 1);
    host = host.substr(1, close - 1);
    if (host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos) {
      return std::unexpected(originError());
    }
  } else {
    // The port keeps its colon for the check below: "app.example:8443" splits into "app.example"
    // and ":8443".
    const std::size_t colon = host.find(':');
    if (colon != std::string_view::npos) {
      port = host.substr(colon);
      host = host.substr(0, colon);
    }
    if (!std::ranges::all_of(host, hostChar)) return std::unexpected(originError());
  }
  // An absent port is fine, but a colon alone is not, and only digits may follow it.
  if (!port.empty() && (port.size() < 2 || port[0] != ':' ||
                        port.substr(1).find_first_not_of("0123456789") != std::string_view::npos)) {
    return std::unexpected(originError());
  }
  if (host.empty()) return std::unexpected(originError());
  // The comparison is exact, so "HTTPS" is refused, and so is "http" with 127.0.0.1.
  if (scheme != "https" && !(scheme == "http" && host == "localhost")) {
    return std::unexpected(originError());
  }
  return std::string(host);
}

Result<std::string> profileText(const profile& p) { return json::ToText(p); }

// The lengths are compared first because CRYPTO_memcmp reads the same number of bytes from both
// sides. Its time does not depend on where the bytes differ. An empty stored digest matches no
// secret.
bool sameDigest(const webauthn::Bytes& stored, std::string_view secret) {
  const std::vector<std::uint8_t> digest = Sha256(secret);
  return stored.size() == digest.size() &&
         CRYPTO_memcmp(stored.data(), digest.data(), digest.size()) == 0;
}

// A passkey label: 1 to 100 bytes after trimming, no zero character.
std::optional<std::string> passkeyLabel(std::string_view label) {
  const std::string_view trimmed = unicode::TrimSpace(label);
  if (trimmed.empty() || trimmed.size() > maxLabel ||
      trimmed.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(trimmed);
}

}  // namespace

// ---- The profile's JSON.

Result<profile> parseProfile(std::string_view text) {
  TY_ASSIGN_OR_RETURN(const nlohmann::json tree, json::Parse(text));
  return profile::ReadJSON(tree);
}

Status invitation::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "Email", email));
  TY_TRY(json::WriteMember(out, "By", by));
  TY_TRY(json::WriteMember(out, "At", at));
  TY_TRY(json::WriteMember(out, "Removed", removed));
  out.EndObject();
  return {};
}

Result<invitation> invitation::ReadJSON(const nlohmann::json& tree) {
  invitation out;
  TY_ASSIGN_OR_RETURN(bool present, json::ReadObject(tree, "Invitation"));
  // An absent object gives an invitation with its default values and no error.
  if (!present) return out;
  TY_TRY(json::ReadMember(tree, "Email", out.email));
  TY_TRY(json::ReadMember(tree, "By", out.by));
  TY_TRY(json::ReadMember(tree, "At", out.at));
  TY_TRY(json::ReadMember(tree, "Removed", out.removed));
  return out;
}

Status profile::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  // Left out when the account has none, as with one opened by IssueEnrollment, so reading can tell
  // the two kinds apart.
  if (invitation) TY_TRY(json::WriteMember(out, "Invitation", *invitation));
  out.Key("Invite");
  // An account without an open secret is written with null, and a digest as base64 text. ReadJSON
  // has to keep accepting both forms.
  if (invite.empty()) {
    out.Null();
  } else {
    out.String(Base64Encode(invite));
  }
  TY_TRY(json::WriteMember(out, "Until", until));
  TY_TRY(json::WriteMember(out, "Keys", keys));
  TY_TRY(json::WriteMember(out, "Labels", labels));
  out.EndObject();
  return {};
}

Result<profile> profile::ReadJSON(const nlohmann::json& tree) {
  profile out;
  TY_ASSIGN_OR_RETURN(bool present, json::ReadObject(tree, "profile"));
  if (!present) return out;
  TY_TRY(json::ReadMember(tree, "Invitation", out.invitation));
  std::string invite;
  TY_TRY(json::ReadMember(tree, "Invite", invite));
  // Empty text leaves the digest empty, which opens no enrolment. Text that does not decode fails
  // the whole profile.
  if (!invite.empty()) {
    TY_ASSIGN_OR_RETURN(out.invite, Base64Decode(invite));
  }
  TY_TRY(json::ReadMember(tree, "Until", out.until));
  // Keys and labels belong together by index. Their lengths are not compared here but in
  // readAccount.
  TY_TRY(json::ReadMember(tree, "Keys", out.keys));
  TY_TRY(json::ReadMember(tree, "Labels", out.labels));
  return out;
}

// ---- Construction.

Result<std::unique_ptr<Service>> Service::NewPasskeys(const Context& ctx, store::DB& db,
                                                      const Clock& clock, std::string_view origin) {
  // The origin is checked before anything is built, so a bad one leaves no half-made service.
  TY_ASSIGN_OR_RETURN(std::string host, originHost(origin));
  auto service = std::make_unique<Service>(db, clock);
  // Setting pk_ is what puts the service in passkey mode; while it is null, the ceremonies and the
  // key list answer ErrCredentials.
  service->pk_ = std::make_unique<passkeys>(
      passkeys{.origin = std::string(origin),
               .rp = webauthn::RelyingParty(host, host, std::string(origin))});
  // Tries the account query once with the empty name, which IssueEnrollment refuses to create.
  // ErrCredentials is the expected answer and shows that the query ran; another error, such as a
  // failing store, stops construction here and not at the first sign-in.
  Result<pkAccount> probe = service->readAccount(ctx, "signin.pk.name", "");
  if (!probe && !probe.error().Is(ErrCredentials)) return std::unexpected(probe.error());
  return service;
}

std::string Service::PasskeyOrigin() const { return pk_ ? pk_->origin : std::string(); }

// Does nothing outside passkey mode. The mailer is set without the mutex, so call this before
// requests use the service.
void Service::ConfigureInvites(std::shared_ptr<InviteMailer> mailer) {
  if (pk_) pk_->mailer = std::move(mailer);
}

// ---- Accounts.

Result<pkAccount> Service::readAccount(const Context& ctx, store::Reader& reader,
                                       std::string_view statement, std::string_view key) const {
  // The statement decides whether the key is a name or a handle. Both have to return the name,
  // handle, revision and profile in that order.
  TY_ASSIGN_OR_RETURN(std::optional<std::vector<value::Value>> row,
                      firstRow(ctx, reader, statement, {txt(key)}));
  // A missing account gives the same error as a wrong secret, so callers that pass it on do not
  // reveal which names exist.
  if (!row) return std::unexpected(Error(ErrCredentials));
  pkAccount out{
      .name = columnText(*row, 0), .handle = columnText(*row, 1), .revision = columnText(*row, 2)};
  TY_ASSIGN_OR_RETURN(out.profile, parseProfile(columnText(*row, 3)));
  Result<std::vector<std::uint8_t>> handle = Base64RawURLDecode(out.handle);
  // Later code relies on both checks: labels are read by the index of the key, and BeginPasskey
  // decodes the handle again without testing the result.
  if (out.profile.keys.size() != out.profile.labels.size() || !handle ||
      handle->size() != handleBytes) {
    return std::unexpected(Error(ErrCredentials));
  }
  return out;
}

Result<pkAccount> Service::readAccount(const Context& ctx, std::string_view statement,
                                       std::string_view key) {
  // Reads in a transaction of its own, which has ended when this returns. A caller that goes on to
  // write relies on the revision check in save to notice a change in between.
  pkAccount out;
  TY_TRY(read(ctx, [&](store::Reader& reader, Instant) -> Status {
    TY_ASSIGN_OR_RETURN(out, readAccount(ctx, reader, statement, key));
    return {};
  }));
  return out;
}

Status Service::save(const Context& ctx, store::Writer& writer, pkAccount& account) const {
  // Writes the profile under the revision it was read with and gives the row a new one. Of two
  // callers that read the same revision, one succeeds and the other gets ErrCredentials, so
  // neither overwrites the other unseen.
  TY_ASSIGN_OR_RETURN(std::string text, profileText(account.profile));
  TY_ASSIGN_OR_RETURN(std::string revision, randomID());
  TY_ASSIGN_OR_RETURN(std::int64_t changed, execCount(ctx, writer, "signin.pk.update",
                                                      {txt(account.name), txt(account.revision),
                                                       txt(revision), txt(text)}));
  if (changed != 1) return std::unexpected(Error(ErrCredentials));
  // Lets the same object be saved again in this transaction. It is set before the commit, so after
  // a failed write the object must be read afresh.
  account.revision = std::move(revision);
  return {};
}

// A new handle means that no passkey registered before finds the account.
Status Service::resetAccount(const Context& ctx, store::Writer& writer, std::string_view user,
                             std::string_view rights, const profile& p, Instant now) const {
  TY_ASSIGN_OR_RETURN(std::string text, profileText(p));
  TY_ASSIGN_OR_RETURN(std::string handle, randomID());
  // The new revision also voids a registration begun before the reset, since finishRegistration
  // compares it.
  TY_ASSIGN_OR_RETURN(std::string revision, randomID());
  TY_TRY(execCount(ctx, writer, "signin.add_user",
                   {txt(user), txt(passkeyHash), txt(rights), timestamp(now)}));
  TY_TRY(execCount(ctx, writer, "signin.pk.reset",
                   {txt(user), txt(handle), txt(revision), txt(text)}));
  TY_TRY(execCount(ctx, writer, "signin.pk.revoke", {txt(user)}));
  return {};
}

Result<std::string> Service::IssueEnrollment(const Context& ctx, std::string_view actor,
                                             std::string_view user, std::string_view rights) {
  // A name with outer blanks is refused and not trimmed, so the caller knows exactly which name
  // was stored.
  if (!pk_ || user.empty() || unicode::TrimSpace(user) != user || !utf8::Valid(user) ||
      user.find('\0') != std::string_view::npos || user.size() > maxUser) {
    return std::unexpected(Error(ErrCredentials));
  }
  // The secret itself goes back to the caller once; the profile holds just its digest, so a lost
  // secret cannot be read back and a new one has to be issued.
  TY_ASSIGN_OR_RETURN(std::string secret, randomID());
  TY_TRY(write(ctx, actor, [&](store::Writer& writer, Instant now) {
    // A fresh profile has no keys, so issuing for an existing account drops its passkeys along
    // with any earlier secret.
    const profile fresh{.invite = Sha256(secret), .until = now + EnrollmentLifetime};
    return resetAccount(ctx, writer, user, rights, fresh, now);
  }));
  return secret;
}

Result<pkAccount> Service::manage(const Context& ctx, std::string_view token) {
  Result<signin::Session> session = Session(ctx, token);
  // A session that must change may not touch passkeys. Whatever made the session unusable, the
  // caller sees ErrSession.
  if (!session || session->must_change) return std::unexpected(Error(ErrSession));
  TY_ASSIGN_OR_RETURN(pkAccount account,
                      readAccount(ctx, "signin.pk.name", session->principal.user_id));
  // Managing keys presumes that at least one is registered; an account that was reset in the
  // meantime stops here.
  if (account.profile.keys.empty()) return std::unexpected(Error(ErrSession));
  return account;
}

Result<std::vector<KeyInfo>> Service::Keys(const Context& ctx, std::string_view token) {
  if (!pk_) return std::unexpected(Error(ErrCredentials));
  TY_ASSIGN_OR_RETURN(pkAccount account, manage(ctx, token));
  std::vector<KeyInfo> out;
  for (std::size_t i = 0; i < account.profile.keys.size(); ++i) {
    // The id has the same unpadded base64url form that RemoveKey compares with.
    out.push_back(
        {.id = Base64RawURLEncode(account.profile.keys[i].id), .label = account.profile.labels[i]});
  }
  return out;
}

Status Service::RemoveKey(const Context& ctx, std::string_view token, std::string_view id) {
  if (!pk_) return std::unexpected(Error(ErrCredentials));
  TY_ASSIGN_OR_RETURN(pkAccount account, manage(ctx, token));
  profile& p = account.profile;
  // The last key stays, because without one the user could no longer sign in. This comes before
  // the search, so an unknown id on an account with one key also gives ErrLastPasskey.
  if (p.keys.size() < 2) return std::unexpected(Error(ErrLastPasskey));
  auto found = std::ranges::find_if(
      p.keys, [&](const webauthn::Credential& key) { return Base64RawURLEncode(key.id) == id; });
  if (found == p.keys.end()) return std::unexpected(Error(ErrCredentials));
  // The label goes first, because erasing the key invalidates the iterator its index is worked out
  // from. Removing key 1 of three drops label 1 as well.
  p.labels.erase(p.labels.begin() + (found - p.keys.begin()));
  p.keys.erase(found);
  // Two removals at once on an account with two keys both pass the count above, but the second
  // fails in save on the changed revision, so one key remains.
  return write(ctx, account.name, [&](store::Writer& writer, Instant) -> Status {
    TY_TRY(save(ctx, writer, account));
    TY_TRY(execCount(ctx, writer, "signin.sessions_end", {txt(account.name), sessionHash(token)}));
    return {};
  });
}

// ---- Ceremonies.

Result<PasskeyCeremony> Service::BeginPasskey(const Context& ctx, std::string_view mode,
                                              std::string_view user, std::string_view code,
                                              std::string_view label, std::string_view token,
                                              std::string_view address) {
  if (!pk_) return std::unexpected(Error(ErrCredentials));
  ceremony c{.expires = clock_.Now() + challengeLifetime,
             .mode = std::string(mode),
             .address = std::string(address)};
  webauthn::Begun begun;
  // A login is not tied to a name. The other arguments are ignored apart from the address, so the
  // answer says nothing about whether an account exists.
  if (mode == "login") {
    TY_ASSIGN_OR_RETURN(begun, pk_->rp.BeginLogin());
  } else {
    pkAccount account;
    if (mode == "add") {
      TY_ASSIGN_OR_RETURN(account, manage(ctx, token));
      // Ties the ceremony to this session: the finish has to bring a token with the same digest.
      c.session = Sha256(token);
    } else if (mode == "enroll") {
      TY_ASSIGN_OR_RETURN(account, enrolling(ctx, user, code, address));
    } else {
      return std::unexpected(Error(ErrCredentials));
    }
    std::optional<std::string> checked = passkeyLabel(label);
    // Runs after the secret or token was accepted. A bad label therefore counts as no failure and
    // leaves an enrolment secret usable for another try.
    if (!checked || account.profile.keys.size() >= maxKeys) {
      return std::unexpected(Error(ErrCredentials));
    }
    c.name = account.name;
    // Remembered so that the finish can tell whether the account has changed since.
    c.revision = account.revision;
    c.label = std::move(*checked);
    // The decoding cannot fail, because readAccount has already decoded this handle. The
    // credentials are passed by pointer into the local account, which lives until the end of this
    // block.
    TY_ASSIGN_OR_RETURN(begun, pk_->rp.BeginRegistration({.id = *Base64RawURLDecode(account.handle),
                                                          .name = account.name,
                                                          .credentials = &account.profile.keys}));
  }
  c.data = std::move(begun.session);
  TY_ASSIGN_OR_RETURN(std::string id, randomID());
  // Comes before the answer is built, so a client gets no options for a ceremony that was turned
  // away.
  TY_TRY(keep(std::move(c), id));
  return PasskeyCeremony{.id = std::move(id), .options = std::move(begun.options)};
}

// The account an enrolment secret opens; a wrong or lapsed secret counts
// as a failure of the name for this address.
Result<pkAccount> Service::enrolling(const Context& ctx, std::string_view user,
                                     std::string_view code, std::string_view address) {
  // Names that no account can have are refused before the lock-out table is touched, so they add
  // no entries to it.
  if (user.empty() || user.size() > maxUser || user.find('\0') != std::string_view::npos) {
    return std::unexpected(Error(ErrCredentials));
  }
  const std::string key = lockKey(user, address);
  // Checked before the secret, so even the right one is refused while the name is locked for this
  // address.
  if (locked(key)) return std::unexpected(Error(ErrLocked));
  Result<pkAccount> account = readAccount(ctx, "signin.pk.name", user);
  // A failure of the store is passed on and not counted against the user. An unknown name goes on
  // and counts like a wrong secret.
  if (!account && !account.error().Is(ErrCredentials)) return std::unexpected(account.error());
  // The end is exclusive: at the very instant of until the secret has lapsed. An enrolled account
  // has an empty digest and fails the length test.
  if (account && clock_.Now() < account->profile.until &&
      account->profile.invite.size() == handleBytes && sameDigest(account->profile.invite, code)) {
    // The secret is not used up here but when the registration finishes, so a user who cancels can
    // begin again until it lapses.
    return account;
  }
  failed(key);
  return std::unexpected(Error(ErrCredentials));
}

// Sweeps the lapsed ceremonies and keeps this one, unless too many are
// pending, in all or from its address.
Status Service::keep(ceremony c, const std::string& id) {
  const Instant now = clock_.Now();
  std::lock_guard lock(mu_);
  // Sweeping comes before counting, or ceremonies that have lapsed would still use up the limits.
  std::erase_if(pk_->pending, [&](const auto& entry) { return entry.second.expires <= now; });
  const auto from_address = static_cast<std::size_t>(std::ranges::count_if(
      pk_->pending, [&](const auto& entry) { return entry.second.address == c.address; }));
  // Newcomers are refused and ceremonies already pending are kept. With 15 from an address a 16th
  // is let in, and the 17th gets ErrLocked.
  if (pk_->pending.size() >= maxPending || from_address >= maxPendingPerAddress) {
    return std::unexpected(Error(ErrLocked));
  }
  pk_->pending.insert_or_assign(id, std::move(c));
  return {};
}

Result<std::string> Service::FinishPasskey(const Context& ctx, std::string_view id,
                                           std::string_view token, std::string_view address,
                                           std::string_view response) {
  if (!pk_) return std::unexpected(Error(ErrCredentials));
  std::optional<ceremony> taken;
  {
    // Takes the ceremony out before anything is checked, so an id works once whatever the outcome,
    // and of two finishes at once one finds nothing. The mutex is released before the store and
    // signature work begins.
    std::lock_guard lock(mu_);
    auto it = pk_->pending.find(std::string(id));
    if (it != pk_->pending.end()) {
      taken = std::move(it->second);
      pk_->pending.erase(it);
    }
  }
  // Sweeping happens when another ceremony is kept, so a lapsed one can still be in the table. One
  // begun at 12:00 is refused from 12:03 on.
  if (!taken || !(clock_.Now() < taken->expires)) return std::unexpected(Error(ErrCredentials));
  if (taken->mode == "login") return finishLogin(ctx, *taken, address, response);
  TY_TRY(finishRegistration(ctx, *taken, token, response));
  // Empty text means that a passkey was registered but no session opened.
  return std::string();
}

Status Service::finishRegistration(const Context& ctx, const ceremony& c, std::string_view token,
                                   std::string_view response) {
  Result<pkAccount> read_back = readAccount(ctx, "signin.pk.name", c.name);
  // Reads the account afresh and refuses if it was reset, gained or lost a key, or was signed in
  // to since the start, because each of these writes a new revision.
  if (!read_back || read_back->revision != c.revision) {
    return std::unexpected(Error(ErrCredentials));
  }
  pkAccount account = std::move(*read_back);
  if (c.mode == "enroll") {
    // The secret is not sent again, so this checks that it is still open and has not lapsed while
    // the user was busy with the authenticator.
    if (!(clock_.Now() < account.profile.until) || account.profile.invite.empty()) {
      return std::unexpected(Error(ErrCredentials));
    }
  } else {
    const std::vector<std::uint8_t> digest = Sha256(token);
    if (c.session.size() != digest.size() ||
        CRYPTO_memcmp(c.session.data(), digest.data(), digest.size()) != 0) {
      return std::unexpected(Error(ErrSession));
    }
    // The digest shows that the token is the same one, but not that its session is still alive, so
    // the session is looked up again.
    TY_TRY(manage(ctx, token));
  }
  Result<webauthn::Credential> made = pk_->rp.CreateCredential(c.data, response);
  if (!made) return std::unexpected(Error(ErrCredentials));
  for (const webauthn::Credential& key : account.profile.keys) {
    // The start passes the known credentials along, but the answer comes from the client, so a
    // repeated id is refused here too.
    if (key.id == made->id) return std::unexpected(Error(ErrCredentials));
  }
  account.profile.keys.push_back(std::move(*made));
  // Added together with the key, so that the two lists keep the same length; readAccount refuses
  // an account where they differ.
  account.profile.labels.push_back(c.label);
  // Clearing the digest and the end time is what makes an enrolment secret work once.
  account.profile.invite.clear();
  account.profile.until = zeroTime;
  return write(ctx, account.name, [&](store::Writer& writer, Instant now) -> Status {
    // Comes first, so that a change since the read above stops the write before the second
    // statement runs.
    TY_TRY(save(ctx, writer, account));
    TY_TRY(execCount(ctx, writer, "signin.set_password",
                     {txt(account.name), txt(passkeyHash), value::NewBool(false), timestamp(now)}));
    return {};
  });
}

Result<std::string> Service::finishLogin(const Context& ctx, const ceremony& c,
                                         std::string_view address, std::string_view response) {
  // The answer is parsed before it is verified, because the account whose keys verify it has to be
  // found through the handle inside. Nothing taken from it is trusted until ValidateLogin
  // succeeds.
  Result<webauthn::Assertion> assertion = webauthn::RelyingParty::ParseAssertion(response);
  if (!assertion || assertion->user_handle.size() != handleBytes) {
    return std::unexpected(Error(ErrCredentials));
  }
  TY_ASSIGN_OR_RETURN(pkAccount account, readAccount(ctx, "signin.pk.handle",
                                                     Base64RawURLEncode(assertion->user_handle)));
  // The key is made like the one in enrolling, so failed logins and wrong secrets add up for the
  // same name and address. An unknown handle fails earlier and is not counted, as there is no name
  // to count it for.
  const std::string key = lockKey(account.name, address);
  if (locked(key)) return std::unexpected(Error(ErrLocked));
  Result<webauthn::Credential> used =
      pk_->rp.ValidateLogin(c.data, *assertion, account.profile.keys);
  // A clone warning refuses the login even if the signature is valid. Nothing is saved, so the
  // stored credential stays as it was.
  if (!used || used->authenticator.clone_warning) {
    failed(key);
    return std::unexpected(Error(ErrCredentials));
  }
  for (webauthn::Credential& stored : account.profile.keys) {
    // Keeps the credential as validation returned it, so that the next login is compared with the
    // updated state of the authenticator.
    if (stored.id == used->id) stored = *used;
  }
  TY_ASSIGN_OR_RETURN(std::string token, randomID());
  TY_TRY(write(ctx, account.name, [&](store::Writer& writer, Instant now) -> Status {
    // The profile and the session are stored in one write, so neither exists without the other.
    // Two logins that read the same revision cannot both save; the later one gets ErrCredentials
    // and has to start again.
    TY_TRY(save(ctx, writer, account));
    return newSession(ctx, writer, account.name, sessionHash(token), now);
  }));
  // Runs after the write has succeeded, so a login that could not be stored does not clear earlier
  // failures. The caller gets the token itself, while the session was stored under its hash.
  succeeded(key);
  return token;
}

}  // namespace tessaly::signin
