// The product host: it stands between the framework's host (the desktop
// window or one HTTPS session) and the runtime's handler. It answers the
// sign-in page, the product's browser modules, the profile, the
// preferences, backups, restore and maintenance with its progress, asking
// the framework's own profile route who is signed in, and passes every
// other request to the runtime's handler.
//
// RunWorkspace runs it behind a request gate and an atomically swapped
// route table, so that a restore replaces the workspace and reopens the
// framework while the process keeps running: ordinary requests pass the
// gate together, a restore passes it alone, and the new runtime's table
// is in place before anyone else is let through again.
//
// Lock order along a request: the gate, then the runtime's request lock,
// then the administration's backup mutex, then the store.
#ifndef QUILLSTONE_QSHOST_HOST_H_
#define QUILLSTONE_QSHOST_HOST_H_

#include <atomic>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tessaly/base/context.h"
#include "tessaly/base/embed.h"
#include "tessaly/base/error.h"
#include "tessaly/base/time.h"
#include "tessaly/host/host.h"
#include "tessaly/runtime.h"
#include "tessaly/store/capabilities.h"
#include "tessaly/store/store.h"
#include "tessaly/store/zarerid/binding.h"
#include "tessaly/web/http/http.h"

namespace quillstone::qshost {

// What the backup folder chooser answered. Failed means the dialog could
// not be shown at all, which is not a cancel.
struct FolderChoice {
  enum class Outcome { Chosen, Cancelled, Failed };
  Outcome outcome = Outcome::Failed;
  std::string folder{};  // set only when chosen
};

// Shows the backup folder chooser and waits for the user; called on a
// request thread.
using FolderChooser = std::function<FolderChoice()>;

// Builds the workspace definition again and opens a new runtime on the
// same folder (through the host's Driver), after a restore.
using Reopen =
    std::function<tessaly::Result<std::unique_ptr<tessaly::Runtime>>(const tessaly::Context& ctx)>;

class ZareridHost;

// The storage driver handed to the framework: the DBF driver, which also
// records on the host each database it opens, since the administration
// works on the very database the runtime serves.
class workspaceRDD : public tessaly::store::Driver,
                     public tessaly::store::NormalizedDriver,
                     public tessaly::store::StatementSupporter {
 public:
  // `host` must outlive the driver and every copy of it.
  workspaceRDD(tessaly::store::zarerid::Driver driver, ZareridHost* host)
      : driver_(std::move(driver)), host_(host) {}

  std::string Name() const override { return "zarerid"; }
  // Opens through the DBF driver; on success the host's database is the
  // one returned, on failure it stays as it was.
  tessaly::Result<std::unique_ptr<tessaly::store::DB>> Open(
      const tessaly::Context& ctx, const tessaly::store::Config& config,
      const tessaly::dict::Dictionary& dictionary,
      std::span<const tessaly::store::Statement> statements) override;
  bool SupportsStatement(const tessaly::store::Statement& statement) const override {
    return driver_.SupportsStatement(statement);
  }
  // The DBF driver's copy with its own copy of `normalizers`, recording on
  // the same host.
  std::unique_ptr<tessaly::store::Driver> WithKeyNormalizers(
      std::vector<std::shared_ptr<const tessaly::store::keycodec::Normalizer>> normalizers)
      const override;

 private:
  tessaly::store::zarerid::Driver driver_;
  ZareridHost* host_;
};

// The product host, one per process. Set the public fields before the
// framework opens; they must not change while the host runs.
class ZareridHost : public tessaly::host::Host {
 public:
  // The hint line of the sign-in page. A blank password chooses a first
  // one on the desktop only: the HTTPS session accepts existing passwords
  // alone, so the server's hint does not offer it.
  static constexpr std::string_view kLoginHint =
      "Use your QS password. If you never set one, leave it blank and select Sign in.";
  static constexpr std::string_view kRemoteLoginHint =
      "Use your QS password, or the temporary password set for you.";

  // Server mode: the routes of workspace administration are refused.
  bool Remote = false;
  // The backup folder chooser; empty in server mode.
  FolderChooser ChooseBackupFolder{};
  // The framework host that runs the window or the HTTPS session.
  std::shared_ptr<const tessaly::host::Host> Window{};
  // The absolute, link-resolved workspace folder.
  std::string Dir{};
  // The administration's time source (backup names, maintenance, restore);
  // empty: the system clock.
  std::shared_ptr<const tessaly::Clock> Clock{};

  ZareridHost() = default;
  ZareridHost(const ZareridHost&) = delete;
  ZareridHost& operator=(const ZareridHost&) = delete;

  // The storage driver for the framework's Config: `config` recording each
  // opened database on this host.
  std::shared_ptr<tessaly::store::Driver> Driver(tessaly::store::zarerid::Driver config);

  // Runs Window with the product's routes around `handler`, without the
  // gate and without a restore: RunWorkspace is how the program runs.
  tessaly::Status Run(const tessaly::Context& ctx,
                      std::shared_ptr<const tessaly::web::http::Handler> handler) const override;

  // Serves `runtime` (opened through Driver) behind the gate until Window's
  // run ends, reopening with `reopen` after each restore; then closes the
  // runtime current at that moment. The host's error joined with the
  // close's, one a line.
  tessaly::Status RunWorkspace(const tessaly::Context& ctx,
                               std::unique_ptr<tessaly::Runtime> runtime, Reopen reopen);

 private:
  friend class workspaceRDD;
  friend class routeTable;
  friend struct zareridHostPeer;  // the tests' view of the open database

  // A new route table around the runtime's handler, with a new
  // administration object over the current database and an idle progress
  // record.
  std::shared_ptr<const tessaly::web::http::Handler> routes(
      std::shared_ptr<const tessaly::web::http::Handler> runtime) const;

  // The database most recently opened through Driver; written by the
  // framework's open, which runs at start-up or under the exclusive gate.
  std::atomic<tessaly::store::DB*> db_{nullptr};
  // The runtime the current table serves; set by each bind.
  std::atomic<tessaly::Runtime*> live_{nullptr};
  // Closes the current runtime, reopens and binds anew; set by RunWorkspace
  // before serving starts and kept until it returns.
  std::function<tessaly::Status(const tessaly::Context& ctx)> reload_{};
};

// The product's browser modules, "application.mjs" and "stationery.mjs"
// (generated).
std::span<const tessaly::EmbeddedFile> Modules();

}  // namespace quillstone::qshost

#endif  // QUILLSTONE_QSHOST_HOST_H_
