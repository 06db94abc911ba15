// Server: the HTTP/1.1 transport. It accepts connections on one listening
// address, serves each connection on a thread of its own (up to a cap;
// further connections wait in the listen backlog), keeps connections alive
// between requests, and hands every request to one Handler.
//
// The parser enforces the limits before a handler runs: a header larger
// than the header limit, or a body larger than the body limit (declared or
// chunked), is refused with 431 or 413 and the connection closed, the body
// left unread. A client that is slow to send its header, or idle too long
// between requests, is cut off.
//
// Responses start late: the handler's thread sends the header with the
// first write or flush, so a handler may choose its content type at the
// end; a flush switches the response to chunked encoding.
//
// Room is kept for the signed-in: a connection counts as a guest until a
// handler vouches for one of its requests (Vouch). Guests may
// get a shorter idle limit and a limit per client address, and all of them
// together leave `reserved_connections` free. A new
// connection that finds no room takes the place of the guest not serving a
// request that has been quiet the longest (since it was accepted, finished
// its handshake, began a request or was answered), so that idle or
// half-open connections cannot lock a signed-in user out, nor crowd out a
// newer connection that is on its way to a request; only connections busy
// with a request, or vouched for, make a new one wait.
//
// Every answer, the transport's own refusals included, starts with the
// security headers (SecurityHeaders); a handler may replace them for its
// own answer.
//
// A request that expects "100-continue" is told to go on just before its
// body is read, and not at all when it is refused first; any other
// expectation is refused with 417.
//
// Listen, then Serve on one thread; Shutdown from any other. Every thread
// the server starts is joined before Serve returns.
#ifndef TESSALY_WEB_HTTP_SERVER_H_
#define TESSALY_WEB_HTTP_SERVER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/web/http/http.h"

namespace tessaly::web::http {

// Shutdown found requests still running when its deadline passed and cut
// their connections.
inline constexpr ErrorKind ErrDrainTimeout{
    "http: shutdown deadline passed with requests in flight"};
// Serve was called again, or after a shutdown.
inline constexpr ErrorKind ErrServerClosed{"http: server closed"};

// A server certificate chain and its private key, both PEM, and the lowest
// protocol version accepted, numbered as on the wire (0x0304 is TLS 1.3);
// below TLS 1.2 it counts as TLS 1.2.
struct TLSConfig {
  std::string certificate_pem{};
  std::string private_key_pem{};
  std::uint16_t min_version = 0x0303;
};

struct ServerOptions {
  // Connections served at once, a thread each.
  std::size_t max_connections = 64;
  // Of those, how many guests leave free (at most all but one).
  std::size_t reserved_connections = 8;
  // Guests of one client address; 0: no limit (every client may come
  // through one proxy).
  std::size_t max_per_address = 0;
  std::size_t header_limit = 64 * 1024;
  // The largest body any route may take; routes cap lower (Request::Body).
  std::size_t body_limit = 2 * 1024 * 1024;
  std::chrono::milliseconds header_timeout = std::chrono::seconds(10);
  // A TLS handshake must finish within this time.
  std::chrono::milliseconds handshake_timeout = std::chrono::seconds(5);
  // The idle limit between requests of a vouched connection, and of a
  // guest (never longer).
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(120);
  std::chrono::milliseconds guest_idle_timeout = std::chrono::seconds(120);
  // Writing a response, or reading a body, must progress within this time.
  std::chrono::milliseconds io_timeout = std::chrono::seconds(60);
  std::optional<TLSConfig> tls{};
};

// The header fields every answer starts with: "X-Content-Type-Options",
// "X-Frame-Options", "Content-Security-Policy" (scripts only from the
// page's own origin) and, over TLS, "Strict-Transport-Security".
Headers SecurityHeaders(bool tls);

// Tells the transport that `r` is a signed-in user's: from then on its
// connection is held as that user's. Nothing happens for a request that
// did not come through a Server.
void Vouch(const Request& r);

class Server {
 public:
  Server(std::shared_ptr<const Handler> handler, ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the listening socket at "host:port" ("127.0.0.1:0" picks a free
  // port). Refuses an unusable address or TLS configuration.
  Status Listen(std::string_view address);
  // The bound address, "host:port" (IPv6 hosts in brackets), with the
  // port the system chose.
  std::string Address() const;
  std::uint16_t Port() const;

  // Serves until Shutdown (or a failure of the listener). Each request's
  // context derives from `ctx`, so it carries its values and ends with it.
  Status Serve(const Context& ctx);

  // Stops accepting, closes idle connections and waits until the requests
  // in flight have answered, or `deadline` passes; then drops every
  // connection still open (ErrDrainTimeout). Joins every connection thread
  // before it returns (a handler that never returns keeps it waiting). Safe
  // to call more than once and from any thread.
  Status Shutdown(std::chrono::steady_clock::time_point deadline);

 private:
  struct state;
  std::unique_ptr<state> state_;
};

}  // namespace tessaly::web::http

#endif  // TESSALY_WEB_HTTP_SERVER_H_
