#include "quillstone/tessalyqs/admin/backup_folders.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "quillstone/store/errors.h"
#include "tessaly/base/hash.h"

namespace quillstone::tessalyqs {
namespace {

namespace fs = std::filesystem;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;

constexpr std::string_view kNetworkTypes[] = {"nfs",  "nfs4",       "cifs", "smb3",
                                              "smbfs", "fuse.sshfs", "9p",   "afs"};

// A mount point as the table writes it: blanks, tabs, newlines and
// backslashes as three octal digits after a backslash.
std::string unescapeMount(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size()) {
      const std::string_view digits = text.substr(i + 1, 3);
      if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string_view::npos) {
        out.push_back(static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 +
                                        (digits[2] - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

bool holds(std::string_view mount, std::string_view path) {
  if (mount == "/") return true;
  if (!path.starts_with(mount)) return false;
  return path.size() == mount.size() || path[mount.size()] == '/';
}

// The file system type of the mount with the longest mount point holding
// `path`; empty when none does.
std::string fileSystemOf(const std::string& table, const std::string& path) {
  std::istringstream lines(table);
  std::string line;
  std::string best_type;
  std::size_t best_length = 0;
  bool found = false;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string word; words >> word;) fields.push_back(word);
    auto separator = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() < 5 || separator == fields.end() || separator + 1 == fields.end()) continue;
    const std::string mount = unescapeMount(fields[4]);
    if (!holds(mount, path) || (found && mount.size() < best_length)) continue;
    // Of two mounts on one point the later one is seen.
    best_length = mount.size();
    best_type = *(separator + 1);
    found = true;
  }
  return best_type;
}

bool networkType(std::string_view type) {
  for (std::string_view network : kNetworkTypes) {
    if (type == network) return true;
  }
  return false;
}

Result<std::string> localDataFolder(const BackupPlatform& platform) {
  if (std::optional<std::string> data = platform.Environment("XDG_DATA_HOME");
      data && fs::path(*data).is_absolute()) {
    return *data;
  }
  std::optional<std::string> home = platform.Environment("HOME");
  if (!home || home->empty()) {
    return std::unexpected(Error::New("cannot find the local application data folder"));
  }
  return (fs::path(*home) / ".local" / "share").string();
}

Error systemError(std::string_view what, const std::string& path, int code) {
  return Error::New(fmt::format("{} {}: {}", what, path, std::generic_category().message(code)));
}

}  // namespace

const BackupPlatform& SystemBackupPlatform() {
  static const BackupPlatform platform{
      .MountTable = []() -> Result<std::string> {
        std::ifstream in("/proc/self/mountinfo");
        if (!in) return std::unexpected(Error::New("cannot read /proc/self/mountinfo"));
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
      },
      .Environment = [](const char* name) -> std::optional<std::string> {
        const char* found = std::getenv(name);
        return found == nullptr ? std::nullopt : std::optional<std::string>(found);
      },
  };
  return platform;
}

Result<std::string> backupDirectory(const std::string& dir) {
  const std::string path = (fs::path(dir) / ".tessaly" / "backups").string();
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(systemError("mkdir", path, errno));
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return std::unexpected(Error(store::ErrInvalid));
  }
  return path;
}

Result<std::string> localBackupRoot(const std::string& dir, const BackupPlatform& platform) {
  TY_ASSIGN_OR_RETURN(const std::string table, platform.MountTable());
  std::error_code failed;
  fs::path resolved = fs::weakly_canonical(dir, failed);
  if (failed) resolved = dir;
  if (!networkType(fileSystemOf(table, resolved.string()))) return dir;
  return localDataFolder(platform);
}

Result<std::string> fastDirectory(const std::string& dir, const BackupPlatform& platform) {
  TY_ASSIGN_OR_RETURN(const std::string root, localBackupRoot(dir, platform));
  if (root == dir) return dir;
  const std::string digest = tessaly::Sha256Hex(dir).substr(0, 16);
  return (fs::path(root) / "Quillstone" / "DBFCDX" / "Fast Backups" / digest).string();
}

Status checkBackupFolder(std::string_view folder) {
  if (folder.empty() || folder == "workspace" || folder == "backups") return {};
  const fs::path path(folder);
  if (!path.is_absolute()) {
    return std::unexpected(Error::New("Choose an absolute backup folder path"));
  }
  std::error_code failed;
  if (!fs::is_directory(path, failed)) {
    return std::unexpected(Error::New(fmt::format(
        "Backup folder unavailable. Connect the drive or choose another folder: {}", folder)));
  }
  return {};
}

}  // namespace quillstone::tessalyqs
