// quillstone-zarerid: Quillstone on one workspace folder, in a desktop
// window or as one HTTPS session. The main thread runs start-up, the
// dialogs and the window's event loop from the first instruction on.
#include <cstdio>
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

}  // namespace

int main(int argc, char** argv) {
  using namespace quillstone::zarerid;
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
