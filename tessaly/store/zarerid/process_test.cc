// Record locks between processes: a second process, started afresh (so that
// none of this process's threads lives on in it), takes requests through
// its own bridge.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tessaly/store/zarerid/module.h"
#include "tessaly/store/zarerid/test_util.h"

namespace tessaly::store::zarerid {
namespace {

// The peer program, run with pipes to its standard input and output.
class Peer {
 public:
  Peer() {
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to_child[0], STDIN_FILENO);
      ::dup2(from_child[1], STDOUT_FILENO);
      ::execl(TY_ZARERID_PEER, TY_ZARERID_PEER, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
  }
  ~Peer() {
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0) {
      int status = 0;
      for (int i = 0; i < 1000 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) ::usleep(10000);
      if (::waitpid(pid_, &status, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
    }
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // The peer's reply to one request; empty when it gave none within ten
  // seconds.
  std::string Ask(const std::string& request) {
    std::string line = request + "\n";
    if (::write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "";
    std::string reply;
    for (;;) {
      pollfd ready{.fd = out_, .events = POLLIN, .revents = 0};
      if (::poll(&ready, 1, 10000) != 1) return "";
      char c;
      if (::read(out_, &c, 1) != 1) return "";
      if (c == '\n') return reply;
      reply += c;
    }
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
};

std::string open(const std::string& alias, const std::string& dbf) {
  return R"j({"op":"open","alias":")j" + alias + R"j(","variables":{},"dbf":")j" + dbf +
         R"j(","cdx":"","temporary":false,"tags":{},"columns":[],"writable":true,)j"
         R"j("shared":true})j";
}

std::string onRecord(const std::string& op, int record) {
  return R"j({"op":")j" + op + R"j(","alias":"TY1","variables":{},"record":)j" +
         std::to_string(record) + "}";
}

TEST(ProcessTest, ARecordLockedByOneProcessIsBusyForAnother) {
  testing::Folder dir;
  std::string dbf = dir.File("PEOPLE.DBF");
  testing::WriteTable(dbf, {{.name = "NAME", .type = 'C', .length = 4}},
                      {" Ann ", " Bob ", " Cid "});
  Module module;
  Peer peer;
  constexpr std::string_view kOpened = R"j({"error":"","count":3,"widths":[]})j";
  constexpr std::string_view kBusy = R"j({"error":"","busy":true})j";
  constexpr std::string_view kFree = R"j({"error":"","busy":false})j";
  constexpr std::string_view kOk = R"j({"error":""})j";

  ASSERT_EQ(module.TYREAD(open("TY1", dbf)), kOpened);
  ASSERT_EQ(peer.Ask(open("TY1", dbf)), kOpened);
  ASSERT_EQ(module.TYREAD(onRecord("lock", 2)), kFree);
  EXPECT_EQ(peer.Ask(onRecord("lock", 2)), kBusy);
  EXPECT_EQ(peer.Ask(onRecord("lock", 1)), kFree);  // only that record
  ASSERT_EQ(module.TYREAD(onRecord("unlock", 2)), kOk);
  EXPECT_EQ(peer.Ask(onRecord("lock", 2)), kFree);
  ASSERT_EQ(peer.Ask(onRecord("unlock", 2)), kOk);

  // Closing the area releases its locks.
  ASSERT_EQ(module.TYREAD(onRecord("lock", 3)), kFree);
  EXPECT_EQ(peer.Ask(onRecord("lock", 3)), kBusy);
  ASSERT_EQ(module.TYREAD(R"j({"op":"close","alias":"TY1","variables":{}})j"), kOk);
  EXPECT_EQ(peer.Ask(onRecord("lock", 3)), kFree);
}

}  // namespace
}  // namespace tessaly::store::zarerid
