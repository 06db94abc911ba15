// The desktop window on a real X server (the test runs under xvfb-run):
// stub pages served through the real host, the window and its dialogs
// driven through GTK in this process.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "tessaly/base/temp_dir.h"
#include "tessaly/desktop/desktop.h"
#include "tessaly/desktop/internal.h"
#include "tessaly/host/host.h"

// The environment of this process, which the second-launch test copies for its child.
extern char** environ;

namespace tessaly::desktop {
namespace {

using std::chrono::milliseconds;

// Also written out in the title check and in main, which must change with it.
constexpr std::string_view kName = "Quillstone";
// Shorter than the default of 6000 ms, so a silent page is caught after one second.
constexpr milliseconds kCloseLimit{1000};
// The page's background, looked for in the screenshot.
constexpr guint8 kBackground[3] = {0x14, 0x78, 0xc8};

// The page's behaviour on a close request, as a script setting
// tessalyRequestClose through `ask`, which also reports each request.
constexpr std::string_view kApproves = R"(ask(async () => {
  fetch('/slow');
  while ((await (await fetch('/slow-state')).text()) !== 'started') {}
  tessalyHost.exit();
});)";
// The promise fulfils at once and exit is not called, so the request is answered and the window
// stays.
constexpr std::string_view kDeclines = "ask(async () => {});";
// The rejection reaches the host as an answer, without waiting for the limit.
constexpr std::string_view kRejects = "ask(() => Promise.reject(new Error('busy')));";
// The promise never settles, so the timer of requestClose is what ends the request.
constexpr std::string_view kSilent = "ask(() => new Promise(() => {}));";
// Its promise never settles either; the open dialog element is what sets it apart from kSilent.
constexpr std::string_view kOpensDialog = R"(ask(() => {
  document.querySelector('dialog').show();
  return new Promise(() => {});
});)";
// Waits for tessalyHost, which is installed after the navigation and so is missing while this
// script first runs.
constexpr std::string_view kPrints = R"(whenReady(() => tessalyHost.print({
  html: '<!doctype html><html><head><title>Invoice</title></head><body><h1>Invoice 7</h1></body></html>',
  landscape: false,
}));)";
// The html has a body but no whole document, which makes the print request fail to parse.
constexpr std::string_view kPrintsNoDocument =
    "whenReady(() => tessalyHost.print({html: '<body>no document</body>'}));";
// Adds the frame from script, so the tests with other behaviours load no frame.
constexpr std::string_view kFramePosts =
    R"(document.body.insertAdjacentHTML('beforeend', '<iframe src="/frame"></iframe>');)";

std::string page(std::string_view behaviour) {
  // Doubled braces stand for single ones in the page, and the last {} takes the behaviour. The
  // colour #1478c8 is kBackground's three bytes and must stay equal to them. /ready is fetched
  // once tessalyHost.exit exists, which tells the test that the install script has run.
  return fmt::format(R"(<!doctype html><html><head><style>
html, body {{ margin: 0; height: 100%; background: #1478c8; }}
</style></head><body><dialog>Asking the user</dialog><script>
const ask = (close) => {{
  window.tessalyRequestClose = () => {{ fetch('/asked'); return close(); }};
}};
const whenReady = (then) => {{
  const wait = setInterval(() => {{
    if (window.tessalyHost && window.tessalyHost.exit) {{ clearInterval(wait); then(); }}
  }}, 20);
}};
whenReady(() => fetch('/ready'));
{}
</script></body></html>)",
                     behaviour);
}

// A frame of the page that tries every way to speak for the main window.
constexpr std::string_view kFrame = R"(<!doctype html><html><body><script>
const send = (text) => document.dispatchEvent(new CustomEvent('tessaly-host-message', {detail: text}));
send('tessaly:print:{"html":"<html><head></head><body>frame</body></html>"}');
send('tessaly:close-approved');
parent.document.dispatchEvent(new CustomEvent('tessaly-host-message-frame', {detail: 'x'}));
window.webkit?.messageHandlers?.tessaly?.postMessage('tessaly:close-approved');
fetch('/frame-sent');
</script></body></html>)";

