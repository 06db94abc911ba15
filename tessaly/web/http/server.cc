// The transport over Boost.Beast. Each connection owns an io_context that
// only its thread runs: every network operation is started asynchronously
// and run to completion on the spot, which gives the blocking style a
// thread per connection wants together with Beast's per-operation
// timeouts. Beast stays inside this file.
#include "tessaly/web/http/server.h"

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <list>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>

#include "tessaly/web/http/unexpected.h"

namespace tessaly::web::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using steady = std::chrono::steady_clock;

// Runs the asynchronous operation `start` begins on `ioc` until it ends and
// gives its error.
template <class Start>
beast::error_code RunOne(asio::io_context& ioc, Start&& start) {
  beast::error_code result;
  start([&result](beast::error_code ec, auto&&...) { result = ec; });
  ioc.restart();
  ioc.run();
  return result;
}

std::string FormatEndpoint(const tcp::endpoint& endpoint) {
  const asio::ip::address address = endpoint.address();
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return host + ":" + std::to_string(endpoint.port());
}

Result<tcp::endpoint> ParseAddress(std::string_view address) {
  const std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) {
    return std::unexpected(Error::New("http: listen address needs a port"));
  }
  std::string host(address.substr(0, colon));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  const std::string port_text(address.substr(colon + 1));
  unsigned port = 0;
  if (port_text.empty() || port_text.size() > 5 ||
      port_text.find_first_not_of("0123456789") != std::string::npos ||
      (port = static_cast<unsigned>(std::stoul(port_text))) > 65535) {
    return std::unexpected(Error::New("http: bad port in listen address"));
  }
  beast::error_code ec;
  const asio::ip::address ip = asio::ip::make_address(host, ec);
  if (ec) return std::unexpected(Error::New("http: listen address needs an IP address"));
  return tcp::endpoint(ip, static_cast<std::uint16_t>(port));
}

// One open connection as the server tracks it for the drain and for the
// room it gives signed-in users.
struct connection {
  asio::io_context ioc;
  tcp::socket socket{ioc};
  int fd = -1;
  std::string address;    // the client's IP address
  bool idle = true;       // guarded by state::mu: waiting for a request
  // guarded by state::mu once served: when the connection last moved
  // (accepted, its handshake done, a request begun, an answer sent)
  steady::time_point quiet_since{};
  bool busy = false;      // guarded by state::mu: a handler runs for it
  bool vouched = false;   // guarded by state::mu: a handler vouched for a request of it
  std::atomic<bool> vouching = false;  // set by Vouch while a handler runs
  bool displaced = false;  // guarded by state::mu: cut to make room for a newer one
  bool closed = false;    // guarded by state::mu: the socket is closed or closing
  bool finished = false;  // guarded by state::mu: the thread is about to end
  std::thread thread;
};

// The security policy of the shell's pages: everything from the page's own
// origin, frames also from blob addresses (report previews), inline styles
// (set by the modules) but no inline script.
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; frame-src 'self' blob:; style-src 'self' 'unsafe-inline'; "
    "script-src 'self'";
// What a request's context carries for Vouch: the flag of its connection.
struct voucher {
  std::atomic<bool>* vouched;
};

// A year; the origin's other host names are left alone.
constexpr std::string_view kStrictTransportSecurity = "max-age=31536000";

}  // namespace

struct Server::state {
  std::shared_ptr<const Handler> handler;
  ServerOptions options;
  asio::io_context accept_ioc;
  tcp::acceptor acceptor{accept_ioc};
  std::optional<asio::ssl::context> ssl;
  tcp::endpoint bound;
  Headers security;  // what every answer starts with

  std::mutex mu;  // taken last, never while a handler runs
  std::condition_variable changed;
  std::list<std::shared_ptr<connection>> conns;  // guarded by mu
  bool draining = false;                         // guarded by mu
  bool serving = false;                          // guarded by mu
  bool served = false;                           // guarded by mu

