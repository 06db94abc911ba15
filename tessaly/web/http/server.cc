// The transport over Boost.Beast. Each connection owns an io_context that
// only its thread runs: every network operation is started asynchronously
// and run to completion on the spot, which gives the blocking style a
// thread per connection wants together with Beast's per-operation
// timeouts. Beast stays inside this file.
#include "tessaly/web/http/server.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <functional>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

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

// Runs the asynchronous operation `start` begins, one that moves bytes, until
// it ends: its error and the bytes it moved.
template <class Start>
std::pair<beast::error_code, std::size_t> RunSome(asio::io_context& ioc, Start&& start) {
  beast::error_code result;
  std::size_t moved = 0;
  start([&result, &moved](beast::error_code ec, std::size_t n) {
    result = ec;
    moved = n;
  });
  ioc.restart();
  ioc.run();
  return {result, moved};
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

// What a connection is doing, as far as the room it may give goes.
enum class stage : std::uint8_t {
  handshake,  // its TLS handshake runs
  awaiting,   // it waits for its first request
  reading,    // a request of it is read
  handling,   // a handler runs for it
  answering,  // its answer goes out
  idle,       // it waits for a further request
  discarding, // it drops what its client still sends of a refused request
};

// Whether a connection at `at` waits for a request, or drops what a
// refused one still sends: the drain cuts those.
bool Waits(stage at) {
  return at == stage::handshake || at == stage::awaiting || at == stage::idle ||
         at == stage::discarding;
}

// One open connection as the server tracks it for the drain and for the
// room it gives signed-in users.
struct connection {
  asio::io_context ioc;
  tcp::socket socket{ioc};
  int fd = -1;
  std::string address;             // the client's IP address
  steady::time_point accepted{};   // when the listener took it
  stage at = stage::handshake;     // guarded by state::mu
  // When the connection last moved (admitted, its handshake done, a
  // request begun, a piece of its answer taken, an answer out), in ticks
  // of the steady clock.
  std::atomic<steady::rep> moved = 0;
  std::atomic<bool> vouched = false;  // set by Vouch, never cleared
  // Seated ahead of the guests for the signed-in user's ticket its
  // greeting showed; guarded by state::mu. Such a connection is no guest
  // and never gives way; one whose handshake does not resume that
  // session is cut.
  bool priority = false;
  // Its handshake took up a ticket issued to a signed-in user's
  // connection (only its own thread touches it).
  bool signed_in_ticket = false;
  bool displaced = false;  // guarded by state::mu: cut to make room for a newer one
  bool closed = false;     // guarded by state::mu: the socket is closed or closing
  bool finished = false;   // guarded by state::mu: the thread is about to end
  std::thread thread;

  void Touch() { moved = steady::now().time_since_epoch().count(); }
  steady::time_point Moved() const { return steady::time_point(steady::duration(moved.load())); }
};

// A connection the listener took that waits for its first bytes, or for a
// place once they have come. Only the accepting thread touches it.
struct waiter {
  explicit waiter(tcp::socket s) : socket(std::move(s)) {}
  tcp::socket socket;
  std::string address;
  steady::time_point accepted{};
  bool ready = false;  // its first bytes (over TLS: its first record whole) have come
  // Its greeting offers a ticket issued to a signed-in user's connection.
  bool priority = false;
  bool waits_for_more = false;  // the socket's low-water mark is raised
  bool gone = false;   // dropped; its pending wait ends in vain
  std::list<std::shared_ptr<waiter>>::iterator self{};
};

// Where a TLS object keeps the connection it serves (its application
// data belongs to the stream).
int ConnectionIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// A step of a TLS handshake (a message read or written) is a move of its
// connection.
void HandshakeMoved(const SSL* tls, int where, int) {
  if ((where & SSL_CB_LOOP) == 0) return;
  if (auto* conn = static_cast<connection*>(SSL_get_ex_data(tls, ConnectionIndex()))) {
    conn->Touch();
  }
}


// Session tickets are made with one of two keys: one for the tickets of a
// connection a handler has vouched for (a signed-in user's), one for every
// other. A ticket starts with its key's name, which the greeting that
// offers it again shows in the clear, so that the waiting room can seat a
// returning user's new connection ahead of the guests; the handshake then
// tells whether it truly resumes that session.
constexpr std::size_t kTicketName = 16;

struct ticketKey {
  std::array<unsigned char, kTicketName> name{};
  std::array<unsigned char, 32> cipher{};
  std::array<unsigned char, 32> mac{};
};

struct ticketKeys {
  ticketKey guest;
  ticketKey vouched;
};

// Where a TLS context keeps its ticket keys.
int TicketKeysIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

bool SetTicketMac(EVP_MAC_CTX* mac, ticketKey& key) {
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_MAC_PARAM_KEY, key.mac.data(), key.mac.size()),
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_construct_end()};
  return EVP_MAC_CTX_set_params(mac, params) == 1;
}

