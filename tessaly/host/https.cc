// The dedicated HTTPS host: the HTTP host with TLS behind a guard that lets
// the first sign-in (by password, or by passkey when sign-in is by passkey)
// own the instance and refuses every other browser session.
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <array>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <thread>

#include "tessaly/base/hash.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/base/quote.h"
#include "tessaly/base/rwlock.h"
#include "tessaly/host/host.h"
#include "tessaly/web/http/server.h"
#include "tessaly/signin/cookie.h"

namespace tessaly::host {
namespace {

namespace http = web::http;
using steady = std::chrono::steady_clock;

constexpr std::string_view kScheme = "https://";
constexpr std::size_t kSignInBodyCap = 4096;
constexpr std::chrono::minutes kDefaultIdle{30};

using digest = std::array<std::uint8_t, 32>;

digest Digest(std::string_view value) {
  const std::vector<std::uint8_t> sum = Sha256(value);
  digest out{};
  std::copy(sum.begin(), sum.end(), out.begin());
  return out;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// "name=value" of a cookie pair, the value without its quotes.
std::optional<std::pair<std::string_view, std::string_view>> CookiePair(std::string_view pair) {
  pair = TrimBlanks(pair);
  const std::size_t eq = pair.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string_view value = TrimBlanks(pair.substr(eq + 1));
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  return std::pair{TrimBlanks(pair.substr(0, eq)), value};
}

// Every value of the cookie `name` the request carries.
std::vector<std::string> SessionCookies(const http::Request& r, std::string_view name) {
  std::vector<std::string> values;
  for (const std::string& line : r.headers.Values("Cookie")) {
    std::string_view rest = line;
    while (!rest.empty()) {
      const std::size_t semi = rest.find(';');
      const auto pair = CookiePair(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      if (pair && pair->first == name) values.emplace_back(pair->second);
    }
  }
  return values;
}

// An origin's host part (host name and port as written) and its host name
// (an IPv6 literal without its brackets).
struct originHost {
  std::string host;
  std::string name;
};

// The host of an origin that is exactly "https://" and a host name with an
// optional port: no path, not even "/", no query, fragment or user.
std::optional<originHost> ParseOrigin(std::string_view origin) {
  if (!origin.starts_with(kScheme)) return std::nullopt;
  const std::string_view host = origin.substr(kScheme.size());
  for (const char c : host) {
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f ||
        std::string_view("/?#@\\").find(c) != std::string_view::npos) {
      return std::nullopt;
    }
  }
  std::string_view name = host;
  std::string_view port;
  if (host.starts_with('[')) {
    const std::size_t end = host.find(']');
    if (end == std::string_view::npos) return std::nullopt;
    name = host.substr(1, end - 1);
    const std::string_view rest = host.substr(end + 1);
    if (!rest.empty() && rest.front() != ':') return std::nullopt;
    if (!rest.empty()) port = rest.substr(1);
  } else if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    port = host.substr(colon + 1);
  }
  if (name.empty() || port.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  return originHost{std::string(host), std::string(name)};
}

// Whether the leaf certificate of the chain covers `name`, by its subject
// alternative names alone, as browsers check it.
bool Covers(const std::string& chain_pem, const std::string& name) {
  BIO* bio = BIO_new_mem_buf(chain_pem.data(), static_cast<int>(chain_pem.size()));
  if (bio == nullptr) return false;
  X509* leaf = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (leaf == nullptr) return false;
  constexpr unsigned kFlags = X509_CHECK_FLAG_NEVER_CHECK_SUBJECT;
  bool covered = false;
  if (ASN1_OCTET_STRING* address = a2i_IPADDRESS(name.c_str())) {
    ASN1_OCTET_STRING_free(address);
    covered = X509_check_ip_asc(leaf, name.c_str(), kFlags) == 1;
  } else {
    covered = X509_check_host(leaf, name.data(), name.size(), kFlags, nullptr) == 1;
  }
  X509_free(leaf);
  return covered;
}

// Ends the run's context once the owner has made no request for the idle
// limit. Its thread is joined by Stop, so it never fires into a run that
// has returned.
class idleTimer {
 public:
  idleTimer(steady::duration limit, CancelFunc end) : limit_(limit), end_(std::move(end)) {
    deadline_ = steady::now() + limit_;
    thread_ = std::thread([this] { Wait(); });
  }
  ~idleTimer() { Stop(); }
  idleTimer(const idleTimer&) = delete;
  idleTimer& operator=(const idleTimer&) = delete;

  void Restart() {
    const std::lock_guard lock(mu_);
    deadline_ = steady::now() + limit_;
  }

  void Stop() {
    {
      const std::lock_guard lock(mu_);
      stopped_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Wait() {
    std::unique_lock lock(mu_);
    while (!stopped_) {
      if (steady::now() >= deadline_) {
        end_();
        return;
      }
      // A restart only moves the deadline later: waking at the old one and
      // looking again is enough.
      changed_.wait_until(lock, deadline_);
    }
  }

  const steady::duration limit_;
  const CancelFunc end_;
  std::mutex mu_;
  std::condition_variable changed_;
  steady::time_point deadline_;  // guarded by mu_
  bool stopped_ = false;         // guarded by mu_
  std::thread thread_;
};

// Passes a response on while noting its status and the "Set-Cookie"
// headers it started with.
class watchedWriter : public http::ResponseWriter {
 public:
  explicit watchedWriter(http::ResponseWriter& w) : w_(w) {}

  http::Headers& Header() override { return w_.Header(); }
  void WriteHeader(int status) override {
    if (!started_ && !status_) status_ = status;
    w_.WriteHeader(status);
  }
  Status Write(std::string_view bytes) override {
    Start();
    return w_.Write(bytes);
  }
  bool CanFlush() const override { return w_.CanFlush(); }
  Status Flush() override {
    Start();
    return w_.Flush();
  }

  int status() const { return status_.value_or(200); }
  // The cookies the response set, read once the handler has returned.
  std::vector<std::string> SetCookies() {
    Start();
    return cookies_;
  }

 private:
  void Start() {
    if (started_) return;
    started_ = true;
    cookies_ = w_.Header().Values("Set-Cookie");
  }

  http::ResponseWriter& w_;
  bool started_ = false;
  std::optional<int> status_;
  std::vector<std::string> cookies_;
};

// What a sign-in asks: whether it is the password sign-in this host admits,
// one with a password and no new one; an error when the body is not an
// object of texts.
Result<bool> ExistingPassword(std::string_view body) {
  TY_ASSIGN_OR_RETURN(const nlohmann::json tree, json::Parse(body));
  if (!tree.is_object()) return std::unexpected(Error::New("not an object"));
  std::string user;
  std::string password;
  std::string new_password;
  TY_TRY(json::ReadMember(tree, "User", user));
  TY_TRY(json::ReadMember(tree, "Password", password));
  TY_TRY(json::ReadMember(tree, "NewPassword", new_password));
  return !password.empty() && new_password.empty();
}

class guard : public http::Handler {
 public:
  guard(std::shared_ptr<const http::Handler> next, std::string origin, std::string host,
        bool passkeys, idleTimer& timer, CancelFunc end)
      : next_(std::move(next)),
        origin_(std::move(origin)),
        host_(std::move(host)),
        passkeys_(passkeys),
        cookie_(signin::SessionCookie(passkeys ? origin_ : std::string())),
        timer_(timer),
        end_(std::move(end)) {}

  // The transport has set the security headers on every answer.
  void ServeHTTP(http::ResponseWriter& w, http::Request& r) const override {
    w.Header().Set("Cache-Control", "no-store");
    if (!SameOrigin(r)) {
      http::PlainError(w, 403, "Use the configured HTTPS origin");
      return;
    }
    if (r.method == "POST" && r.raw_path == "/api/signin") {
      SignIn(w, r);
    } else if (PasskeySignIn(r)) {
      const std::unique_lock lock(mu_);
      if (owned_) {
        http::PlainError(w, 409, "Instance in use");
        return;
      }
      PassSignIn(w, r);
    } else {
      Serve(w, r);
    }
  }

 private:
  // The end of a passkey ceremony by a browser holding no session: the
  // one that signs it in. With the owner's session it adds a key instead,
  // and is served as any other request of the owner.
  bool PasskeySignIn(const http::Request& r) const {
    return passkeys_ && r.method == "POST" && r.raw_path == "/api/passkeys/finish" &&
           SessionCookies(r, cookie_).empty();
  }

  bool SameOrigin(const http::Request& r) const {
    if (!r.tls || r.headers.Get("Host") != host_) return false;
    if (r.headers.Has("Origin")) return r.headers.Get("Origin") == origin_;
    return r.method == "GET" || r.method == "HEAD";
  }

  // Holds the write side throughout, so that no request is served while
  // the owner is being decided.
  void SignIn(http::ResponseWriter& w, http::Request& r) const {
    const std::unique_lock lock(mu_);
    if (owned_) {
      http::PlainError(w, 409, "Instance in use");
      return;
    }
    const Result<std::string_view> body = r.Body(kSignInBodyCap);
    if (!body) {
      http::PlainError(w, 413, http::TooLargeBody(kSignInBodyCap));
      return;
    }
    const Result<bool> existing = ExistingPassword(*body);
    if (!existing) {
      http::PlainError(w, 400, "Send a user name and password.");
      return;
    }
    if (!*existing) {
      http::PlainError(w, 403, "Use an existing password");
      return;
    }
    PassSignIn(w, r);
  }

  // Passes a sign-in on, the write side held: the session cookie it sets,
  // if any, becomes the owner's.
  void PassSignIn(http::ResponseWriter& w, http::Request& r) const {
    watchedWriter watched(w);
    next_->ServeHTTP(watched, r);
    for (const std::string& line : watched.SetCookies()) {
      const auto pair = CookiePair(std::string_view(line).substr(0, line.find(';')));
      if (!pair || pair->first != cookie_ || pair->second.empty()) continue;
      owner_ = Digest(pair->second);
      owned_ = true;
      timer_.Restart();
      http::Vouch(r);
    }
  }

  // Expires the session cookie in the browser at once.
  std::string ClearedCookie() const { return cookie_ + "=; Path=/; Max-Age=0; HttpOnly; Secure"; }

  void Serve(http::ResponseWriter& w, http::Request& r) const {
    const std::shared_lock lock(mu_);
    const std::vector<std::string> cookies = SessionCookies(r, cookie_);
    if (!cookies.empty()) {
      const bool owner =
          cookies.size() == 1 && owned_ &&
          CRYPTO_memcmp(Digest(cookies.front()).data(), owner_.data(), owner_.size()) == 0;
      if (owner) {
        timer_.Restart();
        http::Vouch(r);
      } else {
        w.Header().Add("Set-Cookie", ClearedCookie());
        if (r.method != "GET" || r.raw_path != "/") {
          http::PlainError(w, 401, "Sign in to this instance");
          return;
        }
        // The page loads as for a browser that is not signed in.
        r.headers.Del("Cookie");
      }
    }
    const bool sign_out = r.method == "POST" && r.raw_path == "/api/signout" && cookies.size() == 1;
    if (!sign_out) {
      next_->ServeHTTP(w, r);
      return;
    }
    watchedWriter watched(w);
    next_->ServeHTTP(watched, r);
    // A failed sign-out leaves the owner signed in, free to try again.
    if (watched.status() == 200) end_();
  }

  const std::shared_ptr<const http::Handler> next_;
  const std::string origin_;
  const std::string host_;
  const bool passkeys_;
  const std::string cookie_;
  idleTimer& timer_;
  const CancelFunc end_;
  mutable RWMutex mu_;
  mutable digest owner_{};      // guarded by mu_: the digest of the owner's cookie
  mutable bool owned_ = false;  // guarded by mu_
};

}  // namespace

Status DedicatedHTTPS::Run(const Context& ctx, std::shared_ptr<const http::Handler> handler) const {
  const std::optional<originHost> origin = ParseOrigin(Origin);
  if (!origin) return std::unexpected(Errorf("{}: origin {}", ErrConfig, Quote(Origin)));
  if (!TLS || TLS->Certificates.size() != 1) {
    return std::unexpected(Errorf("{}: TLS needs exactly one certificate", ErrConfig));
  }
  if (!Covers(TLS->Certificates.front().ChainPEM, origin->name)) {
    return std::unexpected(
        Errorf("{}: the certificate does not cover {}", ErrConfig, origin->name));
  }

  HTTP base = *this;
  if (base.TLS->MinVersion < TLSVersion::TLS12) base.TLS->MinVersion = TLSVersion::TLS12;
  auto [run_ctx, end] = WithCancel(ctx);
  idleTimer timer(Idle > std::chrono::milliseconds::zero() ? steady::duration(Idle)
                                                           : steady::duration(kDefaultIdle),
                  end);
  const auto guarded =
      std::make_shared<guard>(std::move(handler), Origin, origin->host, Passkeys, timer, end);
  const Status result = base.HTTP::Run(run_ctx, guarded);
  timer.Stop();
  end();
  return result;
}

}  // namespace tessaly::host