  // Shuts the connection's socket down from another thread: the system
  // call is safe there, and the connection's own thread sees its
  // operations fail and closes the socket itself. Requires mu.
  static void Cut(connection& conn) {
    if (!conn.closed && conn.fd >= 0) ::shutdown(conn.fd, SHUT_RDWR);
  }

  // Whether `conn` may be served: true once there is room for it, after
  // cutting the guests quiet the longest where needed; false when its
  // address holds all the guests it may and none of them can give way, or
  // when the server drains. Waits on `changed` while connections
  // that cannot give way fill every thread. Requires mu, held by `lock`.
  bool Admit(std::unique_lock<std::mutex>& lock, const connection& conn);

  template <class Stream>
  void ServeConnection(const Context& ctx, connection& conn, Stream& stream, bool tls);
};

namespace {

// The response writer of one request: collects what the handler writes
// and sends it with its length at the end, or, once flushed, in chunks.
template <class Stream>
class writer : public ResponseWriter {
 public:
  writer(asio::io_context& ioc, Stream& stream, bool head, bool keep_alive,
         std::chrono::milliseconds timeout, Headers initial)
      : ioc_(ioc),
        stream_(stream),
        head_(head),
        keep_alive_(keep_alive),
        timeout_(timeout),
        header_(std::move(initial)) {}

  Headers& Header() override { return header_; }

  void WriteHeader(int status) override {
    if (started_ || status_set_) return;
    status_set_ = true;
    status_ = status;
  }

  Status Write(std::string_view bytes) override {
    if (failed_) return std::unexpected(Error::New("http: connection lost"));
    Start();
    if (!head_) pending_.append(bytes);
    written_ += bytes.size();
    return {};
  }

  bool CanFlush() const override { return true; }

  // Forgets the status and body written so far, the headers set staying;
  // false once part of the answer went out.
  bool Discard() {
    if (chunked_) return false;
    started_ = false;
    status_set_ = false;
    status_ = 200;
    pending_.clear();
    written_ = 0;
    return true;
  }

  // Answers with "Connection: close" unless the header went out already;
  // the connection ends after this response either way.
  void EndConnection() { keep_alive_ = false; }

  Status Flush() override {
    if (failed_) return std::unexpected(Error::New("http: connection lost"));
    Start();
    if (!chunked_) {
      chunked_ = true;
      bhttp::response<bhttp::empty_body> res = Head();
      if (!head_) res.chunked(true);
      bhttp::response_serializer<bhttp::empty_body> sr(res);
      if (!Check(Send([&](auto done) { bhttp::async_write_header(stream_, sr, done); }))) {
        return std::unexpected(Error::New("http: connection lost"));
      }
    }
    return SendChunk();
  }

  // Ends the response; false when the connection cannot be used again.
  bool Finish() {
    Start();
    if (failed_) return false;
    if (chunked_) {
      if (!SendChunk()) return false;
      if (!head_ && !Check(Send([&](auto done) {
            asio::async_write(stream_, bhttp::make_chunk_last(), done);
          }))) {
        return false;
      }
      return keep_alive_;
    }
    bhttp::response<bhttp::string_body> res;
    res.base() = Head().base();
    if (head_) {
      res.content_length(written_);
      bhttp::response_serializer<bhttp::string_body> sr(res);
      if (!Check(Send([&](auto done) { bhttp::async_write_header(stream_, sr, done); }))) {
        return false;
      }
    } else {
      res.body() = std::move(pending_);
      res.prepare_payload();
      if (!Check(Send([&](auto done) { bhttp::async_write(stream_, res, done); }))) {
        return false;
      }
    }
    return keep_alive_;
  }

 private:
  void Start() {
    if (started_) return;
    started_ = true;
    sent_ = header_;
  }

  bhttp::response<bhttp::empty_body> Head() const {
    bhttp::response<bhttp::empty_body> res;
    res.result(static_cast<unsigned>(status_));
    res.version(11);
    for (const auto& [name, value] : sent_.fields()) res.insert(name, value);
    res.keep_alive(keep_alive_);
    return res;
  }

