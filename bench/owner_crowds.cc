// Times the signed-in owner among crowds of connections without a session:
// the program in server mode on a copy of the demo workspace, over
// loopback HTTPS, one program per attack. Each attack runs its crowd
// (cmd/quillstone-zarerid/crowd_testing.h) for a few seconds before the
// owner comes, then the owner signs in as a browser does (the page, the
// sign-in, choosing a password, who it is) and asks who it is every 200 ms
// for SECONDS, each request on a new connection as a browser opens them,
// from 127.0.0.1 and the crowd from addresses of its own.
//
//   owner_crowds PROGRAM [SECONDS [ATTACK...]]   (default 30 s, every attack)
//
// Prints one line per attack:
//
//   owner_crowds attack=NAME requests=N failed=F median_ms=M worst_ms=W signin_ms=S
//   resumed=R crowd=C ended=E
//
// M is the owner's median request, W its slowest (connection, handshake and answer), S
// the slowest step of its sign-in, R its connections that resumed its TLS
// session, C the connections the crowd opened and
// E those of them the program ended.
#include <fmt/format.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cmd/quillstone-zarerid/crowd_testing.h"
#include "cmd/quillstone-zarerid/process_testing.h"

namespace {

namespace zt = quillstone::zarerid::testing;
using std::chrono::milliseconds;

struct attack {
  std::string name;
  std::function<void(zt::crowd&, int port)> start;
};

long Millis(zt::steady::duration d) {
  return static_cast<long>(std::chrono::duration_cast<milliseconds>(d).count());
}

int Run(const char* program, const attack& a, std::chrono::seconds duration) {
  const zt::Machine machine;
  const zt::Finished set =
      zt::Program({"-dir", machine.workspace(), "set-user", "SUPERVISOR"}, machine.env(),
                  zt::Input::Bytes, "temporary1\n", program)
          .Wait();
  if (set.status != 0) {
    std::fprintf(stderr, "set-user: %s\n", set.err.c_str());
    return 1;
  }
  const zt::ServerMode mode(machine.workspace());
  zt::Program served(mode.args(), machine.env(), zt::Input::Bytes, {}, program);
  if (mode.connect(served) == nullptr) {
    std::fprintf(stderr, "%s: the program did not listen: %s\n", a.name.c_str(),
                 served.Err().c_str());
    return 1;
  }
  zt::crowd crowd;
  a.start(crowd, mode.port());
  // The crowd settles in before the owner comes.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  zt::owner owner(mode.port());
  zt::steady::duration signin{};
  for (const zt::owner::timed& step : owner.SignIn("temporary1", "a longer secret")) {
    signin = std::max(signin, step.took);
    if (!step.said.starts_with("200 ")) {
      std::fprintf(stderr, "%s: sign-in step: %s\n", a.name.c_str(), step.said.substr(0, 200).c_str());
    }
  }
  const auto until = zt::steady::now() + duration;
  owner.slowest = {};
  std::vector<zt::steady::duration> took;
  while (zt::steady::now() < until) {
    const zt::owner::timed t = owner.Get("/api/me");
    took.push_back(t.took);
    if (!t.said.starts_with("200 ")) {
      std::fprintf(stderr, "%s: %s after %ld ms\n", a.name.c_str(), t.said.substr(0, 200).c_str(),
                   Millis(t.took));
    }
    std::this_thread::sleep_for(milliseconds(200));
  }
  crowd.Leave();
  std::sort(took.begin(), took.end());
  const zt::steady::duration median = took.empty() ? zt::steady::duration{} : took[took.size() / 2];
  std::printf("owner_crowds attack=%s requests=%d failed=%d median_ms=%ld worst_ms=%ld "
              "signin_ms=%ld resumed=%d crowd=%ld ended=%ld\n",
              a.name.c_str(), owner.asked, owner.failed, Millis(median), Millis(owner.slowest),
              Millis(signin), owner.sessions.resumed(), crowd.opened.load(), crowd.ended.load());
  std::fflush(stdout);
  served.Signal(SIGTERM);
  (void)served.Wait();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: owner_crowds PROGRAM [SECONDS [ATTACK...]]\n");
    return 2;
  }
  const char* program = argv[1];
  const std::chrono::seconds duration(argc > 2 ? std::atoi(argv[2]) : 30);
  // Thousands of connections at once, a descriptor each on both sides.
  if (zt::raiseFileLimit(16384) < 16384) {
    std::fprintf(stderr, "raise the open file limit (ulimit -n) to 16384\n");
    return 1;
  }
  ::signal(SIGPIPE, SIG_IGN);
  const std::vector<attack> attacks{
      {"none", [](zt::crowd&, int) {}},
      {"slow_readers_60_addresses", [](zt::crowd& c, int port) { zt::slowReaders(c, port, 60, 1); }},
      {"slow_readers_4_addresses", [](zt::crowd& c, int port) { zt::slowReaders(c, port, 4, 15); }},
      {"idle_tls_500", [](zt::crowd& c, int port) { zt::idleTLS(c, port, 500, 10); }},
      {"idle_tls_2000", [](zt::crowd& c, int port) { zt::idleTLS(c, port, 2000, 20); }},
      {"idle_slowloris_slow_readers",
       [](zt::crowd& c, int port) {
         zt::idleTLS(c, port, 400, 10);
         zt::slowloris(c, port, 150, 1000);
         zt::slowReaders(c, port, 120, 1);
       }},
      {"reconnecting_tls_300", [](zt::crowd& c, int port) { zt::reconnectingTLS(c, port, 300); }},
      {"bare_tcp_churn_300",
       [](zt::crowd& c, int port) { zt::bareChurn(c, port, 300, 1100, 300, 4); }},
      {"one_byte_400_4_addresses",
       [](zt::crowd& c, int port) { zt::bareChurn(c, port, 4, 400, 1600, 4, "\x16"); }},
      {"one_byte_1100_300_addresses",
       [](zt::crowd& c, int port) { zt::bareChurn(c, port, 300, 1100, 4400, 8, "\x16"); }},
      {"idle_reconnecting_tls_500", [](zt::crowd& c, int port) { zt::idleReconnectingTLS(c, port, 500); }},
      {"idle_reconnecting_tls_1000",
       [](zt::crowd& c, int port) { zt::idleReconnectingTLS(c, port, 1000); }},
      {"idle_reconnecting_tls_2000",
       [](zt::crowd& c, int port) { zt::idleReconnectingTLS(c, port, 2000); }},
  };
  const std::vector<std::string> chosen(argv + std::min(argc, 3), argv + argc);
  int status = 0;
  for (const attack& a : attacks) {
    if (!chosen.empty() && std::find(chosen.begin(), chosen.end(), a.name) == chosen.end()) {
      continue;
    }
    if (Run(program, a, duration) != 0) status = 1;
  }
  return status;
}