// The stub application: the page at "/", and the addresses the page
// reports to.
class stubSite : public web::http::Handler {
 public:
  explicit stubSite(std::string root) : root_(std::move(root)) {}

  // Runs on other threads than the steps: a held "/" blocks here while a step on the
  // user-interface thread calls Release. The method is const, hence the mutable members, and what
  // both sides touch is atomic or under mu_.
  void ServeHTTP(web::http::ResponseWriter& w, web::http::Request& r) const override {
    const std::string& path = r.raw_path;
    // The stub's pages script inline, and the page frames "/frame": their
    // own policy in place of the transport's.
    if (path == "/" || path == "/frame") {
      w.Header().Set("Content-Security-Policy",
                     "default-src 'self'; script-src 'self' 'unsafe-inline'; "
                     "style-src 'self' 'unsafe-inline'");
      w.Header().Set("X-Frame-Options", "SAMEORIGIN");
    }
    if (path == "/") {
      std::unique_lock lock(mu_);
      released_.wait(lock, [&] { return !hold_root_; });
      // Unlocked before writing, so a slow client cannot block Hold or Release.
      lock.unlock();
      w.Header().Set("Content-Type", "text/html; charset=utf-8");
      (void)w.Write(root_);
    } else if (path == "/frame") {
      w.Header().Set("Content-Type", "text/html; charset=utf-8");
      (void)w.Write(kFrame);
    } else if (path == "/slow") {
      // kApproves polls /slow-state for this flag before it approves, so the approval falls within
      // the 600 ms in which this request is still running.
      slow_started.store(true);
      std::this_thread::sleep_for(milliseconds(600));
      slow_done.store(true);
    } else if (path == "/slow-state") {
      (void)w.Write(slow_started.load() ? "started" : "waiting");
    } else if (path == "/ready") {
      // A count, not a flag, though the tests just ask whether it is above zero.
      ready.fetch_add(1);
    } else if (path == "/asked") {
      // Counts the close requests that reached the page; a close the host handles by itself leaves
      // it unchanged.
      asked.fetch_add(1);
    } else if (path == "/frame-sent") {
      frame_sent.store(true);
    }
  }

  // Keeps "/" from answering until Release.
  void Hold() {
    // Call it before the run starts; a page already answered is not taken back.
    const std::lock_guard lock(mu_);
    hold_root_ = true;
  }
  void Release() {
    {
      // Does nothing harmful when "/" is not held, so every run can call it at its end.
      const std::lock_guard lock(mu_);
      hold_root_ = false;
    }
    released_.notify_all();
  }

  mutable std::atomic<int> ready{0};
  mutable std::atomic<int> asked{0};
  mutable std::atomic<bool> slow_started{false};
  mutable std::atomic<bool> slow_done{false};
  mutable std::atomic<bool> frame_sent{false};

 private:
  const std::string root_;
  mutable std::mutex mu_;
  mutable std::condition_variable released_;
  bool hold_root_ = false;  // guarded by mu_
};

// ---- Looking at the screen from the user-interface thread.

GtkWindow* toplevel(const std::function<bool(GtkWindow*)>& wanted) {
  // The list belongs to the caller but the windows in it do not, so the list alone is freed.
  GList* all = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* item = all; item != nullptr && found == nullptr; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    // Windows not yet realized are passed over, so a step cannot act on one that is still being
    // set up.
    if (gtk_widget_get_realized(GTK_WIDGET(window)) && wanted(window)) found = window;
  }
  g_list_free(all);
  return found;
}

// Goes by the widget name, so it finds the main window whatever its title and also while it is
// hidden. Null before the window exists and after it is gone.
GtkWindow* mainWindow() {
  return toplevel([](GtkWindow* w) {
    return std::string_view(gtk_widget_get_name(GTK_WIDGET(w))) == "tessaly";
  });
}

