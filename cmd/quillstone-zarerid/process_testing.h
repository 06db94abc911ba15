// The program as a process for its tests: the built binary run with a
// home and XDG folders of its own beside a copy of the demo workspace, its
// standard error read as it comes. Header only.
#ifndef CMD_QUILLSTONE_ZARERID_PROCESS_TESTING_H_
#define CMD_QUILLSTONE_ZARERID_PROCESS_TESTING_H_

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tessaly/base/temp_dir.h"
#include "tessaly/web/http/client.h"

namespace quillstone::zarerid::testing {

namespace fs = std::filesystem;

// How the child's standard input is given.
enum class Input { Bytes, Terminal };

struct Finished {
  int status = -1;  // the exit status; -1 when it did not exit by itself
  int signal = 0;   // the signal that ended it; 0 when it exited
  std::string err;
};

// The program the tests run: the one built beside them, or the one
// QS_TEST_PROGRAM names (scripts/test runs the stop tests against the
// release build's program so).
inline const char* programBinary() {
  const char* chosen = std::getenv("QS_TEST_PROGRAM");
  return chosen != nullptr && *chosen != '\0' ? chosen : QS_PROGRAM;
}

// A process of the program (or of `binary`) with its own environment; its
// standard error is read as it comes.
class Program {
 public:
  Program(const std::vector<std::string>& args, const std::vector<std::string>& env,
          Input input = Input::Bytes, std::string bytes = {},
          const char* binary = programBinary()) {
    int err_pipe[2];
    int in_pipe[2];
    EXPECT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(in_pipe, O_CLOEXEC), 0);
    int terminal = -1;
    int controller = -1;
    if (input == Input::Terminal) {
      EXPECT_EQ(::openpty(&controller, &terminal, nullptr, nullptr, nullptr), 0);
    }
    std::vector<char*> argv{const_cast<char*>(binary)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(input == Input::Terminal ? terminal : in_pipe[0], 0);
      ::dup2(err_pipe[1], 2);
      ::execve(binary, argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(err_pipe[1]);
    ::close(in_pipe[0]);
    if (terminal >= 0) ::close(terminal);
    controller_ = controller;
    err_ = err_pipe[0];
    // The input is small next to a pipe's buffer but for the long line,
    // which the program reads only so far: write what it takes.
    ::signal(SIGPIPE, SIG_IGN);
    writer_ = std::thread([fd = in_pipe[1], bytes = std::move(bytes)] {
      std::size_t done = 0;
      while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::close(fd);
    });
  }
  ~Program() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    // A child gone, a write it did not read fails and the writer ends.
    writer_.join();
    ::close(err_);
    if (controller_ >= 0) ::close(controller_);
  }

  void Signal(int signal) { ::kill(pid_, signal); }
  pid_t pid() const { return pid_; }

