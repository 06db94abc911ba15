// The test client over Boost.Beast; Beast stays inside this file.
#include "tessaly/web/http/client.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <optional>
#include <utility>

namespace tessaly::web::http {

// What the connections of a client do with its kept sessions.
struct tlsSessionsAccess {
  // Where an SSL object keeps the sessions it offers from and keeps into.
  static int Index() {
    // Allocated once, on the first call; Offer and New must use the same slot, or New would not
    // find what Offer stored.
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
  }
  // Offers the kept session, if any, on the connection `tls`. A session
  // that a connection ended without a closing alert held is marked never
  // to be resumed, as a connection dropped half way may have left it
  // doubtful; a browser's connections end so all the time, so the kept
  // sessions are copies that no connection holds.
  static void Offer(TLSSessions& kept, SSL* tls) {
    // Set before the early returns, so that a connection with nothing to offer still keeps the
    // tickets it receives. The SSL object holds a bare pointer, so `kept` must outlive the
    // connection.
    SSL_set_ex_data(tls, Index(), &kept);
    const std::lock_guard lock(kept.mu_);
    if (kept.session_ == nullptr) return;
    SSL_SESSION* copy = SSL_SESSION_dup(static_cast<SSL_SESSION*>(kept.session_));
    if (copy == nullptr) return;
    // SSL_set_session takes its own reference, so the free below drops only this function's. If
    // the copy failed above, nothing is offered and the handshake is a full one.
    SSL_set_session(tls, copy);
    SSL_SESSION_free(copy);
  }
  static void Resumed(TLSSessions& kept) {
    const std::lock_guard lock(kept.mu_);
    ++kept.resumed_;
  }
  // A ticket came: a copy of the session it stands for replaces the kept
  // one; the connection keeps its own (0).
  static int New(SSL* tls, SSL_SESSION* session) {
    // Null for a connection opened without sessions, since all unverified connections share the
    // context that carries this callback.
    auto* kept = static_cast<TLSSessions*>(SSL_get_ex_data(tls, Index()));
    if (kept == nullptr) return 0;
    SSL_SESSION* copy = SSL_SESSION_dup(session);
    if (copy == nullptr) return 0;
    const std::lock_guard lock(kept->mu_);
    if (kept->session_ != nullptr) SSL_SESSION_free(static_cast<SSL_SESSION*>(kept->session_));
    kept->session_ = copy;
    // Zero tells OpenSSL that the callback took no reference to `session`; returning 1 would leave
    // one that nobody releases.
    return 0;
  }
  static void Free(TLSSessions& kept) {
    if (kept.session_ != nullptr) SSL_SESSION_free(static_cast<SSL_SESSION*>(kept.session_));
    kept.session_ = nullptr;
  }
};

TLSSessions::~TLSSessions() { tlsSessionsAccess::Free(*this); }

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

Error Lost(std::string_view what, const beast::error_code& ec) {
  return Error::New("http client: " + std::string(what) + ": " + ec.message());
}

template <class Stream>
class client : public Client {
 public:
  template <class... Args>
  explicit client(std::string host, Args&&... args)
      : host_(std::move(host)), stream_(std::forward<Args>(args)...) {}

  asio::io_context& ioc() { return *ioc_; }
  Stream& stream() { return stream_; }

  // Makes one asynchronous operation blocking: `start` launches it with a completion handler, and
  // run() returns when the operation is done or the deadline has ended it. That is why callers can
  // capture locals by reference.
  template <class Start>
  beast::error_code Run(Start&& start) {
    // The deadline sits on the TCP layer, under any TLS layer, and is renewed for each operation,
    // so connecting and the handshake get the full `timeout` each.
    beast::get_lowest_layer(stream_).expires_after(timeout);
    beast::error_code result;
    start([&result](beast::error_code ec, auto&&...) { result = ec; });
    // A context that ran out of work stays stopped; without the restart, the next run() would
    // return at once and `result` would still read as success.
    ioc_->restart();
    ioc_->run();
    return result;
  }

  Result<ClientResponse> Do(const ClientRequest& request,
                            std::function<void(const Chunk&)> on_chunk) override {
    bhttp::request<bhttp::string_body> msg;
    msg.method_string(request.method);
    msg.target(request.target);
    msg.version(11);
    for (const auto& [name, value] : request.headers.fields()) msg.insert(name, value);
    if (!request.headers.Has("Host")) msg.set(bhttp::field::host, host_);
    msg.body() = request.body;
    msg.prepare_payload();
    if (const beast::error_code ec =
            Run([&](auto done) { bhttp::async_write(stream_, msg, done); })) {
      return std::unexpected(Lost("write", ec));
    }
    return ReadAnswer(request.method, std::move(on_chunk));
  }

  Status SendRaw(std::string_view bytes) override {
    if (const beast::error_code ec = Run([&](auto done) {
          asio::async_write(stream_, asio::buffer(bytes.data(), bytes.size()), done);
        })) {
      return std::unexpected(Lost("write", ec));
    }
    return {};
  }

  Result<ClientResponse> Read(std::string_view method) override { return ReadAnswer(method, {}); }