  Status SendChunk() {
    if (pending_.empty() || head_) return {};
    std::string data = std::move(pending_);
    pending_.clear();
    if (!Check(Send([&](auto done) {
          asio::async_write(stream_, bhttp::make_chunk(asio::buffer(data)), done);
        }))) {
      return std::unexpected(Error::New("http: connection lost"));
    }
    return {};
  }

  // Arms the write timeout: the handler may have run for long, and the
  // stream's expiry is a point in time.
  template <class Start>
  beast::error_code Send(Start&& start) {
    beast::get_lowest_layer(stream_).expires_after(timeout_);
    return RunOne(ioc_, std::forward<Start>(start));
  }

  bool Check(beast::error_code ec) {
    if (ec) failed_ = true;
    return !ec;
  }

  asio::io_context& ioc_;
  Stream& stream_;
  const bool head_;
  bool keep_alive_;
  const std::chrono::milliseconds timeout_;
  Headers header_;
  Headers sent_;
  bool started_ = false;
  bool status_set_ = false;
  bool chunked_ = false;
  bool failed_ = false;
  int status_ = 200;
  std::size_t written_ = 0;
  std::string pending_;
};

// Answers a request the transport refuses before any handler runs, and
// closes the connection.
template <class Stream>
void Refuse(asio::io_context& ioc, Stream& stream, const Headers& security, bhttp::status status,
            std::string_view text) {
  bhttp::response<bhttp::string_body> res{status, 11};
  for (const auto& [name, value] : security.fields()) res.set(name, value);
  res.set(bhttp::field::content_type, "text/plain; charset=utf-8");
  res.set(bhttp::field::connection, "close");
  res.body() = std::string(text) + "\n";
  res.prepare_payload();
  beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(5));
  RunOne(ioc, [&](auto done) { bhttp::async_write(stream, res, done); });
}

// Tells a client that waits with its body ("Expect: 100-continue") to
// send it.
template <class Stream>
beast::error_code SendContinue(asio::io_context& ioc, Stream& stream,
                               std::chrono::milliseconds timeout) {
  bhttp::response<bhttp::empty_body> res{bhttp::status::continue_, 11};
  bhttp::response_serializer<bhttp::empty_body> sr(res);
  beast::get_lowest_layer(stream).expires_after(timeout);
  return RunOne(ioc, [&](auto done) { bhttp::async_write_header(stream, sr, done); });
}

// The body a handler takes as it arrives: read from the connection on
// the handler's thread, a piece at a time, into the handler's own buffer.
// A client that waits to be told is told at the first read.
template <class Stream>
class bodyReader : public BodyStream {
 public:
  bodyReader(asio::io_context& ioc, Stream& stream, beast::flat_buffer& buffer,
             bhttp::request_parser<bhttp::buffer_body>& parser, std::chrono::milliseconds timeout,
             bool waits)
      : ioc_(ioc),
        stream_(stream),
        buffer_(buffer),
        parser_(parser),
        timeout_(timeout),
        waits_(waits) {}

  Result<std::size_t> Read(std::span<char> into) override {
    if (failed_) return std::unexpected(*failed_);
    if (waits_ && !parser_.is_done()) {
      waits_ = false;
      if (const beast::error_code ec = SendContinue(ioc_, stream_, timeout_)) {
        failed_ = Error::New("http: reading the request body: " + ec.message());
        return std::unexpected(*failed_);
      }
    }
    while (!parser_.is_done() && !into.empty()) {
      bhttp::buffer_body::value_type& body = parser_.get().body();
      body.data = into.data();
      body.size = into.size();
      beast::get_lowest_layer(stream_).expires_after(timeout_);
      beast::error_code ec = RunOne(
          ioc_, [&](auto done) { bhttp::async_read_some(stream_, buffer_, parser_, done); });
      // The buffer is full: the piece is complete.
      if (ec == bhttp::error::need_buffer) ec = {};
      if (ec) {
        failed_ = ec == bhttp::error::body_limit
                      ? Error(ErrBodyTooLarge)
                      : Error::New("http: reading the request body: " + ec.message());
        return std::unexpected(*failed_);
      }
      const std::size_t got = into.size() - body.size;
      body.data = nullptr;
      if (got > 0) return got;
    }
    return 0;
  }

