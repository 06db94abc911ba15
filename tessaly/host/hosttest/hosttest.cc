/*
 * Runs a host on its own thread for a test and connects clients to it. Start returns once the
 * address is known or the run has ended, Stop cancels and waits, and the destructor stops whatever
 * is still running.
 */
#include "tessaly/host/hosttest/hosttest.h"

#include <gtest/gtest.h>

namespace tessaly::host::hosttest {

void Running::Start(const Context& ctx, std::shared_ptr<const Host> host,
                    std::shared_ptr<const web::http::Handler> handler,
                    std::shared_ptr<std::promise<std::string>> listened) {
  std::future<std::string> bound = listened->get_future();
  // Captures by value, so the context, host and handler live as long as the task.
  run_ = std::async(std::launch::async, [ctx, host, handler, listened]() mutable {
    const Status status = host->Run(ctx, std::move(handler));
    // A run that never listened still lets the constructor return.
    try {
      listened->set_value("");
    } catch (const std::future_error&) {
      // it did listen
    }
    return status;
  });
  address = bound.get();
  // Searches from the end because an IPv6 host has colons too. An empty address leaves the port
  // alone.
  if (const std::size_t colon = address.rfind(':'); colon != std::string::npos) {
    port = static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1)));
  }
}

Running::~Running() { (void)Stop(); }

Status Running::Stop() {
  cancel();
  return Wait();
}

Status Running::Wait() {
  // A future gives its value once, so the status is kept for later calls.
  if (!result_) result_ = run_.get();
  return *result_;
}

std::optional<Status> Running::WaitFor(std::chrono::milliseconds wait) {
  if (!result_ && run_.wait_for(wait) != std::future_status::ready) return std::nullopt;
  return Wait();
}

std::unique_ptr<web::http::Client> Connect(const std::string& host, std::uint16_t port) {
  std::string bare = host;
  if (bare.starts_with('[')) bare = bare.substr(1, bare.size() - 2);
  auto client = web::http::Client::Connect(bare, port);
  EXPECT_TRUE(client) << client.error().message();
  return std::move(client).value();
}

}  // namespace tessaly::host::hosttest
