// The program the product host's browser tests start: a copy of the
// legacy workspace served by the product host behind its gate on a free
// loopback port, in the desktop mode or, with "-remote", in server mode.
// MARY's password is the temporary "temporary pw". It prints its URL on
// one line and serves until SIGINT or SIGTERM.
#include <pthread.h>
#include <signal.h>

#include <filesystem>
#include <future>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include "quillstone/legacy/register.h"
#include "quillstone/qshost/host.h"
#include "quillstone/tessalyqs/reference/file_rights.h"
#include "quillstone/tessalyqs/workspace/definition.h"
#include "quillstone/tessalyqs/workspace/test_util.h"
#include "tessaly/base/temp_dir.h"
#include "tessaly/runtime.h"

namespace {

using quillstone::qshost::FolderChoice;
using quillstone::qshost::ZareridHost;
using tessaly::Result;
using tessaly::Status;

Result<std::unique_ptr<tessaly::Runtime>> open(ZareridHost& host, bool remote) {
  TY_ASSIGN_OR_RETURN(quillstone::tessalyqs::WorkspaceDefinition built,
                      quillstone::tessalyqs::ZareridDefinition(host.Dir, {.Currency = "$"}, true, remote));
  // The stand-in modules definition lists files no form exposes yet.
  quillstone::tessalyqs::testing::dictionaryOf(built.Definition).files.clear();
  tessaly::Config config{
      .Driver = host.Driver(std::move(built.Driver)),
      .Storage = {{"access", "shared-workspace"}, {"dir", host.Dir}},
      .Authorizer = std::make_shared<quillstone::tessalyqs::FileRights>(),
  };
  return tessaly::Open(tessaly::Context::Background(), std::move(built.Definition), config);
}

Status run(bool remote) {
  quillstone::legacy::Register();
  const tessaly::TempDir root("qshost-e2e");
  ZareridHost host;
  host.Dir = root.File("QS");
  std::filesystem::copy(QS_WORKSPACE, host.Dir, std::filesystem::copy_options::recursive);
  host.Remote = remote;
  if (!remote) {
    host.ChooseBackupFolder = [] { return FolderChoice{.outcome = FolderChoice::Outcome::Cancelled}; };
  }
  auto http = std::make_shared<tessaly::host::HTTP>();
  http->Addr = "127.0.0.1:0";
  http->OnListening = [](const std::string& address) {
    std::cout << "http://" << address << std::endl;
  };
  host.Window = http;
  TY_ASSIGN_OR_RETURN(std::unique_ptr<tessaly::Runtime> runtime, open(host, remote));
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
    return open(host, remote);
  });
  // A run that ended by itself wakes the waiter.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  return ran;
}

}  // namespace

int main(int argc, char** argv) {
  const bool remote = argc == 2 && std::string_view(argv[1]) == "-remote";
  if (argc > 2 || (argc == 2 && !remote)) {
    std::cerr << "usage: qshost_e2e_server [-remote]\n";
    return 2;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  const Status done = run(remote);
  if (!done) {
    std::cerr << "qshost_e2e_server: " << done.error().message() << "\n";
    return 1;
  }
  return 0;
}
