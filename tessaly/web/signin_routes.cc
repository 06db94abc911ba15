// The built-in sign-in: the identify function that reads the session
// cookie, and the routes that probe the session, sign in with a password,
// change it, sign out and run the passkey actions. They answer through the
// plain wrapper: they need no session frame and read the cookie themselves.
#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <utility>

#include "tessaly/base/json_codec.h"
#include "tessaly/signin/cookie.h"
#include "tessaly/signin/signin.h"
#include "tessaly/web/internal.h"
#include "tessaly/web/server.h"

namespace tessaly::web {
namespace {

// Body limits in bytes: 4 KiB for the password routes and 128 KiB for the passkey actions, whose
// body can also carry a whole credential.
constexpr std::size_t kPasswordBody = 4096;
constexpr std::size_t kPasskeyBody = 131072;
// Cookie lifetimes, sent as Max-Age: 604800 seconds are seven days, 180 are three minutes.
constexpr std::int64_t kSessionSeconds = 604800;
constexpr std::int64_t kCeremonySeconds = 180;
constexpr std::string_view kSecurePrefix = "https://";

using answer = std::pair<int, std::string>;

answer errorAnswer(int status, std::string_view message) {
  json::Writer out;
  out.BeginObject().Key("error").String(message).EndObject();
  return {status, std::move(out).Take()};
}

// The 401 body also tells the client whether passkeys are on. password() passes false because its
// route is added only when they are off.
answer notSignedIn(bool passkeys) {
  json::Writer out;
  out.BeginObject().Key("error").String("not signed in").Key("passkeys").Bool(passkeys).EndObject();
  return {401, std::move(out).Take()};
}

answer flag(std::string_view name, bool value) {
  json::Writer out;
  out.BeginObject().Key(name).Bool(value).EndObject();
  return {200, std::move(out).Take()};
}

answer classified(const Error& err) {
  const failure f = classify(err);
  return {f.status, f.JSON()};
}

// The body of a sign-in route: its first JSON value, an object (null reads
// as one without members), of at most `cap` bytes.
Result<nlohmann::json> readObject(const http::Request& r, std::size_t cap) {
  TY_ASSIGN_OR_RETURN(nlohmann::json tree, decodeBody(r, {.cap = cap}));
  if (tree.is_null()) return nlohmann::json::object();
  if (!tree.is_object()) return std::unexpected(Error::New("not an object"));
  return tree;
}

// Reads the named text members of `body`, each into its string.
Status readTexts(const nlohmann::json& body,
                 std::initializer_list<std::pair<std::string_view, std::string*>> members) {
  // The first member that fails ends the loop with the earlier strings already filled, so callers
  // use the strings only after success.
  for (const auto& [name, out] : members) TY_TRY(json::ReadMember(body, name, *out));
  return {};
}

// The body of a passkey action.
struct passkeyBody {
  std::string mode{};
  std::string user{};
  std::string code{};
  std::string label{};
  std::string id{};
  signin::InviteRequest management{};
  std::string credential{};  // the raw JSON value; empty when absent
};

Result<passkeyBody> readPasskeyBody(const http::Request& r) {
  TY_ASSIGN_OR_RETURN(const nlohmann::json body, readObject(r, kPasskeyBody));
  passkeyBody b;
  TY_TRY(readTexts(body, {{"Mode", &b.mode},
                          {"User", &b.user},
                          {"Code", &b.code},
                          {"Label", &b.label},
                          {"ID", &b.id}}));
  // An absent or null Management leaves b.management as it was constructed. Any other value that
  // is not an object fails the whole body, even for an action that does not use it.
  if (const nlohmann::json* m = json::Member(body, "Management"); m != nullptr && !m->is_null()) {
    if (!m->is_object()) return std::unexpected(Error::New("management is not an object"));
    signin::InviteRequest& q = b.management;
    TY_TRY(readTexts(*m, {{"Action", &q.action},
                          {"Name", &q.name},
                          {"Email", &q.email},
                          {"Rights", &q.rights},
                          {"Revision", &q.revision}}));
  }
  // The parsed value is written out again as JSON text, the form FinishPasskey is given. A member
  // that is present but null becomes the text "null", not an empty string.
  if (const nlohmann::json* c = json::Member(body, "Credential"); c != nullptr) {
    b.credential = c->dump();
  }
  return b;
}

// The answer of a passkey call's error; the first row that matches wins.
answer passkeyFailure(const Error& err) {
  struct row {
    const ErrorKind* kind;
    int status;
    const char* message;  // null: the error's own text
  };
  static const row kRows[] = {
      {&signin::ErrAdmin, 403, "Administrator access required."},
      {&signin::ErrInvite, 400, "Check the user name, email and rights."},
      {&signin::ErrInviteConflict, 409,
       "Account already exists, changed or is unavailable for this action. Check the refreshed "
       "list."},
      {&signin::ErrDelivery, 502,
       "Invitation saved. Email delivery failed. Use Resend to try again."},
      {&signin::ErrLastPasskey, 409, nullptr},
      {&signin::ErrLocked, 429, "Too many failed attempts. Try again later."},
      {&signin::ErrSession, 401, "Sign in again to manage passkeys."},
      {&signin::ErrCredentials, 403,
       "Passkey verification failed. Check the enrollment details or try signing in again."},
  };
  for (const row& r : kRows) {
    // A row with a null message, as for ErrLastPasskey, shows the client the error's own text; the
    // other rows replace it with fixed wording.
    if (err.Is(*r.kind)) return errorAnswer(r.status, r.message ? r.message : err.message());
  }
  // An error of no listed kind answers 500 with a general message, so its own text does not reach
  // the client.
  return errorAnswer(500, "Passkey service unavailable.");
}

// Writes a value only, so the caller must have written its key just before. A missing time becomes
// null, and flooring drops the fraction: 10:00:00.900 is written as 10:00:00.
void writeTime(json::Writer& out, const std::optional<Instant>& at) {
  if (at) {
    out.String(FormatRFC3339(std::chrono::floor<std::chrono::seconds>(*at)));
  } else {
    out.Null();
  }
}

std::string usersJSON(const std::vector<signin::UserInfo>& users) {
  json::Writer out;
  out.BeginArray();
  for (const signin::UserInfo& u : users) {
    out.BeginObject();
    out.Key("Name").String(u.name);
    out.Key("Rights").String(u.rights);
    out.Key("Email").String(u.email);
    out.Key("State").String(u.state);
    out.Key("InvitedBy").String(u.invited_by);
    out.Key("Revision").String(u.revision);
    out.Key("InvitedAt");
    writeTime(out, u.invited_at);
    out.Key("Expires");
    writeTime(out, u.expires);
    out.Key("Passkeys").Int(u.passkeys);
    out.Key("Self").Bool(u.self);
    out.EndObject();
  }
  out.EndArray();
  return std::move(out).Take();
}

std::string keysJSON(const std::vector<signin::KeyInfo>& keys) {
  json::Writer out;
  out.BeginArray();
  for (const signin::KeyInfo& k : keys) {
    out.BeginObject().Key("ID").String(k.id).Key("Label").String(k.label).EndObject();
  }
  out.EndArray();
  return std::move(out).Take();
}

// The sign-in service and the cookie names and security its origin gives.
class signinRoutes {
 public:
  explicit signinRoutes(signin::Provider& service)
      : service_(service),
        origin_(service.PasskeyOrigin()),
        secure_(origin_.starts_with(kSecurePrefix)),
        cookie_(signin::SessionCookie(origin_)) {}