GtkWindow* titled(const std::string& title) {
  return toplevel([&](GtkWindow* w) {
    const char* text = gtk_window_get_title(w);
    // Unlike mainWindow this wants a visible window, so a dialog that was closed but not yet
    // destroyed counts as gone.
    return text != nullptr && title == text && gtk_widget_get_visible(GTK_WIDGET(w));
  });
}

// Must match the title offerQuit builds, here "Quit Quillstone anyway?".
const std::string kQuitAnyway = fmt::format("Quit {} anyway?", kName);
// Must match the title windowRun::print gives the print window.
const std::string kPrintTitle = fmt::format("{} — Print / Save PDF", kName);

// Clicks the dialog's button with that label; false when it has none.
bool click(GtkWindow* dialog, std::string_view label) {
  // Tries the response ids 0 to 7 and compares labels, so a test need not know which id a button
  // has. The dialog must not be null; the steps wait for it to appear first.
  for (gint response = 0; response < 8; ++response) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
    if (button != nullptr && label == gtk_button_get_label(GTK_BUTTON(button))) {
      gtk_button_clicked(GTK_BUTTON(button));
      return true;
    }
  }
  return false;
}

// Takes the path of the window's close button, so QuitCheck is asked. The main window must exist,
// which is why an earlier step waits for it.
void closeMain() { gtk_window_close(mainWindow()); }

// ---- A run driven by steps.

// Steps tried every 20 ms on the user-interface thread, each until it
// answers true. A step that never does fails the test and ends the run.
struct step {
  // Shown when the step is not done in time, so it should tell the steps of one run apart.
  std::string name;
  std::function<bool()> done;
};

// Waits `wait` from the step's first try, then answers true.
std::function<bool()> pause(milliseconds wait) {
  // Shared, because copies of a std::function must see the same end time. It stays empty until the
  // first try, so time spent in earlier steps does not count.
  auto until = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
  return [until, wait] {
    if (!*until) *until = std::chrono::steady_clock::now() + wait;
    return std::chrono::steady_clock::now() >= **until;
  };
}

std::function<bool()> once(std::function<void()> action) {
  // Answering true moves the run on to the next step, so the action is not repeated.
  return [action = std::move(action)] {
    action();
    return true;
  };
}

struct outcome {
  Status ran;
  // Fewer than the steps given when the run ended early, for instance because the window closed
  // unasked.
  std::size_t steps_done = 0;
  int closes = 0;  // runs of the shutdown scope's close
  // Sampled inside the close, since the slow request may well finish later and would then hide a
  // missing drain.
  bool slow_done_at_close = false;
};

class driven {
 public:
  driven(WindowOptions window, std::shared_ptr<stubSite> site) : site_(std::move(site)) {
    host_.Window = std::move(window);
    // Longer than the 600 ms of /slow, so the drain has time to finish that request.
    host_.ShutdownTimeout = milliseconds(3000);
  }

  // Steps run in the order they are added; add them all before the run starts.
  driven& Then(std::string name, std::function<bool()> done) {
    steps_.push_back({std::move(name), std::move(done)});
    return *this;
  }
  // Ends the run through its context.
  driven& ThenCancel() {
    // cancel_ is read when the step runs, because Run fills it in after the steps were added. The
    // step keeps this object's address, so the object must stay in place.
    return Then("cancel", once([this] { cancel_(); }));
  }

  // Runs, expecting every step done and a run without error.
  outcome RunThrough() {
    outcome out = Run();
    EXPECT_TRUE(out.ran) << out.ran.error().message();
    // Catches a run that ended cleanly but too soon, which the status alone would not show.
    EXPECT_EQ(out.steps_done, steps_.size());
    return out;
  }

