// Helpers for tests that run a host: a run on a thread of its own, told its
// bound address, and a client connected to it.
#ifndef TESSALY_HOST_HOSTTEST_HOSTTEST_H_
#define TESSALY_HOST_HOSTTEST_HOSTTEST_H_

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "tessaly/base/context.h"
#include "tessaly/host/host.h"
#include "tessaly/web/http/client.h"

namespace tessaly::host::hosttest {

// A host running on a thread of its own under a cancellable child of
// `parent`. The constructor returns once the host listens (or its run has
// ended); the destructor ends the run and waits for it.
class Running {
 public:
  template <class Config>
  Running(Config config, std::shared_ptr<const web::http::Handler> handler,
          const Context& parent = Context::Background()) {
    auto [ctx, cancel_run] = WithCancel(parent);
    cancel = std::move(cancel_run);
    auto listened = std::make_shared<std::promise<std::string>>();
    config.OnListening = [listened](const std::string& address) { listened->set_value(address); };
    auto host = std::make_shared<const Config>(std::move(config));
    Start(ctx, std::move(host), std::move(handler), listened);
  }
  ~Running();
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  // Ends the run and gives what it returned.
  Status Stop();
  // Waits until the run returns by itself and gives what it returned.
  Status Wait();
  // What the run returned, when it returns within `wait`.
  std::optional<Status> WaitFor(std::chrono::milliseconds wait);

  CancelFunc cancel;
  // The bound address, empty when the run ended before listening.
  std::string address;
  std::uint16_t port = 0;

 private:
  void Start(const Context& ctx, std::shared_ptr<const Host> host,
             std::shared_ptr<const web::http::Handler> handler,
             std::shared_ptr<std::promise<std::string>> listened);

  std::future<Status> run_;
  std::optional<Status> result_;
};

// A client connected to `host` and `port`; a failure fails the test.
std::unique_ptr<web::http::Client> Connect(const std::string& host, std::uint16_t port);

}  // namespace tessaly::host::hosttest

#endif  // TESSALY_HOST_HOSTTEST_HOSTTEST_H_