int TicketKey(SSL* tls, unsigned char* name, unsigned char* iv, EVP_CIPHER_CTX* cipher,
              EVP_MAC_CTX* mac, int enc) {
  auto* keys = static_cast<ticketKeys*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(tls), TicketKeysIndex()));
  auto* conn = static_cast<connection*>(SSL_get_ex_data(tls, ConnectionIndex()));
  if (keys == nullptr) return -1;
  if (enc == 1) {
    // A session resumed from a signed-in user's ticket stays one.
    const bool vouched = conn != nullptr && (conn->vouched || (conn->signed_in_ticket &&
                                                               SSL_session_reused(tls) == 1));
    ticketKey& key = vouched ? keys->vouched : keys->guest;
    std::copy(key.name.begin(), key.name.end(), name);
    const int iv_length = EVP_CIPHER_get_iv_length(EVP_aes_256_cbc());
    if (RAND_bytes(iv, iv_length) != 1 ||
        EVP_EncryptInit_ex(cipher, EVP_aes_256_cbc(), nullptr, key.cipher.data(), iv) != 1 ||
        !SetTicketMac(mac, key)) {
      return -1;
    }
    return 1;
  }
  for (ticketKey* key : {&keys->guest, &keys->vouched}) {
    if (CRYPTO_memcmp(name, key->name.data(), kTicketName) != 0) continue;
    if (EVP_DecryptInit_ex(cipher, EVP_aes_256_cbc(), nullptr, key->cipher.data(), iv) != 1 ||
        !SetTicketMac(mac, *key)) {
      return -1;
    }
    if (conn != nullptr && key == &keys->vouched) conn->signed_in_ticket = true;
    return 1;
  }
  return 0;  // a ticket of another run: a full handshake
}

// A TLS record's header, and the largest record a greeting may come in.
constexpr std::size_t kRecordHeader = 5;
constexpr std::size_t kLargestRecord = kRecordHeader + 16384 + 2048;

// How many bytes the first record of a TLS connection takes, its header
// included, as far as `got` (its first bytes) tells: the header's size
// until the header is whole; 0 when it is no handshake record, which the
// handshake refuses at once.
std::size_t FirstRecord(std::span<const unsigned char> got) {
  if (got.empty() || got[0] != 0x16) return 0;
  if (got.size() < kRecordHeader) return kRecordHeader;
  const std::size_t whole = kRecordHeader + (std::size_t{got[3]} << 8 | got[4]);
  return whole > kLargestRecord ? 0 : whole;
}

// Whether the greeting in `record` (a whole first record) offers a ticket
// whose key is named `name`: TLS 1.3's pre-shared key identities, or TLS
// 1.2's session ticket.
bool OffersTicket(std::span<const unsigned char> record, std::span<const unsigned char> name) {
  std::size_t at = kRecordHeader;
  const auto has = [&](std::size_t n) { return at + n <= record.size(); };
  const auto number = [&](std::size_t bytes) {
    std::size_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i) value = value << 8 | record[at + i];
    at += bytes;
    return value;
  };
  // The handshake message's type (a greeting) and length, the version and
  // the random.
  if (!has(4 + 2 + 32) || record[at] != 1) return false;
  at += 4 + 2 + 32;
  for (const std::size_t length_bytes : {1, 2, 1}) {  // session id, ciphers, compressions
    if (!has(length_bytes)) return false;
    const std::size_t length = number(length_bytes);
    if (!has(length)) return false;
    at += length;
  }
  if (!has(2)) return false;
  const std::size_t end = std::min(record.size(), at + 2 + number(2));
  const auto starts_with_name = [&](std::size_t from, std::size_t length) {
    return length >= name.size() && from + length <= end &&
           std::equal(name.begin(), name.end(), record.begin() + static_cast<std::ptrdiff_t>(from));
  };
  while (at + 4 <= end) {
    const std::size_t type = number(2);
    const std::size_t length = number(2);
    if (at + length > end) return false;
    if (type == 35 && starts_with_name(at, length)) return true;
    if (type == 41 && length >= 2) {
      std::size_t identity = at + 2;
      const std::size_t identities_end = std::min(end, identity + (std::size_t{record[at]} << 8 | record[at + 1]));
      while (identity + 2 <= identities_end) {
        const std::size_t size = std::size_t{record[identity]} << 8 | record[identity + 1];
        if (starts_with_name(identity + 2, size)) return true;
        identity += 2 + size + 4;  // the identity and its age
      }
    }
    at += length;
  }
  return false;
}

// Sets the bytes a socket waits for before it counts as readable.
void WaitForBytes(int fd, std::size_t bytes) {
  const int low = static_cast<int>(bytes);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &low, sizeof low);
}

// Where a new connection stands.
struct placement {
  enum { take, wait, refuse } kind = take;
  // When a guest in the middle of something passes its grace, for a
  // connection that waits.
  std::optional<steady::time_point> retry{};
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
  ticketKeys tickets;  // set once by Listen
  tcp::endpoint bound;
  Headers security;  // what every answer starts with

  std::mutex mu;  // taken last, never while a handler runs
  std::condition_variable changed;
  std::list<std::shared_ptr<connection>> conns;  // guarded by mu
  bool draining = false;                         // guarded by mu
  bool serving = false;                          // guarded by mu
  bool served = false;                           // guarded by mu
  Status failed;                                 // guarded by mu: the listener's failure

  // The waiting room, oldest first, and its timers; only the accepting
  // thread touches them.
  std::list<std::shared_ptr<waiter>> lobby;
  std::unordered_map<std::string, std::size_t> lobby_shares;  // waiters of each address
  asio::steady_timer expiry{accept_ioc};  // the oldest waiter's deadline
  bool expiry_armed = false;
  asio::steady_timer room{accept_ioc};  // when a guest may give way
  bool room_armed = false;
  asio::steady_timer pause{accept_ioc};  // accepting again after a failure
  // Waiters whose first bytes have come, for the connections' threads.
  std::atomic<std::size_t> wanting = 0;

