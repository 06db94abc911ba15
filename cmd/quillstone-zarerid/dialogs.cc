#include "cmd/quillstone-zarerid/dialogs.h"

#include <gtk/gtk.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "tessaly/base/utf8.h"

namespace quillstone::zarerid {
namespace {

// The buffers the dialogs were first written with: 260 UTF-16 units for a
// folder and 2,048 for a message, each with its terminating NUL. The limits
// stay, so that the same text behaves the same on every platform.
constexpr std::size_t kFolderUnits = 259;
constexpr std::size_t kMessageUnits = 2047;

// The length of `text` in UTF-16 units; none when it is not valid UTF-8.
std::optional<std::size_t> utf16Units(std::string_view text) {
  std::size_t units = 0;
  while (!text.empty()) {
    const tessaly::utf8::Decoded decoded = tessaly::utf8::DecodeRune(text);
    if (decoded.rune == tessaly::utf8::kRuneError && decoded.width == 1) return std::nullopt;
    units += decoded.rune >= 0x10000 ? 2 : 1;
    text.remove_prefix(decoded.width);
  }
  return units;
}

// GTK is set up once per process, on the first dialog (or by the desktop
// window before it); without a display it cannot be, and every dialog
// then answers at once.
bool gtkReady() {
  static const bool ready =
      gdk_display_get_default() != nullptr || gtk_init_check(nullptr, nullptr) != FALSE;
  return ready;
}

// Lets a closed dialog leave the screen before the caller goes on.
void settle() {
  while (gtk_events_pending()) gtk_main_iteration();
}

class nativeDialogs final : public Dialogs {
 public:
  FolderChoice ChooseFolder(std::string_view initial) override { return qsChooseFolder(initial); }
  FolderChoice BackupFolder() override { return qsBackupFolder(); }
  void Alert(std::string_view message) override { qsAlert(message); }
  int ChooseAgain() override { return qsChooseAgain(); }
};

}  // namespace

std::unique_ptr<Dialogs> NativeDialogs() { return std::make_unique<nativeDialogs>(); }

std::optional<std::string> initialFolder(std::string_view initial) {
  const std::optional<std::size_t> units = utf16Units(initial);
  if (initial.empty() || !units || *units > kFolderUnits) return std::nullopt;
  const std::filesystem::path folder(initial);
  std::error_code failed;
  if (!folder.is_absolute() || !std::filesystem::is_directory(folder, failed)) return std::nullopt;
  return std::string(initial);
}

std::string alertText(std::string_view message) {
  const std::optional<std::size_t> units = utf16Units(message);
  if (!units || *units > kMessageUnits) return std::string(kMessageFallback);
  return std::string(message);
}

FolderChoice selectFolder(std::optional<std::string_view> initial, std::string_view title) {
  if (!gtkReady()) return {FolderChoice::Outcome::Failed, {}};
  const std::string title_text(title);
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title_text.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  if (chooser == nullptr) return {FolderChoice::Outcome::Failed, {}};
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
  if (initial) {
    if (std::optional<std::string> folder = initialFolder(*initial)) {
      // A folder GTK refuses leaves the chooser in its default folder.
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder->c_str());
    }
  }
  FolderChoice choice{FolderChoice::Outcome::Cancelled, {}};
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    // A choice without a local path cannot be served: no folder.
    choice = {FolderChoice::Outcome::Failed, {}};
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
      choice = {FolderChoice::Outcome::Chosen, name};
      g_free(name);
    }
  }
  g_object_unref(chooser);
  settle();
  return choice;
}

FolderChoice qsChooseFolder(std::string_view initial) {
  return selectFolder(initial, kWorkspaceChooserTitle);
}

FolderChoice qsBackupFolder() {
  if (!gtkReady()) return {FolderChoice::Outcome::Failed, {}};
  // GTK belongs to the thread of the window's main loop: the chooser runs
  // there (at once when the caller is that thread) while the caller waits.
  struct call {
    std::mutex mu;
    std::condition_variable finished;
    bool done = false;    // guarded by mu
    FolderChoice choice;  // guarded by mu
  } pending;
  g_main_context_invoke(
      nullptr,
      +[](gpointer data) -> gboolean {
        auto* waiting = static_cast<call*>(data);
        FolderChoice choice = selectFolder(std::nullopt, kBackupChooserTitle);
        const std::lock_guard lock(waiting->mu);
        waiting->choice = std::move(choice);
        waiting->done = true;
        waiting->finished.notify_one();
        return G_SOURCE_REMOVE;
      },
      &pending);
  std::unique_lock lock(pending.mu);
  pending.finished.wait(lock, [&] { return pending.done; });
  return std::move(pending.choice);
}

void qsAlert(std::string_view message) {
  if (!gtkReady()) return;
  const std::string text = alertText(message);
  GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                          GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), std::string(kMessageCaption).c_str());
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  settle();
}

int qsChooseAgain() {
  if (!gtkReady()) return 0;
  // The keymap learns the modifier state from the display's events.
  settle();
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
  if (keymap == nullptr) return 0;
  return (gdk_keymap_get_modifier_state(keymap) & GDK_SHIFT_MASK) != 0 ? 1 : 0;
}

}  // namespace quillstone::zarerid
