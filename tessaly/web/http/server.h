// Server: the HTTP/1.1 transport. It accepts connections on one listening
// address, serves each connection on a thread of its own (up to a cap;
// further connections wait in the waiting room below), keeps connections
// alive between requests, and hands every request to one Handler.
//
// The parser enforces the limits before a handler runs: a header larger
// than the header limit, or a body larger than the body limit (declared or
// chunked), is refused with 431 or 413 and the connection closed, the body
// not read into memory. A client that is slow to send its header, or idle
// too long between requests, is cut off.
//
// Responses start late: the handler's thread sends the header with the
// first write or flush, so a handler may choose its content type at the
// end; a flush switches the response to chunked encoding.
//
// A connection takes a place (a thread) only once it has sent its first
// bytes, over TLS its first record whole: until then it waits in a waiting
// room that the accepting thread watches, so that connections that never
// say anything, or a byte and no more, cost no place and displace nobody.
// The waiting room holds `waiting_room` of them; a newer one takes the
// place of the one silent the longest once past a first flight's time,
// else of the one waiting the longest of the address holding the most,
// else of any.
//
// Over TLS, session tickets issued after a vouched request are made with
// a key of their own, whose name the greeting that offers one again shows:
// such a connection is seated ahead of the guests, and it is held as
// vouched once its handshake resumes that session (else it is cut).
//
// Room is kept for the signed-in: a connection counts as a guest until a
// handler vouches for one of its requests (Vouch), from that moment on.
// Guests may get shorter limits for their handshake, their requests and
// their answers, a limit per client address, and all of them together
// leave `reserved_connections` free. A new connection that finds no room
// takes the place of the guest quiet the longest of those that have given
// theirs up: one kept alive waiting for a further request (quiet since its
// last answer), one that has not moved for `guest_request_grace` before
// its first request (since its handshake's end) or in a request (since its
// start), one that has not moved for `guest_grace` in its handshake (since
// a step of it) or in an answer (since its client took a piece of it). A
// guest whose handler runs, and a vouched connection, never give way. A
// new connection that still finds no room waits in the waiting room, in
// the order they came, while accepting goes on.
//
// After refusing a request whose body it does not read, the transport
// reads and drops what the client still sends, within bounds, before it
// closes the connection: a client still sending could not read the
// answer otherwise.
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
  // Connections waiting for their first bytes or for a place.
  std::size_t waiting_room = 512;
  std::size_t header_limit = 64 * 1024;
  // The largest body any route may take; routes cap lower (Request::Body).
  std::size_t body_limit = 2 * 1024 * 1024;
  std::chrono::milliseconds header_timeout = std::chrono::seconds(10);
  // A TLS connection must send its first bytes and finish its handshake
  // within this time of being accepted; a plain one must send its first
  // bytes within a guest's time for its first request.
  std::chrono::milliseconds handshake_timeout = std::chrono::seconds(5);
  // The idle limit between requests of a vouched connection, and of a
  // guest (never longer).
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(120);
  std::chrono::milliseconds guest_idle_timeout = std::chrono::seconds(120);
  // A guest must begin its first request within this time of its
  // handshake, and send a request's header within this time of its first
  // bytes, its body (read by the transport) at `guest_min_rate` on top;
  // never longer than `header_timeout`.
  std::chrono::milliseconds guest_request_timeout = std::chrono::seconds(10);
  // Each write of an answer to a guest must end within this time plus the
  // time its bytes take at `guest_min_rate` (bytes a second; 0: none).
  std::chrono::milliseconds guest_answer_timeout = std::chrono::seconds(60);
  std::size_t guest_min_rate = 0;
  // How long a guest keeps its place without moving: waiting for its
  // first request or in a request, which a browser sends whole at once;
  // in its handshake or an answer, where the client answers a round trip
  // later.
  std::chrono::milliseconds guest_request_grace = std::chrono::milliseconds(100);
  std::chrono::milliseconds guest_grace = std::chrono::milliseconds(500);
  // Writing a response, or reading a body, must progress within this time.
  std::chrono::milliseconds io_timeout = std::chrono::seconds(60);
  std::optional<TLSConfig> tls{};
};

// The header fields every answer starts with: "X-Content-Type-Options",
// "X-Frame-Options", "Content-Security-Policy" (scripts only from the
// page's own origin) and, over TLS, "Strict-Transport-Security".
Headers SecurityHeaders(bool tls);

// Tells the transport that `r` is a signed-in user's: from then on its
// connection is held as that user's, this request's answer included.
// Nothing happens for a request that did not come through a Server.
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
