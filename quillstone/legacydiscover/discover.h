// Legacy discovery: on the very first start, finds the data folders of the
// product's earlier xBase release, so that the folder chooser can open in
// one of them. A data folder is a folder named "STONE" at the root of a
// usable volume (here: a mounted file system, or the home folder) that
// holds both "ORDERS.DBF" and "CATALOG.DBF" in any letter case, or an
// install folder the earlier installer recorded (none on this platform:
// there is no registry).
//
// Discovery only reads. Folders are listed in parallel, one thread each,
// and the caller's context bounds the whole search: what was found in time
// is returned, marked incomplete. A listing stuck on a hung mount cannot be
// interrupted, so its thread is detached when the call returns and ends
// whenever the listing does; it reports into a queue it shares with the
// call, and nothing it finds after the call returned is used.
//
// The functions keep no state and may be called from any thread; what they
// ask of the machine comes in a Platform, so that tests can give their own.
#ifndef QUILLSTONE_LEGACYDISCOVER_DISCOVER_H_
#define QUILLSTONE_LEGACYDISCOVER_DISCOVER_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/context.h"
#include "tessaly/base/error.h"

namespace quillstone::legacydiscover {

// A place to look for a "STONE" folder.
struct Volume {
  std::string Root;
  bool Network = false;  // the file system is reached over a network
};

struct Candidate {
  std::string Directory;
  bool Network = false;

  // {"directory": ..., "network": ...}
  std::string ToJSON() const;
  bool operator==(const Candidate&) const = default;
};

struct Result {
  // True on every result Discover returns without an error.
  bool Automatic = false;
  // Network folders, then local ones, the root file system's last.
  std::vector<Candidate> Candidates;
  // The time limit ended the search before every folder was examined, or
  // the installer's records could not be read.
  bool Incomplete = false;
};

// The install folders the earlier installer recorded, with the error that
// stopped reading them, if any.
struct InstallFolders {
  std::vector<Candidate> Folders;
  tessaly::Status Err;
};

// What discovery asks of the machine.
struct Platform {
  // The text of the process's mount table, in the form of procfs
  // "self/mountinfo".
  std::function<tessaly::Result<std::string>()> MountTable{};
  // An environment variable; none when unset.
  std::function<std::optional<std::string>(const char* name)> Environment{};
  // The names of the entries of the folder `dir` that are not folders
  // themselves (a link counts as what it is, not as what it points to).
  // Called on a thread of its own, possibly after the call that started it
  // has returned, so it must not refer to anything the caller owns.
  std::function<tessaly::Result<std::vector<std::string>>(const std::string& dir)> ListFiles{};
  // The installer's records.
  std::function<InstallFolders()> Installed{};
};

// The running machine's.
const Platform& SystemPlatform();

// The data folders of the earlier release. The only error is a mount table
// that cannot be read; it comes with an empty result.
tessaly::Result<Result> Discover(const tessaly::Context& ctx, const Platform& platform);

// Examines the "STONE" folder of each volume: the network volumes first,
// and the local ones only when the network ones were all examined in time.
Result Scan(const tessaly::Context& ctx, const std::vector<Volume>& volumes,
            const Platform& platform);

// One candidate per volume, its root joined with "STONE", examined by
// scanDirectories.
Result scanGroup(const tessaly::Context& ctx, const std::vector<Volume>& volumes,
                 const Platform& platform);

// Examines each distinct folder once (paths compared cleaned and in upper
// case), in parallel, and returns those holding both tables, sorted.
Result scanDirectories(const tessaly::Context& ctx, const std::vector<Candidate>& folders,
                       const Platform& platform);

// The usable volumes: the mounted file systems of the mount table, pseudo
// and read-only-media file systems left out, each mount point once; then
// the home folder; the root file system last. Network by file-system type.
tessaly::Result<std::vector<Volume>> volumes(const Platform& platform);

// The earlier installer recorded its folders in the Windows registry, which
// this platform does not have: no folder and no error.
InstallFolders wiseDirectories();

// Network folders first, then local folders not on the root file system,
// then those on it; each group in byte order of Directory.
void sortCandidates(std::vector<Candidate>& candidates);

// True for a folder directly in the root folder ("/STONE"), the root file
// system's own data folder, which sorts last as drive C:'s did.
bool onC(std::string_view path);

}  // namespace quillstone::legacydiscover

#endif  // QUILLSTONE_LEGACYDISCOVER_DISCOVER_H_
