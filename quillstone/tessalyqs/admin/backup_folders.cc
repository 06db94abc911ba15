/*
 * Picks and checks the folders for backups and keeps a small JSON record beside the archives.
 * `fastDirectory` asks `localBackupRoot`, which matches the resolved path against the mount table
 * and turns to `localDataFolder` only for a network file system; getting back `dir` itself means
 * local. `recordBackupKind` reads the old record through `backupKinds`, prunes it and swaps in a
 * new file. The only lasting object is the constant system platform; each answer is worked out
 * anew from the file system.
 */
#include "quillstone/tessalyqs/admin/backup_folders.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>

#include "quillstone/legacydiscover/mounts.h"
#include "quillstone/store/errors.h"
#include "tessaly/base/files.h"
#include "tessaly/base/hash.h"

namespace quillstone::tessalyqs {
namespace {

namespace fs = std::filesystem;

// Beside the archives of the private backups folder: the kind of each.
constexpr const char* kKindsFile = ".kinds.json";
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;

Result<std::string> localDataFolder(const BackupPlatform& platform) {
  // A relative XDG_DATA_HOME counts as unset, as the XDG base directory rules ask, and HOME is
  // tried instead: /home/u gives /home/u/.local/share.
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

using tessaly::SystemError;

}  // namespace

const BackupPlatform& SystemBackupPlatform() {
  static const BackupPlatform platform{
      .MountTable = [] { return legacydiscover::ReadMountInfo(); },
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
    return std::unexpected(SystemError("mkdir", path, errno));
  }
  struct stat st {};
  // `mkdir` reports EEXIST whatever stands there, so this look decides. `lstat` does not follow
  // links: a symbolic link is refused even when it leads to a folder.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return std::unexpected(Error(store::ErrInvalid));
  }
  return path;
}

Result<std::string> localBackupRoot(const std::string& dir, const BackupPlatform& platform) {
  TY_ASSIGN_OR_RETURN(const std::string table, platform.MountTable());
  std::error_code failed;
  // Resolves symbolic links, so that a local-looking link into a share is matched by the mount
  // that really holds it; the tail of the path need not exist.
  fs::path resolved = fs::weakly_canonical(dir, failed);
  if (failed) resolved = dir;
  const std::string type =
      legacydiscover::FileSystemOf(legacydiscover::ParseMountInfo(table), resolved.string());
  // Hands back `dir` as given, not `resolved`, because `fastDirectory` compares the result with
  // `dir`.
  if (!legacydiscover::NetworkFileSystem(type)) return dir;
  return localDataFolder(platform);
}

Result<std::string> fastDirectory(const std::string& dir, const BackupPlatform& platform) {
  TY_ASSIGN_OR_RETURN(const std::string root, localBackupRoot(dir, platform));
  if (root == dir) return dir;
  const std::string digest = tessaly::Sha256Hex(dir).substr(0, 16);
  return (fs::path(root) / "Quillstone" / "DBFCDX" / "Fast Backups" / digest).string();
}

std::map<std::string, std::string> backupKinds(const std::string& folder) {
  std::ifstream in(fs::path(folder) / kKindsFile, std::ios::binary);
  if (!in) return {};
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  // With exceptions off, damaged text parses to a discarded value, which is not an object and so
  // ends as no kinds.
  const nlohmann::json tree = nlohmann::json::parse(text, nullptr, false);
  std::map<std::string, std::string> kinds;
  if (!tree.is_object()) return kinds;
  for (const auto& [name, kind] : tree.items()) {
    if (kind.is_string()) kinds[name] = kind.get<std::string>();
  }
  return kinds;
}

void recordBackupKind(const std::string& folder, std::string_view name, std::string_view kind) {
  std::map<std::string, std::string> kinds = backupKinds(folder);
  kinds[std::string(name)] = std::string(kind);
  nlohmann::json tree = nlohmann::json::object();
  for (const auto& [archive, recorded] : kinds) {
    std::error_code missing;
    if (fs::is_regular_file(fs::path(folder) / archive, missing)) tree[archive] = recorded;
  }
  const fs::path target = fs::path(folder) / kKindsFile;
  // Written under a second name and then renamed over the record, so a reader finds either the old
  // or the new one. The inner block closes the stream, flushing it, before the rename.
  const fs::path temporary = fs::path(folder) / (std::string(kKindsFile) + ".tmp");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << tree.dump() << '\n';
    if (!out) return;
  }
  std::error_code failed;
  fs::rename(temporary, target, failed);
  if (failed) fs::remove(temporary, failed);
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
