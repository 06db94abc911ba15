// The runtime: its handler, the exclusive restore section, the one close,
// and the two operations of user administration for tools without a
// browser.
#include "tessaly/runtime.h"

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "tessaly/internal.h"

namespace tessaly {

// Serves a request under the read side of the runtime's lock.
class runtimeHandler final : public web::http::Handler {
 public:
  explicit runtimeHandler(const Runtime& runtime) : runtime_(runtime) {}

  void ServeHTTP(web::http::ResponseWriter& w, web::http::Request& r) const override {
    runtime_.serve(w, r);
  }

 private:
  const Runtime& runtime_;
};

Runtime::Runtime(std::unique_ptr<runtimeParts> built) : parts_(std::move(built)) {
  expiry_ = std::thread([this] { expireHeldWork(); });
}

Runtime::~Runtime() { (void)Close(); }

std::shared_ptr<const web::http::Handler> Runtime::Handler() const {
  return std::make_shared<const runtimeHandler>(*this);
}

void Runtime::serve(web::http::ResponseWriter& w, web::http::Request& r) const {
  // The guard gives the read side back however the web server's handling
  // ends.
  const std::shared_lock lock(requests_);
  if (closed_.load()) {
    web::http::PlainError(w, 503, "Application is closed.");
    return;
  }
  parts_->server->ServeHTTP(w, r);
}

void Runtime::expireHeldWork() {
  std::unique_lock wait(expiry_mu_);
  while (!expiry_cv_.wait_for(wait, parts_->expiry, [this] { return expiry_stopped_; })) {
    wait.unlock();
    {
      const std::shared_lock lock(requests_);
      if (closed_.load()) return;
      parts_->server->Expire();
    }
    wait.lock();
  }
}

Status Runtime::Restore(const RestoreFunc& restore) {
  const std::unique_lock lock(requests_);
  if (closed_.load()) return std::unexpected(Error::New("application is closed"));
  if (parts_->server->PendingWork()) return std::unexpected(Error(ErrPendingWork));
  TY_TRY(restore(parts_->rebind));
  parts_->server->ClearSessions();
  return {};
}

Status Runtime::Close() {
  std::call_once(once_, [this] {
    closed_.store(true);
    {
      const std::lock_guard lock(expiry_mu_);
      expiry_stopped_ = true;
    }
    expiry_cv_.notify_all();
    expiry_.join();
    const std::unique_lock lock(requests_);
    close_err_ = parts_->db->Close();
  });
  return close_err_;
}

Status Runtime::SetUser(const Context& ctx, std::string_view actor, std::string_view user,
                        std::string_view password, std::string_view rights) {
  // The read side keeps a concurrent Close from closing the database under
  // the service.
  const std::shared_lock lock(requests_);
  if (closed_.load()) return std::unexpected(Errorf("{}: runtime is closed", ErrConfig));
  if (!parts_->users) {
    return std::unexpected(Errorf("{}: built-in user administration is not enabled", ErrConfig));
  }
  return parts_->users->SetUser(ctx, actor, user, password, rights);
}

Result<std::string> Runtime::IssueEnrollment(const Context& ctx, std::string_view actor,
                                             std::string_view user, std::string_view rights) {
  const std::shared_lock lock(requests_);
  if (closed_.load() || !parts_->users || parts_->users->PasskeyOrigin().empty()) {
    return std::unexpected(Errorf("{}: passkey mode required", ErrConfig));
  }
  return parts_->users->IssueEnrollment(ctx, actor, user, rights);
}

}  // namespace tessaly
