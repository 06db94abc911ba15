// The hosts that run the framework's HTTP handler, and the shutdown scope
// through which whoever ends a run closes the runtime once.
//
// HTTP serves a handler on a listening address until its context ends and
// then drains within a time limit; plain HTTP is served only on loopback
// unless the configuration allows otherwise. DedicatedHTTPS runs it with
// TLS behind a guard that lets exactly one remote browser session, the
// first signed in, own the instance, and ends the run at the owner's
// sign-out or idle limit.
//
// A configuration must not change while a run uses it; every run keeps its
// state (listener, owner, idle timer) to itself.
#ifndef TESSALY_HOST_HOST_H_
#define TESSALY_HOST_HOST_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/web/http/http.h"

namespace tessaly::host {

// The configuration error of the hosts; the framework's own configuration
// error is this same kind.
inline constexpr ErrorKind ErrConfig{"tessaly: invalid runtime configuration"};

// Runs a handler until its context ends.
class Host {
 public:
  virtual ~Host() = default;
  virtual Status Run(const Context& ctx,
                     std::shared_ptr<const web::http::Handler> handler) const = 0;
};

// TLS protocol versions, numbered as on the wire.
enum class TLSVersion : std::uint16_t {
  TLS10 = 0x0301,
  TLS11 = 0x0302,
  TLS12 = 0x0303,
  TLS13 = 0x0304,
};

// A certificate chain (leaf first) and its private key, both PEM.
struct Certificate {
  std::string ChainPEM{};
  std::string KeyPEM{};
};

struct TLSConfig {
  // The transport serves exactly one.
  std::vector<Certificate> Certificates{};
  // Raised to TLS 1.2 when lower: older versions are never accepted.
  TLSVersion MinVersion = TLSVersion::TLS12;
};

class HTTP : public Host {
 public:
  // Host and port joined by a colon (an IPv6 host in brackets); empty:
  // "127.0.0.1:0", loopback at a free port. The host "localhost" means
  // 127.0.0.1; with TLS or AllowRemoteHTTP an empty host means every IPv4
  // interface.
  std::string Addr{};
  // When present, connections are TLS.
  std::optional<TLSConfig> TLS{};
  // Allows plain HTTP on an address other than loopback, for a deployment
  // behind a proxy.
  bool AllowRemoteHTTP = false;
  // Told the bound address ("host:port" with the real port) once the
  // listener exists, before serving starts.
  std::function<void(const std::string& address)> OnListening{};
  // The limit of the graceful drain; 0 or less: 10 seconds.
  std::chrono::milliseconds ShutdownTimeout{0};
  // How long a client may take to send a request's header; 0 or less: 10
  // seconds.
  std::chrono::milliseconds HeaderTimeout{0};

  // Serves until the context ends or the server fails. Every request's
  // context derives from `ctx`, so it carries its values (the shutdown
  // scope among them) and ends when the drain begins.
  Status Run(const Context& ctx, std::shared_ptr<const web::http::Handler> handler) const override;
};

class DedicatedHTTPS : public HTTP {
 public:
  // The browser origin of the instance: "https://" and the host with an
  // optional port, nothing after it; required.
  std::string Origin{};
  // The owner's idle limit; 0 or less: 30 minutes.
  std::chrono::milliseconds Idle{0};
  // Sign-in is by passkey at Origin (the runtime's passkey origin is
  // Origin): the session cookie is then the one of an HTTPS origin, and the
  // first passkey sign-in owns the instance as a password sign-in does
  // otherwise.
  bool Passkeys = false;

  // Checks the configuration (ErrConfig: a bad origin, not exactly one
  // certificate, or one that does not cover the origin's host), then serves
  // behind the guard until the context ends, the owner stays idle past the
  // limit, or the owner signs out.
  Status Run(const Context& ctx, std::shared_ptr<const web::http::Handler> handler) const override;
};

// A child of `ctx` carrying a new shutdown scope with `close`.
Context WithShutdown(const Context& ctx, std::function<Status()> close);

// Runs the close function of the nearest shutdown scope in `ctx` once: the
// first caller runs it, later and concurrent callers wait for it, and every
// caller gets the error it returned. Without a scope nothing happens.
Status Shutdown(const Context& ctx);

}  // namespace tessaly::host

#endif  // TESSALY_HOST_HOST_H_
