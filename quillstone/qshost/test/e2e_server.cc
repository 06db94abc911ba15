// The program the product host's browser tests start: a copy of the
// legacy workspace served by the product host behind its gate on a free
// loopback port, in the desktop mode or, with "-remote", in server mode;
// "-calendar" adds the calendar fixture of the host's tests. With "-dir
// DIR" it serves that folder as it is instead, and with "-listen ADDR" at
// that address. MARY's password is the temporary "temporary pw". It prints
// its URL on one line and serves until SIGINT or SIGTERM.
#include <pthread.h>
#include <signal.h>

#include <filesystem>
#include <future>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include "quillstone/qshost/calendar_test_util.h"
#include "quillstone/qshost/host.h"
#include "quillstone/qshost/open_testing.h"
#include "tessaly/base/temp_dir.h"
#include "tessaly/runtime.h"

namespace {

using quillstone::qshost::FolderChoice;
using quillstone::qshost::ZareridHost;
using tessaly::Status;

struct serveOptions {
  bool remote = false;
  bool calendar = false;
  std::string dir;
  std::string listen = "127.0.0.1:0";
};

Status run(const serveOptions& options) {
  const bool remote = options.remote, calendar = options.calendar;
  const tessaly::TempDir root("qshost-e2e");
  ZareridHost host;
  host.Dir = options.dir;
  if (host.Dir.empty()) {
    host.Dir = root.File("QS");
    std::filesystem::copy(QS_WORKSPACE, host.Dir, std::filesystem::copy_options::recursive);
  }
  host.Remote = remote;
  if (!remote) {
    host.ChooseBackupFolder = [] { return FolderChoice{.outcome = FolderChoice::Outcome::Cancelled}; };
  }
  auto http = std::make_shared<tessaly::host::HTTP>();
  http->Addr = options.listen;
  http->OnListening = [](const std::string& address) {
    std::cout << "http://" << address << std::endl;
  };
  host.Window = http;
  TY_ASSIGN_OR_RETURN(std::unique_ptr<tessaly::Runtime> runtime, quillstone::qshost::testing::openRuntime(host, remote));
  if (calendar) TY_TRY(quillstone::qshost::testing::seedCalendar(host));
  TY_TRY(runtime->SetUser(tessaly::Context::Background(), "SUPERVISOR", "MARY", "temporary pw", ""));

  auto [ctx, cancel] = tessaly::WithCancel(tessaly::Context::Background());
  // SIGINT and SIGTERM end the run; main blocked them for every thread so
  // that only this waiter takes them.
  std::thread waiter([cancel = cancel] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    int signal = 0;
    sigwait(&set, &signal);
    cancel();
  });
  const Status ran = host.RunWorkspace(ctx, std::move(runtime), [&host, remote](const tessaly::Context&) {
    return quillstone::qshost::testing::openRuntime(host, remote);
  });
  // A run that ended by itself wakes the waiter.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  return ran;
}

}  // namespace

int main(int argc, char** argv) {
  serveOptions chosen;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    const bool valued = option == "-dir" || option == "-listen";
    if (option == "-remote" && !chosen.remote) {
      chosen.remote = true;
    } else if (option == "-calendar" && !chosen.calendar) {
      chosen.calendar = true;
    } else if (valued && i + 1 < argc) {
      (option == "-dir" ? chosen.dir : chosen.listen) = argv[++i];
    } else {
      std::cerr << "usage: qshost_e2e_server [-remote] [-calendar] [-dir DIR] [-listen ADDR]\n";
      return 2;
    }
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  const Status done = run(chosen);
  if (!done) {
    std::cerr << "qshost_e2e_server: " << done.error().message() << "\n";
    return 1;
  }
  return 0;
}