  // Whether the whole body was read, so that the next request can follow.
  bool done() const { return !failed_ && parser_.is_done(); }

 private:
  asio::io_context& ioc_;
  Stream& stream_;
  beast::flat_buffer& buffer_;
  bhttp::request_parser<bhttp::buffer_body>& parser_;
  const std::chrono::milliseconds timeout_;
  bool waits_;
  std::optional<Error> failed_;
};

Request MakeRequest(const Context& ctx, const bhttp::request_header<>& msg, bool chunked,
                    std::string peer, bool tls) {
  Request r;
  r.ctx = ctx;
  r.method = std::string(msg.method_string());
  const std::string_view target = msg.target();
  const std::size_t question = target.find('?');
  r.raw_path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) r.raw_query = std::string(target.substr(question + 1));
  for (const auto& field : msg) {
    r.headers.Add(std::string(field.name_string()), std::string(field.value()));
  }
  if (chunked) r.content_length = kChunked;
  r.peer = std::move(peer);
  r.tls = tls;
  return r;
}

}  // namespace

template <class Stream>
void Server::state::ServeConnection(const Context& ctx, connection& conn, Stream& stream,
                                    bool tls) {
  auto& lowest = beast::get_lowest_layer(stream);
  beast::error_code ec;
  const tcp::endpoint remote = lowest.socket().remote_endpoint(ec);
  const std::string peer = ec ? std::string() : FormatEndpoint(remote);
  beast::flat_buffer buffer;
  bool first = true;
  while (true) {
    bool vouched = false;
    {
      const std::lock_guard lock(mu);
      if (draining) return;
      conn.idle = true;
      conn.quiet_since = steady::now();
      vouched = conn.vouched;
    }
    // Wait for the request's first bytes: the idle limit between requests.
    if (buffer.size() == 0) {
      lowest.expires_after(first     ? options.header_timeout
                           : vouched ? options.idle_timeout
                                     : std::min(options.guest_idle_timeout, options.idle_timeout));
      std::size_t got = 0;
      ec = RunOne(conn.ioc, [&](auto done) {
        stream.async_read_some(buffer.prepare(4096),
                               [&got, done](beast::error_code e, std::size_t n) mutable {
                                 got = n;
                                 done(e);
                               });
      });
      if (ec) return;
      buffer.commit(got);
    }
    {
      const std::lock_guard lock(mu);
      conn.idle = false;
      conn.quiet_since = steady::now();
    }
    first = false;

    // The header first, its body limit unknown until the route is: a
    // handler may take a larger body as a stream.
    bhttp::request_parser<bhttp::empty_body> head;
    head.header_limit(static_cast<std::uint32_t>(options.header_limit));
    head.body_limit(boost::none);
    lowest.expires_after(options.header_timeout);
    ec = RunOne(conn.ioc, [&](auto done) { bhttp::async_read_header(stream, buffer, head, done); });
    if (ec == bhttp::error::header_limit) {
      Refuse(conn.ioc, stream, security, bhttp::status::request_header_fields_too_large,
             "431 Request Header Fields Too Large");
      return;
    }
    if (ec) {
      if (ec != beast::error::timeout && ec != bhttp::error::end_of_stream &&
          ec != asio::error::eof && ec != asio::error::connection_reset) {
        Refuse(conn.ioc, stream, security, bhttp::status::bad_request, "400 Bad Request");
      }
      return;
    }
    const bhttp::request_header<>& header = head.get().base();
    const std::string_view target = header.target();
    const std::optional<std::uint64_t> streamed =
        handler->StreamedBody(header.method_string(), target.substr(0, target.find('?')));
    const std::uint64_t limit = streamed.value_or(options.body_limit);
    if (head.content_length().value_or(0) > limit) {
      Refuse(conn.ioc, stream, security, bhttp::status::payload_too_large,
             "413 Request Entity Too Large");
      return;
    }
    // HTTP/1.0 knows no expectations: theirs are ignored.
    const std::string_view expect = header[bhttp::field::expect];
    const bool waits = header.version() >= 11 && beast::iequals(expect, "100-continue");
    if (header.version() >= 11 && !expect.empty() && !waits) {
      Refuse(conn.ioc, stream, security, bhttp::status::expectation_failed,
             "417 Expectation Failed");
      return;
    }
    const bool chunked = head.chunked();
    const bool is_head = header.method() == bhttp::verb::head;
    const bool keep_alive = head.keep_alive();
    auto [request_ctx, cancel] = WithCancel(WithValue(ctx, voucher{&conn.vouching}));
    Request request = MakeRequest(request_ctx, header, chunked, peer, tls);
    const auto serve = [&](writer<Stream>& w) {
      {
        const std::lock_guard lock(mu);
        conn.busy = true;
      }
      // A handler that throws still leaves a well-formed answer behind,
      // one that names its logged reference unless part of the answer
      // went out already.
      const auto raised = [&w](std::string_view what) {
        if (w.Discard()) WriteUnexpected(w, std::string("web: handler raised: ").append(what));
      };
      try {
        handler->ServeHTTP(w, request);
      } catch (const std::exception& e) {
        raised(e.what());
      } catch (...) {
        raised("a value that is not an exception");
      }
      cancel();
    };
    // Called once the answer is out: the connection may give way again.
    const auto served = [&] {
      {
        const std::lock_guard lock(mu);
        conn.busy = false;
        if (conn.vouching.load()) conn.vouched = true;
      }
      changed.notify_all();
    };
    writer<Stream> w(conn.ioc, stream, is_head, keep_alive, options.io_timeout, security);

    if (streamed) {
      bhttp::request_parser<bhttp::buffer_body> parser(std::move(head));
      parser.body_limit(limit);
      bodyReader<Stream> body(conn.ioc, stream, buffer, parser, options.io_timeout, waits);
      if (!chunked) request.content_length = static_cast<std::int64_t>(parser.content_length().value_or(0));
      request.body_stream = &body;
      serve(w);
      // What the handler left unread cannot be skipped cheaply.
      if (!body.done()) w.EndConnection();
      const bool finished = w.Finish();
      served();
      if (!finished || !body.done()) return;
      continue;
    }

    bhttp::request_parser<bhttp::string_body> parser(std::move(head));
    parser.body_limit(options.body_limit);
    if (!parser.is_done()) {
      if (waits && SendContinue(conn.ioc, stream, options.io_timeout)) return;
      lowest.expires_after(options.io_timeout);
      ec = RunOne(conn.ioc, [&](auto done) { bhttp::async_read(stream, buffer, parser, done); });
      if (ec == bhttp::error::body_limit) {
        Refuse(conn.ioc, stream, security, bhttp::status::payload_too_large,
               "413 Request Entity Too Large");
        return;
      }
      if (ec) return;
    }
    request.body = std::move(parser.get().body());
    if (!chunked) request.content_length = static_cast<std::int64_t>(request.body.size());
    serve(w);
    const bool finished = w.Finish();
    served();
    if (!finished) return;
  }
}

