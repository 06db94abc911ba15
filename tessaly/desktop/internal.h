// What the files of the desktop package share and nothing outside uses: URL
// parsing, the window's sizing and bounds rules, the close-request
// bookkeeping, the platform shell the window run is written against, and the
// runs with their settings made explicit for tests.
#ifndef TESSALY_DESKTOP_INTERNAL_H_
#define TESSALY_DESKTOP_INTERNAL_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/desktop/desktop.h"
#include "tessaly/web/http/http.h"

namespace tessaly::desktop {

// ---- URLs.

// The parts of a URL that the bridge compares, as written (still escaped).
struct parsedURL {
  std::string scheme{};  // lower case
  bool has_user = false;
  std::string host{};  // without brackets and port
  std::string port{};  // empty when absent
  std::string raw_path{};
  std::string raw_query{};
};

// Parses an absolute or relative URL; none for a control character, a bad
// escape, a character a host name may not hold, or a port that is not
// digits.
std::optional<parsedURL> parseURL(std::string_view text);

// An http or https URL with a host name and no user information.
std::optional<parsedURL> usableOrigin(std::string_view text);

// ---- Options, sizing and bounds.

// Nothing but white space (or nothing at all).
bool blank(std::string_view text);

Result<WindowOptions> normalized(WindowOptions options);

struct rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const rect&) const = default;
};

struct screen {
  rect work_area{};
  bool primary = false;
};

struct size {
  int width = 0;
  int height = 0;
  bool operator==(const size&) const = default;
};

struct startupSize {
  size window{};
  size minimum{};
  bool operator==(const startupSize&) const = default;
};

// The window's size at start-up for the wished size on the primary
// screen's work area (none: no usable primary screen).
startupSize startupSizing(const std::optional<rect>& primary_area, int width, int height);

// Bounds smaller than this are neither saved nor restored.
inline constexpr int kMinSavedWidth = 300;
inline constexpr int kMinSavedHeight = 200;

// Where saved bounds go back: onto the first screen whose work area they
// overlap, clamped into it; none when too small or off every screen.
std::optional<rect> restoredBounds(const rect& saved, const std::vector<screen>& screens);

// The bounds file's one line, and its reading.
std::string encodeBounds(const rect& bounds);
Result<rect> decodeBounds(std::string_view text);

// Writes the file whole through a temporary file of mode 0600 renamed over
// it.
Status writeBoundsFile(const std::string& path, const rect& bounds);

// ---- The close handshake's bookkeeping.

// Close requests of one window run. Every change is an atomic add, store or
// compare-and-swap, so an older request's late answer or timer never clears
// a newer one. Safe from any thread.
class closeWatch {
 public:
  // A new id, and whether it became the pending one (false: another
  // request is pending and keeps running).
  std::pair<std::uint64_t, bool> start();
  // Clears the pending request when it is `id`; whether it did.
  bool finish(std::uint64_t id);
  // Finishes the request a "tessaly:close-done:<id>" message names; ignores
  // anything else.
  void acknowledge(std::string_view message);
  // Forgets the pending request.
  void clear() { pending_.store(0); }
  std::uint64_t pending() const { return pending_.load(); }

 private:
  std::atomic<std::uint64_t> sequence_{0};
  std::atomic<std::uint64_t> pending_{0};  // 0: none
};

// ---- Page messages.

inline constexpr std::string_view kCloseApproved = "tessaly:close-approved";
inline constexpr std::string_view kCloseUnavailable = "tessaly:close-unavailable";
inline constexpr std::string_view kCloseDonePrefix = "tessaly:close-done:";
inline constexpr std::string_view kPrintPrefix = "tessaly:print:";

// The page event by which the page-world functions hand a message to the
// host's own script world, which forwards it with the top document's URL.
inline constexpr std::string_view kMessageEvent = "tessaly-host-message";

// Run in the page after every completed navigation: installs tessalyHost's
// exit, exitUnavailable and print.
std::string installScript();

// ---- The platform shell.

// Where a page message came from, as the shell can tell.
struct messageOrigin {
  std::string sender_url{};
  std::string top_url{};
  bool main_frame = false;
};

struct dialogButton {
  std::string label{};
  bool is_default = false;
  bool is_cancel = false;
  std::function<void()> clicked{};
};