  outcome Run() {
    auto [ctx, cancel] = WithCancel(Context::Background());
    cancel_ = cancel;
    outcome out;
    // The shutdown scope stands in for a runtime to be closed: it notes how often it runs and
    // whether the slow request was done by then.
    const Context scoped = host::WithShutdown(ctx, [&] {
      ++out.closes;
      out.slow_done_at_close = site_->slow_done.load();
      return Status{};
    });
    // One limit for the whole run, not for each step.
    deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The timer fires from GLib's default main loop, which the shell runs, so the steps may use
    // GTK directly.
    const guint source = g_timeout_add(20, &driven::tick, this);
    runSettings settings;
    settings.close_limit = kCloseLimit;
    settings.gtk = gtk;
    out.ran = runHost(scoped, host_, site_, settings);
    // tick keeps its source alive by its return value, so the source still exists here. Removing
    // it stops calls into this object once the run is over.
    g_source_remove(source);
    // Frees a handler still waiting for "/" when the steps ended without releasing it.
    site_->Release();
    out.steps_done = next_;
    return out;
  }

  // Set before the run; Run copies it into the settings.
  gtkSettings gtk{};

 private:
  static gboolean tick(gpointer data) {
    auto* self = static_cast<driven*>(data);
    // Goes on within the same tick while steps answer true, so a row of quick checks does not cost
    // 20 ms each.
    while (self->next_ < self->steps_.size()) {
      if (std::chrono::steady_clock::now() > self->deadline_) {
        ADD_FAILURE() << "step never done: " << self->steps_[self->next_].name;
        // A held page is let go as well as the context cancelled, so that no waiting handler
        // delays the end of the run.
        self->site_->Release();
        self->cancel_();
        return G_SOURCE_CONTINUE;
      }
      // Tried again at the next tick, so a step may be called many times and should change nothing
      // until it answers true.
      if (!self->steps_[self->next_].done()) break;
      ++self->next_;
    }
    return G_SOURCE_CONTINUE;
  }

  Host host_;
  std::shared_ptr<stubSite> site_;
  std::vector<step> steps_;
  std::size_t next_ = 0;
  CancelFunc cancel_;
  std::chrono::steady_clock::time_point deadline_;
};

// The web view's data folder, one for the whole program: WebKit's own
// processes still write into it for a while after a run.
const std::string& webViewData() {
  // Created at the first call and destroyed at program exit, after the last run.
  static const TempDir dir("desktop-webview");
  return dir.path();
}

// URL is left unset here. A window run by itself, as in main, must set one, since normalized
// refuses an empty URL.
WindowOptions options() { return {.Name = std::string(kName), .WebViewDataPath = webViewData()}; }

std::function<bool()> pageReady(const std::shared_ptr<stubSite>& site) {
  // The page reports ready after the script sent by Navigated has run. Navigated sets ready_
  // before it returns to the loop, and steps run on that same loop, so from here on a close goes
  // to the page.
  return [site] { return site->ready.load() > 0 && mainWindow() != nullptr; };
}

// ---- The tests.

// The colour of the screen's pixel at the main window's centre.
std::optional<std::array<guint8, 3>> centrePixel(const std::string& save_to) {
  // Reads the root window, so the test sees what is on the screen and not what the widget believes
  // it has drawn.
  GdkWindow* root = gdk_get_default_root_window();
  const int width = gdk_window_get_width(root);
  const int height = gdk_window_get_height(root);
  GdkPixbuf* pixels = gdk_pixbuf_get_from_window(root, 0, 0, width, height);
  if (pixels == nullptr) return std::nullopt;
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
  gtk_window_get_position(mainWindow(), &x, &y);
  gtk_window_get_size(mainWindow(), &w, &h);
  // Keeps the point on the screen when the window hangs over an edge; an offset outside the image
  // would read foreign memory.
  const int cx = std::clamp(x + w / 2, 0, width - 1);
  const int cy = std::clamp(y + h / 2, 0, height - 1);
  // Rows may be padded, so a row is found by the row stride and not by width times channels.
  const guint8* pixel = gdk_pixbuf_get_pixels(pixels) + cy * gdk_pixbuf_get_rowstride(pixels) +
                        cx * gdk_pixbuf_get_n_channels(pixels);
  const std::array<guint8, 3> out = {pixel[0], pixel[1], pixel[2]};
  // Written at each try, so after a failed run the file shows the last screen that was looked at.
  gdk_pixbuf_save(pixels, save_to.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixels);
  return out;
}

