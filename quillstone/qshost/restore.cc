// The restore request: its confirmation, the uploaded or chosen ZIP, the
// workspace restore inside the runtime's exclusive section and the reopen;
// and the restore sources the restore dialog lists.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <utility>
#include <vector>

#include "quillstone/qshost/internal.h"
#include "tessaly/base/hash.h"
#include "tessaly/base/json.h"

namespace quillstone::qshost {
namespace {

namespace http = tessaly::web::http;
namespace json = tessaly::json;
namespace fs = std::filesystem;
using tessaly::Error;
using tessaly::Errorf;
using tessaly::Result;
using tessaly::Status;

// Names the private backups folder in the folder map and is also the selection when the
// preferences name none, so both uses must keep the same text.
constexpr std::string_view kBackupsKey = "backups";

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The sizes are compared first because this form of std::equal reads as many characters from b as
// a holds.
bool sameFolded(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lower(x) == lower(y);
         });
}

// The length test keeps the subtraction from wrapping: for a three-character name, size() - 4
// would be a huge offset and substr would throw.
bool zipName(std::string_view name) {
  return name.size() >= 4 && sameFolded(name.substr(name.size() - 4), ".zip");
}

// A device name of the platform the workspace may be copied to, whatever
// extension follows it.
bool deviceName(std::string_view name) {
  // The stem ends at the first dot, not the last, so "nul.tar.zip" gives "nul"; with its trailing
  // space dropped, "CON .zip" gives "CON".
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL"}) {
    if (sameFolded(stem, device)) return true;
  }
  // Exactly one digit from 1 to 9 may follow, so COM1 matches while COM10 (five characters) and
  // LPT0 do not.
  return stem.size() == 4 && (sameFolded(stem.substr(0, 3), "COM") || sameFolded(stem.substr(0, 3), "LPT")) &&
         stem[3] >= '1' && stem[3] <= '9';
}

Error systemError(std::string_view what, int code) {
  return Error::New(std::string(what) + ": " + std::strerror(code));
}

// A file descriptor closed when it goes.
class ownedFD {
 public:
  explicit ownedFD(int fd = -1) : fd_(fd) {}
  ~ownedFD() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would leave two owners closing the same descriptor number.
  ownedFD(const ownedFD&) = delete;
  ownedFD& operator=(const ownedFD&) = delete;
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Leaves -1 behind, so the destructor closes nothing and the caller must close the descriptor.
  int release() { return std::exchange(fd_, -1); }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Writes `bytes` whole to `fd`.
Status writeAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // A signal that interrupts the call before it wrote anything is no failure; the same bytes are
    // tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(systemError("write " + path, errno));
    // A write may take only part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Stores the uploaded body in a new file of `folder`, read back from its
// start. A body the transport streams passes through a small buffer, so
// that a backup of any size within kUploadLimit costs no more memory than
// a small one.
Result<int> storeUpload(const std::string& folder, const http::Request& r) {
  if (r.body.size() > kUploadLimit) return std::unexpected(Error(http::ErrBodyTooLarge));
  std::random_device random;
  for (int attempt = 0;; ++attempt) {
    const std::uint64_t digits = (std::uint64_t{random()} << 32) | random();
    const std::string path = folder + "/input-" + std::to_string(digits) + ".zip";
    // O_EXCL makes the open fail on a name that exists, so no other file is overwritten; the mode
    // lets only the owner read the upload.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      // A name already taken draws new digits, at most ten times; any other error ends the upload
      // at once.
      if (errno == EEXIST && attempt < 10) continue;
      return std::unexpected(systemError("open " + path, errno));
    }
    // Owns the descriptor from here, so each early return below closes it.
    ownedFD file(fd);
    TY_TRY(writeAll(fd, r.body, path));
    if (r.body_stream != nullptr) {
      std::vector<char> piece(std::size_t{1} << 16);
      std::uint64_t stored = 0;
      for (;;) {
        TY_ASSIGN_OR_RETURN(const std::size_t got, r.body_stream->Read(piece));
        if (got == 0) break;
        stored += got;
        // Checked before the write, so the piece that crosses the limit never reaches the disk.
        if (stored > kUploadLimit) return std::unexpected(Error(http::ErrBodyTooLarge));
        TY_TRY(writeAll(fd, std::string_view(piece.data(), got), path));
      }
    }
    // The writes left the offset at the end of the file.
    if (::lseek(fd, 0, SEEK_SET) < 0) return std::unexpected(systemError("seek " + path, errno));
    return file.release();
  }
}