  bool ClosedWithin(std::chrono::milliseconds wait) override {
    const auto saved = timeout;
    timeout = wait;
    char sink[4096];
    beast::error_code ec;
    while (!ec) {
      if (buffer_.size() > 0) {
        buffer_.consume(buffer_.size());
        continue;
      }
      ec = Run([&](auto done) { stream_.async_read_some(asio::buffer(sink), done); });
    }
    timeout = saved;
    // An end of stream or a reset counts as closed; only the expired deadline does not. Beast
    // closes the socket itself on expiry, so the client is of no further use after either result.
    return ec != beast::error::timeout;
  }

  // Declared ahead of stream_, as ssl_ is, so that both are destroyed after the stream that refers
  // to them.
  std::shared_ptr<asio::io_context> ioc_;
  // The TLS context of the stream, which must outlive it; null for plain.
  std::shared_ptr<asio::ssl::context> ssl_;

 private:
  Result<ClientResponse> ReadAnswer(std::string_view method,
                                    std::function<void(const Chunk&)> on_chunk) {
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    // The answer to HEAD may announce a length that no body follows; without the skip the parser
    // would wait for those bytes until the deadline.
    if (method == "HEAD") parser.skip(true);
    ClientResponse out;
    std::string current;
    // Beast may hand over a chunk in pieces; `remain` counts what is left of it, this piece
    // included. A 10-byte chunk arriving as 6 and 4 gives remain 10 with size 6, which is only
    // gathered, then remain 4 with size 4, which completes the chunk.
    auto body = [&](std::uint64_t remain, std::string_view data, beast::error_code&) {
      current.append(data);
      if (remain == data.size()) {
        Chunk chunk{std::move(current), std::chrono::steady_clock::now()};
        current.clear();
        out.body += chunk.data;
        // Runs inside ioc_->run(), in the middle of the read, so the callback must not start
        // another operation on this client.
        if (on_chunk) on_chunk(chunk);
        out.chunks.push_back(std::move(chunk));
      }
      return data.size();
    };
    // The parser keeps a reference to the callback, not a copy, so `body` has to be a named object
    // that lives through the read.
    parser.on_chunk_body(body);
    if (const beast::error_code ec =
            Run([&](auto done) { bhttp::async_read(stream_, buffer_, parser, done); })) {
      return std::unexpected(Lost("read", ec));
    }
    const auto& msg = parser.get();
    out.status = static_cast<int>(msg.result_int());
    for (const auto& field : msg) {
      out.headers.Add(std::string(field.name_string()), std::string(field.value()));
    }
    // Chunk data went to the callback in place of the parser's body, so a chunked answer already
    // has its body in `out` and msg.body() is empty.
    if (!msg.chunked()) out.body = msg.body();
    return out;
  }

  std::string host_;
  Stream stream_;
  beast::flat_buffer buffer_;
};

}  // namespace

namespace {

// Where a client connects, and the Host header it sends.
struct target {
  tcp::endpoint endpoint;
  std::string host_header;
};

// Parses a literal address and looks up no names. An IPv6 address gets brackets to set its colons
// apart from the port's: ::1 with port 8080 gives "[::1]:8080".
Result<target> Target(std::string_view host, std::uint16_t port) {
  beast::error_code ec;
  const asio::ip::address address = asio::ip::make_address(std::string(host), ec);
  if (ec) return std::unexpected(Lost("address", ec));
  return target{tcp::endpoint(address, port),
                (address.is_v6() ? "[" + address.to_string() + "]" : address.to_string()) + ":" +
                    std::to_string(port)};
}

// A request goes out as its header and then its body; without this the
// body waits for the server's delayed acknowledgement of the header.
void NoDelay(tcp::socket& socket) {
  beast::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
}

// Binds the socket to the local address `from`, when there is one.
Status Bind(tcp::socket& socket, std::string_view from) {
  if (from.empty()) return {};
  beast::error_code ec;
  const asio::ip::address local = asio::ip::make_address(std::string(from), ec);
  // bind needs an open socket of the address's own family; port 0 then lets the system pick a free
  // one.
  if (!ec) socket.open(local.is_v6() ? tcp::v6() : tcp::v4(), ec);
  if (!ec) socket.bind(tcp::endpoint(local, 0), ec);
  if (ec) return std::unexpected(Lost("local address", ec));
  return {};
}

Result<std::unique_ptr<Client>> ConnectTLS(const target& to,
                                           std::shared_ptr<asio::ssl::context> ssl,
                                           const std::string& server_name,
                                           std::string_view from = {},
                                           TLSSessions* sessions = nullptr) {
  auto ioc = std::make_shared<asio::io_context>();
  auto c =
      std::make_unique<client<beast::ssl_stream<beast::tcp_stream>>>(to.host_header, *ioc, *ssl);
  c->ioc_ = ioc;
  c->ssl_ = std::move(ssl);
  // Callers leave the name empty for an IP address, as the server name extension carries only DNS
  // names. This name and the offered session both travel in the client's first handshake message,
  // so they are set before the handshake.
  if (!server_name.empty()) {
    SSL_set_tlsext_host_name(c->stream().native_handle(), server_name.c_str());
  }
  if (sessions != nullptr) tlsSessionsAccess::Offer(*sessions, c->stream().native_handle());
  TY_TRY(Bind(beast::get_lowest_layer(c->stream()).socket(), from));
  if (const beast::error_code e = c->Run([&](auto done) {
        beast::get_lowest_layer(c->stream()).async_connect(to.endpoint, done);
      })) {
    return std::unexpected(Lost("connect", e));
  }
  NoDelay(beast::get_lowest_layer(c->stream()).socket());
  if (const beast::error_code e = c->Run(
          [&](auto done) { c->stream().async_handshake(asio::ssl::stream_base::client, done); })) {
    return std::unexpected(Lost("handshake", e));
  }
  // Known only after the handshake: the server may decline the offered session, and the connection
  // then works but is not counted.
  if (sessions != nullptr && SSL_session_reused(c->stream().native_handle()) == 1) {
    tlsSessionsAccess::Resumed(*sessions);
  }
  return std::unique_ptr<Client>(std::move(c));
}

}  // namespace

