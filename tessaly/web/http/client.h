// Client: a keep-alive HTTP/1.1 client over one connection, plain or TLS
// (with the server's certificate verified, or not at all), for tests that
// talk to the server as a browser would. A streamed answer keeps its
// chunks apart, each stamped with the time it arrived.
//
// One thread uses a client at a time.
#ifndef TESSALY_WEB_HTTP_CLIENT_H_
#define TESSALY_WEB_HTTP_CLIENT_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/error.h"
#include "tessaly/web/http/http.h"
#include "tessaly/web/http/server.h"

namespace tessaly::web::http {

struct ClientRequest {
  std::string method = "GET";
  // Path and query, sent as they are.
  std::string target = "/";
  Headers headers{};
  std::string body{};
};

struct Chunk {
  std::string data{};
  std::chrono::steady_clock::time_point at{};
};

struct ClientResponse {
  int status = 0;
  Headers headers{};
  // The whole body, chunks joined.
  std::string body{};
  // The chunks of a chunked answer, in order; empty otherwise.
  std::vector<Chunk> chunks{};
};

// How a TLS client checks the server it reaches.
struct ClientTLS {
  // The certificate (PEM) the server's chain must lead to.
  std::string trusted_pem{};
  // The DNS name or IP address the server's certificate must cover; a name
  // is also sent for the server to choose its certificate by.
  std::string server_name{};
  // The highest protocol version offered, numbered as on the wire (0x0302
  // is TLS 1.1); 0: the library's highest. Below TLS 1.2 the client lowers
  // its own floor, so that it can offer the version at all.
  std::uint16_t max_version = 0;
  // The local IP address to connect from (127.0.0.2 poses as another
  // client on loopback); empty: the system's choice.
  std::string from{};
};

// The TLS session a browser keeps between its connections to one server:
// the last ticket the server sent, offered by the next connection so that
// it resumes the session. Clients of one user share it; any thread may.
class TLSSessions {
 public:
  TLSSessions() = default;
  ~TLSSessions();
  TLSSessions(const TLSSessions&) = delete;
  TLSSessions& operator=(const TLSSessions&) = delete;

  // How many connections resumed a kept session.
  int resumed() const {
    const std::lock_guard lock(mu_);
    return resumed_;
  }

 private:
  friend struct tlsSessionsAccess;
  mutable std::mutex mu_;
  void* session_ = nullptr;  // guarded by mu_: the kept session, an SSL_SESSION
  int resumed_ = 0;          // guarded by mu_
};

class Client {
 public:
  virtual ~Client() = default;

  // Connects to `host` (an IP address) and `port`, from the local address
  // `from` when given; over TLS without verifying the server.
  // With `sessions`, a TLS connection resumes the session kept there and
  // keeps the tickets it is sent.
  static Result<std::unique_ptr<Client>> Connect(std::string_view host, std::uint16_t port,
                                                 bool tls = false, std::string_view from = {},
                                                 TLSSessions* sessions = nullptr);
  // Connects over TLS and verifies the server's certificate as `tls` says.
  static Result<std::unique_ptr<Client>> Connect(std::string_view host, std::uint16_t port,
                                                 const ClientTLS& tls);

  // Sends the request (with its length; "Host" is added when absent) and
  // reads its answer. `on_chunk` is called as each chunk arrives, before
  // the rest of the answer is read.
  virtual Result<ClientResponse> Do(const ClientRequest& request,
                                    std::function<void(const Chunk&)> on_chunk = {}) = 0;
  // Sends bytes as they are, for requests no well-behaved client makes.
  virtual Status SendRaw(std::string_view bytes) = 0;
  // Reads one answer (to a request of `method`).
  virtual Result<ClientResponse> Read(std::string_view method = "GET") = 0;
  // Whether the server closes the connection within `wait`, reading and
  // dropping whatever it sends before that.
  virtual bool ClosedWithin(std::chrono::milliseconds wait) = 0;

  // How long one operation may take before it fails.
  std::chrono::milliseconds timeout = std::chrono::seconds(10);
};

// A self-signed certificate for localhost and 127.0.0.1, valid for an hour,
// for test servers that a Client reaches over TLS.
TLSConfig TestCertificate();

}  // namespace tessaly::web::http

#endif  // TESSALY_WEB_HTTP_CLIENT_H_