// Opens the chosen backup `name` of the restore source `source`.
Result<int> openNamed(const std::string& dir, std::string_view preferences, std::string_view name,
                      std::string_view source) {
  if (!plainBackupName(name)) return std::unexpected(Error::New("invalid backup name"));
  // The folders are worked out again from the preferences passed in, and the request gives only a
  // key into them, never a path. A key from an older listing finds no folder once the preferences
  // name another one.
  TY_ASSIGN_OR_RETURN(const restoreFolderSet set, restoreFolders(dir, preferences));
  const auto folder = set.folders.find(std::string(source));
  if (folder == set.folders.end()) {
    return std::unexpected(
        Error::New("Restore source changed. Reopen Restore and select the ZIP again."));
  }
  const std::string path = folder->second + "/" + std::string(name);
  struct stat info {};
  // lstat looks at the entry itself, so a link is refused even when it leads to a regular file,
  // and a folder or pipe is refused before it is opened.
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::unexpected(Error::New("backup unavailable"));
  }
  // Not following a link that replaced the file since it was looked at.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(systemError("open " + path, errno));
  return fd;
}

// The archive's handle, discarded when it goes.
struct archiveCloser {
  // Frees the handle without writing anything to the archive.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};

}  // namespace

bool plainBackupName(std::string_view name) {
  if (name.empty() || name == ".." || !zipName(name)) return false;
  // The explicit length 4 takes the NUL into the set; without it the view would end after the
  // colon.
  if (name.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos) return false;
  return !deviceName(name);
}

// Maps each source key to its folder and picks the selected key. Fails when the preferences are
// not a JSON object or when source or default_dir is not a string.
Result<restoreFolderSet> restoreFolders(const std::string& dir, std::string_view preferences) {
  TY_ASSIGN_OR_RETURN(const nlohmann::json tree, json::Parse(preferences));
  if (!tree.is_object()) return std::unexpected(json::WrongType("restore preferences", "an object", tree));
  const auto text = [&](std::string_view name) -> Result<std::string> {
    const nlohmann::json* member = json::Member(tree, name);
    // An absent member and a null one both read as empty, which lets the choice below fall through
    // to the next.
    if (member == nullptr || member->is_null()) return std::string();
    return json::ReadString(*member, name);
  };
  TY_ASSIGN_OR_RETURN(const std::string source, text("source"));
  TY_ASSIGN_OR_RETURN(const std::string default_dir, text("default_dir"));
  restoreFolderSet set;
  set.folders["workspace"] = dir;
  set.folders[std::string(kBackupsKey)] = (fs::path(dir) / ".tessaly" / "backups").string();
  // The first that is not empty wins: source, then default_dir, then the backups folder.
  set.selected = !source.empty() ? source : !default_dir.empty() ? default_dir : std::string(kBackupsKey);
  // An absolute path becomes a folder of its own under a key made from its hash, the same key for
  // the same path each time. Other values, such as "workspace", stay as keys and add no folder.
  if (fs::path(set.selected).is_absolute()) {
    const std::string key = "folder-" + tessaly::Sha256Hex(set.selected);
    set.folders[key] = set.selected;
    set.selected = key;
  }
  return set;
}

