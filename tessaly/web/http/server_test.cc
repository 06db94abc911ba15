#include "tessaly/web/http/server.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <future>
#include <latch>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tessaly/web/http/client.h"

namespace tessaly::web::http {
namespace {

using std::chrono::milliseconds;
using steady = std::chrono::steady_clock;

// Answers by path: "/peer" with the peer and TLS flag, "/vouch" vouching
// for the request, "/framed" with a frame option of its own, "/stream" in two
// flushed parts, "/hold" after the test opens its latch, "/upload" (POST,
// a stream) with the body's length and digest, "/upload-start" (POST, a
// stream) after reading only its start, "/throw" and "/throw-value" by
// throwing (the first after half an answer); anything else with the method
// and the body.
class TestHandler : public Handler {
 public:
  std::optional<std::uint64_t> StreamedBody(std::string_view method,
                                            std::string_view path) const override {
    if (method == "POST" && (path == "/upload" || path == "/upload-start")) return upload_limit;
    return std::nullopt;
  }

  void ServeHTTP(ResponseWriter& w, Request& r) const override {
    if (r.raw_path == "/upload" || r.raw_path == "/upload-start") {
      // A small buffer: the body passes through it, never whole in memory.
      std::array<char, 4096> piece{};
      std::size_t length = 0;
      std::uint64_t digest = 1469598103934665603u;
      const bool start_only = r.raw_path == "/upload-start";
      for (;;) {
        Result<std::size_t> got =
            r.body_stream->Read(start_only ? std::span(piece).first(10) : std::span(piece));
        if (!got) {
          (void)w.Write(got.error().message());
          return;
        }
        if (*got == 0 || (start_only && length > 0)) break;
        for (std::size_t i = 0; i < *got; ++i) {
          digest = (digest ^ static_cast<unsigned char>(piece[i])) * 1099511628211u;
        }
        length += *got;
      }
      (void)w.Write(std::to_string(length) + " " + std::to_string(digest) + " " +
                    std::to_string(r.content_length) + " [" + r.body + "]");
    } else if (r.raw_path == "/peer") {
      (void)w.Write(r.peer + (r.tls ? " tls" : " plain"));
    } else if (r.raw_path == "/vouch") {
      Vouch(r);
      (void)w.Write("vouched");
    } else if (r.raw_path == "/big") {
      if (r.raw_query == "vouch") Vouch(r);
      if (r.raw_query == "hold") {
        held.count_down();
        release.wait();
      }
      (void)w.Write(std::string(big, 'x'));
    } else if (r.raw_path == "/framed") {
      w.Header().Set("X-Frame-Options", "SAMEORIGIN");
      (void)w.Write("framed");
    } else if (r.raw_path == "/stream") {
      (void)w.Write("a");
      (void)w.Flush();
      w.Header().Set("X-Late", "ignored");
      (void)w.Write("b");
    } else if (r.raw_path == "/ctx") {
      const std::string* tag = r.ctx.Value<std::string>();
      (void)w.Write(tag == nullptr ? "none" : *tag);
    } else if (r.raw_path == "/throw") {
      w.WriteHeader(201);
      (void)w.Write("half an answer");
      throw std::runtime_error("broke");
    } else if (r.raw_path == "/throw-value") {
      throw 7;
    } else if (r.raw_path == "/hold") {
      held.count_down();
      release.wait();
      (void)w.Write("held");
    } else {
      w.Header().Set("Content-Type", "text/plain");
      (void)w.Write(r.method + " " + r.body);
    }
  }
  mutable std::latch held{1};
  mutable std::latch release{1};
  std::uint64_t upload_limit = 8 << 20;
  std::size_t big = 16 << 20;
};

// A client that sends `request` with a small receive buffer and then
// reads only when the test says: its answer stalls in the server.
class stalledReader {
 public:
  stalledReader(std::uint16_t port, std::string_view request) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const timeval patience{.tv_sec = 20, .tv_usec = 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    EXPECT_EQ(::send(fd_, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
  }
  ~stalledReader() { ::close(fd_); }

  // Sends `bytes` more: false once the server has ended the connection.
  bool Send(std::string_view bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }

  // Whether the answer has begun to come, waiting for it.
  bool Answered() {
    char byte;
    return ::recv(fd_, &byte, 1, MSG_PEEK) == 1;
  }

  // Reads on: true when the server ends the connection before `whole`
  // bytes came, false once they did (or 20 s pass without a byte).
  bool CutShort(std::size_t whole) {
    char sink[65536];
    while (got < whole) {
      const ssize_t n = ::recv(fd_, sink, sizeof sink, 0);
      if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
      if (n < 0) return false;
      got += static_cast<std::size_t>(n);
    }
    return false;
  }
  // Reads `piece` bytes at a time every `pause` until the server ends the
  // connection (true) or 20 s pass without a byte (false).
  bool ReadsToTheEnd(std::size_t piece, milliseconds pause) {
    std::vector<char> sink(piece);
    for (;;) {
      const ssize_t n = ::recv(fd_, sink.data(), sink.size(), 0);
      if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
      if (n < 0) return false;
      got += static_cast<std::size_t>(n);
      std::this_thread::sleep_for(pause);
    }
  }

  std::size_t got = 0;

 private:
  int fd_ = -1;
};

// The digest the upload handler answers for `bytes`.
std::uint64_t digestOf(std::string_view bytes) {
  std::uint64_t digest = 1469598103934665603u;
  for (const char c : bytes) digest = (digest ^ static_cast<unsigned char>(c)) * 1099511628211u;
  return digest;
}

// `bytes` in chunked encoding, in pieces of `piece` bytes.
std::string chunked(std::string_view bytes, std::size_t piece) {
  std::string out;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    const std::string_view part = bytes.substr(at, piece);
    out += fmt::format("{:x}\r\n", part.size());
    out.append(part);
    out += "\r\n";
  }
  return out + "0\r\n\r\n";
}

class ServerTest : public ::testing::Test {
 protected:
  void Start(ServerOptions options = {}) {
    server_ = std::make_unique<Server>(handler_, std::move(options));
    ASSERT_TRUE(server_->Listen("127.0.0.1:0"));
    serving_ = std::async(std::launch::async, [this] { return server_->Serve(ctx_); });
  }
  void TearDown() override {
    if (!server_) return;
    handler_->release.count_down();
    (void)server_->Shutdown(steady::now() + std::chrono::seconds(5));
    EXPECT_TRUE(serving_.get());
  }
  std::unique_ptr<Client> Connect(bool tls = false, std::string_view from = {}) {
    auto client = Client::Connect("127.0.0.1", server_->Port(), tls, from);
    EXPECT_TRUE(client) << client.error().message();
    return std::move(client).value();
  }

