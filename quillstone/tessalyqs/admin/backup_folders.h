// Where the backups of a legacy workspace go: the workspace's private
// backups folder, the folder of the weekday fast backups (beside the
// tables on a local file system, under the user's local data folder when
// the workspace lies on a network file system), and the check of a folder
// a supervisor chose.
//
// The functions keep no state; the platform they consult (the mount table
// and the environment) is passed in, so that tests can give their own.
#ifndef QUILLSTONE_TESSALYQS_ADMIN_BACKUP_FOLDERS_H_
#define QUILLSTONE_TESSALYQS_ADMIN_BACKUP_FOLDERS_H_

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "tessaly/base/error.h"

namespace quillstone::tessalyqs {

// What the folder rules ask of the machine.
struct BackupPlatform {
  // The text of the process's mount table, in the form of procfs
  // "self/mountinfo".
  std::function<tessaly::Result<std::string>()> MountTable{};
  // An environment variable; none when unset.
  std::function<std::optional<std::string>(const char* name)> Environment{};
};

// The running machine's.
const BackupPlatform& SystemBackupPlatform();

// The private backups folder of the workspace `dir`, ".tessaly/backups",
// created with mode 0700 when missing (".tessaly" itself must exist).
// "invalid record" when the path is taken by something that is not a
// folder; other failures of the file system as they come.
tessaly::Result<std::string> backupDirectory(const std::string& dir);

// The root of the fast backups: `dir` itself on a local file system; on a
// network one (nfs, cifs, sshfs and the like, by the mount-table entry with
// the longest mount point holding `dir`) the user's local data folder,
// XDG_DATA_HOME or else ".local/share" in HOME.
tessaly::Result<std::string> localBackupRoot(const std::string& dir,
                                             const BackupPlatform& platform);

// The folder of the weekday files: `dir` itself, or under a local data
// root "Quillstone/DBFCDX/Fast Backups/" and the first 16 hex digits of
// the SHA-256 of `dir`, so that every workspace has its own. Not created
// here.
tessaly::Result<std::string> fastDirectory(const std::string& dir,
                                           const BackupPlatform& platform);

// Accepts "", "workspace", "backups" and the absolute path of an existing
// folder; otherwise the message shown to the user.
tessaly::Status checkBackupFolder(std::string_view folder);

// The kinds of the archives made in the private backups folder: the full
// backups and the safety copies made before maintenance and restore share
// one folder and are named only by their time, so the kind of each stands
// in ".kinds.json" beside them (archive name to "full", "maintenance" or
// "restore").
//
// Records `kind` for the archive `name` of `folder`, dropping the names of
// archives that are gone. A record that cannot be written is left out: the
// archive itself is what counts, and it then shows without its kind.
void recordBackupKind(const std::string& folder, std::string_view name, std::string_view kind);

// The recorded kinds of the archives of `folder`; empty when none are
// recorded or the record does not read.
std::map<std::string, std::string> backupKinds(const std::string& folder);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ADMIN_BACKUP_FOLDERS_H_