TEST(Window, ShowsTheLoopbackPage) {
  auto site = std::make_shared<stubSite>(page(""));
  // Lies in the current directory and not in a temporary one, so the picture outlives the test.
  const std::string shot = (std::filesystem::current_path() / "desktop-window.png").string();
  driven run(options(), site);
  run.Then("page ready", pageReady(site))
      .Then("page drawn",
            [&] {
              const std::optional<std::array<guint8, 3>> pixel = centrePixel(shot);
              // Tried until the colour is there, since a loaded page need not have been painted
              // yet.
              return pixel && std::equal(pixel->begin(), pixel->end(), kBackground);
            })
      .Then("title", once([] { EXPECT_STREQ(gtk_window_get_title(mainWindow()), "Quillstone"); }))
      .ThenCancel();
  run.RunThrough();
  EXPECT_TRUE(std::filesystem::exists(shot));
}

void quitAction() {
  // Activates the application's own action, so the quit comes by a route that does not go through
  // the window's close button.
  g_action_group_activate_action(G_ACTION_GROUP(gtk_window_get_application(mainWindow())), "quit",
                                 nullptr);
}

TEST(Window, AnApprovingPageQuitsAfterTheDrainAndTheShutdownScope) {
  const struct {
    std::string name;
    void (*close)();
  } ways[] = {{"close button", closeMain}, {"quit item", quitAction}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    auto site = std::make_shared<stubSite>(page(kApproves));
    driven run(options(), site);
    // There is no cancel step: the run ends just when the page's approval really quits the
    // application.
    run.Then("page ready", pageReady(site)).Then("close", once(way.close));
    const outcome out = run.RunThrough();
    // One request, although QuitCheck is asked twice: the second time it finds approved_ set and
    // does not go back to the page.
    EXPECT_EQ(site->asked.load(), 1);
    EXPECT_EQ(out.closes, 1);
    // The request in flight when the page approved finished before the
    // runtime was closed.
    EXPECT_TRUE(out.slow_done_at_close);
  }
}

TEST(Window, APageThatAnswersKeepsTheWindowWithoutAnOffer) {
  // Declining fulfils without quitting; an open dialog element tells the
  // host that the page is asking the user.
  for (const std::string_view behaviour : {kDeclines, kOpensDialog}) {
    SCOPED_TRACE(behaviour);
    auto site = std::make_shared<stubSite>(page(behaviour));
    driven run(options(), site);
    // The pause lasts 1700 ms, past the 1000 ms limit, so a timer that was not called off would
    // have shown the offer by then.
    run.Then("page ready", pageReady(site))
        .Then("close", once(closeMain))
        .Then("asked", [&] { return site->asked.load() == 1; })
        .Then("past the limit", pause(kCloseLimit + milliseconds(700)))
        .Then("kept", once([] {
                EXPECT_EQ(titled(kQuitAnyway), nullptr);
                EXPECT_NE(mainWindow(), nullptr);
              }))
        .ThenCancel();
    run.RunThrough();
  }
}

TEST(Window, APageThatCannotFinishGetsTheOfferToQuitAnyway) {
  // A rejecting page says so at once; a silent one is caught by the limit.
  for (const std::string_view behaviour : {kRejects, kSilent}) {
    SCOPED_TRACE(behaviour);
    auto site = std::make_shared<stubSite>(page(behaviour));
    driven run(options(), site);
    // Waiting clears confirming_, so the second close starts a new request and leads to a new
    // offer. Had the flag stayed set, the step "offered again" would never be done.
    run.Then("page ready", pageReady(site))
        .Then("close", once(closeMain))
        .Then("offered", [] { return titled(kQuitAnyway) != nullptr; })
        .Then("wait", [] { return click(titled(kQuitAnyway), "Wait"); })
        .Then("kept", [] { return titled(kQuitAnyway) == nullptr && mainWindow() != nullptr; })
        .Then("close again", once(closeMain))
        .Then("offered again", [] { return titled(kQuitAnyway) != nullptr; })
        .Then("quit anyway", [] { return click(titled(kQuitAnyway), "Quit anyway"); });
    const outcome out = run.RunThrough();
    // One request for each of the two closes; the answer "Quit anyway" does not ask the page a
    // third time.
    EXPECT_EQ(site->asked.load(), 2);
    EXPECT_EQ(out.closes, 1);
  }
}

