// The desktop shell on GTK 3 and WebKitGTK 4.1. Everything here runs on the
// user-interface thread except Post, which any thread may call.
#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "tessaly/base/hash.h"
#include "tessaly/base/json.h"
#include "tessaly/desktop/internal.h"

namespace tessaly::desktop {
namespace {

// The script world of the host: page scripts cannot reach its message
// channel, only its own script, which runs in the top frame alone.
constexpr const char* kWorld = "tessaly-host";
constexpr const char* kChannel = "tessaly";
constexpr std::string_view kActivate = "activate";

// Forwards the texts the page-world functions dispatch on the top document,
// with the top document's address.
std::string forwardScript() {
  return fmt::format(R"(document.addEventListener('{}', (event) => {{
  if (typeof event.detail !== 'string') return;
  window.webkit.messageHandlers.{}.postMessage(JSON.stringify({{text: event.detail, href: location.href}}));
}});)",
                     kMessageEvent, kChannel);
}

Error systemError(std::string_view what, const std::string& path, int code) {
  return Error::New(fmt::format("desktop: {} {}: {}", what, path, std::strerror(code)));
}

// ---- Single instance, without a session bus: an open-file-description
// lock on a file named after the identifier, and a Unix socket beside it on
// which the holder hears later launches.
class instanceLock {
 public:
  ~instanceLock() {
    if (watch_ != 0) g_source_remove(watch_);
    if (listen_fd_ >= 0) {
      ::close(listen_fd_);
      ::unlink(socket_path_.c_str());
    }
    if (lock_fd_ >= 0) ::close(lock_fd_);
  }

  // True when this process holds the lock now; false when another holds it
  // and was told to come forward.
  Result<bool> Acquire(const std::string& id) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string dir =
        runtime != nullptr && *runtime != '\0' ? runtime : g_get_user_cache_dir();
    const std::string stem = dir + "/tessaly-" + Sha256Hex(id).substr(0, 32);
    const std::string lock_path = stem + ".lock";
    socket_path_ = stem + ".sock";
    g_mkdir_with_parents(dir.c_str(), 0700);
    lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd_ < 0) return std::unexpected(systemError("open", lock_path, errno));
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(lock_fd_, F_OFD_SETLK, &lock) != 0) {
      if (errno != EAGAIN && errno != EACCES) {
        return std::unexpected(systemError("lock", lock_path, errno));
      }
      TY_TRY(handOver());
      return false;
    }
    TY_TRY(listen());
    return true;
  }

  // Calls `launched` on the user-interface thread at each later launch.
  void Watch(std::function<void()> launched) {
    launched_ = std::move(launched);
    watch_ = g_unix_fd_add(listen_fd_, G_IO_IN, &instanceLock::onReadable, this);
  }

 private:
  sockaddr_un address() const {
    sockaddr_un out{};
    out.sun_family = AF_UNIX;
    std::snprintf(out.sun_path, sizeof out.sun_path, "%s", socket_path_.c_str());
    return out;
  }

  Status handOver() const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(systemError("connect", socket_path_, errno));
    const sockaddr_un to = address();
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 ||
        ::write(fd, kActivate.data(), kActivate.size()) != static_cast<ssize_t>(kActivate.size())) {
      const int code = errno;
      ::close(fd);
      return std::unexpected(systemError("connect", socket_path_, code));
    }
    ::close(fd);
    return {};
  }

  Status listen() {
    ::unlink(socket_path_.c_str());  // left by a run that ended abruptly
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const sockaddr_un at = address();
    if (listen_fd_ < 0 ||
        ::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
        ::listen(listen_fd_, 4) != 0) {
      return std::unexpected(systemError("listen", socket_path_, errno));
    }
    return {};
  }

  static gboolean onReadable(gint /*fd*/, GIOCondition /*condition*/, gpointer data) {
    auto* self = static_cast<instanceLock*>(data);
    const int peer = ::accept4(self->listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) return G_SOURCE_CONTINUE;
    char text[16] = {};
    // The peer writes its word and closes at once; wait for it briefly.
    timeval limit{.tv_sec = 1, .tv_usec = 0};
    ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const ssize_t n = ::read(peer, text, sizeof text - 1);
    ::close(peer);
    if (n > 0 && std::string_view(text, static_cast<std::size_t>(n)) == kActivate &&
        self->launched_) {
      self->launched_();
    }
    return G_SOURCE_CONTINUE;
  }

  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::string socket_path_;
  guint watch_ = 0;
  std::function<void()> launched_;
};