// What the window run hears from the shell, always on the user-interface
// thread.
class shellEvents {
 public:
  virtual ~shellEvents() = default;
  // The application started: the hidden main window exists.
  virtual void Started() = 0;
  // The main window's page finished a navigation.
  virtual void Navigated() = 0;
  // The main window moved or changed its size.
  virtual void BoundsChanged() = 0;
  // Asked by the main window's close button and before every quit; false
  // cancels.
  virtual bool QuitCheck() = 0;
  // A quit was allowed: runs before the windows close.
  virtual void ShuttingDown() = 0;
  // A page message of the main window (print windows have no channel).
  virtual void Message(const std::string& text, const std::optional<messageOrigin>& origin) = 0;
  // Another launch with the same instance identifier.
  virtual void SecondLaunch() = 0;
};

struct shellOptions {
  std::string name{};
  std::string description{};
  std::string title{};
  std::string url{};
  std::string instance_id{};
  std::string data_path{};
  int width = 0;
  int height = 0;
};

// One application of the platform's desktop shell with its main window.
// Run owns the user-interface thread; Post may be called from any thread,
// everything else only on the user-interface thread while Run runs.
class shell {
 public:
  virtual ~shell() = default;
  // The name TrustedMessageSource knows this shell's message origins by.
  virtual std::string_view Platform() const = 0;
  // Creates the application and its hidden main window on options.url and
  // runs the event loop until the application ends. A second launch for an
  // instance identifier that another process holds hands over to it and
  // ends the process with status 0.
  virtual Status Run(const shellOptions& options, shellEvents& events) = 0;
  // Ends the application unless QuitCheck answers false: ShuttingDown, then
  // the windows close and the loop ends.
  virtual void Quit() = 0;
  // Runs `work` on the user-interface thread soon; nothing once Run has
  // returned.
  virtual void Post(std::function<void()> work) = 0;
  // Runs `work` on the user-interface thread after `delay`, unless Run has
  // returned by then.
  virtual void After(std::chrono::milliseconds delay, std::function<void()> work) = 0;
  // The screens in the platform's order; exactly one is primary when any
  // exists.
  virtual std::vector<screen> Screens() = 0;

  virtual void SetMinimumSize(size minimum) = 0;
  virtual void SetSize(size window) = 0;
  // Places the window inside a screen's work area, or centers it.
  virtual void PlaceOn(const rect& work_area) = 0;
  virtual void Center() = 0;
  // Shows, restores and focuses the main window.
  virtual void Present() = 0;
  virtual rect Bounds() = 0;
  virtual void SetBounds(const rect& bounds) = 0;
  // Neither minimised, nor maximised, nor fullscreen.
  virtual bool InNormalState() = 0;
  virtual void RunScript(const std::string& script) = 0;
  // The main window's page address.
  virtual std::string URI() = 0;

  virtual void Warning(const std::string& title, const std::string& text,
                       std::vector<dialogButton> buttons) = 0;
  virtual void Information(const std::string& title, const std::string& text) = 0;
  // Shows `html` in a print window of its own and prints it once loaded;
  // a failure goes to `failed`.
  virtual void Print(const std::string& title, const std::string& html,
                     std::function<void(const Error&)> failed) = 0;
};

// How the GTK shell is set up: its print step can print straight to a PDF
// file instead of asking the user.
struct gtkSettings {
  std::string print_to_pdf{};
};
std::unique_ptr<shell> newGtkShell(gtkSettings settings);

// What the window run takes beyond its options.
struct runSettings {
  // How long the page may take to answer a close request.
  std::chrono::milliseconds close_limit{6000};
  gtkSettings gtk{};
};

// RunWindow on a given shell; `before_exit` (may be empty) runs during
// shutdown before the shutdown scope.
Status runWindow(const Context& ctx, const WindowOptions& options, shell& platform,
                 const runSettings& settings, std::function<Status()> before_exit);

// Host::Run with its settings.
Status runHost(const Context& ctx, const Host& host,
               std::shared_ptr<const web::http::Handler> handler, const runSettings& settings);

}  // namespace tessaly::desktop

#endif  // TESSALY_DESKTOP_INTERNAL_H_
