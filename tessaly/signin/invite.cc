// User administration of passkey mode: the user list with each account's
// state, and an administrator's invitations, resends, removals and
// recoveries, whose links go out through the application's mailer.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessaly/base/hash.h"
#include "tessaly/base/unicode.h"
#include "tessaly/base/utf8.h"
#include "tessaly/signin/internal.h"
#include "tessaly/signin/signin.h"

namespace tessaly::signin {
namespace {

constexpr std::size_t maxRights = 2048;
// Counted in bytes over the whole address, including the "@" and any quotes.
constexpr std::size_t maxEmail = 254;

// The dot is not accepted here, since dotAtom handles it. Bytes from 0x80 up pass one by one, so
// the caller must already have checked that the text is valid UTF-8, as validEmail does.
bool atext(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  if (static_cast<unsigned char>(c) >= 0x80) return true;  // UTF-8, checked as a whole
  return std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

// A dot-atom: atoms of atext joined by single dots.
bool dotAtom(std::string_view text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '.') {
      // Reading one further stays inside the text because the last character is known not to be a
      // dot. "a..b" is refused at its first dot.
      if (text[i + 1] == '.') return false;
    } else if (!atext(text[i])) {
      return false;
    }
  }
  return true;
}

// The content of a quoted string at the start of `text` (quoted pairs
// resolved) and the length it took; none when it is malformed or empty.
std::optional<std::pair<std::string, std::size_t>> quoted(std::string_view text) {
  std::string content;
  // Starts after the opening quote, which the caller has checked. For "a\"b"@x the content is a"b
  // and the length 6, counting both quotes and the backslash.
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      if (content.empty()) return std::nullopt;
      return std::pair{std::move(content), i + 1};
    }
    if (c == '\\') {
      // Steps onto the escaped character, so that an escaped quote joins the content and does not
      // end the string. A backslash as the last character has nothing to escape and is refused.
      if (++i == text.size()) return std::nullopt;
      const auto pair = static_cast<unsigned char>(text[i]);
      if (pair < 0x20 && pair != '\t') return std::nullopt;
      if (pair == 0x7f) return std::nullopt;
      content.push_back(text[i]);
      continue;
    }
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7f) return std::nullopt;
    content.push_back(c);
  }
  return std::nullopt;
}

bool domainLiteral(std::string_view text) {
  // The size test comes first: front() and back() need a character, and size() - 2 below would
  // wrap around for an empty text.
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return false;
  for (char c : text.substr(1, text.size() - 2)) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 33 || u > 126 || c == '[' || c == ']' || c == '\\') return false;
  }
  return true;
}

// Control characters: U+0000 to U+001F and U+007F to U+009F.
bool hasControl(std::string_view text) {
  // Works on code points, not bytes: U+0085 is the two bytes C2 85, while the letter U+00C0
  // contains the byte 80 without being a control character.
  for (char32_t rune : utf8::Decode(text)) {
    if (rune <= 0x1f || (rune >= 0x7f && rune <= 0x9f)) return true;
  }
  return false;
}

// Go's query escaping: unreserved bytes stay, a space becomes "+", every
// other byte "%XX".
std::string queryEscape(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    // Unsigned, so that the shift below gives an index from 0 to 15 even where char is signed. The
    // bytes C3 A9 become "%C3%A9", and a literal "+" becomes "%2B", distinct from an escaped
    // space.
    const auto u = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(hex[u >> 4]);
      out.push_back(hex[u & 15]);
    }
  }
  return out;
}

// The row must hold name, rights, revision and profile text in that order, so "signin.pk.users"
// and "signin.pk.target" have to agree on their columns. `admin` serves only to mark the caller's
// own account.
Result<UserInfo> userInfo(const std::vector<value::Value>& row, std::string_view admin,
                          Instant now) {
  TY_ASSIGN_OR_RETURN(profile p, parseProfile(columnText(row, 3)));
  UserInfo out{.name = columnText(row, 0),
               .rights = columnText(row, 1),
               .revision = columnText(row, 2),
               .passkeys = static_cast<std::int64_t>(p.keys.size())};
  out.self = out.name == admin;
  if (p.invitation) {
    out.email = p.invitation->email;
    out.invited_by = p.invitation->by;
    // The time is given only together with an inviter; ManageUser relies on this when it carries
    // both into a removed account.
    if (!out.invited_by.empty()) out.invited_at = p.invitation->at;
  }
  // The order decides: removal outranks passkeys, and passkeys outrank an open secret, so an
  // account with both a passkey and a secret is "active" and shows no expiry.
  if (p.invitation && p.invitation->removed) {
    out.state = "removed";
  } else if (!p.keys.empty()) {
    out.state = "active";
  } else if (!p.invite.empty()) {
    // A secret is already expired at the very instant `until`.
    out.state = now < p.until ? "pending" : "expired";
    out.expires = p.until;
  } else {
    out.state = "unenrolled";
  }
  return out;
}

