#include "cmd/quillstone-zarerid/startup.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "quillstone/catalog/catalog.h"
#include "quillstone/legacy/register.h"
#include "quillstone/qshost/host.h"
#include "quillstone/tessalyqs/application/workspace_definition.h"
#include "tessaly/base/files.h"
#include "tessaly/desktop/desktop.h"
#include "tessaly/runtime.h"
#include "tessaly/store/zarerid/bridge.h"

namespace quillstone::zarerid {
namespace {

using tessaly::Context;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;

Error plain(std::string_view message) { return Error::New(std::string(message)); }

using tessaly::SystemError;

// A regular file, links followed.
bool regularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool whiteSpace(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  });
}

std::string trimmed(std::string_view text) {
  const auto blank = [](unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

Result<std::string> readFile(const std::string& path) {
  std::error_code failed;
  if (std::filesystem::is_directory(path, failed)) {
    return std::unexpected(SystemError("read", path, EISDIR));
  }
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::unexpected(SystemError("open", path, errno));
  std::string content;
  char buffer[8192];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, n);
  const bool failed_read = std::ferror(file) != 0;
  std::fclose(file);
  if (failed_read) return std::unexpected(SystemError("read", path, EIO));
  return content;
}

// The initial folder of a first start's chooser: where discovery found the
// earlier release's data first, unless Shift is held.
std::string discoveredFolder(const Context& ctx, Platform& platform) {
  if (platform.UI->ChooseAgain() != 0) return {};
  auto [limited, release] = tessaly::WithTimeout(ctx, kDiscoveryLimit);
  Result<legacydiscover::Result> found = platform.Discover(limited);
  release();
  if (!found || found->Candidates.empty()) return {};
  return found->Candidates.front().Directory;
}

}  // namespace

Result<SettledFolder> SettleFolder(const Context& ctx, const Options& options, bool setup,
                                   Platform& platform) {
  SettledFolder settled{.dir = options.dir};
  if (!settled.dir.empty()) return settled;
  bool first_run = false;
  if (!setup) {
    if (Result<std::string> user = UserConfigFolder(platform.Env)) {
      const std::string config = ConfigurationFolder(*user);
      if (tessaly::MakePrivateFolder(config)) {
        settled.folder_file = config + "/" + std::string(kFolderFileName);
        settled.bounds_file = config + "/" + std::string(kBoundsFileName);
        Remembered remembered = ReadRemembered(settled.folder_file);
        first_run = remembered.first_run;
        if (remembered.folder && !remembered.folder->empty() &&
            remembered.folder->front() == '/' && platform.UI->ChooseAgain() == 0 &&
            regularFile(*remembered.folder + "/SYSTEM.DBF")) {
          settled.dir = std::move(*remembered.folder);
          return settled;
        }
      }
    }
  }
  if (setup) return std::unexpected(plain(kSetUserNeedsDir));
  const std::string initial = first_run ? discoveredFolder(ctx, platform) : std::string();
  FolderChoice choice = platform.UI->ChooseFolder(initial);
  switch (choice.outcome) {
    case FolderChoice::Outcome::Chosen:
      settled.dir = std::move(choice.folder);
      return settled;
    case FolderChoice::Outcome::Cancelled:
      return settled;
    case FolderChoice::Outcome::Failed:
      break;
  }
  return std::unexpected(plain(kChooserFailed));
}

Result<std::string> ReadPasswordLine(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(SystemError("stat", "stdin", errno));
  if (S_ISCHR(info.st_mode)) return std::unexpected(plain(kPipePassword));
  // Read byte by byte up to the limit: nothing after the line is consumed,
  // and a line that does not fit is refused, not cut.
  std::string line;
  bool ended = false;
  while (line.size() < kPasswordLineLimit) {
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(SystemError("read", "stdin", errno));
    if (n == 0) break;
    if (c == '\n') {
      ended = true;
      break;
    }
    line.push_back(c);
  }
  if (!ended && line.size() >= kPasswordLineLimit) return std::unexpected(plain(kMissingPassword));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (whiteSpace(line)) return std::unexpected(plain(kMissingPassword));
  return line;
}

Result<tessaly::host::Certificate> LoadCertificate(const std::string& cert_file,
                                                   const std::string& key_file) {
  TY_ASSIGN_OR_RETURN(std::string chain, readFile(cert_file));
  TY_ASSIGN_OR_RETURN(std::string key, readFile(key_file));
  using bio_ptr = std::unique_ptr<BIO, decltype(&BIO_free)>;
  bio_ptr chain_bio(BIO_new_mem_buf(chain.data(), static_cast<int>(chain.size())), BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> leaf(
      PEM_read_bio_X509(chain_bio.get(), nullptr, nullptr, nullptr), X509_free);
  ERR_clear_error();
  if (leaf == nullptr) {
    return std::unexpected(plain("tls: failed to find any PEM data in certificate input"));
  }
  bio_ptr key_bio(BIO_new_mem_buf(key.data(), static_cast<int>(key.size())), BIO_free);
  // No pass phrase callback: an encrypted key fails instead of prompting.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> private_key(
      PEM_read_bio_PrivateKey(key_bio.get(), nullptr,
                              [](char*, int, int, void*) { return 0; }, nullptr),
      EVP_PKEY_free);
  ERR_clear_error();
  if (private_key == nullptr) {
    return std::unexpected(plain("tls: failed to find any PEM data in key input"));
  }
  const bool matches = X509_check_private_key(leaf.get(), private_key.get()) == 1;
  ERR_clear_error();
  if (!matches) return std::unexpected(plain("tls: private key does not match public key"));
  return tessaly::host::Certificate{.ChainPEM = std::move(chain), .KeyPEM = std::move(key)};
}