  const Context ctx_ = WithValue(Context::Background(), std::string("served"));
  std::shared_ptr<TestHandler> handler_ = std::make_shared<TestHandler>();
  std::unique_ptr<Server> server_;
  std::future<Status> serving_;
};

TEST_F(ServerTest, KeepsTheConnectionAliveAndStreamsAfterAFlush) {
  Start();
  auto client = Connect();
  auto first = client->Do({.method = "GET", .target = "/peer"});
  auto second = client->Do({.method = "GET", .target = "/peer"});
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->body, second->body);
  EXPECT_TRUE(first->body.starts_with("127.0.0.1:")) << first->body;
  EXPECT_TRUE(first->body.ends_with(" plain"));

  auto posted = client->Do({.method = "POST", .target = "/echo", .body = "x=1"});
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->body, "POST x=1");
  EXPECT_EQ(posted->headers.Get("Content-Length"), "8");

  auto head = client->Do({.method = "HEAD", .target = "/echo"});
  ASSERT_TRUE(head);
  EXPECT_EQ(head->body, "");
  EXPECT_EQ(head->headers.Get("Content-Length"), "5");

  auto streamed = client->Do({.method = "GET", .target = "/stream"});
  ASSERT_TRUE(streamed);
  EXPECT_EQ(streamed->headers.Get("Transfer-Encoding"), "chunked");
  EXPECT_FALSE(streamed->headers.Has("X-Late"));
  ASSERT_EQ(streamed->chunks.size(), 2u);
  EXPECT_EQ(streamed->chunks[0].data, "a");
  EXPECT_EQ(streamed->chunks[1].data, "b");
}

// What unwinds out of a handler is answered as an unexpected failure that
// names its logged reference, and the connection serves on.
TEST_F(ServerTest, AHandlerThatThrowsIsAnsweredWithAReference) {
  Start();
  auto client = Connect();
  for (const char* target : {"/throw", "/throw-value"}) {
    SCOPED_TRACE(target);
    auto answer = client->Do({.target = target});
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(answer->status, 500);
    EXPECT_EQ(answer->headers.Get("Content-Type"), "application/json");
    EXPECT_TRUE(
        answer->body.starts_with(R"({"error":"The action could not be completed (reference )"))
        << answer->body;
  }
  EXPECT_EQ(client->Do({.method = "POST", .target = "/echo", .body = "on"})->body, "POST on");
}

TEST_F(ServerTest, RequestContextsDeriveFromTheServingContext) {
  Start();
  EXPECT_EQ(Connect()->Do({.target = "/ctx"})->body, "served");
}

// Beyond the cap a connection waits until a thread is free: until the
// request that holds it has answered, and its idle connection gives way.
TEST_F(ServerTest, ConnectionsBeyondTheCapWait) {
  Start({.max_connections = 1});
  auto first = Connect();
  auto held = std::async(std::launch::async, [&] { return first->Do({.target = "/hold"}); });
  handler_->held.wait();
  auto second = Connect();
  auto answer = std::async(std::launch::async, [&] { return second->Do({.target = "/peer"}); });
  EXPECT_EQ(answer.wait_for(milliseconds(200)), std::future_status::timeout);
  handler_->release.count_down();
  EXPECT_EQ(held.get()->body, "held");
  auto served = answer.get();
  ASSERT_TRUE(served) << served.error().message();
  EXPECT_EQ(served->status, 200);
  EXPECT_TRUE(first->ClosedWithin(milliseconds(2000)));
  EXPECT_TRUE(server_->Shutdown(steady::now() + std::chrono::seconds(5)));
  EXPECT_TRUE(serving_.get());
  server_.reset();
}

// Connections no handler vouched for (guests) give way to a newer one, the
// one quiet the longest first: of the same address past the limit per
// address, else of any address past the room left to guests, however many
// guests each address holds. Vouched ones stay.
TEST_F(ServerTest, IdleGuestsGiveWayToNewConnectionsAndVouchedOnesStay) {
  Start({.max_connections = 4, .reserved_connections = 1, .max_per_address = 2});
  auto owner = Connect(false, "127.0.0.1");
  ASSERT_EQ(owner->Do({.target = "/vouch"})->body, "vouched");
  std::vector<std::unique_ptr<Client>> guests;
  const auto guest = [&](std::string_view from) {
    guests.push_back(Connect(false, from));
    auto answer = guests.back()->Do({.target = "/peer"});
    EXPECT_TRUE(answer && answer->body.starts_with(std::string(from) + ":")) << from;
  };
  guest("127.0.0.2");
  guest("127.0.0.2");
  guest("127.0.0.2");  // the address's third: its first gives way
  EXPECT_TRUE(guests[0]->ClosedWithin(milliseconds(2000)));
  guest("127.0.0.1");  // three guests fill the room left to them
  guest("127.0.0.1");  // the one quiet the longest gives way
  EXPECT_TRUE(guests[1]->ClosedWithin(milliseconds(2000)));
  // The owner's address holds the most guests, but the other one has
  // been quiet the longest.
  EXPECT_TRUE(guests[3]->Do({.target = "/peer"}));
  EXPECT_TRUE(guests[4]->Do({.target = "/peer"}));
  guest("127.0.0.3");
  EXPECT_TRUE(guests[2]->ClosedWithin(milliseconds(2000)));
  for (const std::size_t i : {3, 4, 5}) {
    EXPECT_TRUE(guests[i]->Do({.target = "/peer"})) << i;
  }
  EXPECT_TRUE(owner->Do({.target = "/peer"}));
}

// A guest whose answer does not move (its client does not read) gives way
// once past its grace, so that a newer connection is served; a vouched
// connection in the same state stays.
TEST_F(ServerTest, AGuestWhoseAnswerStallsGivesWayAndAVouchedOneStays) {
  Start({.max_connections = 3, .reserved_connections = 1, .guest_grace = milliseconds(100)});
  const auto get = [](std::string_view target) {
    return fmt::format("GET {} HTTP/1.1\r\nHost: x\r\n\r\n", target);
  };
  stalledReader vouched(server_->Port(), get("/big?vouch"));
  stalledReader first(server_->Port(), get("/big"));
  stalledReader second(server_->Port(), get("/big"));
  for (stalledReader* reader : {&vouched, &first, &second}) ASSERT_TRUE(reader->Answered());
  // The two guests fill the room left to guests; a newcomer is answered.
  auto fresh = Connect();
  auto answer = fresh->Do({.target = "/peer"});
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(answer->status, 200);
  const std::size_t whole = handler_->big;
  EXPECT_NE(first.CutShort(whole), second.CutShort(whole)) << "one guest, and only one, gives way";
  EXPECT_FALSE(vouched.CutShort(whole));
}

// A newcomer that came while the only guest was in its handler, and so
// could not take its place, is seated once that guest's answer stalls,
// well before the answer's own limit would cut it.
TEST_F(ServerTest, AGuestThatStallsOnceItsHandlerEndsGivesWayToTheWaiter) {
  Start({.max_connections = 2, .reserved_connections = 1, .guest_grace = milliseconds(100)});
  stalledReader guest(server_->Port(), "GET /big?hold HTTP/1.1\r\nHost: x\r\n\r\n");
  handler_->held.wait();
  auto fresh = Connect();
  auto answered = std::async(std::launch::async, [&] { return fresh->Do({.target = "/peer"}); });
  handler_->release.count_down();
  // The guest's answer may take a minute before its limit cuts it.
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto answer = answered.get();
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(answer->status, 200);
  EXPECT_TRUE(guest.CutShort(handler_->big));
}

// Connections that never send a byte, however many come and go, take no
// place and displace nobody: the one place left to guests stays free for a
// connection that speaks, and a guest in the middle of its request keeps
// it and is answered.
TEST_F(ServerTest, ConnectionsThatNeverSpeakDisplaceNobody) {
  Start({.max_connections = 2,
         .reserved_connections = 1,
         .guest_request_grace = milliseconds(60000)});
  std::vector<std::unique_ptr<Client>> silent;
  for (int i = 0; i < 20; ++i) silent.push_back(Connect(false, fmt::format("127.0.3.{}", 1 + i)));
  auto guest = Connect();
  ASSERT_TRUE(guest->Do({.target = "/peer"}));
  ASSERT_TRUE(guest->SendRaw("GET /peer HTTP/1.1\r\n"));
  for (int i = 0; i < 200; ++i) {
    auto bare = Connect(false, fmt::format("127.0.3.{}", 21 + i % 200));
    if (i % 4 == 0) silent.push_back(std::move(bare));
  }
  ASSERT_TRUE(guest->SendRaw("Host: x\r\n\r\n"));
  auto answer = guest->Read();
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(answer->status, 200);
}

// Each write of an answer to a guest must end within its limit and the
// time its bytes take at the guest's minimum rate: a client that reads
// slower is cut before the whole answer came.
TEST_F(ServerTest, AGuestReadingSlowerThanTheMinimumRateIsCut) {
  Start({.guest_answer_timeout = milliseconds(200), .guest_min_rate = 4 << 20});
  stalledReader slow(server_->Port(), "GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
  // 1 MB/s at most, a quarter of the rate.
  EXPECT_TRUE(slow.ReadsToTheEnd(16384, milliseconds(16)));
  EXPECT_LT(slow.got, handler_->big);
  // Read at once, the same answer comes whole.
  auto client = Connect();
  auto whole = client->Do({.target = "/big"});
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_EQ(whole->body.size(), handler_->big);
}

// Whether a connection to loopback port `port` is still open on the
// server's side: established, or closed by its client and not yet by the
// server. Either holds a descriptor of this process.
bool serverSideOpen(std::uint16_t port) {
  std::ifstream table("/proc/self/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  const std::string local = fmt::format("0100007F:{:04X}", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, from, to, state;
    fields >> slot >> from >> to >> state;
    if (from == local && (state == "01" || state == "08")) return true;
  }
  return false;
}

// Out of descriptors, the server does not stop: the connection that could
// not be taken waits in the backlog and is served once descriptors are
// free again.
TEST_F(ServerTest, AcceptingOutlivesAShortageOfDescriptors) {
  Start();
  // Served once first: the sanitizers check types on paths taken the
  // first time with descriptors of their own, which there are none of
  // below.
  ASSERT_TRUE(Connect()->Do({.target = "/peer"}));
  // That connection's descriptor on the server's side goes when the
  // server sees it closed. Freed during the shortage, it would let the
  // connection below be served at once, by a thread whose type check
  // under the sanitizers needs descriptors of its own (a pipe), and fails
  // for want of them.
  for (int i = 0; i < 2000 && serverSideOpen(server_->Port()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(serverSideOpen(server_->Port()));
  // The client's socket is made before the descriptors run out: a
  // descriptor freed for it afterwards could be taken by any thread of
  // the process first.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> spare;
  for (int taken; (taken = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
    spare.push_back(taken);
  }
  ASSERT_EQ(errno, EMFILE);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(server_->Port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  const std::string request = "GET /peer HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  for (const int each : spare) ::close(each);
  const timeval patience{.tv_sec = 20, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  char head[12] = {};
  EXPECT_EQ(::recv(fd, head, sizeof head, MSG_WAITALL), static_cast<ssize_t>(sizeof head));
  EXPECT_EQ(std::string(head, sizeof head), "HTTP/1.1 200");
  ::close(fd);
  EXPECT_TRUE(Connect()->Do({.target = "/peer"}));
}

// A client that sends its whole body although it is refused reads the
// refusal: the server drops what it sends before it closes.
TEST_F(ServerTest, AClientStillSendingARefusedBodyReadsTheRefusal) {
  Start({.body_limit = 64});
  const std::string body(3 << 20, 'b');
  struct Case {
    std::string name, request;
  } cases[] = {
      {"declared", fmt::format("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: {}\r\n\r\n",
                               body.size()) + body},
      {"chunked", "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
                      chunked(body, 65536)},
      {"streamed past its route's limit",
       fmt::format("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: {}\r\n\r\n",
                   body.size()) + body},
  };
  handler_->upload_limit = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = Connect();
    ASSERT_TRUE(client->SendRaw(c.request));
    auto answer = client->Read("POST");
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(answer->status, 413);
    EXPECT_TRUE(client->ClosedWithin(milliseconds(5000)));
  }
}

TEST_F(ServerTest, RefusesOversizedRequestsUnread) {
  Start({.header_limit = 1024, .body_limit = 64});
  struct Case {
    std::string name, head;
    int status;
  } cases[] = {
      {"header flood",
       "GET / HTTP/1.1\r\nHost: x\r\nX-Flood: " + std::string(2000, 'a') + "\r\n\r\n", 431},
      {"declared length", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 65\r\n\r\n", 413},
      {"chunked",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n41\r\n" +
           std::string(65, 'b') + "\r\n",
       413},
  };
  for (const Case& c : cases) {
    auto client = Connect();
    ASSERT_TRUE(client->SendRaw(c.head));
    auto answer = client->Read();
    ASSERT_TRUE(answer) << c.name << ": " << answer.error().message();
    EXPECT_EQ(answer->status, c.status) << c.name;
    EXPECT_TRUE(client->ClosedWithin(milliseconds(5000))) << c.name;
  }
  // A body within the limit still passes, chunked or not.
  auto client = Connect();
  ASSERT_TRUE(client->SendRaw(
      "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"));
  auto answer = client->Read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "POST abc");
}

TEST_F(ServerTest, AStreamedRouteTakesABodyPastTheServerLimitInPieces) {
  Start();
  std::string upload(5 << 20, '\0');
  for (std::size_t i = 0; i < upload.size(); ++i) upload[i] = static_cast<char>(i * 7 % 251);
  const std::string want = fmt::format("{} {} ", upload.size(), digestOf(upload));
  auto client = Connect();
  auto declared = client->Do({.method = "POST", .target = "/upload?x=1", .body = upload});
  ASSERT_TRUE(declared) << declared.error().message();
  EXPECT_EQ(declared->status, 200);
  EXPECT_EQ(declared->body, want + std::to_string(upload.size()) + " []");
  // Read to its end, the body leaves the connection usable.
  ASSERT_TRUE(client->SendRaw("POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
                              chunked(upload, 100000)));
  auto sent_chunked = client->Read();
  ASSERT_TRUE(sent_chunked) << sent_chunked.error().message();
  EXPECT_EQ(sent_chunked->body, want + "-1 []");
  // Every other route keeps the server-wide limit.
  ASSERT_TRUE(client->SendRaw(
      fmt::format("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: {}\r\n\r\n", upload.size())));
  auto other = client->Read();
  ASSERT_TRUE(other) << other.error().message();
  EXPECT_EQ(other->status, 413);
}

TEST_F(ServerTest, AStreamedBodyPastTheRouteLimitOrLeftUnreadEndsTheConnection) {
  handler_->upload_limit = 1000;
  Start();
  const std::string long_body(1001, 'u');
  struct Case {
    std::string name, request;
    int status;
    std::string body;  // empty: not checked
  } cases[] = {
      {"declared past the limit",
       "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 1001\r\n\r\n", 413, ""},
      {"chunked past the limit",
       "POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
           chunked(long_body, 300),
       200, "http: request body too large"},
      {"left unread",
       "POST /upload-start HTTP/1.1\r\nHost: x\r\nContent-Length: 900\r\n\r\n" +
           std::string(900, 'v'),
       200, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = Connect();
    ASSERT_TRUE(client->SendRaw(c.request));
    auto answer = client->Read();
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(answer->status, c.status);
    if (!c.body.empty()) {
      EXPECT_EQ(answer->body, c.body);
    }
    if (c.status == 200) {
      EXPECT_EQ(answer->headers.Get("Connection"), "close");
    }
    EXPECT_TRUE(client->ClosedWithin(milliseconds(5000)));
  }
}

TEST_F(ServerTest, CutsASlowHeaderAndAnIdleConnection) {
  Start({.header_timeout = milliseconds(200), .idle_timeout = milliseconds(200)});
  auto slow = Connect();
  ASSERT_TRUE(slow->SendRaw("GET / HTTP/1.1\r\nHost: x\r\n"));
  EXPECT_TRUE(slow->ClosedWithin(milliseconds(5000)));
  auto idle = Connect();
  ASSERT_TRUE(idle->Do({.target = "/peer"}));
  EXPECT_TRUE(idle->ClosedWithin(milliseconds(5000)));
}

TEST_F(ServerTest, CutsAStalledHandshakeAndAnIdleGuestBeforeAVouchedConnection) {
  Start({.handshake_timeout = milliseconds(200),
         .idle_timeout = std::chrono::seconds(60),
         .guest_idle_timeout = milliseconds(200),
         .tls = TestCertificate()});
  // Connected, but never starting the handshake.
  auto stalled = Connect(false);
  EXPECT_TRUE(stalled->ClosedWithin(milliseconds(5000)));
  auto vouched = Connect(true);
  ASSERT_TRUE(vouched->Do({.target = "/vouch"}));
  auto guest = Connect(true);
  ASSERT_TRUE(guest->Do({.target = "/peer"}));
  EXPECT_TRUE(guest->ClosedWithin(milliseconds(5000)));
  EXPECT_TRUE(vouched->Do({.target = "/peer"}));
}

// A client that expects "100-continue" is told to go on when its request
// may, and only then; an expectation the server does not know is refused.
TEST_F(ServerTest, AnswersAnExpectationToContinue) {
  Start({.body_limit = 64});
  struct Case {
    std::string name, head;
    std::vector<int> statuses;  // the answers before the body is sent, then after
    std::string body;           // the final answer's
  } cases[] = {
      {"read by the transport",
       "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n",
       {100, 200}, "POST abc"},
      {"any case", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nExpect: 100-Continue\r\n\r\n",
       {100, 200}, "POST abc"},
      {"streamed to the handler",
       "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n",
       {100, 200}, fmt::format("3 {} 3 []", digestOf("abc"))},
      {"refused first",
       "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 65\r\nExpect: 100-continue\r\n\r\n",
       {413}, "413 Request Entity Too Large: at most 64 bytes\n"},
      {"an unknown expectation",
       "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nExpect: gifts\r\n\r\n",
       {417}, "417 Expectation Failed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = Connect();
    ASSERT_TRUE(client->SendRaw(c.head));
    for (std::size_t i = 0; i < c.statuses.size(); ++i) {
      if (i == 1) {
        ASSERT_TRUE(client->SendRaw("abc"));
      }
      auto answer = client->Read("POST");
      ASSERT_TRUE(answer) << answer.error().message();
      EXPECT_EQ(answer->status, c.statuses[i]);
      if (i + 1 == c.statuses.size()) {
        EXPECT_EQ(answer->body, c.body);
      }
    }
    if (c.statuses.back() != 200) {
      EXPECT_TRUE(client->ClosedWithin(milliseconds(5000)));
    }
  }
}

// Every answer starts with the security headers, the transport's refusals
// too; over TLS with Strict-Transport-Security. A handler may replace one.
TEST_F(ServerTest, EveryAnswerStartsWithTheSecurityHeaders) {
  Start({.header_limit = 1024, .body_limit = 64, .tls = TestCertificate()});
  struct Case {
    std::string name, request;
    int status;
    std::string frame_options = "DENY";
  } cases[] = {
      {"a handler's answer", "GET /peer HTTP/1.1\r\nHost: x\r\n\r\n", 200},
      {"a handler's own frame option", "GET /framed HTTP/1.1\r\nHost: x\r\n\r\n", 200,
       "SAMEORIGIN"},
      {"400", "NOT HTTP\r\n\r\n", 400},
      {"413", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 65\r\n\r\n", 413},
      {"417", "POST /echo HTTP/1.1\r\nHost: x\r\nExpect: x\r\nContent-Length: 1\r\n\r\n", 417},
      {"431", "GET / HTTP/1.1\r\nHost: x\r\nX-Flood: " + std::string(2000, 'a') + "\r\n\r\n",
       431},
  };
  const Headers want = SecurityHeaders(true);
  EXPECT_EQ(want.Get("Content-Security-Policy"),
            "default-src 'self'; frame-src 'self' blob:; style-src 'self' 'unsafe-inline'; "
            "script-src 'self'");
  EXPECT_EQ(want.Get("Strict-Transport-Security"), "max-age=31536000");
  EXPECT_FALSE(SecurityHeaders(false).Has("Strict-Transport-Security"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = Connect(true);
    ASSERT_TRUE(client->SendRaw(c.request));
    auto answer = client->Read();
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(answer->status, c.status);
    for (const auto& [name, value] : want.fields()) {
      EXPECT_EQ(answer->headers.Values(name),
                std::vector<std::string>{name == "X-Frame-Options" ? c.frame_options : value})
          << name;
    }
  }
}

TEST_F(ServerTest, DrainFinishesRequestsInFlight) {
  Start();
  auto client = Connect();
  auto idle = Connect();
  ASSERT_TRUE(idle->Do({.target = "/peer"}));
  auto answer = std::async(std::launch::async, [&] { return client->Do({.target = "/hold"}); });
  handler_->held.wait();
  auto drained = std::async(std::launch::async, [&] {
    return server_->Shutdown(steady::now() + std::chrono::seconds(10));
  });
  // The idle connection is closed at once; the held request still answers.
  EXPECT_TRUE(idle->ClosedWithin(milliseconds(5000)));
  handler_->release.count_down();
  auto held = answer.get();
  ASSERT_TRUE(held);
  EXPECT_EQ(held->body, "held");
  EXPECT_TRUE(drained.get());
  EXPECT_TRUE(serving_.get());
  EXPECT_FALSE(Client::Connect("127.0.0.1", server_->Port()));
  server_.reset();
}

// A client that goes on sending a refused body, a piece at a time, holds
// the server only until it stops: the drop of what it sends ends with the
// drain, long before the drop's own bounds.
TEST_F(ServerTest, DrainEndsTheDropOfARefusedBody) {
  Start({.body_limit = 64});
  stalledReader sender(server_->Port(),
                       "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 6000000\r\n\r\n");
  ASSERT_TRUE(sender.Answered());
  std::atomic<bool> cut = false;
  std::thread sending([&] {
    const std::string piece(1024, 'b');
    while (sender.Send(piece)) std::this_thread::sleep_for(milliseconds(20));
    cut = true;
  });
  const auto start = steady::now();
  const Status drained = server_->Shutdown(start + std::chrono::seconds(30));
  const auto took = steady::now() - start;
  sending.join();
  EXPECT_TRUE(drained) << drained.error().message();
  EXPECT_LT(took, std::chrono::seconds(2));
  EXPECT_TRUE(cut);
  EXPECT_TRUE(serving_.get());
  server_.reset();
}

TEST_F(ServerTest, DrainCutsARequestPastItsDeadline) {
  Start();
  auto client = Connect();
  ASSERT_TRUE(client->SendRaw("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n"));
  handler_->held.wait();
  auto drained = std::async(std::launch::async,
                            [&] { return server_->Shutdown(steady::now() + milliseconds(100)); });
  // The connection drops while the handler still runs; the drain returns
  // only once the handler has, with every thread joined.
  EXPECT_TRUE(client->ClosedWithin(milliseconds(5000)));
  handler_->release.count_down();
  const Status status = drained.get();
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().Is(ErrDrainTimeout));
  EXPECT_TRUE(serving_.get());
  server_.reset();
}

TEST_F(ServerTest, ServesTLS) {
  Start({.tls = TestCertificate()});
  auto client = Connect(true);
  auto answer = client->Do({.target = "/peer"});
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_TRUE(answer->body.ends_with(" tls")) << answer->body;
  EXPECT_TRUE(Connect(true)->Do({.target = "/peer"}));
}

// A client that keeps its sessions resumes one on each new connection,
// from the tickets of a guest and from the one sent after a vouched
// request alike; a connection that resumes the vouched one is vouched for
// from its handshake on, and stays where guests give way.
TEST_F(ServerTest, ANewConnectionResumesTheSessionOfAnEarlierOne) {
  Start({.max_connections = 3, .reserved_connections = 1, .tls = TestCertificate()});
  TLSSessions sessions;
  const auto connect = [&](std::string_view from, TLSSessions* kept) {
    auto client = Client::Connect("127.0.0.1", server_->Port(), true, from, kept);
    EXPECT_TRUE(client) << client.error().message();
    return client ? std::move(*client) : nullptr;
  };
  for (const std::string_view target : {"/peer", "/vouch", "/peer"}) {
    SCOPED_TRACE(target);
    auto client = connect("127.0.0.1", &sessions);
    ASSERT_NE(client, nullptr);
    auto answer = client->Do({.target = std::string(target)});
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(answer->status, 200);
  }
  EXPECT_EQ(sessions.resumed(), 2);
  auto resumed = connect("127.0.0.1", &sessions);
  ASSERT_NE(resumed, nullptr);
  ASSERT_TRUE(resumed->Do({.target = "/peer"}));
  EXPECT_EQ(sessions.resumed(), 3);
  std::vector<std::unique_ptr<Client>> guests;
  for (int i = 0; i < 3; ++i) {
    guests.push_back(connect("127.0.0.2", nullptr));
    ASSERT_NE(guests.back(), nullptr);
    ASSERT_TRUE(guests.back()->Do({.target = "/peer"})) << i;
  }
  // The third guest took the place of the first, the resumed connection
  // quiet longer still.
  EXPECT_TRUE(guests[0]->ClosedWithin(milliseconds(2000)));
  EXPECT_TRUE(resumed->Do({.target = "/peer"}));
}

}  // namespace
}  // namespace tessaly::web::http
