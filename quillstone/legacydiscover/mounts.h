// The machine's mounted file systems, as procfs "self/mountinfo" lists
// them: what stands here in place of the logical drives of the platform the
// product came from. Plain functions over the table's text, so that tests
// can give their own table; safe from any thread.
#ifndef QUILLSTONE_LEGACYDISCOVER_MOUNTS_H_
#define QUILLSTONE_LEGACYDISCOVER_MOUNTS_H_

#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/error.h"

namespace quillstone::legacydiscover {

struct Mount {
  std::string Point;  // unescaped
  std::string Type;   // the file-system type, such as "ext4" or "nfs4"
};

// The text of the running process's "/proc/self/mountinfo".
tessaly::Result<std::string> ReadMountInfo();

// The mounts of a mount table's text, in its order; malformed lines are
// passed over.
std::vector<Mount> ParseMountInfo(const std::string& table);

// Whether the file-system type is reached over a network (nfs, cifs, sshfs
// and the like).
bool NetworkFileSystem(std::string_view type);

// The type of the mount with the longest mount point holding the absolute
// `path` (of two mounts on one point, the later); empty when none does.
std::string FileSystemOf(const std::vector<Mount>& mounts, std::string_view path);

}  // namespace quillstone::legacydiscover

#endif  // QUILLSTONE_LEGACYDISCOVER_MOUNTS_H_