namespace {

// The signals that ask the process to stop.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The write end of the pipe the stop handler writes a byte to, made once
// and kept for the process's life: a handler may run on any thread at any
// moment, also while a scope ends, and must never write to a descriptor
// that was closed and handed out again.
std::atomic<int> stop_write{-1};

// Only async-signal-safe work: one write that never blocks. A full pipe
// already holds a stop.
void onStopSignal(int) {
  const int saved = errno;
  const int fd = stop_write.load(std::memory_order_relaxed);
  if (fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
  }
  errno = saved;
}

// Makes the pipe and installs the handler for the whole process, once;
// answers the pipe's read end. The handler, not a signal mask, is what
// keeps the default action away: a thread a library started before main,
// with every signal unblocked, runs it like any other.
Result<int> installStopHandler() {
  static const Result<int> installed = []() -> Result<int> {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      return std::unexpected(SystemError("pipe", "stop signals", errno));
    }
    stop_write.store(fds[1]);
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signal : kStopSignals) sigaddset(&action.sa_mask, signal);
    for (const int signal : kStopSignals) {
      if (::sigaction(signal, &action, nullptr) != 0) {
        return std::unexpected(SystemError("sigaction", "stop signals", errno));
      }
    }
    return fds[0];
  }();
  return installed;
}

// Reads whatever the pipe holds.
void drainStops(int fd) {
  char bytes[64];
  while (::read(fd, bytes, sizeof bytes) > 0) {
  }
}

}  // namespace

Result<std::unique_ptr<SignalScope>> SignalScope::Start(const Context& parent) {
  TY_ASSIGN_OR_RETURN(const int stops, installStopHandler());
  // A stop that came while no scope watched is no request to this one.
  drainStops(stops);
  auto scope = std::unique_ptr<SignalScope>(new SignalScope(parent));
  scope->waiter_ = std::thread([scope = scope.get(), fd = stops] {
    for (;;) {
      pollfd watched{.fd = fd, .events = POLLIN, .revents = 0};
      if (::poll(&watched, 1, -1) < 0 && errno != EINTR) return;
      if (scope->stopping_.load()) return;
      drainStops(fd);
      if (watched.revents & POLLIN) scope->cancel_();
    }
  });
  return scope;
}

SignalScope::SignalScope(const Context& parent) : ctx_(Context::Background()) {
  std::tie(ctx_, cancel_) = tessaly::WithCancel(parent);
}

SignalScope::~SignalScope() {
  stopping_.store(true);
  // Wakes the waiter as a signal would.
  onStopSignal(0);
  waiter_.join();
  cancel_();
}

namespace {

// The definition's options from the command line.
catalog::Options catalogOptions(const Options& options) {
  return {.Inventory = options.inventory, .Currency = options.currency};
}

// Gives the user NAME the temporary password read from the input, which
// must be changed at the next sign-in; only a user of the users table can
// be given one.
Status setUser(const Context& ctx, const CommandLine& command, Platform& platform,
               tessaly::Definition definition, const tessaly::Config& config) {
  TY_ASSIGN_OR_RETURN(std::string password, ReadPasswordLine(platform.Input));
  TY_ASSIGN_OR_RETURN(std::unique_ptr<tessaly::Runtime> runtime,
                      tessaly::Open(ctx, std::move(definition), config));
  std::vector<Error> problems;
  if (Status set = runtime->SetUser(ctx, "local-setup", trimmed(command.positional[1]), password,
                                    "");
      !set) {
    problems.push_back(set.error());
  }
  if (Status closed = runtime->Close(); !closed) problems.push_back(closed.error());
  return tessaly::Join(std::move(problems));
}

// Shuts the DBF store's worker down on every way out of start-up once the
// workspace is being opened, so that no thread outlives the run.
struct storeShutdown {
  ~storeShutdown() { tessaly::store::zarerid::Bridge::Process().Shutdown(); }
};

}  // namespace

