// Backup copies of a workspace: a folder holding every table file, every
// further backup file and the metadata unpacked, with a manifest of their
// digests and the tables' record counts.
#ifndef TESSALY_STORE_ZARERID_BACKUP_H_
#define TESSALY_STORE_ZARERID_BACKUP_H_

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/base/json.h"
#include "tessaly/store/store.h"
#include "tessaly/store/zarerid/archive.h"
#include "tessaly/store/zarerid/binding.h"

namespace tessaly::store::zarerid {

class database;
struct snapshot;

// Writes and checks the ZIP archive of the workspace of `tx` at `path`;
// the caller commits or rolls back its snapshot afterwards. A transaction
// of another store is ErrUnsupported; one that is not the active snapshot
// of a workspace, a maintenance unit in progress, and in a shared
// workspace a snapshot without the gate or edit locks held give
// ErrMaintenance.
Status Archive(const Context& ctx, store::Tx& tx, const std::string& path);

// The archive of the snapshot's workspace: every table file of its areas,
// the backup files present in the workspace folder and the metadata (in a
// shared workspace the snapshot's own, exported). Requires the database
// mutex.
Status archive(snapshot& s, const Context& ctx, const std::string& path, const notifyFunc& notify);

// The manifest of a backup copy, ".tessaly/backup.json".
struct backupManifestData {
  std::int64_t Format = 1;
  // The digest of every copied file but the manifest, by its path in the
  // folder ("ORDERS.DBF", ".tessaly/state.json").
  std::map<std::string, std::string> Files{};
  // The record count of every bound table, by physical table name.
  std::map<std::string, std::int64_t> Records{};

  Status WriteJSON(json::Writer& out) const;
  static Result<backupManifestData> ReadJSON(const nlohmann::json& tree,
                                             std::string_view where = "backupManifestData");
};

// The base name of the binding's DBF path without a final ".DBF" (exactly
// so, in upper case): ORDERS for ".../ORDERS.DBF".
std::string physicalTable(const binding& b);

// Checks the backup copy in `folder` against `db`: the manifest, every
// listed file's digest ("backup checksum NAME" wrapping ErrSchema), no file
// the manifest does not list, and the record counts of its tables opened
// as a workspace of their own. Other counts wrap ErrSchema, or with
// `fresh` (the copy was just made from the tables) ErrCopyChanged.
// Requires db.mu.
Status verifyCopy(database& db, const Context& ctx, const std::string& folder, bool fresh);

}  // namespace tessaly::store::zarerid

#endif  // TESSALY_STORE_ZARERID_BACKUP_H_