// ---- The shell.

class gtkShell final : public shell {
 public:
  explicit gtkShell(gtkSettings settings) : settings_(std::move(settings)) {}

  ~gtkShell() override { endPosts(); }

  std::string_view Platform() const override { return "linux"; }

  Status Run(const shellOptions& options, shellEvents& events) override {
    options_ = options;
    events_ = &events;
    if (!options.instance_id.empty()) {
      TY_ASSIGN_OR_RETURN(const bool held, lock_.Acquire(options.instance_id));
      if (!held) {
        // The holder comes forward instead; this launch ends here, without
        // the destructors of a process that other threads still use.
        std::fflush(nullptr);
        ::_exit(0);
      }
      lock_.Watch([this] { events_->SecondLaunch(); });
    }
    if (gdk_display_get_default() == nullptr && !gtk_init_check(nullptr, nullptr)) {
      return std::unexpected(Error::New("desktop: cannot open a display"));
    }
    g_set_application_name(options.name.c_str());
    app_ = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
    g_signal_connect(app_, "activate", G_CALLBACK(&gtkShell::onActivate), this);
    const int status = g_application_run(G_APPLICATION(app_), 0, nullptr);
    tearDown();
    endPosts();
    g_object_unref(app_);
    app_ = nullptr;
    if (status != 0) return std::unexpected(Error::New("desktop: the event loop failed"));
    return {};
  }

  void Quit() override {
    if (app_ == nullptr || quitting_) return;
    if (!events_->QuitCheck()) return;
    quitting_ = true;
    events_->ShuttingDown();
    tearDown();
    g_application_quit(G_APPLICATION(app_));
  }

  void Post(std::function<void()> work) override {
    auto* task = new posted{this, std::move(work), 0};
    const std::lock_guard lock(posts_mu_);
    if (posts_closed_) {
      delete task;
      return;
    }
    task->source = g_idle_add(&gtkShell::runPosted, task);
    posts_.insert(task);
  }

  void After(std::chrono::milliseconds delay, std::function<void()> work) override {
    auto* task = new posted{this, std::move(work), 0};
    const std::lock_guard lock(posts_mu_);
    if (posts_closed_) {
      delete task;
      return;
    }
    task->source = g_timeout_add(static_cast<guint>(delay.count()), &gtkShell::runPosted, task);
    posts_.insert(task);
  }

