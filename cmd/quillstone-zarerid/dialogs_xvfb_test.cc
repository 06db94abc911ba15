// The GTK dialogs on a display of their own (run under xvfb-run): each test
// answers the dialog it expects from a timer, as a user would, and checks
// what the caller gets back.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <thread>

#include "cmd/quillstone-zarerid/dialogs.h"
#include "tessaly/base/temp_dir.h"

namespace quillstone::zarerid {
namespace {

// What the answering timer saw of the dialog it answered.
struct Seen {
  std::string title;
  std::string folder;  // a chooser's current folder
  std::string text;    // a message box's text
  int message_type = -1;
};

// Answers the first shown window of type `type` with `response`, once,
// recording it in `seen`.
struct Answer {
  GType type;
  int response;
  Seen seen;
  // How many polls to wait for a chooser to settle on a folder: it does so
  // a moment after it is shown, and never in its default view (recent
  // files).
  int patience = 0;
  bool done = false;
};

gboolean answerDialog(gpointer data) {
  auto* answer = static_cast<Answer*>(data);
  GList* windows = gtk_window_list_toplevels();
  for (GList* at = windows; at != nullptr; at = at->next) {
    GtkWidget* window = GTK_WIDGET(at->data);
    if (!G_TYPE_CHECK_INSTANCE_TYPE(window, answer->type) || !gtk_widget_get_mapped(window)) {
      continue;
    }
    answer->seen.title = gtk_window_get_title(GTK_WINDOW(window));
    if (GTK_IS_FILE_CHOOSER(window)) {
      if (gchar* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(window))) {
        answer->seen.folder = folder;
        g_free(folder);
      }
      if (answer->seen.folder.empty() && answer->patience-- > 0) break;
    }
    if (GTK_IS_MESSAGE_DIALOG(window)) {
      gchar* text = nullptr;
      GtkMessageType type{};
      g_object_get(window, "text", &text, "message-type", &type, nullptr);
      answer->seen.text = text != nullptr ? text : "";
      answer->seen.message_type = type;
      g_free(text);
    }
    gtk_dialog_response(GTK_DIALOG(window), answer->response);
    answer->done = true;
    break;
  }
  g_list_free(windows);
  return answer->done ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

void answerLater(Answer& answer) { g_timeout_add(50, answerDialog, &answer); }

TEST(Dialogs, ChooserOpensInTheInitialFolderAndAnswers) {
  tessaly::TempDir dir("zarerid-xvfb");
  Answer accept{GTK_TYPE_FILE_CHOOSER_DIALOG, GTK_RESPONSE_ACCEPT, {}, 100};
  answerLater(accept);
  FolderChoice chosen = qsChooseFolder(dir.path());
  EXPECT_TRUE(accept.done);
  EXPECT_EQ(accept.seen.title, kWorkspaceChooserTitle);
  EXPECT_EQ(accept.seen.folder, dir.path());
  EXPECT_EQ(chosen.outcome, FolderChoice::Outcome::Chosen);
  EXPECT_EQ(chosen.folder, dir.path());

  Answer cancel{GTK_TYPE_FILE_CHOOSER_DIALOG, GTK_RESPONSE_CANCEL, {}, 4};
  answerLater(cancel);
  FolderChoice cancelled = qsChooseFolder(dir.File("missing"));
  EXPECT_EQ(cancelled.outcome, FolderChoice::Outcome::Cancelled);
  EXPECT_TRUE(cancelled.folder.empty());
  EXPECT_NE(cancel.seen.folder, dir.File("missing"));
}

TEST(Dialogs, BackupChooserRunsInTheMainLoopForARequestThread) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  Answer cancel{GTK_TYPE_FILE_CHOOSER_DIALOG, GTK_RESPONSE_CANCEL, {}, 0};
  answerLater(cancel);
  FolderChoice got;
  std::thread request([&] {
    got = qsBackupFolder();
    g_main_loop_quit(loop);
  });
  g_main_loop_run(loop);
  request.join();
  g_main_loop_unref(loop);
  EXPECT_EQ(cancel.seen.title, kBackupChooserTitle);
  EXPECT_EQ(got.outcome, FolderChoice::Outcome::Cancelled);
}

TEST(Dialogs, AlertAndShift) {
  Answer ok{GTK_TYPE_MESSAGE_DIALOG, GTK_RESPONSE_OK, {}, 0};
  answerLater(ok);
  qsAlert("open SYSTEM.DBF: no such file or directory");
  EXPECT_EQ(ok.seen.title, kMessageCaption);
  EXPECT_EQ(ok.seen.text, "open SYSTEM.DBF: no such file or directory");
  EXPECT_EQ(ok.seen.message_type, GTK_MESSAGE_ERROR);

  Answer fallback{GTK_TYPE_MESSAGE_DIALOG, GTK_RESPONSE_OK, {}, 0};
  answerLater(fallback);
  qsAlert(std::string(3000, 'x'));
  EXPECT_EQ(fallback.seen.text, kMessageFallback);

  EXPECT_EQ(qsChooseAgain(), 0);
}

}  // namespace
}  // namespace quillstone::zarerid
