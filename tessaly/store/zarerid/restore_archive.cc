/*
 * Turns an opened ZIP archive into the files of a restore's stage directory. The archive's
 * directory is checked first and its entries get normalized keys; the entries to extract are then
 * looked up by those keys and paired with the file names the stage needs; their data is copied
 * out, with the length compared to the declared one. The metadata is rewritten after that, because
 * it is loaded from the stage the extraction filled. An archiveMember carries its entry's index
 * from the first step to the copy, so one open archive handle has to serve throughout. A failure
 * can leave partial files in the stage, which Restore removes.
 */
#include "tessaly/store/zarerid/restore_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "tessaly/base/quote.h"
#include "tessaly/base/unicode.h"
#include "tessaly/store/zarerid/journal.h"
#include "tessaly/store/zarerid/metadata.h"
#include "tessaly/store/zarerid/results.h"
#include "tessaly/store/zarerid/workspace.h"
#include "tessaly/store/zarerid/writes.h"

namespace tessaly::store::zarerid {
namespace {

// Members are extracted in blocks of this size.
constexpr std::size_t kBlock = 65536;

// The MS-DOS attribute of a folder.
constexpr zip_uint32_t kDosFolder = 0x10;

// Takes the name as stored, not the key, so that the message shows the spelling found in the
// archive.
Error unsupported(const std::string& name) {
  return Errorf("unsupported or duplicate ZIP member {}", Quote(name));
}

// Whether the member is stored as a regular file: by its Unix mode when it
// was made on Unix, otherwise by the MS-DOS folder bit and the name.
bool regularFile(zip_t* source, zip_uint64_t index, const std::string& name) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  // Attributes that cannot be read count as not regular, and readMembers then refuses the member.
  if (zip_file_get_external_attributes(source, index, 0, &system, &attributes) != 0) return false;
  // Unix keeps the file mode in the upper 16 bits, so a link or a folder fails S_ISREG here even
  // when its name looks like a plain file's.
  if (system == ZIP_OPSYS_UNIX) return S_ISREG(attributes >> 16);
  return (attributes & kDosFolder) == 0 && !name.ends_with('/');
}

// Lets the unique_ptr in extractMember close the member on each way out. The result of zip_fclose
// is dropped, as read errors have already come from zip_fread.
struct memberCloser {
  void operator()(zip_file_t* member) const { zip_fclose(member); }
};

}  // namespace

Result<memberMap> readMembers(zip_t* source) {
  const zip_int64_t count = zip_get_num_entries(source, 0);
  if (count < 0) return std::unexpected(Errorf("read archive: {}", zip_strerror(source)));
  memberMap members;
  std::uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    // The raw name keeps libzip from converting the bytes to another encoding, so keys and
    // messages come from what the archive stores.
    const char* stored = zip_get_name(source, index, ZIP_FL_ENC_RAW);
    if (stored == nullptr) return std::unexpected(Errorf("read archive: {}", zip_strerror(source)));
    const std::string name(stored);
    // Upper case makes "orders.dbf" and "ORDERS.DBF" one key, so the second of them is found as a
    // duplicate below. The metadata and the events get lower-case keys instead, which no
    // upper-cased name can equal.
    std::string key = unicode::ToUpper(name);
    if (key == unicode::ToUpper(kStateEntry)) {
      key = kStateMember;
    } else if (key == unicode::ToUpper(kEventsEntry)) {
      key = kEventsMember;
    } else if (std::string file =
                   unicode::ToLower(key.substr(std::min(key.size(), kPrivateEntries.size())));
               key.starts_with(unicode::ToUpper(kPrivateEntries)) && isResultName(file)) {
      // The condition caps the prefix length at the key's own length because substr throws when it
      // starts beyond the end, as it would for a name shorter than the prefix.
      key = std::move(file);
    } else if (!validAsset(key) || key.find_first_of("\\:") != std::string::npos ||
               key == "STATE.JSON" || key == "EVENTS.LOG") {
      // A bare STATE.JSON or EVENTS.LOG ends here too: the metadata and the events are accepted
      // only under their full entry names.
      return std::unexpected(Errorf("invalid ZIP member {}", Quote(name)));
    }
    zip_stat_t status;
    zip_stat_init(&status);
    if (zip_stat_index(source, index, 0, &status) != 0) {
      return std::unexpected(Errorf("read archive: {}", zip_strerror(source)));
    }
    const bool encrypted =
        (status.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && status.encryption_method != ZIP_EM_NONE;
    if (members.contains(key) || !regularFile(source, index, name) || encrypted ||
        (status.valid & ZIP_STAT_SIZE) == 0 || status.size > restoreLimit.memberSize) {
      return std::unexpected(unsupported(name));
    }
    total += status.size;
    // The count is tested before the insertion: with a limit of 2,048, the 2,049th member finds
    // 2,048 entries and fails. The total includes the member at hand, so a sum equal to the limit
    // still passes.
    if (total > restoreLimit.totalSize || members.size() >= restoreLimit.members) {
      return std::unexpected(Errorf("backup exceeds restore limits"));
    }
    members.emplace(std::move(key),
                    archiveMember{.name = name, .index = index, .size = status.size});
  }
  return members;
}