Result<std::string> restoreSources(const std::string& dir, std::string_view preferences) {
  TY_ASSIGN_OR_RETURN(const restoreFolderSet set, restoreFolders(dir, preferences));
  std::map<std::string, std::vector<std::string>> archives;
  // The kind of each archive of the private backups folder that has one.
  std::map<std::string, std::map<std::string, std::string>> kinds;
  std::vector<std::string> unavailable;
  for (const auto& [key, folder] : set.folders) {
    std::error_code ec;
    std::vector<std::string> names;
    // An error in opening or advancing ends the loop with ec set, and the names gathered so far
    // are then dropped with the whole folder.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code kind_ec;
      const std::string name = it->path().filename().string();
      // symlink_status does not follow links, so the list leaves out the links that openNamed
      // would refuse.
      if (it->symlink_status(kind_ec).type() == fs::file_type::regular && zipName(name)) {
        names.push_back(name);
      }
    }
    if (ec) {
      // A workspace without a backups folder yet is normal and goes unreported; any other folder
      // that cannot be read is listed as unavailable.
      if (!(key == kBackupsKey && ec == std::errc::no_such_file_or_directory)) {
        unavailable.push_back(key);
      }
      continue;
    }
    // Directory order is unspecified; sorting by bytes makes the answer stable, with "A.ZIP"
    // before "b.zip".
    std::sort(names.begin(), names.end());
    if (key == kBackupsKey && !names.empty()) {
      const std::map<std::string, std::string> recorded = tessalyqs::backupKinds(folder);
      for (const std::string& name : names) {
        if (auto kind = recorded.find(name); kind != recorded.end()) {
          kinds[key][name] = kind->second;
        }
      }
    }
    if (!names.empty()) archives[key] = std::move(names);
  }
  // This text goes into the answer as it stands. restoreFolders has already parsed it as an
  // object, so it is valid as a member's value.
  std::string_view settings = preferences;
  while (!settings.empty() && (settings.back() == '\n' || settings.back() == ' ')) {
    settings.remove_suffix(1);
  }
  json::Writer out;
  out.BeginObject().Key("archives").BeginObject();
  for (const auto& [key, names] : archives) {
    out.Key(key).BeginArray();
    for (const std::string& name : names) out.String(name);
    out.EndArray();
  }
  out.EndObject().Key("folders").BeginObject();
  for (const auto& [key, folder] : set.folders) out.Key(key).String(folder);
  out.EndObject().Key("kinds").BeginObject();
  for (const auto& [key, named] : kinds) {
    out.Key(key).BeginObject();
    for (const auto& [name, kind] : named) out.Key(name).String(kind);
    out.EndObject();
  }
  out.EndObject().Key("selected").String(set.selected);
  out.Key("settings").Raw(settings).Key("unavailable").BeginObject();
  for (const std::string& key : unavailable) out.Key(key).Bool(true);
  out.EndObject().EndObject();
  return std::move(out).Take() + "\n";
}

// Gives the safety backup's path. Everything up to the opened archive runs before the exclusive
// section, so a bad name, source or ZIP is refused without entering it.
Result<std::string> routeTable::restoreZIP(http::Request& r, std::string_view user,
                                           const std::string& progress_file,
                                           const tessaly::store::zarerid::notifyFunc& notify,
                                           std::vector<std::string>& found) const {
  tessaly::Runtime* live = host_.live_.load();
  if (!confirmed(r) || live == nullptr || !admin_) {
    return std::unexpected(Error::New("confirm the restore first"));
  }
  TY_ASSIGN_OR_RETURN(const std::string preferences,
                      admin_->Request(r.ctx, user, "restore/preferences", "", "", std::nullopt));
  notify("Reading backup", 0, 0);
  const std::string name = r.Query("name");
  ownedFD file;
  // Without a name the request body is the archive, stored beside the progress file; with one, the
  // body is not read.
  if (name.empty()) {
    TY_ASSIGN_OR_RETURN(const int fd,
                        storeUpload(fs::path(progress_file).parent_path().string(), r));
    file.reset(fd);
  } else {
    TY_ASSIGN_OR_RETURN(const int fd, openNamed(host_.Dir, preferences, name, r.Query("source")));
    file.reset(fd);
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return std::unexpected(systemError("stat backup", errno));
  // On success libzip takes over the descriptor it is given, so it gets a duplicate and `file`
  // keeps its own.
  const int handed = ::dup(file.get());
  if (handed < 0) return std::unexpected(systemError("dup backup", errno));
  int code = 0;
  // ZIP_CHECKCONS adds consistency checks to the open, so an archive that contradicts itself is
  // refused here, before the workspace is touched.
  std::unique_ptr<zip_t, archiveCloser> archive(zip_fdopen(handed, ZIP_RDONLY | ZIP_CHECKCONS, &code));
  if (!archive) {
    ::close(handed);  // libzip leaves it open when it fails
    return std::unexpected(Error::New("choose a complete Quillstone ZIP backup"));
  }

  std::string safety;
  TY_TRY(live->Restore([&](const tessaly::Runtime::Rebind&) -> Status {
    // Assigns the outer variable, because the path is needed after the section ends, also by the
    // error below.
    TY_ASSIGN_OR_RETURN(safety, admin_->Restore(r.ctx, user, archive.get(), progress_file, notify, &found));
    return {};
  }));
  archive.reset();
  notify("Reopening Quillstone", 0, 0);
  // The restored workspace is already in place here, so a failed reopen is reported with the
  // safety backup's path and does not undo the restore.
  if (Status reloaded = host_.reload_(r.ctx); !reloaded) {
    return std::unexpected(Errorf("restore installed. Reopen Quillstone. Safety backup {}. {}",
                                  safety, reloaded.error()));
  }
  return safety;
}

}  // namespace quillstone::qshost