  // Shuts the connection's socket down from another thread: the system
  // call is safe there, and the connection's own thread sees its
  // operations fail and closes the socket itself. Requires mu.
  static void Cut(connection& conn) {
    if (!conn.closed && conn.fd >= 0) ::shutdown(conn.fd, SHUT_RDWR);
  }

  // How long after its acceptance a connection may wait for its first
  // bytes: a TLS one has its handshake's time, a plain one a guest's for
  // its first request.
  std::chrono::milliseconds FirstBytesWithin() const {
    return ssl ? options.handshake_timeout : GuestRequestWithin();
  }

  // A guest's limit for a request, never longer than everyone's.
  std::chrono::milliseconds GuestRequestWithin() const {
    return std::min(options.guest_request_timeout, options.header_timeout);
  }

  bool Draining() {
    const std::lock_guard lock(mu);
    return draining;
  }

  // Where a new connection from `address` stands: taken when there is
  // room for it, after cutting guests that gave up theirs where needed;
  // refused when its address holds all the guests it may and none of them
  // can give way; waiting while connections that cannot give way fill the
  // room. Requires mu.
  // A connection seated ahead for a signed-in user's ticket is no guest:
  // it takes a place while one is free, else that of a guest that has not
  // moved for the longest, grace or not.
  placement Place(const std::string& address, bool priority);
  // Moves `conn` to `to`; a connection waiting for a further request may
  // give way, so a waiter is told. False, and nothing moves, when the
  // server drains and the connection would wait for a request: the drain
  // cuts those.
  bool Enter(connection& conn, stage to);

  // The accepting thread's work, all run on accept_ioc.
  void Accept();
  void Accepted(const beast::error_code& ec, tcp::socket socket);
  void Listen(const std::shared_ptr<waiter>& w);
  void Heard(const std::shared_ptr<waiter>& w, const beast::error_code& ec);
  void Drop(const std::shared_ptr<waiter>& w);
  // Takes `w` out of the waiting room.
  void Leave(const std::shared_ptr<waiter>& w);
  // The waiter that gives way to a newer one, of a waiting room that is
  // not empty: the one waiting the longest for its first bytes, once past
  // the time a first flight takes; else the one waiting the longest for a
  // place of the address with the most waiters, else of any; else the one
  // waiting the longest for its first bytes; one seated ahead gives way
  // last.
  std::shared_ptr<waiter> Yielding() const;
  void ArmExpiry();
  void Expire();
  // Gives waiters places while there is room: those seated ahead first,
  // then the others in the order they came.
  void Seat();
  void ArmRoom(steady::time_point at);
  void Start(const std::shared_ptr<waiter>& w, std::shared_ptr<connection> conn);
  // Joins the threads of connections that ended.
  void Reap();
  // Told by a connection's thread that room may have come free.
  void Wake() {
    if (Draining()) return;
    Reap();
    Seat();
  }
  void WakeLater() {
    asio::post(accept_ioc, [this] { Wake(); });
  }
  // Closes the listener and the waiting room for the drain.
  void CloseDoors();

  template <class Stream>
  void ServeConnection(const Context& ctx, connection& conn, Stream& stream, bool tls);
  Context serving_ctx = Context::Background();  // set by Serve before accepting
};