Result<std::map<std::string, archiveMember>> chooseMembers(
    const memberMap& members, const std::vector<std::string>& tables,
    const std::vector<std::string>& backup_files, bool dbf_only) {
  std::map<std::string, archiveMember> wanted;
  for (const std::string& table : tables) {
    const std::string name = table + ".DBF";
    // The lookup ignores letter case but the result keeps the table's spelling: a member stored as
    // "orders.dbf" becomes "ORDERS.DBF" for the table ORDERS.
    auto found = members.find(unicode::ToUpper(name));
    if (found == members.end()) {
      return std::unexpected(Errorf("incomplete backup: missing {}", name));
    }
    wanted.insert_or_assign(name, found->second);
  }
  for (const std::string& name : backup_files) {
    if (dbf_only && !name.ends_with(".DBF")) continue;
    // Unlike a table, a backup file the archive lacks is skipped. The extracted file is spelled as
    // in `backup_files`, not as in the archive.
    if (auto found = members.find(unicode::ToUpper(name)); found != members.end()) {
      wanted.insert_or_assign(name, found->second);
    }
  }
  // `dbf_only` narrows the backup files alone; the metadata, the events and the result files below
  // are taken regardless.
  for (const std::string_view name : {kStateMember, kEventsMember}) {
    if (auto found = members.find(std::string(name)); found != members.end()) {
      wanted.insert_or_assign(std::string(name), found->second);
    }
  }
  for (const auto& [name, member] : members) {
    if (isResultName(name)) wanted.insert_or_assign(name, member);
  }
  return wanted;
}

Status extractMember(zip_t* source, const archiveMember& member, const std::string& path) {
  std::unique_ptr<zip_file_t, memberCloser> in(zip_fopen_index(source, member.index, 0));
  if (in == nullptr)
    return std::unexpected(Errorf("open {}: {}", member.name, zip_strerror(source)));
  // With O_EXCL a file already in the stage is an error instead of being overwritten.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(pathError("create", path, errno));
  openFile out(fd);
  const auto copy = [&]() -> Result<std::uint64_t> {
    // The extra byte lets the loop notice data beyond the declared size, and otherwise makes it
    // read on to the end, where the checksum is verified. For a declared 5 and six bytes of data
    // the limit is 6: six bytes are copied and 6 != 5 fails below.
    const std::uint64_t limit = member.size + 1;
    std::uint64_t done = 0;
    std::string block(kBlock, '\0');
    while (done < limit) {
      const zip_int64_t n =
          zip_fread(in.get(), block.data(), std::min<std::uint64_t>(kBlock, limit - done));
      if (n < 0) return std::unexpected(Errorf("{}", zip_file_strerror(in.get())));
      if (n == 0) break;
      TY_TRY(writeAll(fd, std::string_view(block.data(), static_cast<std::size_t>(n)), path));
      done += static_cast<std::uint64_t>(n);
    }
    return done;
  }();
  Status copied = copy ? Status{} : Status(std::unexpected(copy.error()));
  TY_TRY(withClose(std::move(copied), out));
  // Compared only after a copy error has been returned, so a bad checksum is reported as such and
  // not as a wrong length.
  if (*copy != member.size) return std::unexpected(Error(ErrUnexpectedEOF));
  return {};
}

Status extractMembers(const Context& ctx, zip_t* source,
                      const std::map<std::string, archiveMember>& wanted, const std::string& stage,
                      const notifyFunc& notify) {
  std::int64_t position = 0;
  for (const auto& [name, member] : wanted) {
    // Cancellation is noticed between members, not while one is being copied.
    TY_TRY(ctx.Err());
    if (notify) notify("Reading " + name, position, static_cast<std::int64_t>(wanted.size()));
    ++position;
    // The declared size is enough for this check, since extractMember fails on any other length. A
    // size equal to the limit passes.
    if (name == kStateMember && member.size > static_cast<std::uint64_t>(metadataLimit)) {
      return std::unexpected(Error(ErrMetadataTooLarge));
    }
    if (Status done = extractMember(source, member, stage + "/" + name); !done) {
      return std::unexpected(Errorf("reading {}: {}", name, done.error()));
    }
    writePoint("restore:extracted");
  }
  return {};
}

Status restoreMetadata(const std::string& stage, bool extracted, const metadata& current,
                       const std::vector<std::string>& drop, const std::vector<std::string>& keep) {
  // The stage read as the private directory of a workspace of its own,
  // which has no metadata table.
  workspace restored;
  restored.root = stage;
  restored.privateDir = stage;
  Result<loadedState> loaded = load(restored);
  // The cause given by load is replaced by one fixed message.
  if (!loaded) return std::unexpected(Errorf("invalid backup metadata"));
  metadata& md = loaded->metadata;
  auto& sets = md.Annotations;
  for (const std::string& name : drop) {
    if (sets) sets->erase(name);
  }
  for (const std::string& name : keep) {
    // Erased first, so that a set the current workspace lacks does not survive from the archive.
    // As this runs after the drops, a name in both lists ends with the current set, if there is
    // one.
    if (sets) sets->erase(name);
    if (!current.Annotations) continue;
    auto kept = current.Annotations->find(name);
    if (kept == current.Annotations->end()) continue;
    // Annotations can be absent as a whole. They are created only when there is a set to put in,
    // so keeping nothing leaves them absent.
    if (!sets) sets.emplace();
    sets->insert_or_assign(name, kept->second);
  }
  const std::string path = stage + "/" + std::string(kStateMember);
  // Removed only now, because load had to read it. Without an extracted file unlink would fail,
  // hence the test of `extracted`.
  if (extracted && ::unlink(path.c_str()) != 0) {
    return std::unexpected(pathError("remove", path, errno));
  }
  TY_ASSIGN_OR_RETURN(const std::string bytes, encodeState(md));
  return writeFile(path, bytes);
}

}  // namespace tessaly::store::zarerid