  // Whether the process has ended; it is then reaped, and Wait returns
  // its status.
  bool Ended() {
    if (!reaped_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
    return reaped_;
  }

  // Waits for the end of the process, at most `limit`.
  Finished Wait(std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    Finished finished;
    for (;;) {
      drain(100);
      if (Ended()) {
        while (drain(0)) {
        }
        if (WIFEXITED(status_)) finished.status = WEXITSTATUS(status_);
        if (WIFSIGNALED(status_)) finished.signal = WTERMSIG(status_);
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) break;
    }
    finished.err = err_text_;
    return finished;
  }

  // What the process wrote on standard error so far.
  const std::string& Err() {
    drain(0);
    return err_text_;
  }

 private:
  bool drain(int wait_ms) {
    pollfd p{.fd = err_, .events = POLLIN, .revents = 0};
    if (::poll(&p, 1, wait_ms) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(err_, buffer, sizeof buffer);
    if (n <= 0) return false;
    err_text_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  int err_ = -1;
  int controller_ = -1;
  std::string err_text_;
  std::thread writer_;
};

// A home, configuration and cache folder of the test's own, and a copy of
// the demo workspace.
class Machine {
 public:
  Machine() {
    fs::create_directories(home());
    fs::copy(QS_DEMO_WORKSPACE, workspace(), fs::copy_options::recursive);
    for (const auto& entry : fs::directory_iterator(workspace())) {
      fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
    }
    fs::create_directories(empty());
  }

  std::string home() const { return root_.File("home"); }
  std::string config() const { return root_.File("config"); }
  std::string cache() const { return root_.File("cache"); }
  std::string workspace() const { return root_.File("workspace"); }
  std::string empty() const { return root_.File("empty"); }
  std::string missing() const { return root_.File("missing"); }
  std::string configuration() const { return config() + "/Quillstone/DBFCDX"; }

  std::vector<std::string> env() const {
    return {"HOME=" + home(), "XDG_CONFIG_HOME=" + config(), "XDG_CACHE_HOME=" + cache(),
            "PATH=/usr/bin:/bin", "ASAN_OPTIONS=detect_leaks=1"};
  }

  // The environment with the X display this process was given, for the
  // window and the dialogs. GTK keeps allocations for the process's life,
  // hence no leak check; the X server has no GPU, so WebKit draws without
  // DMA buffers.
  std::vector<std::string> displayEnv() const {
    std::vector<std::string> out = env();
    out.back() = "ASAN_OPTIONS=detect_leaks=0";
    for (const char* name : {"DISPLAY", "XAUTHORITY"}) {
      if (const char* value = std::getenv(name)) out.push_back(std::string(name) + "=" + value);
    }
    for (const char* setting : {"GSETTINGS_BACKEND=memory", "NO_AT_BRIDGE=1", "GTK_USE_PORTAL=0",
                                "WEBKIT_DISABLE_DMABUF_RENDERER=1"}) {
      out.emplace_back(setting);
    }
    return out;
  }

  Finished Run(const std::vector<std::string>& args, std::string input = {}) const {
    return Program(args, env(), Input::Bytes, std::move(input)).Wait();
  }

 private:
  tessaly::TempDir root_{"zarerid"};
};

// The names in a folder.
inline std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  return names;
}

// Standard error without the framework's log records ("2026-…Z INFO …"),
// which an open writes there.
inline std::string messages(const std::string& err) {
  std::string out;
  std::size_t at = 0;
  while (at < err.size()) {
    std::size_t end = err.find('\n', at);
    end = end == std::string::npos ? err.size() : end + 1;
    const std::string_view line(err.data() + at, end - at);
    const bool record = line.size() > 21 && line[4] == '-' && line[19] == 'Z' &&
                        line.substr(20).starts_with(" INFO ");
    if (!record) out.append(line);
    at = end;
  }
  return out;
}

// Notes `port` as this process's for every test that picks ports this way
// (the browser tests' picker reads the same folder): a test keeps its port
// while its program is down between a kill and the next start, and a port
// that merely nobody listens on at that moment is no free port. False when
// a live process, this one included, noted it first. A note outlives its
// process and is taken over once that process is gone, by one picker
// alone: the one that creates the note of that takeover, the port and the
// dead process's number ("PORT.PID"), which stays. Any other picker that
// found the same dead note finds the takeover noted and looks elsewhere.
inline bool claimPort(int port) {
  std::error_code failed;
  const fs::path folder = fs::temp_directory_path(failed) / "quillstone-test-ports";
  fs::create_directories(folder, failed);
  const std::string path = (folder / std::to_string(port)).string();
  const auto create = [](const std::string& at, const std::string& text) {
    const int fd = ::open(at.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
    if (fd < 0) return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
  };
  const std::string pid = std::to_string(::getpid());
  if (create(path, pid)) return true;
  pid_t holder = 0;
  std::ifstream(path) >> holder;
  // A note still being written reads as no pid: its writer is alive.
  if (holder <= 0 || holder == ::getpid() || ::kill(holder, 0) == 0 || errno == EPERM) {
    return false;
  }
  if (!create(path + "." + std::to_string(holder), pid)) return false;
  ::unlink(path.c_str());
  return create(path, pid);
}

// A loopback port nobody listens on at the moment and no other test holds,
// below the range the system hands out to outgoing connections: a port
// from that range can be taken by any test's client connection between
// this answer and the program's bind, and the program then fails with
// "Address already in use". Tests running at once pick apart by chance
// and keep apart by their notes.
inline int freePort() {
  int low = 32768;
  if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range) range >> low;
  const int first = 10000;
  thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> pick(first, std::max(low, first + 1000) - 1);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int port = pick(random);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (bound && claimPort(port)) return port;
  }
  ADD_FAILURE() << "no free loopback port below " << low;
  return 0;
}

// Whether `program` ended because its port was held: by a process that
// picks its ports otherwise than freePort, which no note keeps out.
inline bool portTaken(Program& program) {
  return program.Ended() && program.Wait().err.find("Address already in use") != std::string::npos;
}

// Whether `program` listens, as `listens` waits for it to. One that found
// its port taken is started again by `again`, which takes another port, up
// to three starts in all.
template <class Listens, class Again>
bool listensOrStartsAgain(std::unique_ptr<Program>& program, const Listens& listens,
                          const Again& again) {
  for (int start = 1;; ++start) {
    if (listens(*program)) return true;
    if (start == 3 || !portTaken(*program)) return false;
    program = again();
  }
}

// The loopback port the process listens on: the one listening TCP socket
// among its open files.
inline std::optional<int> listeningPort(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::set<std::string> sockets;
  std::error_code failed;
  for (const auto& entry : fs::directory_iterator(proc + "/fd", failed)) {
    const std::string target = fs::read_symlink(entry.path(), failed).string();
    if (target.starts_with("socket:[")) sockets.insert(target.substr(8, target.size() - 9));
  }
  std::ifstream table(proc + "/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    if (state == "0A" && sockets.contains(inode) && local.starts_with("0100007F:")) {
      return std::stoi(local.substr(9), nullptr, 16);
    }
  }
  return std::nullopt;
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The program in server mode on `dir`, at a free loopback port under the
// tests' certificate: the arguments that start it and the requests a
// browser of its origin sends.
class ServerMode {
 public:
  explicit ServerMode(std::string dir) : dir_(std::move(dir)) {
    const tessaly::web::http::TLSConfig tls = tessaly::web::http::TestCertificate();
    std::ofstream(cert_, std::ios::binary) << tls.certificate_pem;
    std::ofstream(key_, std::ios::binary) << tls.private_key_pem;
  }

