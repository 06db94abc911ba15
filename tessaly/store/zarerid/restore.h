// Restore of a workspace from a ZIP archive: its tables and metadata
// replaced all at once by those of the archive, through a staged copy that
// the caller checks and that publishes through the staged journal.
#ifndef TESSALY_STORE_ZARERID_RESTORE_H_
#define TESSALY_STORE_ZARERID_RESTORE_H_

#include <functional>
#include <string>
#include <vector>

#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/store/store.h"
#include "tessaly/store/zarerid/maintain.h"

struct zip;  // libzip's archive handle

namespace tessaly::store::zarerid {

// What one restore does. Of the maintenance fields, Tables gives the tags
// each rebuilt CDX file must hold, by physical table name (a table without
// an entry, or with an empty list, has the tags of its CDX file now
// rebuilt, and gets no CDX file when it has none); Options and Progress go
// to the maintenance routine; Archive is the mandatory archive of the
// workspace as it was, which must not exist; Notify is required. Repair is
// not used.
struct RestorePlan : MaintenancePlan {
  // Of the backup files, restore only those whose names end in ".DBF".
  bool DBFOnly = false;
  // The archive to restore from, opened; required. The plan does not own
  // it.
  ::zip* Source = nullptr;
  // The caller's check of the extracted tables: the stage directory and
  // the DBF file names, sorted. May be empty.
  std::function<Status(const std::string& stage, const std::vector<std::string>& tables)>
      CheckFiles{};
  // The caller's check of the stage directory as a whole workspace, which
  // must leave the staged files in place; required.
  std::function<Status(const Context& ctx, const std::string& stage)> Validate{};
  // Annotation sets removed from the restored metadata.
  std::vector<std::string> DropAnnotations{};
  // Annotation sets taken from the current workspace instead of from the
  // archive.
  std::vector<std::string> KeepAnnotations{};
  // Annotation sets taken from the current workspace when the archive
  // holds no metadata at all (a copy of the data folder alone), which
  // would otherwise leave them empty.
  std::vector<std::string> KeepWithoutMetadata{};
};

// Replaces the workspace of `tx`, a write snapshot of this store that has
// not written anything, by the archive of `plan`, and ends the snapshot.
// Until the staged files are published the workspace is untouched and the
// stage directory is removed on every way out; the mandatory archive stays
// once written. After publication every Begin gives ErrMaintenance until
// the workspace is opened again; an installation that fails after it gives
// ErrMaintenance with "reopen for restore recovery", and the next writable
// open completes it. CheckFiles, Validate and Notify run with the database
// mutex held and must not use this database.
Status Restore(const Context& ctx, store::Tx& tx, RestorePlan& plan);

}  // namespace tessaly::store::zarerid

#endif  // TESSALY_STORE_ZARERID_RESTORE_H_