bool Server::state::Admit(std::unique_lock<std::mutex>& lock, const connection& conn) {
  const std::size_t cap = std::max<std::size_t>(options.max_connections, 1);
  const std::size_t guest_room = cap - std::min(options.reserved_connections, cap - 1);
  const std::size_t per_address =
      options.max_per_address == 0 ? conns.size() + 1 : options.max_per_address;
  while (!draining) {
    std::size_t open = 0;     // threads still running
    std::size_t leaving = 0;  // of those, cut to make room
    std::size_t guests = 0;
    std::size_t neighbours = 0;  // guests of the same address
    for (const auto& c : conns) {
      if (c->finished) continue;
      ++open;
      if (c->displaced) ++leaving;
      if (c->displaced || c->vouched) continue;
      ++guests;
      if (c->address == conn.address) ++neighbours;
    }
    // The guest quiet the longest of those not serving a request, of the
    // address given or of any: whoever comes from however many addresses,
    // a connection on its way to a request outlasts those left idle.
    const auto longest_idle = [&](const std::string* address) -> connection* {
      connection* found = nullptr;
      for (const auto& c : conns) {
        if (c->finished || c->displaced || c->vouched || c->busy) continue;
        if (address != nullptr && c->address != *address) continue;
        if (found == nullptr || c->quiet_since < found->quiet_since) found = c.get();
      }
      return found;
    };
    connection* victim = nullptr;
    if (neighbours >= per_address) {
      victim = longest_idle(&conn.address);
      if (victim == nullptr) return false;
    } else if (guests >= guest_room || open - leaving >= cap) {
      victim = longest_idle(nullptr);
    } else if (open < cap) {
      return true;
    }
    if (victim != nullptr) {
      victim->displaced = true;
      Cut(*victim);
      continue;
    }
    // Every thread serves a request or a vouched connection, or is on its
    // way out: wait for one to end or to give way.
    changed.wait(lock);
  }
  return false;
}

