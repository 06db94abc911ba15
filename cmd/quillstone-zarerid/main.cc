// quillstone-zarerid: Quillstone on one workspace folder, in a desktop
// window or as one HTTPS session. The main thread runs start-up, the
// dialogs and the window's event loop from the first instruction on.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "cmd/quillstone-zarerid/dialogs.h"
#include "cmd/quillstone-zarerid/options.h"
#include "cmd/quillstone-zarerid/startup.h"
#include "tessaly/base/context.h"

namespace {

// Server mode shows no dialog: there is nobody at the machine to see one,
// and the GUI toolkit is never started.
class noDialogs final : public quillstone::zarerid::Dialogs {
 public:
  quillstone::zarerid::FolderChoice ChooseFolder(std::string_view) override { return failed(); }
  quillstone::zarerid::FolderChoice BackupFolder() override { return failed(); }
  void Alert(std::string_view) override {}
  int ChooseAgain() override { return 0; }

 private:
  static quillstone::zarerid::FolderChoice failed() {
    return {quillstone::zarerid::FolderChoice::Outcome::Failed, {}};
  }
};

// What an exception that nothing caught says, on standard error: the
// program then exits 1 rather than aborting, on whichever thread it came.
[[noreturn]] void uncaught() {
  const char* what = "an unknown exception";
  try {
    if (const std::exception_ptr thrown = std::current_exception()) std::rethrow_exception(thrown);
    what = "an internal failure";
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  std::fprintf(stderr, "quillstone-zarerid: stopped by %s\n", what);
  std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quillstone::zarerid;
  std::set_terminate(uncaught);
  const std::vector<std::string> args(argv + 1, argv + argc);
  const CommandLine command = ParseCommandLine(args);
  if (command.exit_status) {
    std::fputs(command.diagnostics.c_str(), stderr);
    return *command.exit_status;
  }
  const std::unique_ptr<Dialogs> dialogs =
      command.options.server ? std::make_unique<noDialogs>() : NativeDialogs();
  Platform platform{.UI = dialogs.get()};
  const tessaly::Status ran = run(tessaly::Context::Background(), command, platform);
  if (ran) return 0;
  const std::string& message = ran.error().message();
  if (!message.empty()) std::fprintf(stderr, "%s\n", message.c_str());
  // Started from a shortcut there is no terminal to read the message.
  if (args.empty()) dialogs->Alert(message);
  return 1;
}