  // An empty origin means that passkeys are off. NewSignedIn uses this test to choose between the
  // password routes and the passkey route.
  bool passkeys() const { return !origin_.empty(); }
  const std::string& origin() const { return origin_; }

  Result<auth::Principal> identify(const http::Request& r) const;

  answer me(http::ResponseWriter& w, http::Request& r) const;
  answer signIn(http::ResponseWriter& w, http::Request& r) const;
  answer password(http::ResponseWriter& w, http::Request& r) const;
  answer signOut(http::ResponseWriter& w, http::Request& r) const;
  answer passkey(http::ResponseWriter& w, http::Request& r) const;

  // What a sign-out with a valid session calls first; null when none.
  std::function<void()> clearSessions{};

 private:
  // A session cookie written by sign-in or sign-out is Secure also over
  // TLS or behind a proxy that says it received HTTPS.
  bool secureFor(const http::Request& r) const {
    return secure_ || r.tls || r.headers.Get("X-Forwarded-Proto") == "https";
  }
  // A name of its own lets the ceremony cookie be set and deleted without touching the session
  // cookie.
  std::string ceremonyCookie() const { return cookie_ + "_ceremony"; }
  std::string stateBody(const signin::Session& session) const;

  // The order of these members matters: they are initialized as declared, and secure_ and cookie_
  // are both computed from origin_. The service is held by reference and must outlive the routes.
  signin::Provider& service_;
  const std::string origin_;
  const bool secure_;
  const std::string cookie_;
};

// Path "/", HttpOnly and SameSite Strict; a Max-Age of 0 deletes it now.
void setCookie(http::ResponseWriter& w, std::string_view name, std::string_view value,
               std::int64_t max_age, bool secure) {
  // The header is added, not replaced, because one answer can carry two cookies: finishing a
  // passkey ceremony deletes the ceremony cookie and may set the session cookie. The value goes in
  // unescaped, so it must not contain a semicolon.
  w.Header().Add("Set-Cookie", fmt::format("{}={}; Path=/; Max-Age={}; HttpOnly{}; SameSite=Strict",
                                           name, value, max_age, secure ? "; Secure" : ""));
}

// Turns the session cookie into a principal. A missing cookie and an ended session both give
// ErrSession, while any other failure of the lookup is reported under ErrSessionUnavailable, so
// that a store that cannot answer is not mistaken for a sign-out.
Result<auth::Principal> signinRoutes::identify(const http::Request& r) const {
  const std::optional<std::string> token = r.Cookie(cookie_);
  if (!token) return std::unexpected(Error(signin::ErrSession));
  Result<signin::Session> session = service_.Session(r.ctx, *token);
  if (!session) {
    if (session.error().Is(signin::ErrSession)) return std::unexpected(session.error());
    return std::unexpected(Errorf("{}: {}", ErrSessionUnavailable, session.error()));
  }
  // A session that still has to change its password identifies nobody here. me() and password()
  // ask the service directly instead, so the client can still see must_change and make the change.
  if (session->must_change) return std::unexpected(Error(ErrMustChange));
  return session->principal;
}

// Shared by me() and signIn(), so the client reads the same members after a password sign-in as
// after a probe.
std::string signinRoutes::stateBody(const signin::Session& session) const {
  json::Writer out;
  out.BeginObject();
  out.Key("user").String(session.principal.user_id);
  out.Key("must_change").Bool(session.must_change);
  out.Key("passkeys").Bool(passkeys());
  out.Key("manage_users").Bool(service_.CanInvite(session));
  out.EndObject();
  return std::move(out).Take();
}

answer signinRoutes::me(http::ResponseWriter&, http::Request& r) const {
  const std::optional<std::string> token = r.Cookie(cookie_);
  if (!token) return notSignedIn(passkeys());
  const Result<signin::Session> session = service_.Session(r.ctx, *token);
  if (!session) {
    // ErrSession alone means signed out. Any other failure answers 503, which tells the client to
    // try again and not to show a sign-in for a session that may still be valid.
    if (session.error().Is(signin::ErrSession)) return notSignedIn(passkeys());
    return errorAnswer(503, "Unable to check the session. Try again.");
  }
  return {200, stateBody(*session)};
}

answer signinRoutes::signIn(http::ResponseWriter& w, http::Request& r) const {
  std::string user;
  std::string pass;
  std::string next;
  // The lambda gives the macros a function of their own to return from, so every way the body can
  // be wrong ends in the single answer below.
  const Status read = [&]() -> Status {
    TY_ASSIGN_OR_RETURN(const nlohmann::json body, readObject(r, kPasswordBody));
    return readTexts(body, {{"User", &user}, {"Password", &pass}, {"NewPassword", &next}});
  }();
  if (!read) return classified(badBody(read, "Send a user name and password."));
  const Result<signin::SignedIn> in =
      service_.SignInWithSetup(r.ctx, user, pass, next, peerHost(r.peer));
  if (!in) {
    const Error& err = in.error();
    // The account needs its first own password. This is a step of the sign-in and not a failure,
    // so it answers 200, but without a cookie: the client has to send the request again with
    // NewPassword filled in.
    if (err.Is(signin::ErrSetup)) {
      json::Writer out;
      out.BeginObject();
      out.Key("change_required").Bool(true);
      out.Key("first_password").Bool(true);
      out.Key("minimum").Int(signin::MinPassword);
      out.EndObject();
      return {200, std::move(out).Take()};
    }
    if (err.Is(signin::ErrWeak)) {
      return errorAnswer(
          400, fmt::format("Choose a password of at least {} characters.", signin::MinPassword));
    }
    if (err.Is(signin::ErrCredentials)) return errorAnswer(401, "Wrong user name or password.");
    if (err.Is(signin::ErrLocked)) {
      return errorAnswer(429, "Too many failed attempts. Try again in 15 minutes.");
    }
    return classified(err);
  }
  // The cookie is set only here, after success, so a failed attempt leaves an existing session
  // cookie as it was.
  setCookie(w, cookie_, in->token, kSessionSeconds, secureFor(r));
  return {200, stateBody(in->session)};
}

answer signinRoutes::password(http::ResponseWriter&, http::Request& r) const {
  const std::optional<std::string> token = r.Cookie(cookie_);
  std::string current;
  std::string next;
  const Status read = [&]() -> Status {
    TY_ASSIGN_OR_RETURN(const nlohmann::json body, readObject(r, kPasswordBody));
    // A change names both passwords: a body without them is no attempt
    // with a wrong current password.
    for (const std::string_view name : {"Current", "New"}) {
      // Absent and null are both refused. An empty string passes this check and is left to the
      // service to judge.
      const nlohmann::json* member = json::Member(body, name);
      if (member == nullptr || member->is_null()) {
        return std::unexpected(Errorf("no {} password", name));
      }
    }
    return readTexts(body, {{"Current", &current}, {"New", &next}});
  }();
  // The body has been read by now, but the missing cookie is answered first: a request with
  // neither a cookie nor a usable body gets 401, not the body error.
  if (!token) return notSignedIn(false);
  if (!read) return classified(badBody(read, "Send the current password and the new one."));
  const Status changed = service_.ChangePassword(r.ctx, *token, current, next);
  if (!changed) {
    const Error& err = changed.error();
    if (err.Is(signin::ErrSession)) return notSignedIn(false);
    // 422 keeps a wrong current password apart from 401, which on this route means that the
    // session is gone.
    if (err.Is(signin::ErrCredentials)) return errorAnswer(422, "The current password is wrong.");
    constexpr std::string_view kPrefix = "signin: ";
    // Errors that carry the service's prefix are shown to the user without it: "signin: too short"
    // would become "too short". Errors without the prefix go through the general classification.
    if (const std::string text = err.message(); text.starts_with(kPrefix)) {
      return errorAnswer(422, text.substr(kPrefix.size()));
    }
    return classified(err);
  }
  return flag("changed", true);
}

answer signinRoutes::signOut(http::ResponseWriter& w, http::Request& r) const {
  // Without a cookie there is nothing to end, and the answer is still a success, so a repeated
  // sign-out does not fail. With one, the session is looked up before SignOut, because afterwards
  // the token could no longer show that it was valid.
  if (const std::optional<std::string> token = r.Cookie(cookie_)) {
    // In a dedicated session the user's sign-out ends every logical
    // session; a stale cookie changes nothing.
    if (clearSessions && service_.Session(r.ctx, *token)) clearSessions();
    // The cookie stays when the store keeps the session: expiring it would
    // leave a session the user believes ended, and no way to retry.
    if (!service_.SignOut(r.ctx, *token)) {
      return errorAnswer(503, "Unable to sign out. Try again.");
    }
  }
  // A browser deletes a cookie only when name and path match the stored one; setCookie writes the
  // same path for both.
  setCookie(w, cookie_, "", 0, secureFor(r));
  return flag("signed_out", true);
}

// Runs the action named in the path. The body is read first, so a bad body is answered before the
// action is looked at, even when the action is unknown.
answer signinRoutes::passkey(http::ResponseWriter& w, http::Request& r) const {
  const Result<passkeyBody> body = readPasskeyBody(r);
  if (!body) return classified(badBody(body, "Invalid request."));
  // A missing cookie becomes an empty token, not a refusal, because begin and finish can come from
  // a client that is still signing in. The service judges the token for each action.
  const std::string token = r.Cookie(cookie_).value_or("");
  const std::string address = peerHost(r.peer);
  const std::string action = r.PathValue("action");
  if (action == "begin") {
    const Result<signin::PasskeyCeremony> begun = service_.BeginPasskey(
        r.ctx, body->mode, body->user, body->code, body->label, token, address);
    if (!begun) return passkeyFailure(begun.error());
    // This cookie ties the two halves together: begin stores the ceremony's id in it, and finish
    // reads it back. The options go to the client as the service returned them.
    setCookie(w, ceremonyCookie(), begun->id, kCeremonySeconds, secure_);
    return {200, begun->options};
  }
  if (action == "finish") {
    const std::optional<std::string> ceremony = r.Cookie(ceremonyCookie());
    // Without the cookie no ceremony can be named, and the client gets the same 403 as for a
    // failed verification.
    if (!ceremony) return passkeyFailure(Error(signin::ErrCredentials));
    // A ceremony is tried once: whatever the outcome, a new one must begin.
    setCookie(w, ceremonyCookie(), "", 0, secure_);
    const Result<std::string> session =
        service_.FinishPasskey(r.ctx, *ceremony, token, address, body->credential);
    if (!session) return passkeyFailure(session.error());
    // An empty result is a success that opened no new session: the present session cookie stays,
    // and signed_in is false.
    if (!session->empty()) setCookie(w, cookie_, *session, kSessionSeconds, secure_);
    return flag("signed_in", !session->empty());
  }
  if (action == "users") {
    const Result<std::vector<signin::UserInfo>> users = service_.Users(r.ctx, token);
    if (!users) return passkeyFailure(users.error());
    return {200, usersJSON(*users)};
  }
  if (action == "manage") {
    if (const Status done = service_.ManageUser(r.ctx, token, body->management); !done) {
      return passkeyFailure(done.error());
    }
    return flag("ok", true);
  }
  if (action == "remove") {
    if (const Status done = service_.RemoveKey(r.ctx, token, body->id); !done) {
      return passkeyFailure(done.error());
    }
    return flag("removed", true);
  }
  if (action == "list") {
    const Result<std::vector<signin::KeyInfo>> keys = service_.Keys(r.ctx, token);
    if (!keys) return passkeyFailure(keys.error());
    return {200, keysJSON(*keys)};
  }
  return errorAnswer(404, "Unknown passkey action.");
}

}  // namespace

std::string peerHost(std::string_view peer) {
  if (peer.starts_with('[')) {
    const std::size_t close = peer.find(']');
    // Brackets are removed only when exactly one colon follows the closing one. In "[::1]:80" the
    // bracket closes at index 4, the colon is at 5 and none comes later, so the three characters
    // from index 1 are the host. "[::1]" has nothing after the bracket and keeps its brackets.
    if (close != std::string_view::npos && close + 1 < peer.size() && peer[close + 1] == ':' &&
        peer.find(':', close + 2) == std::string_view::npos) {
      return std::string(peer.substr(1, close - 1));
    }
    return std::string(peer);
  }
  const std::size_t colon = peer.find(':');
  // A single colon separates host and port. With none there is no port, and with two or more the
  // text is a bare IPv6 address such as "::1", where cutting at the first colon would lose the
  // address.
  if (colon == std::string_view::npos || peer.find(':', colon + 1) != std::string_view::npos) {
    return std::string(peer);
  }
  return std::string(peer.substr(0, colon));
}

Result<std::unique_ptr<Server>> NewSignedIn(const engine::Engine* e, signin::Provider* service,
                                            std::vector<Option> options,
                                            const dict::Dictionary& dictionary) {
  // Two pointers to one object: built stays writable so that clearSessions can be filled in once
  // the server exists, and the handlers share the const one. The service must not be null, since
  // it is dereferenced here.
  auto built = std::make_shared<signinRoutes>(*service);
  std::shared_ptr<const signinRoutes> routes = built;
  TY_ASSIGN_OR_RETURN(std::unique_ptr<Server> s,
                      New(
                          e, [routes](const http::Request& r) { return routes->identify(r); },
                          std::move(options), dictionary));
  // The dedicated lock is installed after the routes, and the server
  // outlives them.
  built->clearSessions = [server = s.get()] {
    // dedicated_ is read at each sign-out, not when the routes are built, so a lock installed
    // later still counts. The captured pointer stays good when s is returned, because moving a
    // unique_ptr does not move the server.
    if (server->dedicated_) server->ClearSessions();
  };
  using method = answer (signinRoutes::*)(http::ResponseWriter&, http::Request&) const;
  const auto add = [&s, &routes](std::string_view pattern, method m) {
    // Each handler copies the shared pointer and so keeps the routes alive after this function
    // returns; s and the outer routes are captured by reference only for the calls below.
    s->route(pattern, s->plain([routes, m](http::ResponseWriter& w, http::Request& r) {
      return ((*routes).*m)(w, r);
    }));
  };
  add("GET /api/me", &signinRoutes::me);
  // Password and passkey sign-in exclude each other: with a passkey origin neither /api/signin nor
  // /api/password exists, and without one /api/passkeys does not. Probing and signing out are
  // there in both cases.
  if (!routes->passkeys()) add("POST /api/signin", &signinRoutes::signIn);
  add("POST /api/signout", &signinRoutes::signOut);
  if (routes->passkeys()) {
    s->setPasskeyOrigin(routes->origin());
    add("POST /api/passkeys/{action}", &signinRoutes::passkey);
  } else {
    add("POST /api/password", &signinRoutes::password);
  }
  // The add calls return nothing, so a route error is looked for once, after the last of them, and
  // then no server is returned.
  if (s->route_error_) return std::unexpected(*s->route_error_);
  return s;
}

}  // namespace tessaly::web
