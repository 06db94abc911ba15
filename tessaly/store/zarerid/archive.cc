/*
 * Writes a backup as a ZIP file and proves it against its sources before giving it its final name.
 * writeArchive first examines the sources against the restore limits, then reserves a file in the
 * target folder, and has libzip fill it through two callbacks: readSource supplies the entries and
 * writeTarget stores the output. The real work happens inside zip_close, so the sources and the
 * target must stay alive until then. The result is flushed, reopened and compared byte by byte by
 * checkArchive, and only then moved into place. A failure on the way removes the reserved file.
 */
#include "tessaly/store/zarerid/archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fmt/format.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <memory>
#include <utility>

#include "tessaly/base/quote.h"
#include "tessaly/store/store.h"
#include "tessaly/store/zarerid/errors.h"
#include "tessaly/store/zarerid/journal.h"
#include "tessaly/store/zarerid/leftovers.h"
#include "tessaly/store/zarerid/workspace.h"

namespace tessaly::store::zarerid {

// Both limits are variables that examine reads anew for each backup, so a change applies from the
// next one on.
std::int64_t metadataLimit = kMetadataLimit;
restoreLimits restoreLimit{};

namespace {

// Entries are compared with their sources in blocks of this size.
constexpr std::size_t kBlock = 65536;

// The extended timestamp extra field: a flags byte (1: the modification
// time follows) and the time in seconds since 1970, little-endian. The DOS
// date and time have a two-second step and no zone; this keeps the exact
// time for the readers that look for it.
constexpr std::uint16_t kTimestampExtra = 0x5455;
constexpr std::uint8_t kModificationTime = 0x01;

// Repeats after a short write until nothing is left: if 4 of 10 bytes go out at offset 100, the
// other 6 follow at 104. pwrite leaves the descriptor's own position alone, so callers keep track
// of theirs.
Status writeAt(int fd, std::uint64_t offset, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(pathError("write", path, errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

// The folder of the file `path`.
std::string folderOf(const std::string& path) {
  // A bare name such as "backup.zip" has an empty parent, which could not be opened as a folder;
  // "." stands for the current one.
  std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

// ---- Writing

struct archiveCloser {
  // Discarding drops the archive without writing it, which suits the error paths. After a
  // successful zip_close the handle is already gone and must be released, not discarded.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using archiveHandle = std::unique_ptr<zip_t, archiveCloser>;

struct entryCloser {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using entryHandle = std::unique_ptr<zip_file_t, entryCloser>;

Error openError(const std::string& path, int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  // The text is formatted into the result before zip_error_fini, since the string belongs to the
  // libzip error.
  Error out = Errorf("open {}: {}", path, zip_error_strerror(&error));
  zip_error_fini(&error);
  return out;
}

// The message is taken from the archive's own error state, so this has to be called while the
// handle is still open.
Error archiveError(std::string_view op, const std::string& path, zip_t* archive) {
  return Errorf("{} {}: {}", op, path, zip_strerror(archive));
}

// The source of one entry, which libzip opens, reads and closes while it
// writes the archive, in the order of the entries. Opening it checks the
// context and reports progress; every failure is kept in the store's own
// words, since libzip passes on only its code.
struct entrySource {
  std::string name{};
  std::string path{};
  std::uint64_t size = 0;
  std::time_t modified = 0;
  std::int64_t position = 0;
  std::int64_t total = 0;
  const Context* ctx = nullptr;
  const notifyFunc* notify = nullptr;
  openFile file{};
  zip_error_t error{};
  std::vector<Error> failures{};

  // Keeps the full error for writeEntries to report, and gives libzip the code and the -1 by which
  // it knows that a callback failed.
  zip_int64_t fail(Error failure, int code, int system_error) {
    failures.push_back(std::move(failure));
    zip_error_set(&error, code, system_error);
    return -1;
  }
};

// The commands that every source here answers alike: its size, its last
// error and its end. Any other is not supported.
zip_int64_t commonCommand(zip_error_t& error, zip_uint64_t size, void* data, zip_uint64_t length,
                          zip_source_cmd_t command) {
  switch (command) {
    case ZIP_SOURCE_STAT: {
      auto* stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &error);
      if (stat == nullptr) return -1;
      zip_stat_init(stat);
      stat->size = size;
      // Only the size is declared valid. The modification time is not offered here, as setTime
      // puts it on the entry directly.
      stat->valid |= ZIP_STAT_SIZE;
      return sizeof(*stat);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&error, data, length);
    case ZIP_SOURCE_FREE:
      // Frees only the error's storage. The state itself belongs to the caller: a unique_ptr in
      // the list from examine, or the targetFile on the stack of writeZip.
      zip_error_fini(&error);
      return 0;
    default:
      zip_error_set(&error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

zip_int64_t readSource(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  entrySource& source = *static_cast<entrySource*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN: {
      // Cancellation is noticed between entries: the failed open makes zip_close fail, and the
      // context's error comes back through the failures list.
      if (Status live = source.ctx->Err(); !live) {
        return source.fail(live.error(), ZIP_ER_CANCELLED, 0);
      }
      // An empty function means that nobody wants progress, and calling it would throw.
      if (*source.notify) {
        (*source.notify)("Backing up " + source.name, source.position, source.total);
      }
      // The file is opened when its turn comes and closed after it, so a backup of many files does
      // not hold them all open at once.
      Result<openFile> file = openGuard(source.path, O_RDONLY);
      if (!file) return source.fail(file.error(), ZIP_ER_OPEN, 0);
      source.file = std::move(*file);
      return 0;
    }
    case ZIP_SOURCE_READ:
      for (;;) {
        const ssize_t n = ::read(source.file.fd(), data, length);
        // Zero tells libzip that the entry has ended; a short count just makes it ask again.
        if (n >= 0) return n;
        if (errno != EINTR) {
          return source.fail(pathError("read", source.path, errno), ZIP_ER_READ, errno);
        }
      }
    case ZIP_SOURCE_CLOSE:
      if (Status closed = source.file.Close(); !closed) {
        return source.fail(closed.error(), ZIP_ER_CLOSE, 0);
      }
      writePoint("archive:entry");
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      // The list ends with -1. Seeking is not among the commands, so libzip must read a source
      // from front to back.
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      return commonCommand(source.error, source.size, data, length, command);
  }
}

// The reserved archive file as libzip's output. libzip writes an archive
// of its own opening into a temporary file beside it, which a killed
// process would leave behind with no lock to tell it dead; through this it
// writes straight into the file reserved and locked for it.
struct targetFile {
  // Borrowed from the reservation. Nothing here closes it, because the file's lock must last until
  // after the move.
  int fd = -1;
  std::string path{};
  zip_uint64_t size = 0;  // the bytes written
  zip_uint64_t at = 0;    // the write position
  zip_uint64_t read = 0;  // the read position
  zip_error_t error{};

  // Takes the system error from errno, so nothing that could change it may run between the failed
  // call and this one.
  zip_int64_t fail(int code) {
    zip_error_set(&error, code, errno);
    return -1;
  }
};

zip_int64_t writeTarget(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  targetFile& target = *static_cast<targetFile*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      target.read = 0;
      return 0;
    case ZIP_SOURCE_READ:
      for (;;) {
        // Reading by an explicit offset keeps the read position apart from the write position,
        // though both use one descriptor.
        const ssize_t n = ::pread(target.fd, data, length, static_cast<off_t>(target.read));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return target.fail(ZIP_ER_READ);
        target.read += static_cast<zip_uint64_t>(n);
        return n;
      }
    case ZIP_SOURCE_SEEK:
    case ZIP_SOURCE_SEEK_WRITE: {
      zip_uint64_t& position = command == ZIP_SOURCE_SEEK ? target.read : target.at;
      // Resolves an offset from the start, the current position or the end. With 500 as the
      // position in a file of 1000 bytes, -100 from the current position gives 400; a result
      // outside the file is refused.
      const zip_int64_t to =
          zip_source_seek_compute_offset(position, target.size, data, length, &target.error);
      if (to < 0) return -1;
      position = static_cast<zip_uint64_t>(to);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(target.read);
    case ZIP_SOURCE_TELL_WRITE:
      return static_cast<zip_int64_t>(target.at);
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_COMMIT_WRITE:  // settle flushes the file
    case ZIP_SOURCE_REMOVE:        // an empty archive fails its check and goes
      return 0;
    case ZIP_SOURCE_BEGIN_WRITE:
    case ZIP_SOURCE_ROLLBACK_WRITE:
      // Beginning and rolling back do the same thing: the reserved file holds nothing worth
      // restoring, so both leave it empty with the write position at zero.
      if (::ftruncate(target.fd, 0) != 0) return target.fail(ZIP_ER_WRITE);
      target.size = target.at = 0;
      return 0;
    case ZIP_SOURCE_WRITE: {
      if (!writeAt(target.fd, target.at, std::string_view(static_cast<const char*>(data), length),
                   target.path)) {
        return target.fail(ZIP_ER_WRITE);
      }
      target.at += length;
      // libzip goes back to complete headers it has already written, so the write position can lie
      // before the end. With 1000 bytes written, 16 more at offset 40 leave the position at 56 and
      // the size at 1000.
      target.size = std::max(target.size, target.at);
      return static_cast<zip_int64_t>(length);
    }
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_WRITABLE;
    default:
      return commonCommand(target.error, target.size, data, length, command);
  }
}

// What a shop can do about a backup that is too large to restore.
constexpr std::string_view kMakeRoom =
    "lower the driver's operation_days so that fewer operation results are kept, or pack the "
    "largest tables, then back up again";

// A size in bytes as a person reads it: in GiB or MiB from those on.
std::string sizeText(std::uint64_t bytes) {
  // The units are powers of two: 1572864 bytes read "1.5 MiB", while 1048575, one short of a MiB,
  // are given as plain bytes.
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20, kGiB = std::uint64_t{1} << 30;
  if (bytes >= kGiB) return fmt::format("{:.1f} GiB", static_cast<double>(bytes) / kGiB);
  if (bytes >= kMiB) return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / kMiB);
  return fmt::format("{} bytes", bytes);
}

// The sources of the entries, examined before anything is written: their
// sizes tell the writer where ZIP64 records are needed, and those that a
// restore would refuse stop the archive here.
Result<std::vector<std::unique_ptr<entrySource>>> examine(const Context& ctx,
                                                          const archiveEntries& entries,
                                                          const notifyFunc& notify) {
  std::vector<std::unique_ptr<entrySource>> sources;
  std::uint64_t total = 0;
  for (const auto& [name, path] : entries) {
    struct stat status {};
    // lstat measures a link itself instead of following it; openGuard refuses the link later, when
    // the entry is read.
    if (::lstat(path.c_str(), &status) != 0) {
      return std::unexpected(pathError("lstat", path, errno));
    }
    const auto size = static_cast<std::uint64_t>(status.st_size);
    // The metadata entry has a limit of its own, tested before the general one so that its error
    // names the metadata. A size equal to a limit passes, here and below.
    if (name == kStateEntry && status.st_size > metadataLimit) {
      return std::unexpected(Errorf(
          "{}: the workspace metadata is {}, more than the {} a restore takes; {}",
          ErrMetadataTooLarge, sizeText(size), sizeText(static_cast<std::uint64_t>(metadataLimit)),
          kMakeRoom));
    }
    if (size > restoreLimit.memberSize) {
      return std::unexpected(Errorf("{}: {} is {}, more than the {} a restore takes of one file; {}",
                                    ErrBackupTooLarge, name, sizeText(size),
                                    sizeText(restoreLimit.memberSize), kMakeRoom));
    }
    total += size;
    auto source = std::make_unique<entrySource>();
    source->name = name;
    source->path = path;
    source->size = static_cast<std::uint64_t>(status.st_size);
    source->modified = status.st_mtim.tv_sec;
    // Counted from zero before the source is added, so the first of three entries reports 0 of 3.
    source->position = static_cast<std::int64_t>(sources.size());
    source->total = static_cast<std::int64_t>(entries.size());
    // Only the addresses of the context and the callback are kept, so both must outlive the
    // sources.
    source->ctx = &ctx;
    source->notify = &notify;
    zip_error_init(&source->error);
    // libzip is handed the address of each source, and holding them by pointer keeps it fixed when
    // the vector grows or is moved.
    sources.push_back(std::move(source));
  }
  if (entries.size() > restoreLimit.members) {
    return std::unexpected(Errorf("{}: the backup would hold {} files, more than the {} a restore "
                                  "takes; remove files the backup carries from the workspace "
                                  "folder, then back up again",
                                  ErrBackupTooLarge, entries.size(), restoreLimit.members));
  }
  if (total > restoreLimit.totalSize) {
    return std::unexpected(Errorf("{}: the backup would hold {}, more than the {} a restore takes "
                                  "in all; {}",
                                  ErrBackupTooLarge, sizeText(total),
                                  sizeText(restoreLimit.totalSize), kMakeRoom));
  }
  return sources;
}

// Gives the entry `at` the modification time of its source: as its DOS
// date and time, and where it fits the field, as an extended timestamp.
Status setTime(zip_t* archive, zip_uint64_t at, std::time_t modified, const std::string& path) {
  if (zip_file_set_mtime(archive, at, modified, 0) != 0) {
    return std::unexpected(archiveError("add to", path, archive));
  }
  // The field holds a signed 32-bit number. 2147483647 still fits; one second more leaves the
  // entry with its DOS time alone, which is not an error.
  if (modified < std::numeric_limits<std::int32_t>::min() ||
      modified > std::numeric_limits<std::int32_t>::max()) {
    return {};
  }
  // Going through the signed type keeps times before 1970 in two's complement. For 1700000000, or
  // 0x6553F100, the field is 01 00 F1 53 65.
  const auto seconds = static_cast<std::uint32_t>(static_cast<std::int32_t>(modified));
  const std::array<zip_uint8_t, 5> field = {
      kModificationTime, static_cast<zip_uint8_t>(seconds), static_cast<zip_uint8_t>(seconds >> 8),
      static_cast<zip_uint8_t>(seconds >> 16), static_cast<zip_uint8_t>(seconds >> 24)};
  // Written to both the local header and the central directory, so a reader finds the time
  // whichever of them it uses.
  if (zip_file_extra_field_set(archive, at, kTimestampExtra, ZIP_EXTRA_FIELD_NEW, field.data(),
                               field.size(), ZIP_FL_LOCAL | ZIP_FL_CENTRAL) != 0) {
    return std::unexpected(archiveError("add to", path, archive));
  }
  return {};
}

// Adds the entries to `archive` and closes it, which writes the file.
Status writeEntries(zip_t* archive, const std::string& path,
                    const std::vector<std::unique_ptr<entrySource>>& sources) {
  for (const auto& source : sources) {
    zip_source_t* data = zip_source_function(archive, readSource, source.get());
    if (data == nullptr) return std::unexpected(archiveError("add to", path, archive));
    const zip_int64_t index = zip_file_add(archive, source->name.c_str(), data, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      // zip_file_add takes over the source only when it succeeds; after a failure it is still ours
      // to free.
      zip_source_free(data);
      return std::unexpected(archiveError("add to", path, archive));
    }
    const auto at = static_cast<zip_uint64_t>(index);
    // Unix keeps the mode in the upper 16 bits of the attributes: a regular file with 0644 is
    // 0x81A4, shifted to 0x81A40000. The source's own mode is not carried over.
    if (zip_set_file_compression(archive, at, ZIP_CM_DEFLATE, 0) != 0 ||
        zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>(S_IFREG | 0644) << 16) != 0) {
      return std::unexpected(archiveError("add to", path, archive));
    }
    TY_TRY(setTime(archive, at, source->modified, path));
  }
  // Up to here the entries were only registered. This call runs the callbacks, reading and
  // compressing the sources in turn; if it fails, the archive stays open and the caller's handle
  // discards it.
  if (zip_close(archive) != 0) {
    std::vector<Error> failures;
    for (const auto& source : sources) {
      for (const Error& failure : source->failures) failures.push_back(failure);
    }
    // No source failed, so the trouble lies with the output or libzip itself, and the archive's
    // own message is the one to give.
    if (failures.empty()) failures.push_back(archiveError("write", path, archive));
    return Join(std::move(failures));
  }
  return {};
}

// Keeps mode 0600 and flushes the file and its folder.
Status settle(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(pathError("open", path, errno));
  openFile file(fd);
  std::vector<Error> errors;
  // A failed step does not stop the next, so the descriptor is closed in any case and the errors
  // are reported together. The folder is flushed only if none failed.
  if (::fchmod(fd, 0600) != 0) errors.push_back(pathError("chmod", path, errno));
  if (::fsync(fd) != 0) errors.push_back(pathError("sync", path, errno));
  if (Status closed = file.Close(); !closed) errors.push_back(closed.error());
  TY_TRY(Join(std::move(errors)));
  return syncPath(folderOf(path));
}

// Writes the archive into the reserved file open as `fd`.
Status writeZip(const Context& ctx, int fd, const std::string& path, const archiveEntries& entries,
                const notifyFunc& notify,
                const std::vector<std::unique_ptr<entrySource>>& sources) {
  // Declared before the archive handle and so destroyed after it: discarding an unfinished archive
  // still calls writeTarget with this state.
  targetFile target{.fd = fd, .path = path};
  zip_error_init(&target.error);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* output = zip_source_function_create(writeTarget, &target, &error);
  // ZIP_TRUNCATE makes libzip ignore what the file holds and start an empty archive.
  zip_t* opened =
      output == nullptr ? nullptr : zip_open_from_source(output, ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (opened == nullptr) {
    Error failed = Errorf("open {}: {}", path, zip_error_strerror(&error));
    zip_error_fini(&error);
    // When opening fails, the output source is still ours. Freeing it sends ZIP_SOURCE_FREE, which
    // finishes target.error; without a source that command never comes, so the error is finished
    // by hand.
    if (output != nullptr) {
      zip_source_free(output);
    } else {
      zip_error_fini(&target.error);
    }
    return std::unexpected(std::move(failed));
  }
  zip_error_fini(&error);
  archiveHandle archive(opened);
  Status written = writeEntries(archive.get(), path, sources);
  if (written) archive.release();  // closed
  TY_TRY(written);
  TY_TRY(settle(path));
  writePoint("archive:closed");
  // Runs after the flush and reads through the path, so what is checked is the finished file and
  // not libzip's view of it.
  return checkArchive(ctx, path, entries, notify);
}

// ---- Reading back

// Reads into `block` until it is full or the stream ends; gives the bytes
// read.
template <class Read>
Result<std::size_t> fill(std::string& block, Read read) {
  // A single read may stop early, so a count below the block size is given only at the end of the
  // stream. checkEntry relies on this to compare blocks that start at the same offset in both
  // streams.
  std::size_t done = 0;
  while (done < block.size()) {
    TY_ASSIGN_OR_RETURN(const std::size_t n, read(block.data() + done, block.size() - done));
    if (n == 0) break;
    done += n;
  }
  return done;
}

}  // namespace

Status addFolderFiles(const std::string& folder, const std::vector<std::string>& names,
                      archiveEntries& entries) {
  for (const std::string& name : names) {
    // Any name with two dots in a row is refused, even a harmless "a..b", so no entry can point
    // out of its folder.
    if (name.find("..") != std::string::npos) {
      return std::unexpected(Errorf("{}: backup file name {}", ErrSchema, Quote(name)));
    }
    const std::string path = folder + "/" + name;
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
      // A listed file that does not exist is simply left out of the backup; any other lstat error
      // stops it.
      if (errno == ENOENT) continue;
      return std::unexpected(pathError("lstat", path, errno));
    }
    if (!S_ISREG(status.st_mode)) {
      return std::unexpected(Errorf("{}: {} is not a regular file", ErrSchema, path));
    }
    // A name that is already present gets the new path, so the folder added last wins.
    entries.insert_or_assign(name, path);
  }
  return {};
}

Status writeArchive(const Context& ctx, const std::string& path, const archiveEntries& entries,
                    const notifyFunc& notify) {
  TY_ASSIGN_OR_RETURN(const auto sources, examine(ctx, entries, notify));
  // Refused before anything is written; the move into place refuses a
  // file that comes meanwhile.
  struct stat status {};
  // lstat also finds a link that leads nowhere, so such a name counts as taken too.
  if (::lstat(path.c_str(), &status) == 0) {
    return std::unexpected(pathError("create", path, EEXIST));
  }
  if (errno != ENOENT) return std::unexpected(pathError("lstat", path, errno));
  const std::string folder = folderOf(path);
  removeDeadArchives(folder);
  TY_ASSIGN_OR_RETURN(archiveFile reserved, reserveArchiveFile(folder));
  writePoint("archive:created");
  Status written = writeZip(ctx, reserved.file.fd(), reserved.path, entries, notify, sources);
  // This covers a failed check as well: an archive that does not match its sources never gets the
  // final name.
  if (!written) {
    ::unlink(reserved.path.c_str());
    return written;
  }
  if (Status moved = moveFile(reserved.path, path, false); !moved) {
    ::unlink(reserved.path.c_str());
    return moved;
  }
  writePoint("archive:moved");
  // Its lock is let go only once the file has its name.
  if (Status closed = reserved.file.Close(); !closed) {
    ::unlink(path.c_str());
    // The file has been moved by now, so it is removed under its final name.
    return closed;
  }
  return {};
}

Status checkArchive(const Context& ctx, const std::string& path, const archiveEntries& entries,
                    const notifyFunc& notify) {
  int code = 0;
  // ZIP_CHECKCONS has libzip compare the local headers with the central directory and refuse an
  // archive where they disagree.
  archiveHandle archive(zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
  if (archive == nullptr) return std::unexpected(openError(path, code));
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count < 0 || static_cast<std::uint64_t>(count) != entries.size()) {
    return std::unexpected(
        Errorf("{}: {} holds {} entries, not {}", ErrSchema, path, count, entries.size()));
  }
  // Each match is erased from this copy, so a name cannot count twice. If A and B are expected and
  // the archive holds A and A, the count agrees but the second A is no longer found.
  archiveEntries unchecked = entries;
  for (zip_int64_t j = 0; j < count; ++j) {
    TY_TRY(ctx.Err());
    const auto index = static_cast<zip_uint64_t>(j);
    // The raw form gives the name's bytes as stored, with no conversion before they are compared
    // with the expected names.
    const char* name = zip_get_name(archive.get(), index, ZIP_FL_ENC_RAW);
    if (name == nullptr) return std::unexpected(archiveError("read", path, archive.get()));
    if (notify) notify(std::string("Checking ") + name, j, count);
    auto source = unchecked.find(name);
    if (source == unchecked.end()) {
      return std::unexpected(Errorf("backup {}: {}: not an archived file", name, ErrSchema));
    }
    if (Status same = checkEntry(source->second, archive.get(), index); !same) {
      return std::unexpected(Errorf("backup {}: {}", name, same.error()));
    }
    unchecked.erase(source);
  }
  return {};
}

// Reads the source and the unpacked entry side by side, a block at a time, so memory use does not
// grow with the file. A source that changed after it was copied fails here with ErrCopyChanged.
Status checkEntry(const std::string& source, zip_t* archive, std::uint64_t index) {
  TY_ASSIGN_OR_RETURN(openFile file, openGuard(source, O_RDONLY));
  entryHandle entry(zip_fopen_index(archive, index, 0));
  if (entry == nullptr) {
    return std::unexpected(Errorf("open entry {}: {}", index, zip_strerror(archive)));
  }
  const auto readFile = [&](char* into, std::size_t length) -> Result<std::size_t> {
    for (;;) {
      const ssize_t n = ::read(file.fd(), into, length);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::unexpected(pathError("read", source, errno));
    }
  };
  const auto readEntry = [&](char* into, std::size_t length) -> Result<std::size_t> {
    const zip_int64_t n = zip_fread(entry.get(), into, length);
    if (n < 0) {
      return std::unexpected(Errorf("{}: {}", ErrSchema, zip_file_strerror(entry.get())));
    }
    return static_cast<std::size_t>(n);
  };
  std::string want(kBlock, '\0');
  std::string have(kBlock, '\0');
  for (;;) {
    TY_ASSIGN_OR_RETURN(const std::size_t wanted, fill(want, readFile));
    TY_ASSIGN_OR_RETURN(const std::size_t had, fill(have, readEntry));
    // The lengths are compared first, so memcmp covers only bytes that both reads have filled in
    // this round.
    if (wanted != had || std::memcmp(want.data(), have.data(), wanted) != 0) {
      return std::unexpected(Errorf("{}: {} differs from its copy", ErrCopyChanged, source));
    }
    // A block that is not full marks the end of both streams. A source of 100000 bytes ends with a
    // second block of 34464; one of exactly 65536 needs another round in which both give zero.
    if (wanted < kBlock) break;
  }
  return file.Close();
}

}  // namespace tessaly::store::zarerid
