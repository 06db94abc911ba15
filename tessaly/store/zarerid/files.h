// Finding the files of a workspace folder. A folder copied from Windows may
// hold "orders.dbf" beside "ORDERS.CDX", so every examination or open of a
// table or backup file goes through resolveFile: a name stands for the one
// entry of its folder that equals it without regard to ASCII case.
//
// These functions read the file system only; any thread may call them.
#ifndef TESSALY_STORE_ZARERID_FILES_H_
#define TESSALY_STORE_ZARERID_FILES_H_

#include <cstdint>
#include <optional>
#include <string>

#include "tessaly/base/error.h"

namespace tessaly::store::zarerid {

// The path of the entry of the folder of `path` whose name equals the last
// component of `path` without regard to ASCII case; the folder part is kept
// as given. No such entry gives ErrNotExist; two or more give ErrSchema,
// since either could be the table.
Result<std::string> resolveFile(const std::string& path);

// Resolves `path` and checks, without following a link, that it is a
// regular file: ErrNotExist when it is missing, ErrUnsupported when it is a
// link, a folder or any other kind of file. Gives the resolved path.
Result<std::string> checkRegularFile(const std::string& path);

// A file as one look at it found it: a write by any open of the file
// changes its size or its times, a replacement its identity.
struct fileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified = 0;  // nanoseconds since the epoch
  std::int64_t changed = 0;   // the same, of the inode

  friend bool operator==(const fileStamp&, const fileStamp&) = default;
};

// The stamp of the file at `path` (resolved as resolveFile does when the
// exact name does not exist); none when it cannot be looked at.
std::optional<fileStamp> stampOfFile(const std::string& path);

// For tests: when positive, the nanoseconds to which every stamp's times
// are rounded down, as a file system with coarse times (or a network
// share that caches them) would give them.
extern std::int64_t stampTick;

// Whether the times of the files in the folder `dir` are too coarse for a
// stamp to tell every write: on a file system known to keep them coarsely
// or to cache them (FAT and the network shares among them), or where two
// writes of a probe file in `dir` a moment apart leave the same time or
// times in whole seconds. Then a same-length write by another program can
// leave a file's stamp as it was, and nothing read from a table may be
// kept beyond the snapshot that read it. A folder that cannot be probed
// counts as coarse.
bool coarseFileTimes(const std::string& dir);

}  // namespace tessaly::store::zarerid

#endif  // TESSALY_STORE_ZARERID_FILES_H_
