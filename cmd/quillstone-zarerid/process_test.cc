// The program as a process: the built binary run with a home and XDG
// folders of its own and no display, checked by its exit status, what it
// wrote on standard error and what it left on disk.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cmd/quillstone-zarerid/process_testing.h"
#include "quillstone/legacy/register.h"
#include "quillstone/tessalyqs/application/workspace_definition.h"
#include "tessaly/web/http/client.h"

namespace quillstone::zarerid {
namespace {

using namespace testing;

struct processCase {
  std::string name{};
  std::vector<std::string> args{};  // "@W" the workspace, "@E" empty, "@M" missing
  std::string input{};
  Input kind = Input::Bytes;
  int status = 0;
  std::string err{};  // what standard error starts with
};

// A port a live process noted is no other test's, this process's own
// included; the note of a process that ended, and only that, is taken
// over. The browser tests' picker reads the same notes.
TEST(TestPorts, ANoteOfALiveProcessKeepsItsPort) {
  const fs::path folder =
      fs::path(::testing::TempDir()) / ("port-notes-" + std::to_string(::getpid()));
  fs::create_directories(folder / "quillstone-test-ports");
  const char* earlier = std::getenv("TMPDIR");
  const std::string kept = earlier == nullptr ? "" : earlier;
  ::setenv("TMPDIR", folder.c_str(), 1);
  const pid_t alive = ::fork();
  if (alive == 0) {
    ::pause();
    ::_exit(0);
  }
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const struct {
    std::string name;
    std::optional<std::string> note;
    bool claimed;
    // Another picker found the same note first and takes it over.
    bool taken_over = false;
  } cases[] = {
      {"not noted", std::nullopt, true},
      {"noted by this process", std::to_string(::getpid()), false},
      {"noted by another live process", std::to_string(alive), false},
      {"being written", "", false},
      {"noted by a process that ended", std::to_string(gone), true},
      {"noted by a process that ended, its takeover noted", std::to_string(gone), false, true},
  };
  int port = 20000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path note = folder / "quillstone-test-ports" / std::to_string(++port);
    if (c.note) writeFile(note.string(), *c.note);
    if (c.taken_over) writeFile(note.string() + "." + *c.note, std::to_string(alive));
    EXPECT_EQ(claimPort(port), c.claimed);
    std::ifstream in(note);
    const std::string held((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(held, c.claimed ? std::to_string(::getpid()) : c.note.value_or(""));
  }
  // What freePort answers is noted, and so refused to the next ask.
  const int picked = freePort();
  EXPECT_FALSE(claimPort(picked));
  EXPECT_NE(freePort(), picked);
  ::kill(alive, SIGKILL);
  ::waitpid(alive, nullptr, 0);
  if (earlier == nullptr) {
    ::unsetenv("TMPDIR");
  } else {
    ::setenv("TMPDIR", kept.c_str(), 1);
  }
  fs::remove_all(folder);
}

TEST(Program, StatusAndMessageOfEachWayOut) {
  const std::string long_line(65537, 'x');
  const std::vector<processCase> cases{
      {"help", {"-h"}, "", Input::Bytes, 0, "Usage of quillstone-zarerid:\n"},
      {"unknown option", {"-nosuch"}, "", Input::Bytes, 2,
       "flag provided but not defined: -nosuch\nUsage of quillstone-zarerid:\n"},
      {"two dashes and an equals sign", {"--dir=@M", "set-user", "A"}, "pw\n", Input::Bytes, 1,
       "lstat @M: No such file or directory\n"},
      {"a missing folder", {"-dir", "@M", "set-user", "A"}, "pw\n", Input::Bytes, 1,
       "lstat @M: No such file or directory\n"},
      {"a switch takes no next value", {"-server", "false"}, "", Input::Bytes, 1,
       "usage: quillstone-zarerid [-dir folder] [set-user NAME]\n"},
      {"an unknown command", {"x"}, "", Input::Bytes, 1,
       "usage: quillstone-zarerid [-dir folder] [set-user NAME]\n"},
      {"options after the command", {"-dir", "@W", "set-user", "A", "-dir", "@W"}, "pw\n",
       Input::Bytes, 1, "usage: quillstone-zarerid [-dir folder] [set-user NAME]\n"},
      {"server with set-user",
       {"-server", "-dir", "@W", "-origin", "https://localhost:8443", "-cert", "@M", "-key", "@M",
        "set-user", "A"},
       "pw\n", Input::Bytes, 1,
       "-server requires -dir, -origin, -cert and -key, without set-user\n"},
      {"server without origin", {"-server", "-dir", "@W", "-cert", "@M", "-key", "@M"}, "",
       Input::Bytes, 1, "-server requires -dir, -origin, -cert and -key, without set-user\n"},
      {"server without a certificate file",
       {"-server", "-dir", "@W", "-origin", "https://localhost:8443", "-cert", "@M", "-key", "@M"},
       "", Input::Bytes, 1, "open @M: No such file or directory\n"},
      {"set-user without a folder", {"set-user", "A"}, "pw\n", Input::Bytes, 1,
       "set-user requires -dir\n"},
      {"a terminal for the password", {"-dir", "@W", "set-user", "A"}, "", Input::Terminal, 1,
       "pipe the temporary password on stdin\n"},
      {"no input", {"-dir", "@W", "set-user", "A"}, "", Input::Bytes, 1,
       "missing temporary password\n"},
      {"an empty line", {"-dir", "@W", "set-user", "A"}, "\n", Input::Bytes, 1,
       "missing temporary password\n"},
      {"a line of blanks", {"-dir", "@W", "set-user", "A"}, " \t \r\n", Input::Bytes, 1,
       "missing temporary password\n"},
      {"a line too long", {"-dir", "@W", "set-user", "A"}, long_line, Input::Bytes, 1,
       "missing temporary password\n"},
      {"an empty folder", {"-dir", "@E", "set-user", "A"}, "pw\n", Input::Bytes, 1,
       "lstat @E/SYSTEM.DBF: No such file or directory\n"},
  };
  for (const processCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Machine machine;
    const auto place = [&](std::string text) {
      for (const auto& [mark, path] : {std::pair{"@W", machine.workspace()},
                                       std::pair{"@E", machine.empty()},
                                       std::pair{"@M", machine.missing()}}) {
        for (std::size_t at = 0; (at = text.find(mark, at)) != std::string::npos;) {
          text.replace(at, 2, path);
          at += path.size();
        }
      }
      return text;
    };
    std::vector<std::string> args;
    for (const std::string& arg : c.args) args.push_back(place(arg));
    const Finished finished = Program(args, machine.env(), c.kind, c.input).Wait();
    EXPECT_EQ(finished.status, c.status);
    EXPECT_EQ(finished.err.substr(0, place(c.err).size()), place(c.err)) << finished.err;
    // None of these ways out keeps anything: no configuration folder, and
    // nothing new in the folders given.
    EXPECT_FALSE(fs::exists(machine.config()));
    EXPECT_EQ(entries(machine.empty()).size(), 0u);
    EXPECT_FALSE(fs::exists(machine.workspace() + "/.tessaly"));
  }
}

TEST(Program, WithoutArgumentsOrDisplayTheChooserFailsAndNothingIsRemembered) {
  const Machine machine;
  const auto started = std::chrono::steady_clock::now();
  const Finished finished = machine.Run({});
  EXPECT_EQ(finished.status, 1);
  EXPECT_EQ(finished.err, "cannot show the folder chooser; start with -dir FOLDER\n");
  // A first start looks for the earlier release's data, at most 4 seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  struct stat info {};
  ASSERT_EQ(::stat(machine.configuration().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(entries(machine.configuration()).size(), 0u);
}

// The program opening the workspace: served as one HTTPS session for
// localhost with a certificate of the tests' own, or remembered.
class Opened : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only a user of the users table gets a temporary password. A
    // definition the framework refuses (a files menu entity no form
    // exposes, say) opens no workspace and fails here, before the tests.
    const Finished nobody =
        machine_.Run({"-dir", machine_.workspace(), "set-user", "NOBODY"}, "pw\n");
    ASSERT_EQ(nobody.err.find("files menu: entity"), std::string::npos)
        << "the application definition does not open: " << nobody.err;
    EXPECT_EQ(nobody.status, 1);
    EXPECT_EQ(messages(nobody.err), "expected one active SYSTEM profile for \"NOBODY\"\n");
  }

  std::vector<std::string> serve(const std::string& origin) const { return server_.args(origin); }
  std::string origin() const { return server_.origin(); }
  std::unique_ptr<tessaly::web::http::Client> connect(Program& program) const {
    return server_.connect(program);
  }
  tessaly::web::http::ClientRequest request(std::string method, std::string target,
                                            std::string body = {}) const {
    return server_.request(std::move(method), std::move(target), std::move(body));
  }

  Machine machine_;
  ServerMode server_{machine_.workspace()};
  int port_ = server_.port();
};

TEST_F(Opened, ServesTheSignInPageToATemporaryPasswordAndEndsAtSIGTERM) {
  // The name loses its blanks, the password keeps its own and loses only
  // the line end.
  const Finished set = machine_.Run({"-dir", machine_.workspace(), "set-user", " SUPERVISOR "},
                                    "pw \r\n");
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(messages(set.err), "");

  Program program(serve(origin()), machine_.env());
  const std::unique_ptr<tessaly::web::http::Client> client = connect(program);
  ASSERT_NE(client, nullptr) << program.Err();
  const auto page = client->Do(request("GET", "/"));
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<title>Quillstone — Sign in</title>"), std::string::npos);
  const auto signed_in =
      client->Do(request("POST", "/api/signin", R"({"user":"SUPERVISOR","password":"pw "})"));
  ASSERT_TRUE(signed_in) << signed_in.error().message();
  EXPECT_EQ(signed_in->status, 200) << signed_in->body;
  EXPECT_NE(signed_in->body.find(R"("must_change":true)"), std::string::npos) << signed_in->body;

  program.Signal(SIGTERM);
  const Finished finished = program.Wait();
  EXPECT_EQ(finished.status, 0) << finished.err;
  // Nothing holds the workspace any more.
  legacy::Register();
  EXPECT_TRUE(tessalyqs::zareridTrialOpen(tessaly::Context::Background(), machine_.workspace()));
}

// A killed run leaves its progress folder in the temporary folder, an
// uploaded archive in it: the next start removes it, and keeps the folder
// a running program holds (here this test's lock stands for it) and
// whatever else the temporary folder holds.
TEST_F(Opened, AStartRemovesTheProgressFoldersKilledRunsLeft) {
  tessaly::TempDir temporary("progress-leftovers");
  const fs::path root = temporary.path();
  fs::create_directories(root / "qs-progress-Dead01");
  std::ofstream(root / "qs-progress-Dead01" / "upload.zip") << "PK";
  fs::create_directories(root / "qs-progress-Live01");
  fs::create_directories(root / "someone-else");
  const int held = ::open((root / "qs-progress-Live01").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  std::vector<std::string> env = machine_.env();
  env.push_back("TMPDIR=" + root.string());
  Program program(serve(origin()), env);
  const std::unique_ptr<tessaly::web::http::Client> client = connect(program);
  ASSERT_NE(client, nullptr) << program.Err();
  EXPECT_FALSE(fs::exists(root / "qs-progress-Dead01"));
  EXPECT_TRUE(fs::exists(root / "qs-progress-Live01"));
  EXPECT_TRUE(fs::exists(root / "someone-else"));
  ::close(held);
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait().status, 0);
}

// A password change without both passwords is refused for what it is, not
// as a wrong password; a body past the program's limit, sent whole by a
// client that reads only then, gets its refusal read.
TEST_F(Opened, RefusesAPasswordChangeWithoutItsPasswordsAndABodyPastTheLimitReadably) {
  ASSERT_EQ(machine_.Run({"-dir", machine_.workspace(), "set-user", "SUPERVISOR"}, "pw\n").status,
            0);
  Program program(serve(origin()), machine_.env());
  const std::unique_ptr<tessaly::web::http::Client> client = connect(program);
  ASSERT_NE(client, nullptr) << program.Err();
  const auto signed_in =
      client->Do(request("POST", "/api/signin", R"({"user":"SUPERVISOR","password":"pw"})"));
  ASSERT_TRUE(signed_in) << signed_in.error().message();
  ASSERT_EQ(signed_in->status, 200) << signed_in->body;
  const std::string set = signed_in->headers.Get("Set-Cookie");
  const std::string cookie = set.substr(0, set.find(';'));
  const struct {
    std::string body;
    int status;
    std::string said;
  } cases[] = {
      {"null", 400, R"({"error":"Send the current password and the new one."})" "\n"},
      {"{}", 400, R"({"error":"Send the current password and the new one."})" "\n"},
      {R"({"Current":"pw"})", 400,
       R"({"error":"Send the current password and the new one."})" "\n"},
      {std::string(3 << 20, ' '), 413, "413 Request Entity Too Large: at most 2097152 bytes\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 20));
    auto sent = request("POST", "/api/password", c.body);
    sent.headers.Set("Cookie", cookie);
    const std::unique_ptr<tessaly::web::http::Client> fresh = connect(program);
    ASSERT_NE(fresh, nullptr);
    const auto answer = fresh->Do(sent);
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->body, c.said);
  }
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait().status, 0);
}

// Whether the process has a thread of that name.
bool hasThread(pid_t pid, const std::string& name) {
  std::error_code failed;
  for (const auto& task :
       fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", failed)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) return true;
  }
  return false;
}

// A library linked into the program may start a thread before main with
// every signal unblocked, and a stop signal may land on it. The program
// drains all the same, idle from the moment it listens or with a user
// signed in, exits 0 and lets the workspace go.
TEST_F(Opened, AStopSignalDrainsTheProgramWhicheverThreadTakesIt) {
  ASSERT_EQ(machine_.Run({"-dir", machine_.workspace(), "set-user", "SUPERVISOR"}, "pw\n").status,
            0);
  struct stopCase {
    std::string name;
    int signal;
    std::chrono::milliseconds idle;
    bool signed_in;
  };
  using std::chrono::milliseconds;
  // The trial open after each stop drops the workspace's private folder,
  // the temporary password with it: the case that signs in comes first.
  const std::vector<stopCase> cases{
      {"SIGINT after a sign-in", SIGINT, milliseconds(200), true},
      {"SIGTERM as it listens", SIGTERM, milliseconds(0), false},
      {"SIGTERM after a second", SIGTERM, milliseconds(1000), false},
      {"SIGHUP after half a second", SIGHUP, milliseconds(500), false},
  };
  std::vector<std::string> env = machine_.env();
  env.back() = "ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0";
  env.push_back("LD_PRELOAD=" QS_EARLY_THREAD_SHIM);
  legacy::Register();
  for (const stopCase& c : cases) {
    SCOPED_TRACE(c.name);
    Program program(serve(origin()), env);
    const std::unique_ptr<tessaly::web::http::Client> client = connect(program);
    ASSERT_NE(client, nullptr) << program.Err();
    ASSERT_TRUE(hasThread(program.pid(), "qs-early"));
    if (c.signed_in) {
      const auto signed_in =
          client->Do(request("POST", "/api/signin", R"({"user":"SUPERVISOR","password":"pw"})"));
      ASSERT_TRUE(signed_in) << signed_in.error().message();
      EXPECT_EQ(signed_in->status, 200) << signed_in->body;
    }
    std::this_thread::sleep_for(c.idle);
    program.Signal(c.signal);
    const Finished finished = program.Wait();
    EXPECT_EQ(finished.signal, 0);
    EXPECT_EQ(finished.status, 0) << finished.err;
    EXPECT_TRUE(tessalyqs::zareridTrialOpen(tessaly::Context::Background(), machine_.workspace()));
  }
}

TEST_F(Opened, RefusesAnOriginTheCertificateDoesNotCoverAfterTheOpen) {
  Program program(serve("https://example.com:" + std::to_string(port_)), machine_.env());
  const Finished finished = program.Wait();
  EXPECT_EQ(finished.status, 1);
  EXPECT_TRUE(messages(finished.err).starts_with("tessaly: invalid runtime configuration"))
      << finished.err;
}

TEST_F(Opened, AStartWithoutArgumentsOpensTheRememberedFolderAndRemembersItAgain) {
  const std::string file = machine_.configuration() + "/workspace";
  fs::create_directories(machine_.configuration());
  fs::create_directory_symlink(machine_.workspace(), machine_.home() + "/link");
  writeFile(file, machine_.home() + "/link");
  // Without a display the window cannot open, but only after the
  // workspace did; the folder is remembered by its resolved path.
  const Finished finished = machine_.Run({});
  EXPECT_EQ(finished.status, 1);
  EXPECT_EQ(finished.err.find("cannot show the folder chooser"), std::string::npos) << finished.err;
  std::ifstream in(file, std::ios::binary);
  const std::string remembered{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(remembered, fs::canonical(machine_.workspace()).string());
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace quillstone::zarerid