  std::vector<std::string> args(const std::string& origin) const {
    return {"-server", "-dir", dir_, "-listen", "127.0.0.1:" + std::to_string(port_),
            "-origin", origin, "-cert", cert_, "-key", key_};
  }
  std::vector<std::string> args() const { return args(origin()); }
  std::string origin() const { return "https://localhost:" + std::to_string(port_); }
  int port() const { return port_; }
  // Takes another port, for a program that found this one taken.
  void Repick() { port_ = freePort(); }

  // A TLS connection to the server once `program` itself listens; none
  // when it ended first or did not listen within `limit`. Another test's
  // program may hold the port, having picked it while this one was down:
  // answers from it would be taken for this program's.
  std::unique_ptr<tessaly::web::http::Client> connect(
      Program& program, std::chrono::seconds limit = std::chrono::seconds(60)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (listeningPort(program.pid()) == port_) {
        auto client = tessaly::web::http::Client::Connect(
            "127.0.0.1", static_cast<std::uint16_t>(port_), true);
        if (client) return std::move(*client);
      }
      if (program.Ended()) return nullptr;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return nullptr;
  }

  // A request as the browser of the origin sends it.
  tessaly::web::http::ClientRequest request(std::string method, std::string target,
                                            std::string body = {}) const {
    tessaly::web::http::ClientRequest out{
        .method = std::move(method), .target = std::move(target), .body = std::move(body)};
    out.headers.Set("Host", "localhost:" + std::to_string(port_));
    if (out.method != "GET") {
      out.headers.Set("Origin", origin());
      out.headers.Set("Content-Type", "application/json");
    }
    return out;
  }

 private:
  std::string dir_;
  int port_ = freePort();
  tessaly::TempDir files_{"server-mode"};
  std::string cert_ = files_.File("cert.pem");
  std::string key_ = files_.File("key.pem");
};

}  // namespace quillstone::zarerid::testing

#endif  // CMD_QUILLSTONE_ZARERID_PROCESS_TESTING_H_
