/*
 * Runs one window from start to shutdown by answering the shell's events. QuitCheck sends a close
 * request to the page as a script and starts a timer beside it; the page's answer comes back
 * through Message, and a request left unanswered ends in the offer to quit anyway. approved_ is
 * the pass that lets a later QuitCheck through: the page, the offer's button or the ended context
 * sets it before Quit is posted. Until Navigated has set ready_, a close does not ask the page and
 * bounds are not saved.
 */
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "tessaly/base/log.h"
#include "tessaly/desktop/internal.h"
#include "tessaly/host/host.h"

namespace tessaly::desktop {
namespace {

constexpr std::string_view kPrintErrorTitle = "Print / Save PDF";
constexpr std::string_view kQuitAnywayText =
    "The window could not finish closing. Quitting now may lose unsaved changes or skip a "
    "backup reminder. If a save was in progress, check its result before trying again.";
// How often the context watcher looks at a context without a deadline.
constexpr std::chrono::milliseconds kContextPoll{50};

Status shutdownWindow(const Context& ctx, const std::function<Status()>& before_exit) {
  std::vector<Error> errors;
  // A failure here does not skip the shutdown scope; the errors of both steps are joined.
  if (before_exit) {
    if (Status drained = before_exit(); !drained) errors.push_back(drained.error());
  }
  if (Status closed = host::Shutdown(ctx); !closed) errors.push_back(closed.error());
  return Join(std::move(errors));
}

// One run of the window: its flags, the close handshake with the page, the
// bounds, and the shutdown. Every method runs on the user-interface thread
// except the context watcher, which only reads the flags and posts.
class windowRun final : public shellEvents {
 public:
  windowRun(const Context& ctx, WindowOptions options, shell& platform, const runSettings& settings,
            std::function<Status()> before_exit)
      : ctx_(ctx),
        options_(std::move(options)),
        shell_(platform),
        close_limit_(settings.close_limit),
        before_exit_(std::move(before_exit)) {}

  Status Run() {
    std::thread watcher([this] { watchContext(); });
    const Status ran = shell_.Run(
        {
            .name = options_.Name,
            .description = options_.Description,
            .title = options_.Title,
            .url = options_.URL,
            .instance_id = options_.InstanceID,
            .data_path = options_.WebViewDataPath,
            .width = options_.Width,
            .height = options_.Height,
        },
        *this);
    {
      // Set under the lock, so the watcher cannot test ended_, miss the notification and then
      // sleep on it. The join keeps the watcher from outliving the members it reads.
      const std::lock_guard lock(watch_mu_);
      ended_ = true;
    }
    watch_changed_.notify_all();
    watcher.join();
    return ran;
  }

  void Started() override {
    std::optional<rect> primary;
    for (const screen& s : shell_.Screens()) {
      if (s.primary) primary = s.work_area;
    }
    const startupSize sizing = startupSizing(primary, options_.Width, options_.Height);
    shell_.SetMinimumSize(sizing.minimum);
    shell_.SetSize(sizing.window);
    if (primary) {
      shell_.PlaceOn(*primary);
    } else {
      shell_.Center();
    }
    shell_.Present();
  }

  void Navigated() override {
    // Once per run, so a later navigation does not move a window the user has placed. It comes
    // before ready_ is set, so the start-up size cannot overwrite the file before it is read.
    if (!options_.BoundsFile.empty()) std::call_once(restore_once_, [this] { restoreBounds(); });
    shell_.RunScript(installScript());
    ready_.store(true);
  }

  void BoundsChanged() override { saveBounds(); }

  bool QuitCheck() override { return requestClose(); }

  void ShuttingDown() override {
    // Set first, so that no offer opens and no bounds are saved while the shutdown runs.
    shutting_down_.store(true);
    if (Status done = shutdownWindow(ctx_, before_exit_); !done) {
      const log::Attr attrs[] = {{"error", done.error().message()}};
      log::Error("Tessaly native shutdown failed", attrs);
    }
  }

  void Message(const std::string& text, const std::optional<messageOrigin>& origin) override {
    // A message without an origin counts as untrusted and is dropped below, whatever it says.
    const bool trusted =
        origin && TrustedMessageSource(shell_.Platform(), options_.URL, origin->sender_url,
                                       origin->top_url, origin->main_frame);
    if (text.starts_with(kPrintPrefix)) {
      if (trusted) print(text);
      return;
    }
    if (!trusted) return;
    if (text == kCloseApproved) {
      // Stored before Quit is posted, because Quit asks QuitCheck again and would otherwise send
      // the page a second request.
      approved_.store(true);
      watch_.clear();
      shell_.Post([this] { shell_.Quit(); });
    } else if (text == kCloseUnavailable) {
      shell_.Post([this] { offerQuit(); });
    } else {
      watch_.acknowledge(text);
    }
  }

  void SecondLaunch() override { shell_.Present(); }