Status run(const Context& background, const CommandLine& command, Platform& platform) {
  const Options& options = command.options;
  const bool setup = command.positional.size() == 2 && command.positional[0] == "set-user";
  if (!command.positional.empty() && !setup) return std::unexpected(plain(kUsage));

  // From the moment the handling is installed a stop signal drains the
  // run, in the window as in server mode; before, nothing is open and its
  // default action is fine. With the folder given no chooser can be shown,
  // so it comes first, before the certificate, its key and OpenSSL's
  // configuration are read: a stop while they are is taken once they
  // are, as one while the workspace opens. The chooser does not watch a
  // context, so a stop must not wait on it: without the folder the
  // handling comes once the folder is settled. "set-user" keeps the
  // default action throughout.
  std::unique_ptr<SignalScope> signals;
  if (!setup && !options.dir.empty()) {
    TY_ASSIGN_OR_RETURN(signals, SignalScope::Start(background));
  }

  std::optional<tessaly::host::DedicatedHTTPS> remote;
  if (options.server) {
    if (setup || options.dir.empty() || options.cert.empty() || options.key.empty() ||
        options.origin.empty()) {
      return std::unexpected(plain(kServerUsage));
    }
    TY_ASSIGN_OR_RETURN(tessaly::host::Certificate certificate,
                        LoadCertificate(options.cert, options.key));
    remote.emplace();
    remote->Addr = options.listen;
    remote->TLS = tessaly::host::TLSConfig{.Certificates = {std::move(certificate)}};
    remote->Origin = options.origin;
  }

  TY_ASSIGN_OR_RETURN(SettledFolder settled, SettleFolder(background, options, setup, platform));
  if (settled.dir.empty()) return {};
  TY_ASSIGN_OR_RETURN(const std::string path, ResolvedFolder(settled.dir));
  if (!setup && signals == nullptr) {
    TY_ASSIGN_OR_RETURN(signals, SignalScope::Start(background));
  }
  const Context& ctx = signals ? signals->ctx() : background;

  const storeShutdown shutdown;
  legacy::Register();
  TY_ASSIGN_OR_RETURN(tessalyqs::WorkspaceDefinition built,
                      tessalyqs::ZareridDefinition(path, catalogOptions(options),
                                                   options.contracts, remote.has_value()));
  const std::string identity = FolderIdentity(path);
  TY_ASSIGN_OR_RETURN(const std::string user_cache, UserCacheFolder(platform.Env));

  tessaly::desktop::WindowOptions window{
      .Name = "Quillstone",
      .Title = "Quillstone",
      .InstanceID = InstanceID(identity),
      .WebViewDataPath = WebViewDataFolder(user_cache, identity),
      .BoundsFile = settled.bounds_file,
  };

  const auto product = std::make_shared<qshost::ZareridHost>();
  product->Dir = path;
  if (remote) {
    product->Window = std::make_shared<tessaly::host::DedicatedHTTPS>(std::move(*remote));
    product->Remote = true;
  } else {
    auto desktop = std::make_shared<tessaly::desktop::Host>();
    desktop->Window = std::move(window);
    product->Window = std::move(desktop);
    product->ChooseBackupFolder = [dialogs = platform.UI] { return dialogs->BackupFolder(); };
  }
  tessaly::Config config =
      tessalyqs::workspaceConfig(product->Driver(built.Driver), path, "shared-workspace");
  config.Host = product;
  if (setup) return setUser(ctx, command, platform, std::move(built.Definition), config);

  Result<std::unique_ptr<tessaly::Runtime>> opened =
      tessaly::Open(ctx, std::move(built.Definition), config);
  // Asked to stop while it opened: nothing was served, and the open let
  // the workspace go, so the stop is as clean as one after serving.
  if (!opened && opened.error().Is(tessaly::ErrCanceled) && !ctx.Err()) return {};
  TY_ASSIGN_OR_RETURN(std::unique_ptr<tessaly::Runtime> runtime, std::move(opened));
  if (!settled.folder_file.empty()) {
    if (Status written = WriteRemembered(settled.folder_file, path); !written) {
      std::fprintf(stderr, "%s\n", written.error().message().c_str());
    }
  }
  // A reopen after a restore builds the definition afresh on the same
  // folder and replaces only the configuration's driver. The product host
  // calls it under its exclusive gate, one at a time.
  qshost::Reopen reopen = [ctx, path, options, config, product](
                              const Context& /*request*/) mutable
      -> Result<std::unique_ptr<tessaly::Runtime>> {
    TY_ASSIGN_OR_RETURN(tessalyqs::WorkspaceDefinition rebuilt,
                        tessalyqs::ZareridDefinition(path, catalogOptions(options),
                                                     options.contracts, product->Remote));
    config.Driver = product->Driver(rebuilt.Driver);
    return tessaly::Open(ctx, std::move(rebuilt.Definition), config);
  };
  const Status ran = product->RunWorkspace(ctx, std::move(runtime), std::move(reopen));
  // Asked to stop after the open and before the host listened: the run
  // served nothing and closed the runtime, so that stop is as clean as one
  // after serving. The cancellation alone says so; anything joined to it
  // is a failure of its own.
  if (!ran && !ctx.Err() && ran.error().Is(tessaly::ErrCanceled) &&
      ran.error().message() == tessaly::ErrCanceled.text()) {
    return {};
  }
  return ran;
}

}  // namespace quillstone::zarerid
