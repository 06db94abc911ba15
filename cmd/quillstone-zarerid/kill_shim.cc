// A preloaded library for the program's kill tests: it counts the calls
// that change files under the folders of QS_KILL_ROOTS (colon-separated)
// once the file QS_KILL_ARM exists, and kills the process with SIGKILL just
// before the change numbered QS_KILL_AT (from 1) is made. Without
// QS_KILL_AT it only writes each counted change, "N call path", a line
// each, to the file QS_KILL_LOG. A test thus learns how many changes one
// save makes, then ends the program before each of them in turn. With
// QS_KILL_SIGNAL the process gets that signal instead, once, and the change
// goes ahead once the program has taken the stop (its stop watcher has
// read the signal's byte from its pipe, ended the run's context and waits
// on the pipe again): a stop asked for at that very moment. With
// QS_KILL_DRAIN_PORT as well, the change waits then until the program no
// longer takes connections on that port of the loopback address, so that
// the request making it is still in flight while the program drains. With
// QS_KILL_OPENS every open of a file under the folders counts as a change,
// for reading too, and with QS_KILL_THREADS every thread the program starts
// from its main on (the signal then comes just after the thread is
// started). With QS_KILL_RENAME (colon-separated paths) the change
// numbered QS_KILL_AT is not stopped but preceded by another program's
// replacement of each of those files: "PATH.copy", prepared by the test, is
// renamed over PATH, and the change goes ahead on whatever it was made to.
// With QS_KILL_FAIL (an errno number) that change is not made at all: its
// call fails with that error, as a disk that refuses a write does.
//
// Built without the sanitizers: it stands between the program (and its
// sanitizer runtime) and the C library, and calls the next definition of
// each function it replaces.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct settings {
  std::vector<std::string> roots;
  std::string arm;
  long at = 0;  // 0: count and log only
  int signal = SIGKILL;
  int drain_port = 0;
  bool opens = false;
  bool threads = false;
  std::vector<std::string> renamed;
  int fail = 0;  // 0: the change is made
  int log = -1;
};

const settings& config() {
  static const settings s = [] {
    settings out;
    if (const char* roots = std::getenv("QS_KILL_ROOTS")) {
      std::string_view rest(roots);
      while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        std::string root(rest.substr(0, colon));
        if (!root.empty()) out.roots.push_back(root + "/");
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
      }
    }
    if (const char* arm = std::getenv("QS_KILL_ARM")) out.arm = arm;
    if (const char* renamed = std::getenv("QS_KILL_RENAME")) {
      std::string_view rest(renamed);
      while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        if (colon != 0) out.renamed.emplace_back(rest.substr(0, colon));
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
      }
    }
    if (const char* fail = std::getenv("QS_KILL_FAIL")) {
      out.fail = static_cast<int>(std::strtol(fail, nullptr, 10));
    }
    if (const char* at = std::getenv("QS_KILL_AT")) out.at = std::strtol(at, nullptr, 10);
    if (const char* signal = std::getenv("QS_KILL_SIGNAL")) {
      out.signal = static_cast<int>(std::strtol(signal, nullptr, 10));
    }
    out.opens = std::getenv("QS_KILL_OPENS") != nullptr;
    out.threads = std::getenv("QS_KILL_THREADS") != nullptr;
    if (const char* port = std::getenv("QS_KILL_DRAIN_PORT")) {
      out.drain_port = static_cast<int>(std::strtol(port, nullptr, 10));
    }
    if (const char* log = std::getenv("QS_KILL_LOG")) {
      out.log = static_cast<int>(
          ::syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    }
    return out;
  }();
  return s;
}

std::atomic<long> changes{0};

// Set once the program's main begins. A thread that a library linked into
// the program starts from its load-time constructors (the web view's
// JavaScript engine starts its heap's scavenger so) comes before the
// program has run a line of its own: a stop signal then finds no program
// to stop and takes its default action, as for any process that has not
// begun, so that thread is no point of the program's start.
std::atomic<bool> in_main{false};

bool armed() {
  const settings& s = config();
  if (s.roots.empty() || s.arm.empty()) return false;
  struct stat info {};
  return ::syscall(SYS_newfstatat, AT_FDCWD, s.arm.c_str(), &info, 0) == 0;
}

bool under(const std::string& path) {
  for (const std::string& root : config().roots) {
    if (path.compare(0, root.size(), root) == 0) return true;
  }
  return false;
}