namespace {

// How long accepting, or giving a waiter its place, pauses when the process
// is out of descriptors or memory.
constexpr std::chrono::milliseconds kShortagePause{50};

// A client's first flight follows its connection a round trip later at
// most: a waiter that has not sent it whole in this time is the first to
// give way, and one that is newer gives way only after those that spoke.
// Else the newest connections, a returning user's among them, are dropped
// before they are heard whenever a crowd keeps the waiting room full.
constexpr std::chrono::milliseconds kFirstFlight{250};

// What a client still sends after a refusal is read and dropped up to this
// much, each piece within the pause and all within the time, so that a
// client still sending its body reads the answer rather than a reset.
constexpr std::uint64_t kDiscardLimit = 8 << 20;
constexpr std::chrono::seconds kDiscardPause{1};
constexpr std::chrono::seconds kDiscardTime{10};

// The time `bytes` take at `rate` bytes a second.
steady::duration AtRate(std::uint64_t bytes, std::size_t rate) {
  if (rate == 0) return steady::duration::zero();
  return std::chrono::duration_cast<steady::duration>(
      std::chrono::duration<double>(static_cast<double>(bytes) / static_cast<double>(rate)));
}

// Writes through `step` (an asynchronous write of some bytes) until
// `done()`, telling `after` how many each piece took, and noting each as
// the connection's progress. Each piece must go within the io limit; a
// guest's write as a whole within its answer limit and the time its
// `bytes` take at the guest's minimum rate.
template <class Stream, class Step, class After, class Done>
beast::error_code WritePaced(connection& conn, Stream& stream, const ServerOptions& options,
                             std::uint64_t bytes, Step&& step, After&& after, Done&& done) {
  const steady::time_point start = steady::now();
  const steady::time_point deadline =
      conn.vouched ? steady::time_point::max()
                   : start + options.guest_answer_timeout + AtRate(bytes, options.guest_min_rate);
  while (!done()) {
    beast::get_lowest_layer(stream).expires_at(
        std::min(deadline, steady::now() + options.io_timeout));
    const auto [ec, n] = RunSome(conn.ioc, step);
    if (ec) return ec;
    after(n);
    conn.Touch();
  }
  return {};
}

// Writes `buffers` as they are, paced as an answer.
template <class Stream, class Buffers>
beast::error_code WriteBuffers(connection& conn, Stream& stream, const ServerOptions& options,
                               const Buffers& buffers) {
  beast::buffers_suffix<Buffers> rest(buffers);
  return WritePaced(
      conn, stream, options, beast::buffer_bytes(buffers),
      [&](auto done) { stream.async_write_some(rest, done); },
      [&](std::size_t n) { rest.consume(n); }, [&] { return beast::buffer_bytes(rest) == 0; });
}

// Writes a response's header, or the whole response, paced as an answer.
template <class Stream, class Body>
beast::error_code WriteMessage(connection& conn, Stream& stream, const ServerOptions& options,
                               bhttp::response_serializer<Body>& sr, bool header_only,
                               std::uint64_t bytes) {
  if (header_only) sr.split(true);
  return WritePaced(
      conn, stream, options, bytes,
      [&](auto done) { bhttp::async_write_some(stream, sr, done); }, [](std::size_t) {},
      [&] { return header_only ? sr.is_header_done() : sr.is_done(); });
}

// The response writer of one request: collects what the handler writes
// and sends it with its length at the end, or, once flushed, in chunks.
template <class Stream>
class writer : public ResponseWriter {
 public:
  writer(connection& conn, Stream& stream, const ServerOptions& options, bool head,
         bool keep_alive, Headers initial)
      : conn_(conn),
        stream_(stream),
        options_(options),
        head_(head),
        keep_alive_(keep_alive),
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
      if (!Check(WriteMessage(conn_, stream_, options_, sr, true, 0))) {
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
      if (!head_ && !Check(WriteBuffers(conn_, stream_, options_, bhttp::make_chunk_last()))) {
        return false;
      }
      return keep_alive_;
    }
    bhttp::response<bhttp::string_body> res;
    res.base() = Head().base();
    if (head_) {
      res.content_length(written_);
      bhttp::response_serializer<bhttp::string_body> sr(res);
      if (!Check(WriteMessage(conn_, stream_, options_, sr, true, 0))) return false;
    } else {
      res.body() = std::move(pending_);
      res.prepare_payload();
      bhttp::response_serializer<bhttp::string_body> sr(res);
      if (!Check(WriteMessage(conn_, stream_, options_, sr, false, res.body().size()))) {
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
    if (!Check(WriteBuffers(conn_, stream_, options_, bhttp::make_chunk(asio::buffer(data))))) {
      return std::unexpected(Error::New("http: connection lost"));
    }
    return {};
  }

  bool Check(beast::error_code ec) {
    if (ec) failed_ = true;
    return !ec;
  }

  connection& conn_;
  Stream& stream_;
  const ServerOptions& options_;
  const bool head_;
  bool keep_alive_;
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

// Reads and drops what a client still sends after an answer that ends the
// connection with its request's body unread: `remaining` bytes when the
// body's length is known, else whatever comes until the client pauses or
// stops, within the bounds above; `buffer` holds what was read already.
template <class Stream>
void DiscardRest(asio::io_context& ioc, Stream& stream, beast::flat_buffer& buffer,
                 std::optional<std::uint64_t> remaining, const std::function<bool()>& begin) {
  if (!begin()) return;
  std::uint64_t left = std::min(remaining.value_or(kDiscardLimit), kDiscardLimit);
  const std::uint64_t held = std::min<std::uint64_t>(buffer.size(), left);
  buffer.consume(static_cast<std::size_t>(held));
  left -= held;
  const steady::time_point until = steady::now() + kDiscardTime;
  std::array<char, 16384> sink{};
  while (left > 0) {
    const steady::time_point now = steady::now();
    if (now >= until) return;
    beast::get_lowest_layer(stream).expires_at(std::min(until, now + kDiscardPause));
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sink.size(), left));
    const auto [ec, n] = RunSome(
        ioc, [&](auto done) { stream.async_read_some(asio::buffer(sink.data(), want), done); });
    if (ec) return;
    left -= n;
  }
}

// The refusal of a body larger than `limit` bytes, which names it.
std::string TooLarge(std::uint64_t limit) {
  return "413 Request Entity Too Large: at most " + std::to_string(limit) + " bytes";
}

// Answers a request the transport refuses before any handler runs, drops
// what the client still sends of it (`remaining`, as DiscardRest takes
// it), and leaves the connection to be closed.
template <class Stream>
void Refuse(asio::io_context& ioc, Stream& stream, beast::flat_buffer& buffer,
            const Headers& security, bhttp::status status, std::string_view text,
            std::optional<std::uint64_t> remaining, const std::function<bool()>& discard) {
  bhttp::response<bhttp::string_body> res{status, 11};
  for (const auto& [name, value] : security.fields()) res.set(name, value);
  res.set(bhttp::field::content_type, "text/plain; charset=utf-8");
  res.set(bhttp::field::connection, "close");
  res.body() = std::string(text) + "\n";
  res.prepare_payload();
  beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(5));
  if (RunOne(ioc, [&](auto done) { bhttp::async_write(stream, res, done); })) return;
  DiscardRest(ioc, stream, buffer, remaining, discard);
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
  // What the client may still send of the body: nothing while it waits to
  // be told, the rest of a declared length, unknown in chunks.
  std::optional<std::uint64_t> Rest() const {
    if (waits_) return 0;
    if (parser_.chunked()) return std::nullopt;
    const boost::optional<std::uint64_t> rest = parser_.content_length_remaining();
    return rest ? std::optional<std::uint64_t>(*rest) : std::nullopt;
  }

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
  const std::chrono::milliseconds guest_request = GuestRequestWithin();
  bool first = true;
  // Dropping what a refused request still sends ends at the drain.
  const std::function<bool()> discarding = [&] { return Enter(conn, stage::discarding); };
  // A connection vouched for at its handshake had its tickets with it.
  bool sent_ticket = conn.vouched;
  while (true) {
    // A plain connection's first bytes are there when it is admitted.
    if (tls || !first) {
      if (!Enter(conn, first ? stage::awaiting : stage::idle)) return;
    } else if (Draining()) {
      return;
    }
    const bool vouched = conn.vouched;
    // Wait for the request's first bytes: the idle limit between requests.
    if (buffer.size() == 0) {
      lowest.expires_after(first     ? guest_request
                           : vouched ? options.idle_timeout
                                     : std::min(options.guest_idle_timeout, options.idle_timeout));
      const auto [read, got] = RunSome(conn.ioc, [&](auto done) {
        stream.async_read_some(buffer.prepare(4096), std::move(done));
      });
      if (read) return;
      buffer.commit(got);
    }
    Enter(conn, stage::reading);
    const steady::time_point began = steady::now();
    first = false;

    // The header first, its body limit unknown until the route is: a
    // handler may take a larger body as a stream.
    bhttp::request_parser<bhttp::empty_body> head;
    head.header_limit(static_cast<std::uint32_t>(options.header_limit));
    head.body_limit(boost::none);
    lowest.expires_at(began + (vouched ? options.header_timeout : guest_request));
    ec = RunOne(conn.ioc, [&](auto done) { bhttp::async_read_header(stream, buffer, head, done); });
    if (ec == bhttp::error::header_limit) {
      Refuse(conn.ioc, stream, buffer, security, bhttp::status::request_header_fields_too_large,
             "431 Request Header Fields Too Large", std::nullopt, discarding);
      return;
    }
    if (ec) {
      if (ec != beast::error::timeout && ec != bhttp::error::end_of_stream &&
          ec != asio::error::eof && ec != asio::error::connection_reset) {
        Refuse(conn.ioc, stream, buffer, security, bhttp::status::bad_request, "400 Bad Request",
               std::nullopt, discarding);
      }
      return;
    }
    const bhttp::request_header<>& header = head.get().base();
    const std::string_view target = header.target();
    const std::optional<std::uint64_t> streamed =
        handler->StreamedBody(header.method_string(), target.substr(0, target.find('?')));
    const std::uint64_t limit = streamed.value_or(options.body_limit);
    // HTTP/1.0 knows no expectations: theirs are ignored.
    const std::string_view expect = header[bhttp::field::expect];
    const bool waits = header.version() >= 11 && beast::iequals(expect, "100-continue");
    // What the client still sends of a body the transport does not read:
    // nothing while it waits to be told, else the declared rest.
    const auto unread = [&]() -> std::optional<std::uint64_t> {
      if (waits) return 0;
      if (head.chunked()) return std::nullopt;
      return head.content_length().value_or(0);
    };
    if (head.content_length().value_or(0) > limit) {
      Refuse(conn.ioc, stream, buffer, security, bhttp::status::payload_too_large,
             TooLarge(limit), unread(), discarding);
      return;
    }
    if (header.version() >= 11 && !expect.empty() && !waits) {
      Refuse(conn.ioc, stream, buffer, security, bhttp::status::expectation_failed,
             "417 Expectation Failed", unread(), discarding);
      return;
    }
    const bool chunked = head.chunked();
    const bool is_head = header.method() == bhttp::verb::head;
    const bool keep_alive = head.keep_alive();
    auto [cancellable, cancel] = WithCancel(WithValue(ctx, voucher{&conn.vouched}));
    // Work that must be carried through once begun (FinishFrom) outlives
    // the drain, which waits for it.
    const Context request_ctx = Finishable(cancellable);
    Request request = MakeRequest(request_ctx, header, chunked, peer, tls);
    const auto serve = [&](writer<Stream>& w) {
      Enter(conn, stage::handling);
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
      Enter(conn, stage::answering);
    };
    writer<Stream> w(conn, stream, options, is_head, keep_alive, security);
    // A handler that vouches for a request has a ticket of the signed-in
    // sent with its answer, which the client's next connection offers.
    const auto ticketed = [&] {
      if constexpr (requires { stream.native_handle(); }) {
        if (conn.vouched && !sent_ticket) {
          sent_ticket = true;
          SSL_new_session_ticket(stream.native_handle());
        }
      }
    };

    if (streamed) {
      bhttp::request_parser<bhttp::buffer_body> parser(std::move(head));
      parser.body_limit(limit);
      bodyReader<Stream> body(conn.ioc, stream, buffer, parser, options.io_timeout, waits);
      if (!chunked) request.content_length = static_cast<std::int64_t>(parser.content_length().value_or(0));
      request.body_stream = &body;
      serve(w);
      ticketed();
      // What the handler left unread ends the connection, dropped on the
      // way out.
      if (!body.done()) {
        w.EndConnection();
        if (w.Finish()) DiscardRest(conn.ioc, stream, buffer, body.Rest(), discarding);
        return;
      }
      if (!w.Finish()) return;
      continue;
    }

    bhttp::request_parser<bhttp::string_body> parser(std::move(head));
    parser.body_limit(options.body_limit);
    if (!parser.is_done()) {
      if (waits && SendContinue(conn.ioc, stream, options.io_timeout)) return;
      // A guest's body comes at the guest's minimum rate at least.
      if (conn.vouched || options.guest_min_rate == 0) {
        lowest.expires_after(options.io_timeout);
      } else {
        const std::uint64_t length = parser.content_length().value_or(options.body_limit);
        lowest.expires_at(began + guest_request + AtRate(length, options.guest_min_rate));
      }
      ec = RunOne(conn.ioc, [&](auto done) { bhttp::async_read(stream, buffer, parser, done); });
      if (ec == bhttp::error::body_limit) {
        Refuse(conn.ioc, stream, buffer, security, bhttp::status::payload_too_large,
               TooLarge(options.body_limit), std::nullopt, discarding);
        return;
      }
      if (ec) return;
    }
    request.body = std::move(parser.get().body());
    if (!chunked) request.content_length = static_cast<std::int64_t>(request.body.size());
    serve(w);
    ticketed();
    if (!w.Finish()) return;
  }
}

