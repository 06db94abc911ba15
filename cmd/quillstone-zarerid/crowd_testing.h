// Crowds of connections without a session, and the owner's browser timed
// among them, against the program in server mode over loopback: each
// member of a crowd comes from a loopback address of its own (the owner
// from 127.0.0.1), as an attacker on the same network would. Shared by the
// program's tests and the benchmark under bench/. Header only.
#ifndef CMD_QUILLSTONE_ZARERID_CROWD_TESTING_H_
#define CMD_QUILLSTONE_ZARERID_CROWD_TESTING_H_

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tessaly/web/http/client.h"

namespace quillstone::zarerid::testing {

using steady = std::chrono::steady_clock;

// The i-th address of a crowd: 127.2.0.1 on, never the owner's 127.0.0.1.
inline std::string crowdAddress(int i) {
  return fmt::format("127.2.{}.{}", i / 250 % 250, 1 + i % 250);
}

// Raises the open file limit of this process, and so of the program it
// starts next, towards `wanted` as far as the hard limit allows; the limit
// in force after, 0 when it cannot be known.
inline rlim_t raiseFileLimit(rlim_t wanted) {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return 0;
  if (files.rlim_cur < wanted) {
    const rlimit raised{.rlim_cur = std::min(wanted, files.rlim_max), .rlim_max = files.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) files = raised;
  }
  return files.rlim_cur;
}

// A blocking TCP connection from `from` to the loopback port; -1 when it
// fails. A `receive_buffer` above 0 is set before the connection, so that
// the window the server sees is small from the start. Reads and writes
// give up after `patience`, so that a member of a crowd notices its end.
inline int dial(const std::string& from, int port, int receive_buffer = 0,
                std::chrono::milliseconds patience = std::chrono::seconds(2)) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (receive_buffer > 0) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  }
  const timeval wait{.tv_sec = patience.count() / 1000,
                     .tv_usec = static_cast<suseconds_t>(patience.count() % 1000 * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<std::uint16_t>(port));
  remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A TLS connection of a crowd's member, which does not check whom it
// reaches. One thread uses it at a time.
class crowdLink {
 public:
  // Connected and through the handshake, or null.
  static std::unique_ptr<crowdLink> Open(const std::string& from, int port,
                                         int receive_buffer = 0) {
    const int fd = dial(from, port, receive_buffer);
    if (fd < 0) return nullptr;
    auto link = std::unique_ptr<crowdLink>(new crowdLink(fd));
    if (link->ssl_ == nullptr || SSL_connect(link->ssl_) != 1) return nullptr;
    return link;
  }
  ~crowdLink() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    ::close(fd_);
  }
  crowdLink(const crowdLink&) = delete;
  crowdLink& operator=(const crowdLink&) = delete;

  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const int n = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Some bytes, at most `n`: how many, 0 when the server ended the
  // connection, -1 when nothing came within the link's patience.
  int Read(char* into, int n) {
    const int got = SSL_read(ssl_, into, n);
    if (got > 0) return got;
    const int why = SSL_get_error(ssl_, got);
    ERR_clear_error();
    return why == SSL_ERROR_WANT_READ && errno == EAGAIN ? -1 : 0;
  }
  // Whether the server has ended the connection, without waiting; what it
  // sent meanwhile (a session ticket) is read and dropped.
  bool Ended() {
    pollfd p{.fd = fd_, .events = POLLIN, .revents = 0};
    while (::poll(&p, 1, 0) > 0) {
      char byte;
      const ssize_t n = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n <= 0) return n == 0 || errno != EAGAIN;
      char sink[4096];
      if (Read(sink, sizeof sink) == 0) return true;
    }
    return false;
  }

 private:
  explicit crowdLink(int fd) : fd_(fd) {
    static SSL_CTX* const context = [] {
      SSL_CTX* made = SSL_CTX_new(TLS_client_method());
      SSL_CTX_set_verify(made, SSL_VERIFY_NONE, nullptr);
      return made;
    }();
    ssl_ = SSL_new(context);
    if (ssl_ == nullptr) return;
    SSL_set_fd(ssl_, fd_);
    SSL_set_tlsext_host_name(ssl_, "localhost");
  }

  int fd_;
  SSL* ssl_ = nullptr;
};

// Threads of a crowd, each running its member until the crowd leaves.
class crowd {
 public:
  crowd() = default;
  ~crowd() { Leave(); }
  crowd(const crowd&) = delete;
  crowd& operator=(const crowd&) = delete;

