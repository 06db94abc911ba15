// The product host's route table and the pieces of a restore, shared by
// its sources and its tests.
#ifndef QUILLSTONE_QSHOST_INTERNAL_H_
#define QUILLSTONE_QSHOST_INTERNAL_H_

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/qshost/host.h"
#include "quillstone/server/server.h"
#include "quillstone/tessalyqs/admin/workspace.h"
#include "tessaly/signin/signin.h"
#include "tessaly/store/zarerid/archive.h"

namespace quillstone::qshost {

inline constexpr std::string_view kProgressPath = "/api/maintenance/progress";
inline constexpr std::string_view kRestorePath = "/api/restore/apply";
// The largest JSON body of a product route, and of an uploaded backup.
inline constexpr std::size_t kBodyLimit = 65'536;
inline constexpr std::size_t kUploadLimit = std::size_t{2} << 30;

// Who the framework says is signed in.
struct sessionAnswer {
  // The framework's profile object; none unless it answered 200 with one.
  std::optional<nlohmann::json> profile{};
  // Empty when the user must change the password first.
  std::string user{};
  int status = 0;  // 200, 401 or 503
};

// The current maintenance or restore run of one route table.
struct progressRecord {
  std::mutex mu;
  std::string session;  // guarded by mu: SHA-256 (hex) of the starter's first Cookie header
  std::string file;     // guarded by mu: the run's progress file; empty when idle
  std::string state;    // guarded by mu: the last progress answer, JSON
};

// The sources a restore may choose a backup from, by key, and the key
// chosen last.
struct restoreFolderSet {
  std::map<std::string, std::string> folders{};
  std::string selected{};
};

// The workspace folder, its backup folder, and the restore preferences'
// absolute folder under "folder-" and its SHA-256; the decoding error of
// `preferences` otherwise.
tessaly::Result<restoreFolderSet> restoreFolders(const std::string& dir,
                                                 std::string_view preferences);
// The restore dialog's answer: each source's ZIP files, the folders, the
// selected key, the preferences as they are and the sources that cannot be
// listed. Ends with a line feed.
tessaly::Result<std::string> restoreSources(const std::string& dir, std::string_view preferences);
// Whether `name` names a ".zip" file of a folder and nothing else: no
// folder part, no drive, not "..", no device name.
bool plainBackupName(std::string_view name);

// One route table: the product's routes around one runtime's handler, the
// administration of the database that runtime opened, and the progress
// record of its runs. Built by every bind; read only but for the progress
// record, which its mutex guards.
// Removes the folders "qs-progress-*" of the system's temporary folder that
// this user's runs left behind, killed before they could (one may hold an
// uploaded archive); those a running program holds stay.
void removeProgressLeftovers();

class routeTable : public tessaly::web::http::Handler {
 public:
  routeTable(const ZareridHost& host, std::shared_ptr<const tessaly::web::http::Handler> runtime);

  void ServeHTTP(tessaly::web::http::ResponseWriter& w,
                 tessaly::web::http::Request& r) const override;
  // The restore upload, taken as it arrives up to kUploadLimit.
  std::optional<std::uint64_t> StreamedBody(std::string_view method,
                                            std::string_view path) const override;

  // The refusals of a restore request that need no exclusive gate: server
  // mode, the session, the confirmation. True when nothing was answered
  // and the request may wait for the gate.
  bool admitRestore(tessaly::web::http::ResponseWriter& w, tessaly::web::http::Request& r) const;

  // Asks the runtime's own profile route who sent `r`.
  sessionAnswer session(const tessaly::web::http::Request& r) const;

 private:
  void service(tessaly::web::http::ResponseWriter& w, tessaly::web::http::Request& r) const;
  void backupFolder(tessaly::web::http::ResponseWriter& w, const tessaly::web::http::Request& r,
                    nlohmann::json profile, std::string_view user) const;
  void run(tessaly::web::http::ResponseWriter& w, tessaly::web::http::Request& r,
           std::string_view kind, std::string_view user, std::string_view body) const;
  void progress(tessaly::web::http::ResponseWriter& w, tessaly::web::http::Request& r) const;
  // Whether a restore request carries its confirmation and the host can
  // reopen after it.
  bool confirmed(const tessaly::web::http::Request& r) const;
  tessaly::Result<std::string> restoreZIP(tessaly::web::http::Request& r, std::string_view user,
                                          const std::string& progress_file,
                                          const tessaly::store::zarerid::notifyFunc& notify,
                                          std::vector<std::string>& found) const;
  tessaly::Result<std::string> request(const tessaly::Context& ctx, std::string_view user,
                                       std::string_view kind, std::string_view part,
                                       std::string_view code,
                                       std::optional<std::string_view> body) const;

  const ZareridHost& host_;
  const std::shared_ptr<const tessaly::web::http::Handler> runtime_;
  server::Routes table_;
  // Over the runtime's database; null when the host recorded none.
  std::unique_ptr<tessaly::signin::Service> signin_;
  std::unique_ptr<tessalyqs::ZareridWorkspace> admin_;
  mutable progressRecord progress_;
};

}  // namespace quillstone::qshost

#endif  // QUILLSTONE_QSHOST_INTERNAL_H_