bool Server::state::Enter(connection& conn, stage to) {
  {
    const std::lock_guard lock(mu);
    if (draining && Waits(to)) return false;
    conn.at = to;
    conn.Touch();
  }
  // A guest kept alive, or answering, may give its place up to a waiter
  // once it stops moving: the waiter learns when to try again.
  if ((to == stage::idle || to == stage::answering) && wanting > 0) WakeLater();
  return true;
}

placement Server::state::Place(const std::string& address, bool priority) {
  const std::size_t cap = std::max<std::size_t>(options.max_connections, 1);
  const std::size_t guest_room = cap - std::min(options.reserved_connections, cap - 1);
  const std::size_t per_address = options.max_per_address == 0
                                      ? std::numeric_limits<std::size_t>::max()
                                      : options.max_per_address;
  const steady::time_point now = steady::now();
  while (true) {
    std::size_t open = 0;        // threads still running
    std::size_t leaving = 0;     // of those, cut to make room
    std::size_t guests = 0;
    std::size_t neighbours = 0;  // guests of the same address
    for (const auto& c : conns) {
      if (c->finished) continue;
      ++open;
      if (c->displaced) ++leaving;
      if (c->displaced || c->vouched || c->priority) continue;
      ++guests;
      if (c->address == address) ++neighbours;
    }
    std::optional<steady::time_point> retry;
    // The guest that gives way, of the address given or of any: the one
    // quiet the longest of those kept alive waiting for a further request
    // and of those past their grace before their first request, in a
    // request, in their handshake or in an answer.
    const auto giving = [&](const std::string* from, bool graceless) -> connection* {
      connection* found = nullptr;
      steady::time_point found_since = steady::time_point::max();
      for (const auto& c : conns) {
        if (c->finished || c->displaced || c->vouched || c->priority ||
            c->at == stage::handling) {
          continue;
        }
        if (from != nullptr && c->address != *from) continue;
        const steady::time_point moved = c->Moved();
        // A request comes in the flight that began it, or right behind the
        // handshake; a handshake's next step, and an answer's next piece,
        // wait on the client a round trip.
        if (c->at != stage::idle && !graceless) {
          const steady::time_point until =
              moved + (c->at == stage::awaiting || c->at == stage::reading
                           ? options.guest_request_grace
                           : options.guest_grace);
          if (until > now) {
            retry = std::min(retry.value_or(steady::time_point::max()), until);
            continue;
          }
        }
        if (moved < found_since) {
          found = c.get();
          found_since = moved;
        }
      }
      return found;
    };
    connection* victim = nullptr;
    if (priority) {
      if (open - leaving < cap) return {.kind = placement::take};
      victim = giving(nullptr, true);
      if (victim == nullptr) return {.kind = placement::wait, .retry = retry};
    } else if (neighbours >= per_address) {
      victim = giving(&address, false);
      if (victim == nullptr) return {.kind = placement::refuse};
    } else if (guests >= guest_room || open - leaving >= cap) {
      victim = giving(nullptr, false);
      if (victim == nullptr) return {.kind = placement::wait, .retry = retry};
    } else {
      return {.kind = placement::take};
    }
    victim->displaced = true;
    Cut(*victim);
  }
}

