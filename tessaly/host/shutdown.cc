#include <mutex>

#include "tessaly/host/host.h"

namespace tessaly::host {
namespace {

// The close function of one scope, run at most once.
struct shutdownScope {
  std::once_flag once;
  std::function<Status()> close;
  Status result;  // written once, inside `once`
};

// The context's key: a type no other package can name.
struct shutdownKey {
  std::shared_ptr<shutdownScope> scope;
};

}  // namespace

Context WithShutdown(const Context& ctx, std::function<Status()> close) {
  auto scope = std::make_shared<shutdownScope>();
  scope->close = std::move(close);
  return WithValue(ctx, shutdownKey{std::move(scope)});
}

Status Shutdown(const Context& ctx) {
  const shutdownKey* key = ctx.Value<shutdownKey>();
  if (key == nullptr || !key->scope->close) return {};
  shutdownScope& scope = *key->scope;
  std::call_once(scope.once, [&] { scope.result = scope.close(); });
  return scope.result;
}

}  // namespace tessaly::host
