// The start-up of quillstone-zarerid: which workspace folder the process
// serves (the "-dir" option, the remembered folder, or the folder chooser
// opened where legacy discovery found the earlier release's data), the
// workspace definition and the framework's open over it, and the host that
// runs it: the desktop window, or in server mode one dedicated HTTPS
// session. The "set-user" command opens the same workspace without a host
// to give one existing user a temporary password.
//
// Everything here runs on the process's main thread, which the desktop
// window and the dialogs need; from the start when the folder is given,
// else once it is settled, one thread more waits for the termination
// signals.
#ifndef CMD_QUILLSTONE_ZARERID_STARTUP_H_
#define CMD_QUILLSTONE_ZARERID_STARTUP_H_

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "cmd/quillstone-zarerid/dialogs.h"
#include "cmd/quillstone-zarerid/folders.h"
#include "cmd/quillstone-zarerid/options.h"
#include "quillstone/legacydiscover/discover.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/host/host.h"

namespace quillstone::zarerid {

inline constexpr std::string_view kUsage =
    "usage: quillstone-zarerid [-dir folder] [set-user NAME]";
inline constexpr std::string_view kServerUsage =
    "-server requires -dir, -origin, -cert and -key, without set-user";
inline constexpr std::string_view kSetUserNeedsDir = "set-user requires -dir";
inline constexpr std::string_view kChooserFailed =
    "cannot show the folder chooser; start with -dir FOLDER";
inline constexpr std::string_view kPipePassword = "pipe the temporary password on stdin";
inline constexpr std::string_view kMissingPassword = "missing temporary password";

// How long legacy discovery may look for the earlier release's folders.
inline constexpr auto kDiscoveryLimit = std::chrono::seconds(4);

// The longest line "set-user" reads, its line end included.
inline constexpr std::size_t kPasswordLineLimit = 65536;

// What start-up asks of the machine beyond the files it keeps.
struct Platform {
  Environment Env = processEnvironment;
  // Not owned; required unless "-dir" is given.
  Dialogs* UI = nullptr;
  std::function<tessaly::Result<legacydiscover::Result>(const tessaly::Context&)> Discover =
      [](const tessaly::Context& ctx) {
        return legacydiscover::Discover(ctx, legacydiscover::SystemPlatform());
      };
  // Where "set-user" reads the password.
  int Input = 0;
};

// The folder start-up settled on, before it is resolved.
struct SettledFolder {
  // Empty when the user cancelled the chooser: start-up ends quietly.
  std::string dir{};
  // The remembered folder file and the window bounds file; both empty when
  // "-dir" was given, for "set-user", and without a configuration folder.
  std::string folder_file{};
  std::string bounds_file{};
};

// The folder as given, or else the remembered one unless Shift is held,
// or else the one chosen in the chooser, which on a first start opens
// where discovery found the earlier release's data. An unusable
// configuration folder only turns the remembered folder and discovery
// off. A chooser that cannot be shown is an error, never a cancel.
tessaly::Result<SettledFolder> SettleFolder(const tessaly::Context& ctx, const Options& options,
                                            bool setup, Platform& platform);

// The one line of the temporary password on `fd`, without its line feed
// and a carriage return before it, blanks inside kept. kPipePassword when
// `fd` is a terminal; kMissingPassword for no line, a line longer than
// kPasswordLineLimit, and a line of nothing but white space, which would
// let anyone sign in as the user.
tessaly::Result<std::string> ReadPasswordLine(int fd);

// The certificate chain and private key of the dedicated HTTPS host, both
// PEM files, checked to belong together.
tessaly::Result<tessaly::host::Certificate> LoadCertificate(const std::string& cert_file,
                                                           const std::string& key_file);

// A context cancelled when the process is asked to stop (SIGINT, SIGTERM,
// SIGHUP), whichever thread takes the signal: the first scope installs a
// handler for the whole process that only wakes the scope's thread, which
// cancels. No signal mask is involved, so a thread that a library started
// before main counts like the program's own. A stop that comes while no
// scope exists is ignored once the handler is installed, so one coming
// late no longer ends the process. One scope at a time; destroying it
// stops and joins its thread.
class SignalScope {
 public:
  static tessaly::Result<std::unique_ptr<SignalScope>> Start(const tessaly::Context& parent);
  ~SignalScope();
  SignalScope(const SignalScope&) = delete;
  SignalScope& operator=(const SignalScope&) = delete;

  const tessaly::Context& ctx() const { return ctx_; }

 private:
  explicit SignalScope(const tessaly::Context& parent);

  tessaly::Context ctx_;
  tessaly::CancelFunc cancel_;
  std::atomic<bool> stopping_{false};
  std::thread waiter_;
};

// The program after its options were parsed: every failure is an error,
// which the caller prints; a cancelled chooser is none.
tessaly::Status run(const tessaly::Context& ctx, const CommandLine& command, Platform& platform);

}  // namespace quillstone::zarerid

#endif  // CMD_QUILLSTONE_ZARERID_STARTUP_H_