void Server::state::Accept() {
  acceptor.async_accept([this](const beast::error_code& ec, tcp::socket socket) {
    Accepted(ec, std::move(socket));
  });
}

void Server::state::Accepted(const beast::error_code& ec, tcp::socket socket) {
  if (ec == asio::error::operation_aborted || Draining()) return;
  if (ec) {
    if (ec == asio::error::bad_descriptor || ec == asio::error::invalid_argument ||
        ec == asio::error::not_socket) {
      // The listener itself is gone.
      {
        const std::lock_guard lock(mu);
        failed = std::unexpected(Error::New("http: accept: " + ec.message()));
      }
      CloseDoors();
      return;
    }
    if (ec == asio::error::connection_aborted) {
      Accept();
      return;
    }
    // Out of descriptors or memory: a waiter gives its descriptor up (one
    // that never spoke first), or accepting pauses a moment, rather than
    // spin on the connection that stays in the backlog.
    if (!lobby.empty()) {
      Drop(Yielding());
      Accept();
      return;
    }
    pause.expires_after(kShortagePause);
    pause.async_wait([this](const beast::error_code& e) {
      if (!e) Accept();
    });
    return;
  }
  beast::error_code unknown;
  const tcp::endpoint remote = socket.remote_endpoint(unknown);
  if (!unknown) {
    // A response goes out in more than one write (the header, then the
    // body or its chunks); with Nagle's rule the later write waits for the
    // peer's delayed acknowledgement, some 40 ms on every request.
    beast::error_code no_delay;
    socket.set_option(tcp::no_delay(true), no_delay);
    if (lobby.size() >= std::max<std::size_t>(options.waiting_room, 1)) Drop(Yielding());
    auto w = std::make_shared<waiter>(std::move(socket));
    w->address = remote.address().to_string();
    w->accepted = steady::now();
    w->self = lobby.insert(lobby.end(), w);
    ++lobby_shares[w->address];
    ArmExpiry();
    // A first flight there already is heard at once, before the next
    // connection is accepted.
    Heard(w, {});
  }
  Accept();
}

