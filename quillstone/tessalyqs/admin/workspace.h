// The administration of one open legacy workspace: the preferences and
// backup requests of the product host's routes, maintenance of the
// tables, and restore from a backup.
//
// A ZareridWorkspace is built with every route table of the product host
// (at start and after every live reopen) over the runtime's open database,
// which it does not own. Requests of any kind may run at once from many
// threads; they meet in the store, whose database runs one write
// transaction at a time. Lock order: the product host's gate, then
// `backup_` (held for a whole backup request, maintenance run or restore),
// then the store transaction.
#ifndef QUILLSTONE_TESSALYQS_ADMIN_WORKSPACE_H_
#define QUILLSTONE_TESSALYQS_ADMIN_WORKSPACE_H_

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/tessalyqs/admin/backup_folders.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/base/time.h"
#include "tessaly/signin/signin.h"
#include "tessaly/store/store.h"
#include "tessaly/store/zarerid/archive.h"

struct zip;  // libzip's archive handle

namespace tessaly {
struct Config;
}  // namespace tessaly

namespace quillstone::tessalyqs {

// Hashes a password now and gives the step that stores it as a temporary
// password inside a write transaction: the framework's PrepareUser.
using UserPreparer = std::function<tessaly::Result<tessaly::signin::WriteStep>(
    std::string_view user, std::string_view password, std::string_view rights)>;

// Opens the staged copy of a restore as a whole workspace and closes it
// again; an error refuses the restore.
using TrialOpen =
    std::function<tessaly::Status(const tessaly::Context& ctx, const std::string& stage)>;

class ZareridWorkspace {
 public:
  // `db` must outlive the object; `dir` is the absolute workspace folder.
  ZareridWorkspace(tessaly::store::DB* db, std::string dir, UserPreparer prepare, TrialOpen trial,
                   const tessaly::Clock& clock = tessaly::SystemClock(),
                   BackupPlatform platform = SystemBackupPlatform());

  ZareridWorkspace(const ZareridWorkspace&) = delete;
  ZareridWorkspace& operator=(const ZareridWorkspace&) = delete;

  // Serves the route `kind` ("me", "preferences/personal", "backup/create",
  // ...) for the signed-in `user`: saves `body` when there is one, then
  // answers the route's JSON. `part` and `code` pick the company texts.
  tessaly::Result<std::string> Request(const tessaly::Context& ctx, std::string_view user,
                                       std::string_view kind, std::string_view part,
                                       std::string_view code, std::optional<std::string_view> body);

  // Repairs and reindexes the tables the body chooses (maintenancePlan of
  // maintenance.h); gives the path of the safety archive written first.
  tessaly::Result<std::string> Maintain(const tessaly::Context& ctx, std::string_view user,
                                        std::string_view body,
                                        const tessaly::store::zarerid::notifyFunc& notify,
                                        const std::string& progress);

  // Replaces the workspace's data by the backup `source`; gives the path of
  // the safety archive of the workspace as it was, and adds to `found`,
  // when given, what the check of the archive's tables found beside what
  // refuses a restore (checkRestoreFiles). A backup without the
  // workspace's metadata keeps the current accounts.
  tessaly::Result<std::string> Restore(const tessaly::Context& ctx, std::string_view user,
                                       ::zip* source, const std::string& progress,
                                       const tessaly::store::zarerid::notifyFunc& notify,
                                       std::vector<std::string>* found = nullptr);

  const std::string& Dir() const { return dir_; }

 private:
  tessaly::Result<std::string> writeArchive(const tessaly::Context& ctx, tessaly::store::Tx& tx,
                                            std::string_view answer, std::string_view body,
                                            tessaly::Instant now);
  tessaly::Result<std::string> backupPreferences(std::string_view state);

  tessaly::store::DB* const db_;
  const std::string dir_;
  const UserPreparer prepare_;
  const TrialOpen trial_;
  const tessaly::Clock& clock_;
  const BackupPlatform platform_;
  // Serialises backups, maintenance and restores of this workspace.
  std::mutex backup_;
};

// The stamp that names archives: "20060102-150405.000000000" in UTC.
std::string archiveStamp(tessaly::Instant at);

// Opens and closes each DBF file `names` of `folder`; the first that does
// not open fails as "NAME: cause", and the first that lacks a field of the
// product's table of its name, or has it of another type, as "NAME in the
// archive is not a customer table" (the table's own kind). A table whose
// header counts fewer records than the file holds is restored whole, as
// an xBase runtime reads it; `found` gets a line that says so.
tessaly::Status checkRestoreFiles(const std::string& folder, const std::vector<std::string>& names,
                                  std::vector<std::string>& found);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ADMIN_WORKSPACE_H_