bool hasRole(const signin::Session& session, std::string_view role) {
  return std::ranges::find(session.principal.roles, role) != session.principal.roles.end();
}

}  // namespace

bool validEmail(std::string_view address) {
  // The UTF-8 check must come before the parsing, because atext and quoted let high bytes through
  // unexamined.
  if (address.size() > maxEmail || address.find_first_of("\r\n") != std::string_view::npos ||
      !utf8::Valid(address)) {
    return false;
  }
  std::string local;
  std::string_view rest;
  // A quoted local part may itself contain "@", so its end is found by parsing and not by
  // searching for the first "@".
  if (address.starts_with('"')) {
    std::optional<std::pair<std::string, std::size_t>> q = quoted(address);
    if (!q) return false;
    local = std::move(q->first);
    rest = address.substr(q->second);
  } else {
    const std::size_t at = address.find('@');
    if (at == std::string_view::npos || !dotAtom(address.substr(0, at))) return false;
    local = std::string(address.substr(0, at));
    rest = address.substr(at);
  }
  if (!rest.starts_with('@')) return false;
  const std::string_view domain = rest.substr(1);
  if (!dotAtom(domain) && !domainLiteral(domain)) return false;
  // The mailbox's address carries a quoted local part without its quotes,
  // so only the plain form is the input unchanged.
  return local + "@" + std::string(domain) == address;
}

bool Service::CanInvite(const signin::Session& session) const {
  // `pk_` is tested before it is followed, so outside passkey mode the answer is simply false.
  return pk_ && pk_->mailer && !session.must_change && hasRole(session, "*");
}

// Gives the administrator's user name, which callers compare with account names. A failed session
// lookup keeps its own error; ErrAdmin means the session was found but may not invite.
Result<std::string> Service::admin(const Context& ctx, std::string_view token) {
  TY_ASSIGN_OR_RETURN(signin::Session session, Session(ctx, token));
  if (!CanInvite(session)) return std::unexpected(Error(ErrAdmin));
  return session.principal.user_id;
}

Result<std::vector<UserInfo>> Service::Users(const Context& ctx, std::string_view token) {
  TY_ASSIGN_OR_RETURN(std::string name, admin(ctx, token));
  std::vector<UserInfo> out;
  TY_TRY(read(ctx, [&](store::Reader& reader, Instant now) -> Status {
    TY_ASSIGN_OR_RETURN(std::unique_ptr<store::Rows> rows,
                        reader.Query(ctx, "signin.pk.users", {}));
    // Holds the first failure and ends the loop, so one unreadable profile fails the whole list.
    // The cursor's own error is asked for only when no row failed, and the cursor is closed either
    // way.
    Status listed;
    while (listed && rows->Next()) {
      Result<UserInfo> info = userInfo(rows->Values(), name, now);
      if (info) {
        out.push_back(std::move(*info));
      } else {
        listed = std::unexpected(info.error());
      }
    }
    if (listed) listed = rows->Err();
    (void)rows->Close();
    return listed;
  }));
  return out;
}