std::shared_ptr<waiter> Server::state::Yielding() const {
  const auto silent =
      std::find_if(lobby.begin(), lobby.end(), [](const auto& w) { return !w->ready; });
  if (silent != lobby.end() && steady::now() - (*silent)->accepted >= kFirstFlight) {
    return *silent;
  }
  // None is silent past its first flight: the address that holds the
  // largest share, more than one, gives one of its own, so that a crowd
  // from a few addresses pushes out only itself.
  const std::string* crowded = nullptr;
  std::size_t most = 1;
  for (const auto& [address, count] : lobby_shares) {
    if (count > most) {
      crowded = &address;
      most = count;
    }
  }
  const auto ordinary = [](const auto& w) { return w->ready && !w->priority; };
  auto pick = std::find_if(lobby.begin(), lobby.end(), [&](const auto& w) {
    return ordinary(w) && crowded != nullptr && w->address == *crowded;
  });
  if (pick == lobby.end()) pick = std::find_if(lobby.begin(), lobby.end(), ordinary);
  if (pick != lobby.end()) return *pick;
  return silent != lobby.end() ? *silent : lobby.front();
}

void Server::state::Listen(const std::shared_ptr<waiter>& w) {
  w->socket.async_wait(tcp::socket::wait_read,
                       [this, w](const beast::error_code& ec) { Heard(w, ec); });
}

void Server::state::Heard(const std::shared_ptr<waiter>& w, const beast::error_code& ec) {
  if (w->gone) return;
  if (ec) {
    Drop(w);
    return;
  }
  const int fd = w->socket.native_handle();
  // Over TLS a connection speaks once its first record, the greeting a
  // client sends in one flight, has come whole: one that sends a byte or
  // a few and stalls keeps waiting here, costing no place.
  static thread_local std::array<unsigned char, kLargestRecord> peeked;
  const ssize_t n = ::recv(fd, peeked.data(), ssl ? peeked.size() : 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) {
    const std::span<const unsigned char> got(peeked.data(), static_cast<std::size_t>(n));
    const std::size_t whole = ssl ? FirstRecord(got) : 0;
    if (whole > got.size()) {
      pollfd hung{.fd = fd, .events = POLLRDHUP, .revents = 0};
      if (::poll(&hung, 1, 0) > 0 && (hung.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
        Drop(w);
        return;
      }
      // Readable again only once the rest of the record is there.
      WaitForBytes(fd, whole);
      w->waits_for_more = true;
      Listen(w);
      return;
    }
    if (w->waits_for_more) WaitForBytes(fd, 1);
    w->ready = true;
    w->priority = whole > 0 && OffersTicket(got.first(whole), tickets.vouched.name);
    ++wanting;
    Seat();
  } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    Listen(w);
  } else {
    // Closed without a word, or failed.
    Drop(w);
  }
}

void Server::state::Leave(const std::shared_ptr<waiter>& w) {
  w->gone = true;
  if (w->ready) --wanting;
  if (const auto share = lobby_shares.find(w->address);
      share != lobby_shares.end() && --share->second == 0) {
    lobby_shares.erase(share);
  }
  lobby.erase(w->self);
}

void Server::state::Drop(const std::shared_ptr<waiter>& w) {
  if (w->gone) return;
  beast::error_code ignored;
  w->socket.close(ignored);
  Leave(w);
}

void Server::state::ArmExpiry() {
  if (expiry_armed || lobby.empty()) return;
  expiry_armed = true;
  expiry.expires_at(lobby.front()->accepted + FirstBytesWithin());
  expiry.async_wait([this](const beast::error_code& ec) {
    if (ec) return;
    expiry_armed = false;
    Expire();
  });
}

void Server::state::Expire() {
  const steady::time_point now = steady::now();
  while (!lobby.empty() && lobby.front()->accepted + FirstBytesWithin() <= now) {
    Drop(lobby.front());
  }
  ArmExpiry();
}

void Server::state::Seat() {
  while (wanting > 0) {
    std::shared_ptr<waiter> next;
    for (const auto& w : lobby) {
      if (w->ready && w->priority) {
        next = w;
        break;
      }
      if (w->ready && next == nullptr) next = w;
    }
    if (next == nullptr) return;
    placement where;
    {
      const std::lock_guard lock(mu);
      if (draining) return;
      where = Place(next->address, next->priority);
    }
    if (where.kind == placement::wait) {
      if (where.retry) ArmRoom(*where.retry);
      return;
    }
    if (where.kind == placement::refuse) {
      Drop(next);
      continue;
    }
    std::shared_ptr<connection> conn;
    try {
      conn = std::make_shared<connection>();
    } catch (const std::exception&) {
      // Its event loop wants descriptors there are none of: the waiters
      // wait a moment more.
      ArmRoom(steady::now() + kShortagePause);
      return;
    }
    conn->fd = next->socket.native_handle();
    conn->address = next->address;
    conn->accepted = next->accepted;
    conn->priority = next->priority;
    // A plain connection's first bytes are there to read.
    conn->at = ssl ? stage::handshake : stage::reading;
    conn->Touch();
    {
      const std::lock_guard lock(mu);
      if (draining) return;
      conns.push_back(conn);
    }
    Start(next, std::move(conn));
  }
}

