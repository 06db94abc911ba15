#include "tessaly/host/host.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "tessaly/desktop/internal.h"

namespace tessaly::desktop {
namespace {

// How often the run looks at the caller's context while it waits for the
// server to listen.
constexpr std::chrono::milliseconds kContextPoll{50};

// What the server task tells the run.
struct serverState {
  std::mutex mu;  // taken alone
  std::condition_variable changed;
  std::optional<std::string> address;  // guarded by mu: the bound address
  bool ended = false;                  // guarded by mu
  Status served;                       // guarded by mu: written once, before `ended`
};

}  // namespace

Status runHost(const Context& ctx, const Host& host,
               std::shared_ptr<const web::http::Handler> handler, const runSettings& settings) {
  if (!host.Window.URL.empty()) return std::unexpected(Error(ErrEmbeddedURL));
  if (!handler) return std::unexpected(Error(ErrHandlerRequired));
  WindowOptions options = host.Window;
  options.URL = "http://127.0.0.1";
  TY_TRY(normalized(options));

  auto [server_ctx, end_server] = WithCancel(ctx);
  auto [window_ctx, end_window] = WithCancel(server_ctx);
  serverState state;
  host::HTTP http;
  http.Addr = "127.0.0.1:0";
  http.ShutdownTimeout = host.ShutdownTimeout;
  http.OnListening = [&state](const std::string& address) {
    {
      const std::lock_guard lock(state.mu);
      state.address = address;
    }
    state.changed.notify_all();
  };
  std::thread server([&] {
    Status served = http.Run(server_ctx, handler);
    {
      const std::lock_guard lock(state.mu);
      state.served = std::move(served);
      state.ended = true;
    }
    state.changed.notify_all();
    end_window();
  });

  // Stops the server and waits for its drain; reached from the window's
  // shutdown and from the way out below, it runs once.
  std::once_flag drain_once;
  Status drained;
  const auto drain = [&]() -> Status {
    std::call_once(drain_once, [&] {
      end_server();
      std::unique_lock lock(state.mu);
      state.changed.wait(lock, [&] { return state.ended; });
      drained = state.served;
    });
    return drained;
  };

  std::optional<std::string> address;
  Status result;
  {
    std::unique_lock lock(state.mu);
    while (!state.address && !state.ended && ctx.Err()) {
      state.changed.wait_for(lock, kContextPoll);
    }
    address = state.address;
  }
  if (!ctx.Err()) {
    result = ctx.Err();
  } else if (address) {
    options.URL = "http://" + *address;
    std::unique_ptr<shell> platform = newGtkShell(settings.gtk);
    result = runWindow(window_ctx, options, *platform, settings, drain);
  }

  std::vector<Error> errors;
  if (!result) errors.push_back(result.error());
  if (Status stopped = drain(); !stopped) errors.push_back(stopped.error());
  end_window();
  server.join();
  return Join(std::move(errors));
}

Status Host::Run(const Context& ctx, std::shared_ptr<const web::http::Handler> handler) const {
  return runHost(ctx, *this, std::move(handler), {});
}

}  // namespace tessaly::desktop
