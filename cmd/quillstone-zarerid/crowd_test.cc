// The program in server mode among crowds of connections without a
// session, each member from a loopback address of its own: the owner signs
// in within 2 s a step and every request of it after, each on a new
// connection as a browser opens them (resuming its TLS session), is
// answered within 1 s. scripts/test runs these against the release program
// too.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cmd/quillstone-zarerid/crowd_testing.h"
#include "cmd/quillstone-zarerid/process_testing.h"

namespace quillstone::zarerid {
namespace {

using namespace testing;
using std::chrono::milliseconds;

// The most the owner waits for a step of its sign-in, and for any answer
// after.
constexpr std::chrono::seconds kSignedIn{2};
constexpr std::chrono::seconds kAnswered{1};
// The owner's requests after its sign-in.
constexpr int kRequests = 12;

struct crowdCase {
  std::string name;
  std::function<void(crowd&, int port)> start;
  // The crowd has come in force once it opened this many connections and
  // this many of them heard from the program.
  long opened = 0;
  long heard = 0;
  // Whether it opens connection after connection (else it holds its own).
  bool keeps_coming = false;
  // Whether the owner signs in before the crowd comes: a crowd that
  // reconnects faster than it is seated leaves a browser without a
  // session seconds in the waiting room, the owner's sign-in among them.
  bool signed_in_first = false;
};

// Opens the program in server mode on a fresh workspace, brings the crowd
// in and lets the owner work among it.
void OwnerAmong(const crowdCase& c) {
  SCOPED_TRACE(c.name);
  const Machine machine;
  const Finished set =
      machine.Run({"-dir", machine.workspace(), "set-user", "SUPERVISOR"}, "temporary1\n");
  ASSERT_EQ(set.status, 0) << set.err;
  const ServerMode server(machine.workspace());
  Program program(server.args(), machine.env());
  ASSERT_NE(server.connect(program), nullptr) << program.Err();

  owner browser(server.port());
  const auto check = [&](std::string_view what, const owner::timed& t, auto within) {
    EXPECT_TRUE(t.said.starts_with("200 ")) << what << ": " << t.said.substr(0, 200);
    EXPECT_LT(t.took, within) << what;
  };
  const auto signIn = [&] {
    const std::vector<owner::timed> steps = browser.SignIn("temporary1", "a longer secret");
    for (std::size_t i = 0; i < steps.size(); ++i) {
      check("sign-in step " + std::to_string(i), steps[i], kSignedIn);
    }
  };
  if (c.signed_in_first) signIn();
  crowd members;
  c.start(members, server.port());
  const auto until = steady::now() + std::chrono::seconds(60);
  while ((members.opened < c.opened || members.heard < c.heard) && steady::now() < until) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  ASSERT_GE(members.opened, c.opened) << "the crowd did not come";
  ASSERT_GE(members.heard, c.heard) << "the program did not answer the crowd";

  const long before = members.opened;
  if (!c.signed_in_first) signIn();
  browser.slowest = {};
  for (int i = 0; i < kRequests; ++i) {
    check("request " + std::to_string(i), browser.Get("/api/me"), kAnswered);
  }
  if (c.keeps_coming) {
    EXPECT_GT(members.opened, before) << "the crowd stopped while the owner worked";
  }
  ::testing::Test::RecordProperty(
      c.name + "_owner_slowest_ms",
      static_cast<int>(std::chrono::duration_cast<milliseconds>(browser.slowest).count()));
  members.Leave();
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait().status, 0);
}

class Crowds : public ::testing::Test {
 protected:
  void SetUp() override {
    // Hundreds of connections at once, a descriptor each on both sides:
    // the program holds at most its waiting room (512) and its places (64)
    // besides its files (it raises its own limit to the hard one), this
    // process its crowd. As far as the hard limit allows; the usual 1024
    // suffices for a crowd of 300.
    files_ = raiseFileLimit(RLIM_INFINITY);
    ASSERT_GE(files_, 1024U) << "raise the open file limit (ulimit -n) to 1024";
    ::signal(SIGPIPE, SIG_IGN);
  }
  // Asserts that a crowd holding `held` connections at once fits in this
  // process's descriptors.
  void Holds(rlim_t held) {
    ASSERT_GE(files_, held + 512) << "raise the hard open file limit (ulimit -Hn) to "
                                  << held + 512;
  }
  // The open file limit in force.
  rlim_t files_ = 0;
};

// Slow readers: each connection asks for 200 modules at once and takes
// their answers at 4 KB every 5 s, from 60 addresses and from 4 (15 each,
// under the limit per address); the owner comes once all of them are open
// and 56 have their answers coming, every place the program leaves to
// guests. Their answers can no longer hold every place, nor stop the
// program from accepting.
TEST_F(Crowds, SlowReadersDoNotShutTheOwnerOut) {
  const std::vector<crowdCase> cases{
      {"60 addresses", [](crowd& c, int port) { slowReaders(c, port, 60, 1); }, 60, 56},
      {"4 addresses", [](crowd& c, int port) { slowReaders(c, port, 4, 15); }, 60, 56},
  };
  for (const crowdCase& c : cases) OwnerAmong(c);
}

// A crowd from 300 addresses that keeps reconnecting, with TLS (each
// connection held until the program ends it, then opened again) and bare
// (connections that never send a byte, about 1,100 a second, 300 held at
// a time): the owner's new connections are not the ones that give way.
TEST_F(Crowds, AReconnectingCrowdDoesNotFailTheOwner) {
  const std::vector<crowdCase> cases{
      {"TLS", [](crowd& c, int port) { reconnectingTLS(c, port, 300); }, 600, 0, true},
      {"bare TCP", [](crowd& c, int port) { bareChurn(c, port, 300, 1100, 300, 4); }, 1100, 0,
       true},
  };
  for (const crowdCase& c : cases) OwnerAmong(c);
}

// Connections that each send one byte, a TLS record's first, and stay
// silent for 4 s, hundreds a second: thousands held at once, from 4
// addresses and from 300. A first record that has not come whole keeps
// its connection in the waiting room, which gives such connections up
// first, so the owner's new connections are seated at once.
TEST_F(Crowds, ConnectionsThatSendOneByteAndStallDoNotShutTheOwnerOut) {
  ASSERT_NO_FATAL_FAILURE(Holds(4400));
  const std::string byte = "\x16";
  const std::vector<crowdCase> cases{
      {"400 a second from 4 addresses",
       [&](crowd& c, int port) { bareChurn(c, port, 4, 400, 1600, 4, byte); }, 1600, 0, true},
      {"1,100 a second from 300 addresses",
       [&](crowd& c, int port) { bareChurn(c, port, 300, 1100, 4400, 8, byte); }, 4400, 0, true},
  };
  for (const crowdCase& c : cases) OwnerAmong(c);
}

// Idle TLS connections, each from an address of its own, that come back
// 0.3 s after the program ends them, more than it can seat: a signed-in
// owner's new connection resumes its session from a ticket issued after
// the sign-in and is seated ahead of them.
TEST_F(Crowds, IdleCrowdsThatReconnectAtOnceDoNotHoldTheOwner) {
  ASSERT_NO_FATAL_FAILURE(Holds(2000));
  std::vector<crowdCase> cases;
  for (const int members : {500, 1000, 2000}) {
    cases.push_back({std::to_string(members) + " addresses",
                     [members](crowd& c, int port) { idleReconnectingTLS(c, port, members); },
                     members + members / 2, 0, true, true});
  }
  for (const crowdCase& c : cases) OwnerAmong(c);
}

}  // namespace
}  // namespace quillstone::zarerid
