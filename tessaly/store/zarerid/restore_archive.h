// Reading the archive a restore replaces the workspace with: its directory
// checked against strict limits before anything is extracted, the members
// chosen for the workspace's tables and backup files, their extraction
// into a stage directory, and the restored metadata made ready there.
#ifndef TESSALY_STORE_ZARERID_RESTORE_ARCHIVE_H_
#define TESSALY_STORE_ZARERID_RESTORE_ARCHIVE_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/store/zarerid/archive.h"

struct zip;  // libzip's archive handle

namespace tessaly::store::zarerid {

// The name of the metadata among the members, whatever the letter case
// of its ".tessaly/state.json" in the archive.
inline constexpr std::string_view kStateMember = "state.json";
// The name of the audit entries and outbox messages among the members,
// whatever the letter case of its ".tessaly/events.log".
inline constexpr std::string_view kEventsMember = "events.log";

// The unexpected end of a member that gives fewer or more bytes than its
// directory declares.
inline constexpr ErrorKind ErrUnexpectedEOF{"unexpected EOF"};

// One member of an archive, as its directory declares it.
struct archiveMember {
  // The name as stored.
  std::string name{};
  std::uint64_t index = 0;
  // The uncompressed size.
  std::uint64_t size = 0;
};

// Members by key: the name in upper case, kStateMember, kEventsMember or,
// for a result file of the private directory, the file's name (results.h).
using memberMap = std::map<std::string, archiveMember>;

// Reads the directory of `source` in the archive's order. Only plain file
// names are accepted besides the metadata ("invalid ZIP member %q");
// a name repeated in any letter case, anything but a regular file, an
// encrypted member or one above restoreLimit.memberSize is "unsupported or
// duplicate ZIP member %q"; more members or bytes than restoreLimit
// allows are "backup exceeds restore limits".
Result<memberMap> readMembers(::zip* source);

// The members a restore extracts, by the name of the file each becomes:
// TABLE.DBF for each of `tables` (physical names), which the archive must
// hold ("incomplete backup: missing TABLE.DBF"); each of `backup_files`
// the archive holds (only those ending in ".DBF" when `dbf_only`); and
// the metadata and its result files when they are there. Anything else,
// CDX files among them, is
// left in the archive.
Result<std::map<std::string, archiveMember>> chooseMembers(
    const memberMap& members, const std::vector<std::string>& tables,
    const std::vector<std::string>& backup_files, bool dbf_only);

// Inflates `member` into a new file at `path` (mode 0600), its CRC-32
// checked at its end. Reading stops one byte past the declared size; any
// other length than that size gives ErrUnexpectedEOF.
Status extractMember(::zip* source, const archiveMember& member, const std::string& path);

// Extracts each of `wanted` into `stage` under its name, in ascending
// order, calling `notify` with "Reading " and the name before each. A
// metadata above metadataLimit is ErrMetadataTooLarge; a member that fails
// gives "reading NAME: ...".
Status extractMembers(const Context& ctx, ::zip* source,
                      const std::map<std::string, archiveMember>& wanted, const std::string& stage,
                      const notifyFunc& notify);

struct metadata;

// Rewrites the stage's "state.json" as the restored workspace is to have
// it: the extracted metadata when `extracted`, else a fresh one (either
// must load as a workspace's metadata, else "invalid backup metadata"),
// without the annotation sets `drop`, and with each set of `keep` taken
// from `current` (or left out when `current` has none) instead of from the
// archive.
Status restoreMetadata(const std::string& stage, bool extracted, const metadata& current,
                       const std::vector<std::string>& drop, const std::vector<std::string>& keep);

}  // namespace tessaly::store::zarerid

#endif  // TESSALY_STORE_ZARERID_RESTORE_ARCHIVE_H_