void Server::state::ArmRoom(steady::time_point at) {
  if (room_armed && room.expiry() <= at) return;
  room_armed = true;
  room.expires_at(at);
  room.async_wait([this](const beast::error_code& ec) {
    if (ec) return;
    room_armed = false;
    Seat();
  });
}

void Server::state::Start(const std::shared_ptr<waiter>& w, std::shared_ptr<connection> conn) {
  beast::error_code ec;
  const tcp::socket::protocol_type protocol = w->socket.local_endpoint(ec).protocol();
  // The connection's socket takes the descriptor over from the waiter's.
  int fd = -1;
  if (!ec) fd = w->socket.release(ec);
  Leave(w);
  if (!ec) conn->socket.assign(protocol, fd, ec);
  if (!ec) {
    try {
      conn->thread = std::thread([this, conn] {
        if (ssl) {
          beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(conn->socket)),
                                                      *ssl);
          SSL_set_ex_data(stream.native_handle(), ConnectionIndex(), conn.get());
          beast::get_lowest_layer(stream).expires_at(conn->accepted + options.handshake_timeout);
          const beast::error_code failed = RunOne(conn->ioc, [&](auto done) {
            stream.async_handshake(asio::ssl::stream_base::server, done);
          });
          // A session resumed from a signed-in user's ticket is that
          // user's; a connection seated ahead for one that it does not
          // resume took the place unduly.
          const bool signed_in =
              !failed && conn->signed_in_ticket && SSL_session_reused(stream.native_handle()) == 1;
          if (signed_in) conn->vouched = true;
          if (!failed && (signed_in || !conn->priority)) {
            ServeConnection(serving_ctx, *conn, stream, true);
          }
          std::lock_guard lock(mu);
          conn->closed = true;
          beast::error_code ignored;
          beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_both, ignored);
          beast::get_lowest_layer(stream).close();
        } else {
          beast::tcp_stream stream(std::move(conn->socket));
          ServeConnection(serving_ctx, *conn, stream, false);
          std::lock_guard lock(mu);
          conn->closed = true;
          beast::error_code ignored;
          stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
          stream.close();
        }
        {
          const std::lock_guard lock(mu);
          conn->finished = true;
        }
        changed.notify_all();
        WakeLater();
      });
      return;
    } catch (const std::system_error&) {
      // No thread to be had: the connection ends unserved.
    }
  }
  {
    // Closed under the lock, as a cut looks at it.
    const std::lock_guard lock(mu);
    if (fd >= 0 && !conn->socket.is_open()) ::close(fd);
    beast::error_code ignored;
    conn->socket.close(ignored);
    conn->closed = true;
    conn->finished = true;
  }
  changed.notify_all();
}

void Server::state::Reap() {
  std::vector<std::shared_ptr<connection>> ended;
  {
    const std::lock_guard lock(mu);
    for (auto it = conns.begin(); it != conns.end();) {
      if ((*it)->finished) {
        ended.push_back(*it);
        it = conns.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& conn : ended) {
    if (conn->thread.joinable()) conn->thread.join();
  }
}

void Server::state::CloseDoors() {
  beast::error_code ignored;
  acceptor.close(ignored);
  while (!lobby.empty()) Drop(lobby.front());
  expiry.cancel();
  room.cancel();
  pause.cancel();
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
    SSL_CTX_set_info_callback(s.ssl->native_handle(), HandshakeMoved);
    for (ticketKey* key : {&s.tickets.guest, &s.tickets.vouched}) {
      if (RAND_bytes(key->name.data(), kTicketName) != 1 ||
          RAND_bytes(key->cipher.data(), static_cast<int>(key->cipher.size())) != 1 ||
          RAND_bytes(key->mac.data(), static_cast<int>(key->mac.size())) != 1) {
        return std::unexpected(Error::New("http: TLS configuration: no random ticket keys"));
      }
    }
    SSL_CTX_set_ex_data(s.ssl->native_handle(), TicketKeysIndex(), &s.tickets);
    SSL_CTX_set_tlsext_ticket_key_evp_cb(s.ssl->native_handle(), TicketKey);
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
  s.serving_ctx = ctx;
  // Accepting runs until the drain, or a failure of the listener, closes
  // the doors.
  s.Accept();
  s.accept_ioc.run();
  // Every connection ends before Serve does.
  std::list<std::shared_ptr<connection>> rest;
  Status result;
  {
    std::unique_lock lock(s.mu);
    s.changed.wait(lock, [&] {
      return std::all_of(s.conns.begin(), s.conns.end(),
                         [](const auto& conn) { return conn->finished; });
    });
    rest.swap(s.conns);
    result = s.failed;
  }
  for (const auto& conn : rest) {
    if (conn->thread.joinable()) conn->thread.join();
  }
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
        if (Waits(conn->at)) state::Cut(*conn);
      }
    }
  }
  s.changed.notify_all();
  asio::post(s.accept_ioc, [&s] { s.CloseDoors(); });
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