TEST(Window, ASecondCloseWhilePendingDoesNothing) {
  auto site = std::make_shared<stubSite>(page(kSilent));
  int offers = 0;
  driven run(options(), site);
  // The second close comes after the page was asked and before the limit ends, when start finds a
  // request pending.
  run.Then("page ready", pageReady(site))
      .Then("close", once(closeMain))
      .Then("asked", [&] { return site->asked.load() == 1; })
      .Then("close again", once(closeMain))
      .Then("offered", [] { return titled(kQuitAnyway) != nullptr; })
      .Then("count", once([&] {
              offers = 0;
              GList* all = gtk_window_list_toplevels();
              for (GList* item = all; item != nullptr; item = item->next) {
                const char* title = gtk_window_get_title(GTK_WINDOW(item->data));
                // Counts invisible windows too, so a second offer behind the first or not yet
                // shown is found.
                if (title != nullptr && kQuitAnyway == title) ++offers;
              }
              g_list_free(all);
            }))
      .Then("quit anyway", [] { return click(titled(kQuitAnyway), "Quit anyway"); });
  const outcome out = run.RunThrough();
  // The second close sent no script, so the page heard of one request.
  EXPECT_EQ(site->asked.load(), 1);
  EXPECT_EQ(offers, 1);
}

TEST(Window, ACloseBeforeTheFirstNavigationClosesAtOnce) {
  auto site = std::make_shared<stubSite>(page(kSilent));
  // With "/" held no navigation can finish, so ready_ stays false and requestClose answers true at
  // once.
  site->Hold();
  driven run(options(), site);
  run.Then("window", [] { return mainWindow() != nullptr; }).Then("close", once([&] {
                                                                    closeMain();
                                                                    // Released in the same step as the close, so the
                                                                    // blocked handler can end with the run.
                                                                    site->Release();
                                                                  }));
  const outcome out = run.RunThrough();
  EXPECT_EQ(site->asked.load(), 0);
  // Without the shutdown hook: the caller's own final Shutdown closes the
  // runtime.
  EXPECT_EQ(out.closes, 0);
}

TEST(Window, EndingTheContextClosesWithoutAskingThePage) {
  auto site = std::make_shared<stubSite>(page(kSilent));
  driven run(options(), site);
  // kSilent would hold up an ordinary close until the limit; the ended context sets approved_ and
  // so does not depend on the page.
  run.Then("page ready", pageReady(site)).ThenCancel();
  const outcome out = run.RunThrough();
  EXPECT_EQ(site->asked.load(), 0);
  EXPECT_EQ(out.closes, 1);
}

TEST(Window, PrintsThePagesDocumentToPDF) {
  TempDir dir("desktop-window");
  auto site = std::make_shared<stubSite>(page(kPrints));
  const std::string pdf = dir.path() + "/printed.pdf";
  driven run(options(), site);
  // Set before the run, so the shell prints to this file and no print dialog waits for a user.
  run.gtk.print_to_pdf = pdf;
  run.Then("page ready", pageReady(site))
      .Then("print window", [] { return titled(kPrintTitle) != nullptr; })
      .Then("printed",
            [&] {
              std::ifstream in(pdf, std::ios::binary);
              std::string head(5, '\0');
              // Looks for the signature at the start of a PDF file and for more than 500 bytes, so
              // an empty or barely begun file is tried again.
              return in.read(head.data(), 5) && head == "%PDF-" &&
                     std::filesystem::file_size(pdf) > 500;
            })
      .ThenCancel();
  run.RunThrough();
}