// Checks the request, prepares a fresh profile with a new secret, then inside one write confirms
// the administrator, applies the rules of the action and resets the account. The mail goes out
// only after that write has succeeded.
Status Service::ManageUser(const Context& ctx, std::string_view token,
                           const InviteRequest& request) {
  TY_ASSIGN_OR_RETURN(const std::string by, admin(ctx, token));
  const std::string name(unicode::TrimSpace(request.name));
  // The name is checked after trimming but the rights before it, so a line break at the end of the
  // rights is refused, not trimmed away.
  if (name.empty() || name.size() > maxUser || !utf8::Valid(name) || hasControl(name) ||
      request.rights.size() > maxRights || !utf8::Valid(request.rights) ||
      hasControl(request.rights)) {
    return std::unexpected(Error(ErrInvite));
  }
  // Administrators cannot act on their own account, whatever the action, so they cannot remove
  // themselves.
  if (name == by) return std::unexpected(Error(ErrInviteConflict));

  TY_ASSIGN_OR_RETURN(const std::string secret, randomID());
  const Instant now = clock_.Now();
  profile fresh{
      .invitation =
          invitation{.email = std::string(unicode::TrimSpace(request.email)), .by = by, .at = now},
      .invite = Sha256(secret),
      .until = now + InviteLifetime};
  std::string rights(unicode::TrimSpace(request.rights));
  const std::string& action = request.action;

  TY_TRY(write(ctx, by, [&](store::Writer& writer, Instant at) -> Status {
    // admin() looked before this write began, so the name and session are confirmed again here;
    // any count but one stops before the account is touched.
    TY_ASSIGN_OR_RETURN(std::int64_t confirmed,
                        execCount(ctx, writer, "signin.pk.admin", {txt(by), sessionHash(token)}));
    if (confirmed != 1) return std::unexpected(Error(ErrSession));
    // Stays empty for "invite", which has no earlier revision to compare and therefore skips the
    // guard below.
    std::string revision;
    if (action == "invite") {
      if (!validEmail(fresh.invitation->email)) return std::unexpected(Error(ErrInvite));
      TY_ASSIGN_OR_RETURN(std::int64_t created, execCount(ctx, writer, "signin.pk.reserve",
                                                          {txt(name), txt(rights), timestamp(at)}));
      if (created != 1) return std::unexpected(Error(ErrInviteConflict));
    } else {
      TY_ASSIGN_OR_RETURN(std::int64_t held, execCount(ctx, writer, "signin.pk.lock", {txt(name)}));
      if (held != 1) return std::unexpected(Error(ErrInviteConflict));
      TY_ASSIGN_OR_RETURN(std::optional<std::vector<value::Value>> row,
                          firstRow(ctx, writer, "signin.pk.target", {txt(name)}));
      if (!row) return std::unexpected(Error(ErrInviteConflict));
      TY_ASSIGN_OR_RETURN(UserInfo target, userInfo(*row, by, at));
      // The request must name the revision still stored. If the administrator's list showed one
      // revision and the account has since moved to another, the action is refused as a conflict.
      if (target.revision != request.revision) return std::unexpected(Error(ErrInviteConflict));
      revision = target.revision;
      const bool removed = target.state == "removed";
      // Stored rights replace the requested ones, which are kept aside for one case: recovering a
      // removed account, whose stored rights were cleared on removal.
      const std::string requested_rights = std::move(rights);
      rights = target.rights;
      // The stored address wins over the one in the request, which counts only when none is stored
      // or the account was removed.
      if (!target.email.empty() && !removed) fresh.invitation->email = target.email;
      if (action == "remove") {
        if (removed) return std::unexpected(Error(ErrInviteConflict));
        invitation gone{.email = target.email, .removed = true};
        if (target.invited_at) {
          gone.at = *target.invited_at;
          gone.by = target.invited_by;
        }
        // Replaces the whole profile, so passkeys, labels and any open secret are gone; what
        // remains is the address, the inviter if known, and the removed mark.
        fresh = profile{.invitation = std::move(gone)};
        rights.clear();
      } else if (action == "resend") {
        // Only an account still waiting for its first passkey can be sent a new link; an active or
        // removed one needs "recover".
        if (target.email.empty() || (target.state != "pending" && target.state != "expired")) {
          return std::unexpected(Error(ErrInviteConflict));
        }
      } else if (action == "recover") {
        if (removed) rights = requested_rights;
      } else {
        return std::unexpected(Error(ErrInvite));
      }
    }
    // Checked after the stored address may have replaced the requested one, so it covers the
    // address that will really be mailed.
    if (action != "remove" && !validEmail(fresh.invitation->email)) {
      return std::unexpected(Error(ErrInvite));
    }
    if (!revision.empty()) {
      TY_ASSIGN_OR_RETURN(std::int64_t guarded,
                          execCount(ctx, writer, "signin.pk.guard", {txt(name), txt(revision)}));
      if (guarded != 1) return std::unexpected(Error(ErrInviteConflict));
    }
    return resetAccount(ctx, writer, name, rights, fresh, at);
  }));
  if (action == "remove") return {};

  const std::string link =
      pk_->origin + "/#invite=" + queryEscape(secret) + "&user=" + queryEscape(name);
  // The write is already complete, so ErrDelivery leaves the new profile in place; a later
  // "resend" or "recover" makes another secret.
  if (!pk_->mailer->SendInvite(ctx, fresh.invitation->email, name, link, fresh.until)) {
    return std::unexpected(Error(ErrDelivery));
  }
  return {};
}

}  // namespace tessaly::signin