void Vouch(const Request& r) {
  if (const voucher* v = r.ctx.Value<voucher>()) v->vouched->store(true);
}

Headers SecurityHeaders(bool tls) {
  Headers headers;
  headers.Set("X-Content-Type-Options", "nosniff");
  headers.Set("X-Frame-Options", "DENY");
  headers.Set("Content-Security-Policy", std::string(kContentSecurityPolicy));
  if (tls) headers.Set("Strict-Transport-Security", std::string(kStrictTransportSecurity));
  return headers;
}

Server::Server(std::shared_ptr<const Handler> handler, ServerOptions options)
    : state_(std::make_unique<state>()) {
  state_->handler = std::move(handler);
  state_->options = std::move(options);
  state_->security = SecurityHeaders(state_->options.tls.has_value());
}

Server::~Server() { (void)Shutdown(steady::now()); }

Status Server::Listen(std::string_view address) {
  TY_ASSIGN_OR_RETURN(const tcp::endpoint endpoint, ParseAddress(address));
  state& s = *state_;
  if (s.options.tls) {
    s.ssl.emplace(asio::ssl::context::tls_server);
    beast::error_code ec;
    s.ssl->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                           asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                           asio::ssl::context::no_tlsv1_1,
                       ec);
    SSL_CTX_set_min_proto_version(s.ssl->native_handle(),
                                  std::max<int>(TLS1_2_VERSION, s.options.tls->min_version));
    if (!ec) {
      s.ssl->use_certificate_chain(asio::buffer(s.options.tls->certificate_pem), ec);
    }
    if (!ec) {
      s.ssl->use_private_key(asio::buffer(s.options.tls->private_key_pem), asio::ssl::context::pem,
                             ec);
    }
    if (ec) return std::unexpected(Error::New("http: TLS configuration: " + ec.message()));
  }
  beast::error_code ec;
  s.acceptor.open(endpoint.protocol(), ec);
  if (!ec) s.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) s.acceptor.bind(endpoint, ec);
  if (!ec) s.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) s.bound = s.acceptor.local_endpoint(ec);
  if (ec) {
    beast::error_code ignored;
    s.acceptor.close(ignored);
    return std::unexpected(
        Error::New("http: listen " + std::string(address) + ": " + ec.message()));
  }
  return {};
}

std::string Server::Address() const { return FormatEndpoint(state_->bound); }
std::uint16_t Server::Port() const { return state_->bound.port(); }