TEST(Window, APrintErrorGoesToTheErrorCallbackElseToAnInformationBox) {
  auto site = std::make_shared<stubSite>(page(kPrintsNoDocument));
  driven run(options(), site);
  run.Then("page ready", pageReady(site))
      .Then("told",
            [] {
              // The title is kPrintErrorTitle of the window run. Clicking OK in the same step also
              // clears the box away before the run is cancelled.
              GtkWindow* box = titled("Print / Save PDF");
              return box != nullptr && click(box, "OK");
            })
      .ThenCancel();
  run.RunThrough();

  std::vector<std::string> errors;
  WindowOptions window = options();
  // Called on the user-interface thread, where the steps run too, so the vector needs no lock.
  window.OnError = [&](const Error& err) { errors.push_back(err.message()); };
  auto told = std::make_shared<stubSite>(page(kPrintsNoDocument));
  driven own(window, told);
  own.Then("page ready", pageReady(told))
      .Then("called", [&] { return !errors.empty(); })
      .Then("no box", once([] { EXPECT_EQ(titled("Print / Save PDF"), nullptr); }))
      .ThenCancel();
  own.RunThrough();
  // One entry also shows that the single bad request was reported once.
  EXPECT_EQ(errors, std::vector<std::string>{"empty print document"});
}

TEST(Window, MessagesFromAFrameAreDropped) {
  TempDir dir("desktop-window");
  auto site = std::make_shared<stubSite>(page(kFramePosts));
  const std::string pdf = dir.path() + "/printed.pdf";
  driven run(options(), site);
  // Gives a print that got through a visible trace, the file checked below.
  run.gtk.print_to_pdf = pdf;
  run.Then("page ready", pageReady(site))
      .Then("frame sent", [&] { return site->frame_sent.load(); })
      .Then("a while", pause(milliseconds(800)))
      .Then("ignored", once([&] {
              EXPECT_EQ(titled(kPrintTitle), nullptr);
              // A main window still there shows that the frame's close approval was dropped.
              EXPECT_NE(mainWindow(), nullptr);
              EXPECT_FALSE(std::filesystem::exists(pdf));
            }))
      .ThenCancel();
  run.RunThrough();
}

TEST(Window, KeepsItsBoundsFromOneRunToTheNext) {
  TempDir dir("desktop-window");
  WindowOptions window = options();
  window.BoundsFile = dir.path() + "/bounds.json";
  const auto moveTo = [](int x, int y) {
    return once([x, y] {
      gtk_window_move(mainWindow(), x, y);
      // 1000x700 lies above the smallest size that is saved, 300x200, so these moves would be
      // written if nothing else held them back.
      gtk_window_resize(mainWindow(), 1000, 700);
    });
  };
  {
    auto site = std::make_shared<stubSite>(page(""));
    // Keeps ready_ false during the first move, which is the state in which saveBounds must not
    // write.
    site->Hold();
    driven run(window, site);
    run.Then("window", [] { return mainWindow() != nullptr; })
        .Then("move before the page loaded", moveTo(40, 30))
        .Then("a while", pause(milliseconds(400)))
        .Then("nothing written", once([&] {
                EXPECT_FALSE(std::filesystem::exists(window.BoundsFile));
                site->Release();
              }))
        .Then("page ready", pageReady(site))
        .Then("move", moveTo(120, 50))
        .Then("written",
              [&] {
                std::ifstream in(window.BoundsFile);
                std::stringstream text;
                text << in.rdbuf();
                // Holds just when the text decodes and all four numbers match. A missing file
                // gives empty text and the step is tried again; so does one written between the
                // move and the resize.
                return decodeBounds(text.str()) == rect{120, 50, 1000, 700};
              })
        .ThenCancel();
    run.RunThrough();
  }
  struct stat info {};
  ASSERT_EQ(::stat(window.BoundsFile.c_str(), &info), 0);
  // The mask leaves the permission bits without the file type.
  EXPECT_EQ(info.st_mode & 0777, 0600);

  auto site = std::make_shared<stubSite>(page(""));
  // The same options and so the same bounds file, but a new shell, so the place can come from
  // nowhere but the file.
  driven again(window, site);
  again.Then("page ready", pageReady(site))
      .Then("restored",
            [] {
              int x = 0;
              int y = 0;
              gtk_window_get_position(mainWindow(), &x, &y);
              int width = 0;
              int height = 0;
              gtk_window_get_size(mainWindow(), &width, &height);
              // The window system applies a move and a resize in its own time, so the step waits
              // for all four values.
              return x == 120 && y == 50 && width == 1000 && height == 700;
            })
      .ThenCancel();
  again.RunThrough();
}

