// The program's native dialogs: the workspace folder chooser shown at
// start-up, the backup folder chooser behind the backup folder route, the
// error message box shown when start-up fails, and the test whether Shift
// is held (which forces the chooser at start-up). Shown with GTK 3; they
// keep no state between calls.
//
// Start-up calls them on the main thread. BackupFolder is asked from a
// request thread while the window's GTK main loop runs on the main thread;
// it runs the chooser in that loop and waits for it.
#ifndef CMD_QUILLSTONE_ZARERID_DIALOGS_H_
#define CMD_QUILLSTONE_ZARERID_DIALOGS_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quillstone/qshost/host.h"

namespace quillstone::zarerid {

inline constexpr std::string_view kWorkspaceChooserTitle = "Select your Quillstone data folder";
inline constexpr std::string_view kBackupChooserTitle =
    "Choose a folder for Quillstone ZIP backups";
inline constexpr std::string_view kMessageCaption = "Quillstone";
inline constexpr std::string_view kMessageFallback = "Unable to open this workspace.";

// What a folder chooser answered: the product host's own answer of its
// backup folder chooser, so that the dialog's answer reaches it as it is.
using FolderChoice = qshost::FolderChoice;

// The dialogs as start-up and the product host use them, so that tests can
// give their own.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // The workspace chooser, opened in `initial` when that is usable.
  virtual FolderChoice ChooseFolder(std::string_view initial) = 0;
  // The backup chooser, opened in the chooser's own default folder.
  virtual FolderChoice BackupFolder() = 0;
  // A modal error box with an OK button; returns when the user closed it,
  // at once when no display can be opened.
  virtual void Alert(std::string_view message) = 0;
  // 1 when Shift is down at the moment of the call, else 0 (also when no
  // display can be opened, and on Wayland, which does not tell).
  virtual int ChooseAgain() = 0;
};

// The GTK dialogs.
std::unique_ptr<Dialogs> NativeDialogs();

FolderChoice qsChooseFolder(std::string_view initial);
FolderChoice qsBackupFolder();
void qsAlert(std::string_view message);
int qsChooseAgain();

// The chooser both choosers share: folders only, local ones only.
FolderChoice selectFolder(std::optional<std::string_view> initial, std::string_view title);

// The folder a chooser opens in: `initial` when it names an existing
// folder by an absolute path of at most 259 UTF-16 units of valid UTF-8;
// otherwise none, and the chooser opens in its own default folder.
std::optional<std::string> initialFolder(std::string_view initial);

// The text a message box shows: `message` when it is valid UTF-8 of fewer
// than 2,048 UTF-16 units, else kMessageFallback.
std::string alertText(std::string_view message);

}  // namespace quillstone::zarerid

#endif  // CMD_QUILLSTONE_ZARERID_DIALOGS_H_