std::string linkOf(int fd) {
  char name[64];
  std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t n = ::readlink(name, target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

std::string pathAt(int dirfd, const char* path) {
  if (path == nullptr) return {};
  if (path[0] == '/') return path;
  std::string dir;
  if (dirfd == AT_FDCWD) {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return {};
    dir = cwd;
  } else {
    dir = linkOf(dirfd);
  }
  return dir + "/" + path;
}

// Whether a connection to `port` of the loopback address is refused: the
// program has closed its listener.
bool refused(int port) {
  const int fd = static_cast<int>(::syscall(SYS_socket, AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const long connected = ::syscall(SYS_connect, fd, &to, sizeof to);
  const int error = errno;
  ::syscall(SYS_close, fd);
  return connected != 0 && error == ECONNREFUSED;
}

// Where the stop the shim asked for stands: -1 none is waited for; 0 the
// signal is sent; 1 a read of a pipe found it empty, as the program's stop
// watcher finds its pipe once it has read the signal's byte; 2 a pipe
// empty since was polled again, which the watcher does once it has ended
// the run's context: the stop is taken.
std::atomic<int> stop_phase{-1};

bool fifo(int fd) {
  struct stat info {};
  return ::syscall(SYS_fstat, fd, &info) == 0 && S_ISFIFO(info.st_mode);
}

void nap() {
  const timespec two_ms{.tv_sec = 0, .tv_nsec = 2'000'000};
  ::syscall(SYS_nanosleep, &two_ms, nullptr);
}

// Sends QS_KILL_SIGNAL to this thread and waits until the program has
// taken the stop, and with QS_KILL_DRAIN_PORT until it drains.
void stop(const settings& s) {
  if (s.signal != SIGKILL) stop_phase = 0;
  ::syscall(SYS_tgkill, ::getpid(), ::syscall(SYS_gettid), s.signal);
  while (stop_phase.load() != 2) nap();
  while (s.drain_port > 0 && !refused(s.drain_port)) nap();
}

// Counts one change, `call` of `what`: whether it is the one numbered
// QS_KILL_AT.
bool count(const char* call, const std::string& what) {
  const long n = ++changes;
  const settings& s = config();
  if (s.log >= 0) {
    std::string line = std::to_string(n) + " " + call + " " + what + "\n";
    ::syscall(SYS_write, s.log, line.data(), line.size());
  }
  return s.at > 0 && n == s.at;
}

// Puts each prepared copy of QS_KILL_RENAME in place of its file, as
// another program would, through the system call itself: the shim's own
// renames are no change of the program's.
void replaceFiles(const settings& s) {
  for (const std::string& path : s.renamed) {
    const std::string copy = path + ".copy";
    ::syscall(SYS_renameat2, AT_FDCWD, copy.c_str(), AT_FDCWD, path.c_str(), 0);
  }
}

// Counts one change of `path` by `call`; the change numbered QS_KILL_AT
// waits for the stop (stop) before it is made, follows the replacement of
// the files of QS_KILL_RENAME, or fails with QS_KILL_FAIL: whether it is
// to fail, errno then set.
bool change(const char* call, const std::string& path) {
  if (path.empty() || !under(path) || !armed()) return false;
  if (!count(call, path)) return false;
  const settings& s = config();
  if (s.fail != 0) {
    errno = s.fail;
    return true;
  }
  if (s.renamed.empty()) {
    stop(s);
  } else {
    replaceFiles(s);
  }
  return false;
}

bool changeFd(const char* call, int fd) {
  if (config().roots.empty() || !armed()) return false;
  return change(call, linkOf(fd));
}

template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

bool writes(int flags) {
  return config().opens ||
         ((flags & (O_WRONLY | O_RDWR)) != 0 && (flags & (O_CREAT | O_TRUNC)) != 0);
}

}  // namespace

extern "C" {

int openat(int dirfd, const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  if (writes(flags) && change("open", pathAt(dirfd, path))) return -1;
  static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
  return real(dirfd, path, flags, mode);
}

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  return openat(AT_FDCWD, path, flags, mode);
}

// On a 64-bit system the large-file names are the same calls.
int open64(const char* path, int flags, ...) __attribute__((alias("open")));
int openat64(int dirfd, const char* path, int flags, ...) __attribute__((alias("openat")));

int creat(const char* path, mode_t mode) {
  if (change("creat", pathAt(AT_FDCWD, path))) return -1;
  static const auto real = next<int (*)(const char*, mode_t)>("creat");
  return real(path, mode);
}

ssize_t write(int fd, const void* data, size_t size) {
  if (changeFd("write", fd)) return -1;
  static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
  return real(fd, data, size);
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
  if (changeFd("pwrite", fd)) return -1;
  static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  return real(fd, data, size, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t size, off64_t offset)
    __attribute__((alias("pwrite")));

ssize_t writev(int fd, const struct iovec* parts, int count) {
  if (changeFd("writev", fd)) return -1;
  static const auto real = next<ssize_t (*)(int, const struct iovec*, int)>("writev");
  return real(fd, parts, count);
}

ssize_t pwritev(int fd, const struct iovec* parts, int count, off_t offset) {
  if (changeFd("pwritev", fd)) return -1;
  static const auto real = next<ssize_t (*)(int, const struct iovec*, int, off_t)>("pwritev");
  return real(fd, parts, count, offset);
}

int ftruncate(int fd, off_t length) {
  if (changeFd("ftruncate", fd)) return -1;
  static const auto real = next<int (*)(int, off_t)>("ftruncate");
  return real(fd, length);
}

int ftruncate64(int fd, off64_t length) __attribute__((alias("ftruncate")));

int fsync(int fd) {
  if (changeFd("fsync", fd)) return -1;
  static const auto real = next<int (*)(int)>("fsync");
  return real(fd);
}

int fdatasync(int fd) {
  if (changeFd("fdatasync", fd)) return -1;
  static const auto real = next<int (*)(int)>("fdatasync");
  return real(fd);
}

int rename(const char* from, const char* to) {
  if (change("rename", pathAt(AT_FDCWD, to))) return -1;
  static const auto real = next<int (*)(const char*, const char*)>("rename");
  return real(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  if (change("rename", pathAt(to_dir, to))) return -1;
  static const auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
  return real(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  if (change("rename", pathAt(to_dir, to))) return -1;
  static const auto real =
      next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  return real(from_dir, from, to_dir, to, flags);
}

int unlink(const char* path) {
  if (change("unlink", pathAt(AT_FDCWD, path))) return -1;
  static const auto real = next<int (*)(const char*)>("unlink");
  return real(path);
}

int unlinkat(int dirfd, const char* path, int flags) {
  if (change("unlink", pathAt(dirfd, path))) return -1;
  static const auto real = next<int (*)(int, const char*, int)>("unlinkat");
  return real(dirfd, path, flags);
}

int mkdir(const char* path, mode_t mode) {
  if (change("mkdir", pathAt(AT_FDCWD, path))) return -1;
  static const auto real = next<int (*)(const char*, mode_t)>("mkdir");
  return real(path, mode);
}

int mkdirat(int dirfd, const char* path, mode_t mode) {
  if (change("mkdir", pathAt(dirfd, path))) return -1;
  static const auto real = next<int (*)(int, const char*, mode_t)>("mkdirat");
  return real(dirfd, path, mode);
}

int rmdir(const char* path) {
  if (change("rmdir", pathAt(AT_FDCWD, path))) return -1;
  static const auto real = next<int (*)(const char*)>("rmdir");
  return real(path);
}

int link(const char* from, const char* to) {
  if (change("link", pathAt(AT_FDCWD, to))) return -1;
  static const auto real = next<int (*)(const char*, const char*)>("link");
  return real(from, to);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  if (change("link", pathAt(to_dir, to))) return -1;
  static const auto real = next<int (*)(int, const char*, int, const char*, int)>("linkat");
  return real(from_dir, from, to_dir, to, flags);
}

// The program's main, which the C library's start calls through
// enterMain.
using mainFunction = int (*)(int, char**, char**);
mainFunction program_main = nullptr;

int enterMain(int argc, char** argv, char** env) {
  in_main = true;
  return program_main(argc, argv, env);
}

int __libc_start_main(mainFunction main, int argc, char** argv, void (*init)(), void (*fini)(),
                      void (*rtld_fini)(), void* stack_end) {
  static const auto real =
      next<int (*)(mainFunction, int, char**, void (*)(), void (*)(), void (*)(), void*)>(
          "__libc_start_main");
  program_main = main;
  return real(enterMain, argc, argv, init, fini, rtld_fini, stack_end);
}

// A thread counts once it is started, from the program's main on.
int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                   void* argument) {
  static const auto real =
      next<int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>("pthread_create");
  const int made = real(thread, attributes, start, argument);
  if (config().threads && in_main.load() && armed() && count("thread", "")) stop(config());
  return made;
}

// What the program's stop watcher does with its pipe, followed while a
// stop is waited for.
ssize_t read(int fd, void* data, size_t size) {
  static const auto real = next<ssize_t (*)(int, void*, size_t)>("read");
  const ssize_t n = real(fd, data, size);
  if (n < 0 && errno == EAGAIN && stop_phase.load() == 0) {
    const int error = errno;
    if (fifo(fd)) stop_phase = 1;
    errno = error;
  }
  return n;
}

// The C library declares the array as written by poll alone, which would
// make the compiler take its reading here for a read of nothing.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
int poll(struct pollfd* fds, nfds_t watched, int timeout) {
  if (stop_phase.load() == 1 && watched == 1 && fds != nullptr) {
    const int fd = fds->fd;
    int pending = -1;
    if (fifo(fd) && ::syscall(SYS_ioctl, fd, FIONREAD, &pending) == 0 && pending == 0) {
      stop_phase = 2;
    }
  }
  static const auto real = next<int (*)(struct pollfd*, nfds_t, int)>("poll");
  return real(fds, watched, timeout);
}
#pragma GCC diagnostic pop

}  // extern "C"