Result<std::unique_ptr<Client>> Client::Connect(std::string_view host, std::uint16_t port,
                                                bool tls, std::string_view from,
                                                TLSSessions* sessions) {
  TY_ASSIGN_OR_RETURN(const target to, Target(host, port));
  if (tls) {
    static const auto unverified = [] {
      auto ssl = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
      ssl->set_verify_mode(asio::ssl::verify_none);
      // Tickets go to the connection's kept sessions, none to a cache of
      // the context's own.
      SSL_CTX_set_session_cache_mode(ssl->native_handle(),
                                     SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
      // OpenSSL calls this only while client caching is on. A TLS 1.3 ticket follows the
      // handshake, so New may run during a later read, and a connection that reads nothing may
      // keep none.
      SSL_CTX_sess_set_new_cb(ssl->native_handle(), &tlsSessionsAccess::New);
      return ssl;
    }();
    return ConnectTLS(to, unverified, "", from, sessions);
  }
  auto ioc = std::make_shared<asio::io_context>();
  auto c = std::make_unique<client<beast::tcp_stream>>(to.host_header, *ioc);
  c->ioc_ = ioc;
  TY_TRY(Bind(c->stream().socket(), from));
  if (const beast::error_code e =
          c->Run([&](auto done) { c->stream().async_connect(to.endpoint, done); })) {
    return std::unexpected(Lost("connect", e));
  }
  NoDelay(c->stream().socket());
  return std::unique_ptr<Client>(std::move(c));
}

Result<std::unique_ptr<Client>> Client::Connect(std::string_view host, std::uint16_t port,
                                                const ClientTLS& tls) {
  TY_ASSIGN_OR_RETURN(const target to, Target(host, port));
  auto ssl = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  beast::error_code ec;
  ssl->add_certificate_authority(asio::buffer(tls.trusted_pem), ec);
  if (ec) return std::unexpected(Lost("trusted certificate", ec));
  ssl->set_verify_mode(asio::ssl::verify_peer);
  SSL_CTX* native = ssl->native_handle();
  // For example, 0x0302 is below TLS1_2_VERSION (0x0303), so the floor is lowered first and the
  // range becomes TLS 1.0 to 1.1; 0x0303 skips that step and only caps the range.
  if (tls.max_version != 0) {
    if (tls.max_version < TLS1_2_VERSION) {
      // The system's defaults refuse the old versions on the client too.
      SSL_CTX_set_security_level(native, 0);
      SSL_CTX_set_min_proto_version(native, TLS1_VERSION);
    }
    SSL_CTX_set_max_proto_version(native, tls.max_version);
  }
  // The certificate's subject alternative names alone count, as in browsers.
  X509_VERIFY_PARAM* param = SSL_CTX_get0_param(native);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
  beast::error_code not_ip;
  (void)asio::ip::make_address(tls.server_name, not_ip);
  // A clear code means server_name parsed as an IP address: it is matched against the
  // certificate's address entries and not sent. These settings must be in place before ConnectTLS
  // creates the stream, which inherits them.
  if (!not_ip) {
    X509_VERIFY_PARAM_set1_ip_asc(param, tls.server_name.c_str());
    return ConnectTLS(to, std::move(ssl), "", tls.from);
  }
  X509_VERIFY_PARAM_set1_host(param, tls.server_name.data(), tls.server_name.size());
  return ConnectTLS(to, std::move(ssl), tls.server_name, tls.from);
}

TLSConfig TestCertificate() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  X509* cert = X509_new();
  // Versions count from zero, so 2 means X.509 v3, which extensions need.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  // The names a verifying client checks: the loopback name and address.
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* names =
      X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  X509_add_ext(cert, names, -1);
  X509_EXTENSION_free(names);
  // Signing comes last because the signature covers the fields and the extension set above.
  X509_sign(cert, key, EVP_sha256());
  TLSConfig out;
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // The memory belongs to the BIO, so it is copied out before BIO_free.
  out.certificate_pem.assign(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  n = BIO_get_mem_data(bio, &data);
  out.private_key_pem.assign(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

}  // namespace tessaly::web::http