Status Server::Serve(const Context& ctx) {
  state& s = *state_;
  {
    const std::lock_guard lock(s.mu);
    if (s.served || s.draining) return std::unexpected(Error(ErrServerClosed));
    s.served = true;
    s.serving = true;
  }
  Status result;
  while (true) {
    std::vector<std::shared_ptr<connection>> ended;
    {
      const std::lock_guard lock(s.mu);
      if (s.draining) break;
      for (auto it = s.conns.begin(); it != s.conns.end();) {
        if ((*it)->finished) {
          ended.push_back(*it);
          it = s.conns.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (const auto& conn : ended) conn->thread.join();

    auto conn = std::make_shared<connection>();
    const beast::error_code ec =
        RunOne(s.accept_ioc, [&](auto done) { s.acceptor.async_accept(conn->socket, done); });
    if (ec) {
      const std::lock_guard lock(s.mu);
      if (!s.draining) result = std::unexpected(Error::New("http: accept: " + ec.message()));
      break;
    }
    conn->fd = conn->socket.native_handle();
    conn->quiet_since = steady::now();
    // A response goes out in more than one write (the header, then the
    // body or its chunks); with Nagle's rule the later write waits for the
    // peer's delayed acknowledgement, some 40 ms on every request.
    beast::error_code no_delay;
    conn->socket.set_option(tcp::no_delay(true), no_delay);
    beast::error_code no_peer;
    conn->address = conn->socket.remote_endpoint(no_peer).address().to_string();
    bool admitted = false;
    {
      std::unique_lock lock(s.mu);
      admitted = s.Admit(lock, *conn);
      if (admitted) s.conns.push_back(conn);
    }
    if (!admitted) {
      beast::error_code ignored;
      conn->socket.close(ignored);
      continue;
    }
    conn->thread = std::thread([&s, conn, ctx] {
      if (s.ssl) {
        beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(conn->socket)),
                                                    *s.ssl);
        beast::get_lowest_layer(stream).expires_after(s.options.handshake_timeout);
        const beast::error_code ec = RunOne(conn->ioc, [&](auto done) {
          stream.async_handshake(asio::ssl::stream_base::server, done);
        });
        if (!ec) s.ServeConnection(ctx, *conn, stream, true);
        std::lock_guard lock(s.mu);
        conn->closed = true;
        beast::error_code ignored;
        beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(stream).close();
      } else {
        beast::tcp_stream stream(std::move(conn->socket));
        s.ServeConnection(ctx, *conn, stream, false);
        std::lock_guard lock(s.mu);
        conn->closed = true;
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream.close();
      }
      const std::lock_guard lock(s.mu);
      conn->finished = true;
      s.changed.notify_all();
    });
  }
  // Every connection ends before Serve does.
  std::list<std::shared_ptr<connection>> rest;
  {
    std::unique_lock lock(s.mu);
    s.changed.wait(lock, [&] {
      return std::all_of(s.conns.begin(), s.conns.end(),
                         [](const auto& conn) { return conn->finished; });
    });
    rest.swap(s.conns);
  }
  for (const auto& conn : rest) conn->thread.join();
  {
    const std::lock_guard lock(s.mu);
    s.serving = false;
  }
  s.changed.notify_all();
  return result;
}

Status Server::Shutdown(steady::time_point deadline) {
  state& s = *state_;
  {
    const std::lock_guard lock(s.mu);
    if (!s.draining) {
      s.draining = true;
      for (const auto& conn : s.conns) {
        if (conn->idle) state::Cut(*conn);
      }
    }
  }
  s.changed.notify_all();
  asio::post(s.accept_ioc, [&s] {
    beast::error_code ignored;
    s.acceptor.close(ignored);
  });
  std::unique_lock lock(s.mu);
  if (!s.serving) {
    lock.unlock();
    // Nobody runs the acceptor's io_context: close it here.
    s.accept_ioc.restart();
    s.accept_ioc.poll();
    return {};
  }
  Status result;
  const bool drained = s.changed.wait_until(lock, deadline, [&] {
    return std::all_of(s.conns.begin(), s.conns.end(),
                       [](const auto& conn) { return conn->finished; });
  });
  if (!drained) {
    for (const auto& conn : s.conns) state::Cut(*conn);
    result = std::unexpected(Error(ErrDrainTimeout));
  }
  s.changed.wait(lock, [&] { return !s.serving; });
  return result;
}

}  // namespace tessaly::web::http