 private:
  // True lets the close or quit happen now; false hands it to the page.
  bool requestClose() {
    if (approved_.load() || !ready_.load()) return true;
    // While the offer is open the user decides there, and a further close does nothing.
    if (confirming_.load()) return false;
    const auto [id, started] = watch_.start();
    // The earlier request keeps its own timer, so repeated closing does not extend the page's
    // time.
    if (!started) return false;
    shell_.After(close_limit_, [this, id] {
      // finish succeeds just for the request still pending. When request 1 was answered and
      // request 2 is running, the timer of 1 finds another id and shows nothing.
      if (watch_.finish(id)) offerQuit();
    });
    shell_.RunScript(WatchedCloseScript(id));
    return false;
  }

  void offerQuit() {
    if (approved_.load() || shutting_down_.load()) return;
    bool showing = false;
    // The page's message and the timer can both lead here; the exchange lets one of them open the
    // dialog.
    if (!confirming_.compare_exchange_strong(showing, true)) return;
    // Drops the request that led here, so its timer cannot raise a second offer after the user
    // chose to wait.
    watch_.clear();
    shell_.Warning(fmt::format("Quit {} anyway?", options_.Name), std::string(kQuitAnywayText),
                   {
                       {.label = "Wait",
                        .is_default = true,
                        .is_cancel = true,
                        .clicked = [this] { confirming_.store(false); }},
                       {.label = "Quit anyway",
                        .clicked =
                            [this] {
                              // confirming_ stays set, which does no harm: requestClose looks at
                              // approved_ first.
                              approved_.store(true);
                              shell_.Post([this] { shell_.Quit(); });
                            }},
                   });
  }

  void print(const std::string& message) {
    Result<PrintRequest> request = ParsePrintRequest(message);
    if (!request) {
      printFailed(request.error());
      return;
    }
    shell_.Print(fmt::format("{} — Print / Save PDF", options_.Name), request->html,
                 [this](const Error& err) { printFailed(err); });
  }

  void printFailed(const Error& err) {
    if (options_.OnError) {
      options_.OnError(err);
    } else {
      shell_.Information(std::string(kPrintErrorTitle), err.message());
    }
  }

  void restoreBounds() {
    std::ifstream in(options_.BoundsFile, std::ios::binary);
    // A file that is missing or does not decode leaves the window at its start-up place.
    if (!in) return;
    std::ostringstream text;
    text << in.rdbuf();
    const Result<rect> saved = decodeBounds(text.str());
    if (!saved) return;
    if (const std::optional<rect> bounds = restoredBounds(*saved, shell_.Screens())) {
      shell_.SetBounds(*bounds);
    }
  }

  void saveBounds() {
    // Maximised, minimised and fullscreen bounds are skipped, so the file keeps the last normal
    // ones.
    if (options_.BoundsFile.empty() || !ready_.load() || shutting_down_.load() ||
        !shell_.InNormalState()) {
      return;
    }
    const rect bounds = shell_.Bounds();
    if (bounds.width < kMinSavedWidth || bounds.height < kMinSavedHeight) return;
    const std::lock_guard lock(bounds_mu_);
    if (Status written = writeBoundsFile(options_.BoundsFile, bounds); !written) {
      const log::Attr attrs[] = {{"error", written.error().message()}};
      log::Warn("Cannot save window bounds", attrs);
    }
  }

  // Ends the window when the run's context ends, without asking the page.
  void watchContext() {
    std::unique_lock lock(watch_mu_);
    while (!ended_) {
      if (!ctx_.Err()) {
        // Once shutdown has begun the window is already ending and needs no further Quit.
        if (!shutting_down_.load()) {
          approved_.store(true);
          shell_.Post([this] { shell_.Quit(); });
        }
        return;
      }
      auto until = Context::Clock::now() + kContextPoll;
      if (const std::optional<Context::Clock::time_point> deadline = ctx_.Deadline()) {
        // A deadline 10 ms away wakes the watcher after 10 ms; a cancellation is noticed at the
        // next 50 ms look.
        until = std::min(until, *deadline);
      }
      watch_changed_.wait_until(lock, until);
    }
  }

  const Context ctx_;
  const WindowOptions options_;
  shell& shell_;
  const std::chrono::milliseconds close_limit_;
  const std::function<Status()> before_exit_;

  std::atomic<bool> approved_{false};
  std::atomic<bool> ready_{false};
  std::atomic<bool> shutting_down_{false};
  std::atomic<bool> confirming_{false};
  closeWatch watch_;
  std::once_flag restore_once_;
  std::mutex bounds_mu_;  // serialises bounds writes; taken alone

  std::mutex watch_mu_;  // taken alone
  std::condition_variable watch_changed_;
  bool ended_ = false;  // guarded by watch_mu_: the event loop returned
};

}  // namespace

Status runWindow(const Context& ctx, const WindowOptions& options, shell& platform,
                 const runSettings& settings, std::function<Status()> before_exit) {
  // A context that has already ended returns its error before any thread or window exists.
  TY_TRY(ctx.Err());
  TY_ASSIGN_OR_RETURN(WindowOptions checked, normalized(options));
  windowRun run(ctx, std::move(checked), platform, settings, std::move(before_exit));
  return run.Run();
}

Status RunWindow(const Context& ctx, const WindowOptions& options) {
  const runSettings settings;
  std::unique_ptr<shell> platform = newGtkShell(settings.gtk);
  // No before_exit here, so shutdown consists of the context's shutdown scope alone.
  return runWindow(ctx, options, *platform, settings, {});
}

}  // namespace tessaly::desktop