// Set for the child by the test and read by main; its value is the instance identifier.
constexpr const char* kSecondLaunch = "TY_DESKTOP_SECOND_LAUNCH";

TEST(Window, ASecondLaunchPresentsTheFirstWindowAndExits) {
  TempDir dir("desktop-window");
  WindowOptions window = options();
  // The temporary directory's path serves as the identifier, so test programs running side by side
  // do not meet.
  window.InstanceID = dir.path();
  auto site = std::make_shared<stubSite>(page(""));
  // -1 until the child has ended, as exit codes are never negative.
  std::atomic<int> child_status{-1};
  std::thread child;
  driven run(window, site);
  run.Then("page ready", pageReady(site))
      .Then("hide", once([] { gtk_widget_hide(GTK_WIDGET(mainWindow())); }))
      .Then("second launch", once([&] {
              // Waits on a thread of its own: the child hands over to this process, whose
              // user-interface thread must stay free to answer, so a waitpid there could block
              // both.
              child = std::thread([&] {
                // Starts this same test program again; main takes the other branch because of the
                // variable.
                const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
                const std::string filter = "--gtest_filter=none";
                std::vector<std::string> env_text = {
                    fmt::format("{}={}", kSecondLaunch, window.InstanceID)};
                for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
                // Pointers are taken after env_text is complete, since its growth would move the
                // strings they point into.
                std::vector<char*> env;
                for (std::string& e : env_text) env.push_back(e.data());
                // posix_spawn takes no length, so a null pointer has to end the array.
                env.push_back(nullptr);
                char* argv[] = {const_cast<char*>(self.c_str()), nullptr};
                pid_t pid = 0;
                int status = 0;
                if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, env.data()) == 0 &&
                    waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
                  child_status.store(WEXITSTATUS(status));
                } else {
                  // Stands for a child that did not start or was ended by a signal; the final
                  // check fails on it instead of waiting for the run's limit.
                  child_status.store(255);
                }
              });
            }))
      .Then("presented", [] { return gtk_widget_get_visible(GTK_WIDGET(mainWindow())) != 0; })
      .Then("second ended", [&] { return child_status.load() >= 0; })
      .ThenCancel();
  run.RunThrough();
  // Not joinable when the run ended before the step that starts the child.
  if (child.joinable()) child.join();
  // 0 comes from the handover itself; main returns 3 when RunWindow comes back.
  EXPECT_EQ(child_status.load(), 0);
}

}  // namespace
}  // namespace tessaly::desktop

int main(int argc, char** argv) {
  // The second launch of the single-instance test: it hands over to the
  // first and ends the process with status 0, so returning is a failure.
  if (const char* id = std::getenv(tessaly::desktop::kSecondLaunch)) {
    // The URL has to pass normalized, but no page is loaded from it when the handover works. The
    // name and the identifier are those of the first launch.
    const tessaly::desktop::WindowOptions window{
        .Name = "Quillstone", .URL = "http://127.0.0.1:9/", .InstanceID = id};
    const tessaly::Status ran = tessaly::desktop::RunWindow(tessaly::Context::Background(), window);
    std::fprintf(stderr, "second launch returned: %s\n",
                 ran ? "ok" : ran.error().message().c_str());
    // Differs from 0 and from the 255 of a failed start, so the test's message tells which case it
    // was.
    return 3;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