  // Starts a member; it runs `member(*this)` until `leaving()`.
  void Add(std::function<void(crowd&)> member) {
    threads_.emplace_back([this, member = std::move(member)] { member(*this); });
  }
  // Stops every member and waits for them.
  void Leave() {
    {
      const std::lock_guard lock(mu_);
      leaving_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }
  bool leaving() {
    const std::lock_guard lock(mu_);
    return leaving_;
  }
  // Paces a member: waits `pause` unless the crowd leaves first; false
  // when it leaves.
  bool Pause(std::chrono::milliseconds pause) {
    std::unique_lock lock(mu_);
    return !changed_.wait_for(lock, pause, [this] { return leaving_; });
  }

  // Connections the crowd opened, those of them the program answered at
  // least once, and those the program ended.
  std::atomic<long> opened = 0;
  std::atomic<long> heard = 0;
  std::atomic<long> ended = 0;

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool leaving_ = false;  // guarded by mu_
  std::vector<std::thread> threads_;
};

// A request line and header as the origin's browser sends a GET.
inline std::string getRequest(int port, std::string_view target) {
  return fmt::format("GET {} HTTP/1.1\r\nHost: localhost:{}\r\n\r\n", target, port);
}

// Slow readers: `per_address` connections from each of `addresses`
// addresses, each sending `pipelined` GETs of a shell module at once, with
// a small receive buffer, then reading 4 KB every 5 s; a connection the
// server ends is opened again.
inline void slowReaders(crowd& c, int port, int addresses, int per_address, int pipelined = 200) {
  std::string requests;
  for (int i = 0; i < pipelined; ++i) requests += getRequest(port, "/assets/picture.mjs");
  for (int a = 0; a < addresses; ++a) {
    for (int k = 0; k < per_address; ++k) {
      c.Add([=](crowd& self) {
        while (!self.leaving()) {
          const std::unique_ptr<crowdLink> link = crowdLink::Open(crowdAddress(a), port, 2048);
          if (link == nullptr || !link->Send(requests)) {
            if (!self.Pause(std::chrono::milliseconds(50))) return;
            continue;
          }
          ++self.opened;
          bool open = true;
          bool answered = false;
          while (open && !self.leaving()) {
            char piece[4096];
            int want = sizeof piece;
            while (open && want > 0) {
              const int got = link->Read(piece, want);
              if (got == 0) open = false;
              if (got > 0) {
                want -= got;
                if (!answered) ++self.heard;
                answered = true;
              }
              if (got < 0 && self.leaving()) return;
            }
            if (open && !self.Pause(std::chrono::seconds(5))) return;
          }
          if (!open) ++self.ended;
        }
      });
    }
  }
}

// A crowd of TLS connections that keeps coming back: `members` of them,
// each from an address of its own, opening a connection (every other one
// fetching the style sheet first), holding it until the server ends it
// and opening the next at once.
inline void reconnectingTLS(crowd& c, int port, int members) {
  for (int m = 0; m < members; ++m) {
    c.Add([=](crowd& self) {
      for (int round = 0; !self.leaving(); ++round) {
        const std::unique_ptr<crowdLink> link = crowdLink::Open(crowdAddress(m), port);
        if (link == nullptr) continue;
        ++self.opened;
        if (round % 2 == 0 && !link->Send(getRequest(port, "/assets/shell.css"))) continue;
        char piece[4096];
        int got = 0;
        while ((got = link->Read(piece, sizeof piece)) != 0 && !self.leaving()) {
        }
        if (got == 0) ++self.ended;
      }
    });
  }
}

// Bare TCP connections from `addresses` addresses, about `per_second` a
// second from `threads` members, each sending `first` (none: not a byte)
// and nothing more: each member holds its share of `held` and closes its
// oldest as it opens the next.
inline void bareChurn(crowd& c, int port, int addresses, int per_second, int held, int threads,
                      std::string first = {}) {
  for (int t = 0; t < threads; ++t) {
    c.Add([=](crowd& self) {
      const auto every = std::chrono::nanoseconds(1'000'000'000LL * threads / per_second);
      std::deque<int> mine;
      auto next = steady::now();
      for (int i = t; !self.leaving(); i += threads) {
        const int fd = dial(crowdAddress(i % addresses), port);
        if (fd >= 0) {
          if (!first.empty()) (void)::send(fd, first.data(), first.size(), MSG_NOSIGNAL);
          mine.push_back(fd);
          ++self.opened;
        }
        while (mine.size() > static_cast<std::size_t>(std::max(held / threads, 0))) {
          ::close(mine.front());
          mine.pop_front();
        }
        next += every;
        const auto now = steady::now();
        if (next > now &&
            !self.Pause(std::chrono::duration_cast<std::chrono::milliseconds>(next - now))) {
          break;
        }
        if (now - next > std::chrono::seconds(1)) next = now;
      }
      for (const int fd : mine) ::close(fd);
    });
  }
}

// Idle TLS connections: `count` of them, one from each address, through
// the handshake and then silent; one the server ends is opened again.
inline void idleTLS(crowd& c, int port, int count, int threads) {
  for (int t = 0; t < threads; ++t) {
    c.Add([=](crowd& self) {
      std::vector<std::unique_ptr<crowdLink>> mine(static_cast<std::size_t>(count / threads));
      while (!self.leaving()) {
        for (std::size_t k = 0; k < mine.size() && !self.leaving(); ++k) {
          if (mine[k] != nullptr) continue;
          mine[k] = crowdLink::Open(crowdAddress(t + static_cast<int>(k) * threads), port);
          if (mine[k] != nullptr) ++self.opened;
        }
        // Looks which of them the server ended.
        for (auto& link : mine) {
          if (link != nullptr && link->Ended()) {
            link.reset();
            ++self.ended;
          }
        }
        if (!self.Pause(std::chrono::milliseconds(100))) return;
      }
    });
  }
}

// Idle TLS connections that come back: `members` of them, each from an
// address of its own, through the handshake and then silent until the
// server ends it, opening the next `pause` after.
inline void idleReconnectingTLS(crowd& c, int port, int members,
                                std::chrono::milliseconds pause = std::chrono::milliseconds(300)) {
  for (int m = 0; m < members; ++m) {
    c.Add([=](crowd& self) {
      while (!self.leaving()) {
        const std::unique_ptr<crowdLink> link = crowdLink::Open(crowdAddress(m), port);
        if (link != nullptr) {
          ++self.opened;
          char piece[4096];
          int got = 0;
          while ((got = link->Read(piece, sizeof piece)) != 0 && !self.leaving()) {
          }
          if (got == 0) ++self.ended;
        }
        if (!self.Pause(pause)) return;
      }
    });
  }
}

// Slowloris: `count` connections, one from each address, each sending a
// request's header a line every 2 s and never its end; one the server
// ends is opened again.
inline void slowloris(crowd& c, int port, int count, int first_address) {
  for (int k = 0; k < count; ++k) {
    c.Add([=](crowd& self) {
      while (!self.leaving()) {
        const std::unique_ptr<crowdLink> link = crowdLink::Open(crowdAddress(first_address + k), port);
        if (link == nullptr) {
          if (!self.Pause(std::chrono::milliseconds(50))) return;
          continue;
        }
        ++self.opened;
        bool open = link->Send(fmt::format("GET / HTTP/1.1\r\nHost: localhost:{}\r\n", port));
        for (int line = 0; open && self.Pause(std::chrono::seconds(2)); ++line) {
          open = link->Send(fmt::format("X-Line-{}: 1\r\n", line));
        }
        if (!open) ++self.ended;
      }
    });
  }
}

// The owner's browser: requests each on a new connection from 127.0.0.1,
// resuming its TLS session, timed from the connection's start to the end
// of its answer.
class owner {
 public:
  explicit owner(int port) : port_(port) {}

  struct timed {
    std::string said;  // status and body, or the failure
    steady::duration took{};
  };

  timed Do(tessaly::web::http::ClientRequest request) {
    request.headers.Set("Host", fmt::format("localhost:{}", port_));
    if (request.method != "GET") {
      request.headers.Set("Origin", fmt::format("https://localhost:{}", port_));
      request.headers.Set("Content-Type", "application/json");
    }
    if (!cookie.empty()) request.headers.Set("Cookie", "tessaly_session=" + cookie);
    const auto start = steady::now();
    timed out;
    auto conn = tessaly::web::http::Client::Connect("127.0.0.1", static_cast<std::uint16_t>(port_),
                                                    true, "127.0.0.1", &sessions);
    if (!conn) {
      out.said = conn.error().message();
    } else {
      auto answer = (*conn)->Do(request);
      if (!answer) {
        out.said = answer.error().message();
      } else {
        out.said = std::to_string(answer->status) + " " + answer->body;
        for (const std::string& line : answer->headers.Values("Set-Cookie")) {
          const std::string pair = line.substr(0, line.find(';'));
          if (pair.starts_with("tessaly_session=")) cookie = pair.substr(16);
        }
      }
    }
    out.took = steady::now() - start;
    slowest = std::max(slowest, out.took);
    ++asked;
    if (!out.said.starts_with("200 ")) ++failed;
    return out;
  }
  timed Get(std::string target) { return Do({.target = std::move(target)}); }
  timed Post(std::string target, std::string body) {
    return Do({.method = "POST", .target = std::move(target), .body = std::move(body)});
  }

  // Signs SUPERVISOR in with the temporary password `temporary` and
  // chooses `chosen`; each step's answer, in order.
  std::vector<timed> SignIn(const std::string& temporary, const std::string& chosen) {
    std::vector<timed> steps;
    steps.push_back(Get("/"));
    steps.push_back(Post("/api/signin", fmt::format(R"({{"User":"SUPERVISOR","Password":"{}"}})",
                                                    temporary)));
    steps.push_back(
        Post("/api/password", fmt::format(R"({{"Current":"{}","New":"{}"}})", temporary, chosen)));
    steps.push_back(Get("/api/me"));
    return steps;
  }

  std::string cookie;
  // Its TLS session, resumed by each new connection as a browser does.
  tessaly::web::http::TLSSessions sessions;
  steady::duration slowest{};
  int asked = 0;
  int failed = 0;

 private:
  int port_;
};

}  // namespace quillstone::zarerid::testing

#endif  // CMD_QUILLSTONE_ZARERID_CROWD_TESTING_H_
