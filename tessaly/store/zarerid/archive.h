// ZIP archives of a workspace: every table file, every further backup file
// and the metadata, each entry read back and compared with its source
// before the archive counts as written.
//
// An archive is a standard ZIP file: entries in ascending byte order of
// their names, each compressed with Deflate, dated with its source's
// modification time (the DOS date and time, and the extended timestamp),
// no comments, "/" as the only separator, ZIP64 records only where
// sizes need them. The file has mode 0600. It is written and checked
// under a temporary name in the folder of its own (leftovers.h) and takes
// its name only then, so that a file under that name is always a whole
// archive; any failure removes the temporary file, and the one a killed
// process leaves goes with the next archive made in the same folder.
#ifndef TESSALY_STORE_ZARERID_ARCHIVE_H_
#define TESSALY_STORE_ZARERID_ARCHIVE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/context.h"
#include "tessaly/base/error.h"

struct zip;  // libzip's archive handle

namespace tessaly::store::zarerid {

// The folder of the entries of the private directory.
inline constexpr std::string_view kPrivateEntries = ".tessaly/";
// The entry that carries the workspace metadata; those of the result files
// it names are ".tessaly/" and each file's name (results.h).
inline constexpr std::string_view kStateEntry = ".tessaly/state.json";
// The entry that carries the workspace's audit entries and outbox messages;
// an archive of a workspace that has none has no such entry.
inline constexpr std::string_view kEventsEntry = ".tessaly/events.log";

// The largest metadata entry restore accepts, in bytes. An archive never
// carries a larger one, so that no backup succeeds that restore refuses.
inline constexpr std::int64_t kMetadataLimit = 128 << 20;

// The limit in force: kMetadataLimit. Tests lower it.
extern std::int64_t metadataLimit;

inline constexpr ErrorKind ErrMetadataTooLarge{"backup metadata too large"};

// What a restore accepts of an archive: at most this many members, ...
inline constexpr std::size_t kRestoreMembers = 2048;
// ... each of at most this many bytes, ...
inline constexpr std::uint64_t kRestoreMemberSize = std::uint64_t{2} << 30;
// ... and all together of at most this many (the sizes as extracted).
inline constexpr std::uint64_t kRestoreTotalSize = std::uint64_t{8} << 30;

struct restoreLimits {
  std::size_t members = kRestoreMembers;
  std::uint64_t memberSize = kRestoreMemberSize;
  std::uint64_t totalSize = kRestoreTotalSize;
};

// The limits in force, which restore holds an archive to and writeArchive
// checks before it writes one, so that no archive is written that restore
// would refuse. Tests lower them.
extern restoreLimits restoreLimit;

inline constexpr ErrorKind ErrBackupTooLarge{"backup exceeds restore limits"};

// Coarse progress: a text such as "Backing up ORDERS.DBF", the position of
// the step from 0 and the number of steps. Called on the caller's thread;
// an empty one is not called.
using notifyFunc =
    std::function<void(std::string_view text, std::int64_t position, std::int64_t total)>;

// Entry name to the path of the file it is made of.
using archiveEntries = std::map<std::string, std::string>;

// Adds to `entries` each file of `names` that exists in `folder`, under its
// name; a missing one is left out. A name containing "..", or a file that
// is not a regular file (links are not followed), is ErrSchema.
Status addFolderFiles(const std::string& folder, const std::vector<std::string>& names,
                      archiveEntries& entries);

// Writes the archive of `entries` as a new file at `path` (ErrExist when
// something is there, which is left untouched): it writes the archive,
// reads it back and checks every entry against its source, and only then
// moves it to `path`. A metadata entry larger than metadataLimit is
// ErrMetadataTooLarge, and entries beyond restoreLimit ErrBackupTooLarge,
// before anything is created; each says what is too large and what to do.
// Between
// entries it checks the context and calls `notify`: "Backing up " and the
// name while writing, "Checking " and the name while reading back.
Status writeArchive(const Context& ctx, const std::string& path, const archiveEntries& entries,
                    const notifyFunc& notify);

// Reads the archive at `path` back: it must hold exactly the entries of
// `entries`, each the same bytes as its source (ErrSchema, as
// "backup NAME: ..." for an entry).
Status checkArchive(const Context& ctx, const std::string& path, const archiveEntries& entries,
                    const notifyFunc& notify);

// Compares the entry `index` of `archive`, inflated and its CRC-32
// checked, with the file `source`: ErrSchema when they differ.
Status checkEntry(const std::string& source, ::zip* archive, std::uint64_t index);

}  // namespace tessaly::store::zarerid

#endif  // TESSALY_STORE_ZARERID_ARCHIVE_H_
