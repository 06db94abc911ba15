// The product host's driver, its plain run, and RunWorkspace: the gate,
// the swapped route table, the reload after a restore and the shutdown.
#include "quillstone/qshost/host.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "quillstone/qshost/internal.h"
#include "tessaly/base/rwlock.h"

namespace quillstone::qshost {
namespace {

namespace http = tessaly::web::http;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;

// What one RunWorkspace shares with its gate and its reload.
struct workspaceRun {
  std::mutex mu;
  // guarded by mu: the current runtime, and those a reload replaced, kept
  // closed until the run ends since the tables they served may still be
  // finishing a request.
  std::unique_ptr<tessaly::Runtime> rt;
  std::vector<std::unique_ptr<tessaly::Runtime>> retired;
  // Ordinary requests share it, a confirmed restore holds it alone.
  tessaly::RWMutex gate;
  // The table every request starts with; declared last, so that the
  // tables go before the runtimes whose handlers they hold.
  std::atomic<std::shared_ptr<const routeTable>> current;
};

class gateHandler : public http::Handler {
 public:
  explicit gateHandler(std::shared_ptr<workspaceRun> run) : run_(std::move(run)) {}

  std::optional<std::uint64_t> StreamedBody(std::string_view method,
                                            std::string_view path) const override {
    return run_->current.load()->StreamedBody(method, path);
  }

  void ServeHTTP(http::ResponseWriter& w, http::Request& r) const override {
    // The restore dialog polls its progress while the restore holds the
    // gate.
    if (r.raw_path == kProgressPath) {
      run_->current.load()->ServeHTTP(w, r);
      return;
    }
    if (r.raw_path == kRestorePath && r.method == "POST") {
      // Refusals are answered beside other requests, so that a stranger's
      // POST cannot hold every user back; only a signed-in, confirmed
      // restore waits for the gate alone, and is checked again there,
      // since a restore that went before it ended every session.
      {
        std::shared_lock shared(run_->gate);
        if (!run_->current.load()->admitRestore(w, r)) return;
      }
      std::unique_lock exclusive(run_->gate);
      run_->current.load()->ServeHTTP(w, r);
      return;
    }
    std::shared_lock shared(run_->gate);
    run_->current.load()->ServeHTTP(w, r);
  }

 private:
  std::shared_ptr<workspaceRun> run_;
};

}  // namespace

Result<std::unique_ptr<tessaly::store::DB>> workspaceRDD::Open(
    const tessaly::Context& ctx, const tessaly::store::Config& config,
    const tessaly::dict::Dictionary& dictionary,
    std::span<const tessaly::store::Statement> statements) {
  Result<std::unique_ptr<tessaly::store::DB>> db = driver_.Open(ctx, config, dictionary, statements);
  if (db) host_->db_.store(db->get());
  return db;
}

std::unique_ptr<tessaly::store::Driver> workspaceRDD::WithKeyNormalizers(
    std::vector<std::shared_ptr<const tessaly::store::keycodec::Normalizer>> normalizers) const {
  std::unique_ptr<tessaly::store::Driver> copy = driver_.WithKeyNormalizers(std::move(normalizers));
  auto* dbf = dynamic_cast<tessaly::store::zarerid::Driver*>(copy.get());
  if (dbf == nullptr) return nullptr;
  return std::make_unique<workspaceRDD>(std::move(*dbf), host_);
}

std::shared_ptr<tessaly::store::Driver> ZareridHost::Driver(tessaly::store::zarerid::Driver config) {
  return std::make_shared<workspaceRDD>(std::move(config), this);
}

std::shared_ptr<const http::Handler> ZareridHost::routes(
    std::shared_ptr<const http::Handler> runtime) const {
  return std::make_shared<routeTable>(*this, std::move(runtime));
}

Status ZareridHost::Run(const tessaly::Context& ctx,
                        std::shared_ptr<const http::Handler> handler) const {
  if (!Window) return std::unexpected(tessaly::Errorf("{}: no window host", tessaly::host::ErrConfig));
  removeProgressLeftovers();
  return Window->Run(ctx, routes(std::move(handler)));
}

Status ZareridHost::RunWorkspace(const tessaly::Context& ctx,
                                 std::unique_ptr<tessaly::Runtime> runtime, Reopen reopen) {
  if (!Window || !runtime || !reopen) {
    return std::unexpected(
        tessaly::Errorf("{}: a window host, a runtime and a reopen are required",
                        tessaly::host::ErrConfig));
  }
  removeProgressLeftovers();
  auto run = std::make_shared<workspaceRun>();
  run->rt = std::move(runtime);
  // Called at the start and, from a restore under the exclusive gate,
  // after each reopen.
  const auto bind = [this, run] {
    tessaly::Runtime* rt = nullptr;
    {
      std::lock_guard lock(run->mu);
      rt = run->rt.get();
    }
    live_.store(rt);
    run->current.store(std::make_shared<const routeTable>(*this, rt->Handler()));
  };
  reload_ = [run, bind, reopen = std::move(reopen)](const tessaly::Context& ctx) -> Status {
    tessaly::Runtime* old = nullptr;
    {
      std::lock_guard lock(run->mu);
      old = run->rt.get();
    }
    TY_TRY(old->Close());
    TY_ASSIGN_OR_RETURN(std::unique_ptr<tessaly::Runtime> fresh, reopen(ctx));
    {
      std::lock_guard lock(run->mu);
      run->retired.push_back(std::move(run->rt));
      run->rt = std::move(fresh);
    }
    bind();
    return {};
  };
  bind();

  // Whoever ends the run closes the runtime current at that moment, once.
  const tessaly::Context scoped = tessaly::host::WithShutdown(ctx, [run]() -> Status {
    std::lock_guard lock(run->mu);
    return run->rt->Close();
  });
  const Status ran = Window->Run(scoped, std::make_shared<gateHandler>(run));
  const Status closed = tessaly::host::Shutdown(scoped);

  // Nothing serves any more: the host forgets the run before it goes.
  live_.store(nullptr);
  reload_ = nullptr;
  run->current.store(nullptr);
  std::vector<Error> errors;
  if (!ran) errors.push_back(ran.error());
  if (!closed) errors.push_back(closed.error());
  return tessaly::Join(std::move(errors));
}

}  // namespace quillstone::qshost
