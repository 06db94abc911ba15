#include <arpa/inet.h>
#include <sys/resource.h>

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include "tessaly/host/host.h"
#include "tessaly/web/http/server.h"

namespace tessaly::host {
namespace {

using steady = std::chrono::steady_clock;

constexpr std::chrono::seconds kDefaultShutdownTimeout{10};
constexpr std::chrono::seconds kDefaultHeaderTimeout{10};
// Over TLS the host faces the network, and a connection that no handler
// has vouched for as a signed-in user's (a guest) is held to what a
// browser does. One address holds at most 16 of them, each idle at most
// 5 s between requests.
constexpr std::chrono::seconds kGuestIdleTimeout{5};
constexpr std::size_t kGuestsPerAddress = 16;
// A browser's first bytes go out with the connection and its handshake
// takes two round trips: 3 s from the connection's acceptance holds even
// at 300 ms a round trip with a packet resent after a second.
constexpr std::chrono::seconds kHandshakeTimeout{3};
// A browser sends its request right after the handshake, the header in one
// packet: a guest has 3 s to begin it and 3 s more to send its header,
// and its body at 16 KB/s on top. A connection opened ahead and left
// unused is closed; the browser opens another when it needs one.
constexpr std::chrono::seconds kGuestRequestTimeout{3};
// Each answer to a guest goes within 5 s and its length at 16 KB/s
// (128 kbit/s, a poor mobile link): the largest module of the shell,
// 52 KB, within 8 s. A client that takes its answer slower is cut.
constexpr std::chrono::seconds kGuestAnswerTimeout{5};
constexpr std::size_t kGuestMinRate = 16 * 1024;
// How often the watcher looks whether the run's context has ended.
constexpr std::chrono::milliseconds kContextPoll{20};
// Descriptors kept for what is not a connection: the workspace's tables
// and indexes, logs, pipes.
constexpr std::size_t kOtherFiles = 256;
// The most connections the waiting room holds, however many descriptors
// the process may have. A crowd that reconnects as soon as it is cut
// comes back through the listener's queue, where the owner's new
// connection waits behind it: held in the waiting room instead, it stays
// out of the queue until its time there ends.
constexpr std::size_t kLargestWaitingRoom = 8192;

// Raises the process's open-file limit to its hard limit, so that a crowd
// of connections finds the descriptors the system allows; the limit in
// force after, 0 when it cannot be known.
std::size_t RaiseFileLimit() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return 0;
  if (files.rlim_cur < files.rlim_max) {
    rlimit raised = files;
    raised.rlim_cur = files.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) files = raised;
  }
  return files.rlim_cur == RLIM_INFINITY ? std::numeric_limits<std::size_t>::max()
                                         : static_cast<std::size_t>(files.rlim_cur);
}

struct hostPort {
  std::string host;
  std::string port;
};

// Splits "host:port" and "[host]:port" as the listening address is
// written; the port is checked when the address is bound.
Result<hostPort> SplitHostPort(std::string_view addr) {
  const auto fail = [&](std::string_view why) {
    return std::unexpected(Error::New("address " + std::string(addr) + ": " + std::string(why)));
  };
  const std::size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return fail("missing port in address");
  std::string_view host = addr.substr(0, colon);
  std::size_t open_from = 0;
  std::size_t close_from = 0;
  if (addr.starts_with('[')) {
    const std::size_t end = addr.find(']');
    if (end == std::string_view::npos) return fail("missing ']' in address");
    if (end + 1 != colon) {
      return fail(end + 1 < addr.size() && addr[end + 1] == ':' ? "too many colons in address"
                                                                : "missing port in address");
    }
    host = addr.substr(1, end - 1);
    open_from = 1;
    close_from = end + 1;
  } else if (host.find(':') != std::string_view::npos) {
    return fail("too many colons in address");
  }
  if (addr.find('[', open_from) != std::string_view::npos) {
    return fail("unexpected '[' in address");
  }
  if (addr.find(']', close_from) != std::string_view::npos) {
    return fail("unexpected ']' in address");
  }
  return hostPort{std::string(host), std::string(addr.substr(colon + 1))};
}

