// The temporary files that a process killed part-way leaves behind, and
// their removal by the next process that can prove them dead.
//
// In the private directory: the metadata a shared workspace exports for a
// backup ("archive-" and digits), the folder in which a shared workspace
// writes its new metadata table ("meta-" and digits), the file in which
// an exclusive one writes its new "state.json" ("state-", digits, ".tmp"),
// the file in which a unit writes a result file ("result-", digits,
// ".tmp"; results.h) and the stage folders of maintenance and restore
// ("unit-" and digits).
// Their owners make and remove them while holding the gate of a shared
// workspace or the lock of an exclusive one, so whoever holds that lock
// knows that no live process owns any of them. A stage that a published
// decision still needs is the recovery's, which comes first: while
// "pending.json" is there no stage goes.
//
// Beside a backup copy's destination: the copy's temporary folder
// (".zarerid-backup-" and digits). It lies outside every workspace, and no
// workspace remembers where its copies went; its owner instead holds a
// write lock on the folder's manifest file from the folder's first moment
// to its last, so that the next copy made in the same folder can tell a
// dead one from a live one.
//
// Beside an archive's destination: the file it is written into before it
// takes its name (".zarerid-archive-" and digits), write-locked by its
// owner in the same way. The next archive made in the same folder removes
// the dead ones, and so does the next writable open in the workspace
// folder and the private directory.
#ifndef TESSALY_STORE_ZARERID_LEFTOVERS_H_
#define TESSALY_STORE_ZARERID_LEFTOVERS_H_

#include <string>
#include <string_view>

#include "tessaly/base/error.h"
#include "tessaly/store/zarerid/workspace.h"

namespace tessaly::store::zarerid {

// A backup copy's manifest, by its path in the copy.
inline constexpr std::string_view kManifestEntry = ".tessaly/backup.json";

// Removes the leftovers of the private directory of `ws`, just opened and
// recovered: at once in an exclusive workspace; in a shared one only when
// the gate is free at the first try (it is left again afterwards), since a
// process holding it may own such a file; never in a broken one. Only
// entries whose whole name and kind are those above go, links never; a
// failure to remove one leaves it for a later open. The dead archive files
// of the workspace folder and the private directory go in any case.
void removeLeftovers(workspace& ws);

// The temporary folder of a backup copy, reserved while this is held.
struct copyFolder {
  std::string path{};
  // Its ".tessaly/backup.json", created empty and write-locked.
  openFile manifest{};
};

// Makes a new temporary folder ".zarerid-backup-" + digits in `dir`, with
// its ".tessaly" and its empty manifest file locked. A folder that a
// removeDeadCopies takes over while it is being made is left to it, and
// another name is drawn.
Result<copyFolder> reserveCopyFolder(const std::string& dir);

// Removes from `dir` each temporary folder of a backup copy whose
// manifest's lock it can take: no live owner holds it, and one still
// making the folder gives it up. A folder whose lock cannot be taken, or
// that cannot be examined, stays.
void removeDeadCopies(const std::string& dir);

// The temporary file of an archive, reserved while this is held.
struct archiveFile {
  std::string path{};
  // The file, open for reading and writing and write-locked.
  openFile file{};
};

// Makes a new temporary file ".zarerid-archive-" + digits (mode 0600) in
// `dir` and locks it. A file that a removeDeadArchives takes over while it
// is being made is left to it, and another name is drawn.
Result<archiveFile> reserveArchiveFile(const std::string& dir);

// Removes from `dir` each temporary file of an archive whose lock it can
// take; one whose lock is held, or that cannot be examined, stays.
void removeDeadArchives(const std::string& dir);

}  // namespace tessaly::store::zarerid

#endif  // TESSALY_STORE_ZARERID_LEFTOVERS_H_