  std::vector<screen> Screens() override {
    std::vector<screen> out;
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return out;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      GdkRectangle area;
      gdk_monitor_get_workarea(monitor, &area);
      out.push_back(
          {.work_area = {area.x, area.y, area.width, area.height}, .primary = monitor == primary});
    }
    // Without a primary monitor the first stands in for it.
    if (primary == nullptr && !out.empty()) out.front().primary = true;
    return out;
  }

  void SetMinimumSize(size minimum) override {
    GdkGeometry hints{};
    hints.min_width = minimum.width;
    hints.min_height = minimum.height;
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }

  void SetSize(size window) override { gtk_window_resize(window_, window.width, window.height); }

  void PlaceOn(const rect& area) override {
    int width = 0;
    int height = 0;
    gtk_window_get_size(window_, &width, &height);
    gtk_window_move(window_, area.x + std::max(0, (area.width - width) / 2),
                    area.y + std::max(0, (area.height - height) / 2));
  }

  void Center() override { gtk_window_set_position(window_, GTK_WIN_POS_CENTER); }

  void Present() override {
    gtk_widget_show(GTK_WIDGET(window_));
    gtk_window_deiconify(window_);
    gtk_window_present(window_);
  }

  rect Bounds() override {
    rect out;
    gtk_window_get_position(window_, &out.x, &out.y);
    gtk_window_get_size(window_, &out.width, &out.height);
    return out;
  }

  void SetBounds(const rect& bounds) override {
    gtk_window_move(window_, bounds.x, bounds.y);
    gtk_window_resize(window_, bounds.width, bounds.height);
  }

  bool InNormalState() override {
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(window_));
    if (window == nullptr) return false;
    const GdkWindowState state = gdk_window_get_state(window);
    return (state & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_MAXIMIZED |
                     GDK_WINDOW_STATE_FULLSCREEN)) == 0;
  }

  void RunScript(const std::string& script) override {
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  std::string URI() override {
    const char* uri = webkit_web_view_get_uri(view_);
    return uri == nullptr ? std::string{} : std::string(uri);
  }

  void Warning(const std::string& title, const std::string& text,
               std::vector<dialogButton> buttons) override {
    showDialog(GTK_MESSAGE_WARNING, title, text, std::move(buttons));
  }

  void Information(const std::string& title, const std::string& text) override {
    showDialog(GTK_MESSAGE_INFO, title, text,
               {{.label = "OK", .is_default = true, .is_cancel = true}});
  }

  void Print(const std::string& title, const std::string& html,
             std::function<void(const Error&)> failed) override {
    auto* job = new printJob{this, std::move(failed)};
    job->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_widget_set_name(GTK_WIDGET(job->window), "tessaly-print");
    gtk_window_set_title(job->window, title.empty() ? "Print / Save PDF" : title.c_str());
    gtk_window_set_default_size(job->window, 900, 900);
    // A view of its own without the host's message channel: nothing it runs
    // can speak for the main window.
    job->view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, nullptr));
    g_signal_connect(job->view, "permission-request", G_CALLBACK(&gtkShell::onPermission), nullptr);
    g_signal_connect(job->view, "load-changed", G_CALLBACK(&gtkShell::onPrintLoaded), job);
    gtk_container_add(GTK_CONTAINER(job->window), GTK_WIDGET(job->view));
    g_signal_connect(job->window, "destroy", G_CALLBACK(&gtkShell::onPrintDestroyed), job);
    prints_.push_back(job);
    webkit_web_view_load_html(job->view, html.c_str(), "about:blank");
    gtk_widget_show_all(GTK_WIDGET(job->window));
  }

 private:
  struct posted {
    gtkShell* owner;
    std::function<void()> work;
    guint source;
  };

  struct printJob {
    gtkShell* owner;
    std::function<void(const Error&)> failed;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitPrintOperation* operation = nullptr;  // held while the window lives
    std::atomic<bool> printed{false};
  };

  struct dialogState {
    gtkShell* owner;
    std::vector<dialogButton> buttons;
    GtkWidget* dialog = nullptr;
  };

  static gboolean runPosted(gpointer data) {
    auto* task = static_cast<posted*>(data);
    {
      const std::lock_guard lock(task->owner->posts_mu_);
      task->owner->posts_.erase(task);
    }
    task->work();
    delete task;
    return G_SOURCE_REMOVE;
  }

  // Drops what was posted and not yet run; later posts are dropped too.
  void endPosts() {
    const std::lock_guard lock(posts_mu_);
    posts_closed_ = true;
    for (posted* task : posts_) {
      g_source_remove(task->source);
      delete task;
    }
    posts_.clear();
  }

  static void onActivate(GtkApplication* /*app*/, gpointer data) {
    static_cast<gtkShell*>(data)->createMainWindow();
  }

  void createMainWindow() {
    if (options_.data_path.empty()) {
      context_ = WEBKIT_WEB_CONTEXT(g_object_ref(webkit_web_context_get_default()));
    } else {
      const std::string data = options_.data_path + "/data";
      const std::string cache = options_.data_path + "/cache";
      WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
          "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
      context_ = webkit_web_context_new_with_website_data_manager(manager);
      g_object_unref(manager);
    }
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::tessaly",
                     G_CALLBACK(&gtkShell::onScriptMessage), this);
    webkit_user_content_manager_register_script_message_handler_in_world(content, kChannel, kWorld);
    const std::string forward = forwardScript();
    WebKitUserScript* script = webkit_user_script_new_for_world(
        forward.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                         "user-content-manager", content, nullptr));
    g_object_unref(content);
    g_signal_connect(view_, "permission-request", G_CALLBACK(&gtkShell::onPermission), nullptr);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&gtkShell::onLoadChanged), this);

    window_ = GTK_WINDOW(gtk_application_window_new(app_));
    gtk_widget_set_name(GTK_WIDGET(window_), "tessaly");
    gtk_window_set_title(window_, options_.title.c_str());
    gtk_window_set_default_size(window_, options_.width, options_.height);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
    g_signal_connect(window_, "delete-event", G_CALLBACK(&gtkShell::onDelete), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(&gtkShell::onConfigure), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(&gtkShell::onMainDestroyed), this);
    setMenu();

    webkit_web_view_load_uri(view_, options_.url.c_str());
    events_->Started();
  }

  // The application menu: a submenu named after the application holding
  // its quit item, and the Edit menu on the page's editing commands.
  void setMenu() {
    const struct {
      const char* name;
      const char* command;
    } editing[] = {{"cut", WEBKIT_EDITING_COMMAND_CUT},
                   {"copy", WEBKIT_EDITING_COMMAND_COPY},
                   {"paste", WEBKIT_EDITING_COMMAND_PASTE},
                   {"select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL}};
    GSimpleAction* quit = g_simple_action_new("quit", nullptr);
    g_signal_connect(quit, "activate", G_CALLBACK(&gtkShell::onQuitAction), this);
    g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(quit));
    g_object_unref(quit);
    for (const auto& item : editing) {
      GSimpleAction* action = g_simple_action_new(item.name, nullptr);
      g_object_set_data(G_OBJECT(action), "command", const_cast<char*>(item.command));
      g_signal_connect(action, "activate", G_CALLBACK(&gtkShell::onEditAction), this);
      g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(action));
      g_object_unref(action);
    }
    const char* quit_accels[] = {"<Primary>q", nullptr};
    gtk_application_set_accels_for_action(app_, "app.quit", quit_accels);

    GMenu* bar = g_menu_new();
    GMenu* application = g_menu_new();
    const std::string quit_label = "Quit " + options_.name;
    g_menu_append(application, quit_label.c_str(), "app.quit");
    g_menu_append_submenu(bar, options_.name.c_str(), G_MENU_MODEL(application));
    GMenu* edit = g_menu_new();
    g_menu_append(edit, "Cut", "app.cut");
    g_menu_append(edit, "Copy", "app.copy");
    g_menu_append(edit, "Paste", "app.paste");
    g_menu_append(edit, "Select All", "app.select-all");
    g_menu_append_submenu(bar, "Edit", G_MENU_MODEL(edit));
    gtk_application_set_menubar(app_, G_MENU_MODEL(bar));
    g_object_unref(edit);
    g_object_unref(application);
    g_object_unref(bar);
  }

  static void onQuitAction(GSimpleAction* /*action*/, GVariant* /*parameter*/, gpointer data) {
    static_cast<gtkShell*>(data)->Quit();
  }

  static void onEditAction(GSimpleAction* action, GVariant* /*parameter*/, gpointer data) {
    auto* self = static_cast<gtkShell*>(data);
    const auto* command = static_cast<const char*>(g_object_get_data(G_OBJECT(action), "command"));
    if (self->view_ != nullptr) webkit_web_view_execute_editing_command(self->view_, command);
  }

  static gboolean onPermission(WebKitWebView* /*view*/, WebKitPermissionRequest* request,
                               gpointer /*data*/) {
    webkit_permission_request_deny(request);
    return TRUE;
  }

  static void onLoadChanged(WebKitWebView* /*view*/, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_FINISHED) static_cast<gtkShell*>(data)->events_->Navigated();
  }

  static void onScriptMessage(WebKitUserContentManager* /*manager*/, WebKitJavascriptResult* result,
                              gpointer data) {
    auto* self = static_cast<gtkShell*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    char* raw = jsc_value_to_string(value);
    const Result<nlohmann::json> tree = json::Parse(raw);
    g_free(raw);
    if (!tree || !tree->is_object()) return;
    const nlohmann::json* text = json::Member(*tree, "text");
    const nlohmann::json* href = json::Member(*tree, "href");
    if (text == nullptr || !text->is_string() || href == nullptr || !href->is_string()) return;
    self->events_->Message(
        text->get<std::string>(),
        messageOrigin{
            .sender_url = href->get<std::string>(), .top_url = self->URI(), .main_frame = true});
  }

  static gboolean onDelete(GtkWidget* /*widget*/, GdkEvent* /*event*/, gpointer data) {
    auto* self = static_cast<gtkShell*>(data);
    return self->events_->QuitCheck() ? FALSE : TRUE;
  }

  static gboolean onConfigure(GtkWidget* /*widget*/, GdkEvent* /*event*/, gpointer data) {
    static_cast<gtkShell*>(data)->events_->BoundsChanged();
    return FALSE;
  }

  // Closing the main window ends the loop, with or without a quit.
  static void onMainDestroyed(GtkWidget* /*widget*/, gpointer data) {
    auto* self = static_cast<gtkShell*>(data);
    self->window_ = nullptr;
    self->view_ = nullptr;
    self->tearDown();
    g_application_quit(G_APPLICATION(self->app_));
  }

  static void onPrintLoaded(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* job = static_cast<printJob*>(data);
    if (event != WEBKIT_LOAD_FINISHED || job->printed.exchange(true)) return;
    WebKitPrintOperation* operation = webkit_print_operation_new(view);
    job->operation = WEBKIT_PRINT_OPERATION(g_object_ref(operation));
    g_signal_connect(operation, "failed", G_CALLBACK(&gtkShell::onPrintFailed), job);
    g_signal_connect(operation, "finished", G_CALLBACK(&g_object_unref), nullptr);
    const std::string& pdf = job->owner->settings_.print_to_pdf;
    if (pdf.empty()) {
      webkit_print_operation_run_dialog(operation, job->window);
      return;
    }
    GtkPrintSettings* settings = gtk_print_settings_new();
    gtk_print_settings_set_printer(settings, "Print to File");
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    char* uri = g_filename_to_uri(pdf.c_str(), nullptr, nullptr);
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    g_free(uri);
    webkit_print_operation_set_print_settings(operation, settings);
    g_object_unref(settings);
    webkit_print_operation_print(operation);
  }

  static void onPrintFailed(WebKitPrintOperation* /*operation*/, GError* error, gpointer data) {
    auto* job = static_cast<printJob*>(data);
    if (job->failed) job->failed(Error::New(fmt::format("desktop: print: {}", error->message)));
  }

  static void onPrintDestroyed(GtkWidget* /*widget*/, gpointer data) {
    auto* job = static_cast<printJob*>(data);
    if (job->operation != nullptr) {
      // A print still running reports to nobody once its window is gone.
      g_signal_handlers_disconnect_by_data(job->operation, job);
      g_object_unref(job->operation);
    }
    job->owner->prints_.remove(job);
    delete job;
  }

  void showDialog(GtkMessageType type, const std::string& title, const std::string& text,
                  std::vector<dialogButton> buttons) {
    auto* state = new dialogState{this, std::move(buttons)};
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, type,
                                               GTK_BUTTONS_NONE, "%s", text.c_str());
    state->dialog = dialog;
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    for (std::size_t i = 0; i < state->buttons.size(); ++i) {
      gtk_dialog_add_button(GTK_DIALOG(dialog), state->buttons[i].label.c_str(),
                            static_cast<gint>(i));
      if (state->buttons[i].is_default) {
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), static_cast<gint>(i));
      }
    }
    g_signal_connect(dialog, "response", G_CALLBACK(&gtkShell::onResponse), state);
    dialogs_.push_back(state);
    gtk_widget_show_all(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
  }

  // A button's own response, or for Escape and the window's close button
  // the cancel button's.
  static void onResponse(GtkDialog* /*dialog*/, gint response, gpointer data) {
    auto* state = static_cast<dialogState*>(data);
    const std::vector<dialogButton>& buttons = state->buttons;
    std::function<void()> clicked;
    if (response >= 0 && static_cast<std::size_t>(response) < buttons.size()) {
      clicked = buttons[static_cast<std::size_t>(response)].clicked;
    } else {
      for (const dialogButton& button : buttons) {
        if (button.is_cancel) clicked = button.clicked;
      }
    }
    state->owner->closeDialog(state);
    if (clicked) clicked();
  }

  void closeDialog(dialogState* state) {
    dialogs_.remove(state);
    gtk_widget_destroy(state->dialog);
    delete state;
  }

  // Closes the dialogs and print windows; they answer nothing afterwards.
  void tearDown() {
    while (!dialogs_.empty()) closeDialog(dialogs_.front());
    while (!prints_.empty()) gtk_widget_destroy(GTK_WIDGET(prints_.front()->window));
    if (window_ != nullptr) {
      GtkWidget* window = GTK_WIDGET(window_);
      window_ = nullptr;
      view_ = nullptr;
      gtk_widget_destroy(window);
    }
    if (context_ != nullptr) {
      g_object_unref(context_);
      context_ = nullptr;
    }
  }

  const gtkSettings settings_;
  shellOptions options_{};
  shellEvents* events_ = nullptr;
  instanceLock lock_;
  GtkApplication* app_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool quitting_ = false;
  std::list<dialogState*> dialogs_;
  std::list<printJob*> prints_;

  std::mutex posts_mu_;        // taken alone
  std::set<posted*> posts_;    // guarded by posts_mu_: scheduled, not yet run
  bool posts_closed_ = false;  // guarded by posts_mu_
};

}  // namespace

std::unique_ptr<shell> newGtkShell(gtkSettings settings) {
  return std::make_unique<gtkShell>(std::move(settings));
}

}  // namespace tessaly::desktop