// A loopback address literal: 127.0.0.0/8, ::1, or an IPv4 loopback
// address mapped into IPv6.
bool LoopbackLiteral(const std::string& host) {
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

std::string JoinHostPort(const std::string& host, const std::string& port) {
  return host.find(':') != std::string::npos ? "[" + host + "]:" + port : host + ":" + port;
}

// The listening address to bind, after the configuration's rules.
Result<std::string> ListenAddress(const HTTP& config) {
  const std::string addr = config.Addr.empty() ? "127.0.0.1:0" : config.Addr;
  Result<hostPort> split = SplitHostPort(addr);
  if (!split) return std::unexpected(Errorf("{}: listen address: {}", ErrConfig, split.error()));
  std::string host = split->host;
  if (host == "localhost") host = "127.0.0.1";
  if (!config.TLS && !config.AllowRemoteHTTP && !LoopbackLiteral(host)) {
    return std::unexpected(
        Errorf("{}: remote HTTP requires explicit proxy deployment configuration", ErrConfig));
  }
  if (host.empty()) host = "0.0.0.0";
  return JoinHostPort(host, split->port);
}

Result<web::http::ServerOptions> ServerOptions(const HTTP& config) {
  web::http::ServerOptions options;
  options.header_timeout = config.HeaderTimeout > std::chrono::milliseconds::zero()
                               ? config.HeaderTimeout
                               : kDefaultHeaderTimeout;
  if (config.TLS) {
    if (config.TLS->Certificates.size() != 1) {
      return std::unexpected(Errorf("{}: TLS needs exactly one certificate", ErrConfig));
    }
    options.guest_idle_timeout = kGuestIdleTimeout;
    options.max_per_address = kGuestsPerAddress;
    options.handshake_timeout = kHandshakeTimeout;
    options.guest_request_timeout = kGuestRequestTimeout;
    options.guest_answer_timeout = kGuestAnswerTimeout;
    options.guest_min_rate = kGuestMinRate;
    // The waiting room takes the descriptors that the places and the
    // other files leave.
    if (const std::size_t files = RaiseFileLimit(); files > 0) {
      const std::size_t kept = options.max_connections + kOtherFiles;
      options.waiting_room =
          std::clamp<std::size_t>(files > kept ? files - kept : 0, 16, kLargestWaitingRoom);
    }
    const Certificate& certificate = config.TLS->Certificates.front();
    options.tls = web::http::TLSConfig{
        .certificate_pem = certificate.ChainPEM,
        .private_key_pem = certificate.KeyPEM,
        .min_version = std::max(static_cast<std::uint16_t>(config.TLS->MinVersion),
                                static_cast<std::uint16_t>(TLSVersion::TLS12)),
    };
  }
  return options;
}

// The end of a run's serving, told to the watcher.
struct stopSignal {
  std::mutex mu;
  std::condition_variable changed;
  bool stopped = false;  // guarded by mu
};

}  // namespace

Status HTTP::Run(const Context& ctx, std::shared_ptr<const web::http::Handler> handler) const {
  TY_TRY(ctx.Err());
  TY_ASSIGN_OR_RETURN(const std::string address, ListenAddress(*this));
  TY_ASSIGN_OR_RETURN(web::http::ServerOptions options, ServerOptions(*this));
  web::http::Server server(std::move(handler), std::move(options));
  TY_TRY(server.Listen(address));

  const steady::duration timeout = ShutdownTimeout > std::chrono::milliseconds::zero()
                                       ? steady::duration(ShutdownTimeout)
                                       : kDefaultShutdownTimeout;
  std::once_flag drain_once;
  Status drained;
  // Stops accepting and waits for the requests in flight; past the limit
  // the server drops every connection and says so.
  const auto drain = [&] {
    std::call_once(drain_once, [&] { drained = server.Shutdown(steady::now() + timeout); });
  };

  stopSignal stop;
  std::thread watcher([&] {
    std::unique_lock lock(stop.mu);
    while (!stop.stopped) {
      if (!ctx.Err()) {
        lock.unlock();
        drain();
        return;
      }
      steady::time_point until = steady::now() + kContextPoll;
      if (const std::optional<steady::time_point> deadline = ctx.Deadline()) {
        until = std::min(until, *deadline);
      }
      stop.changed.wait_until(lock, until);
    }
  });

  if (OnListening) OnListening(server.Address());
  const Status served = server.Serve(ctx);
  {
    const std::lock_guard lock(stop.mu);
    stop.stopped = true;
  }
  stop.changed.notify_all();
  watcher.join();
  drain();

  std::vector<Error> errors;
  if (!served && !served.error().Is(web::http::ErrServerClosed)) errors.push_back(served.error());
  if (!drained) errors.push_back(drained.error());
  return Join(std::move(errors));
}

}  // namespace tessaly::host
