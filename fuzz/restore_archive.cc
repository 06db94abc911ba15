// A backup archive of any bytes, read as a restore reads it: the directory
// checked against the restore's limits, the members chosen for the tables
// found in it, their extraction into a stage directory and the restored
// metadata made ready there. Each refuses a bad archive with an error,
// never more.
#include <stdlib.h>
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tessaly/base/context.h"
#include "tessaly/store/zarerid/metadata.h"
#include "tessaly/store/zarerid/restore_archive.h"

namespace {

namespace zarerid = tessaly::store::zarerid;

// The inputs are small, but a member may still inflate a thousandfold:
// archives that declare more than this are read but not extracted.
constexpr std::uint64_t kMaxExtracted = std::uint64_t{8} << 20;

// Where the stage directories go: memory where the system has it. The
// path is never freed, so that the exit handler can still remove it.
const std::string& StageRoot() {
  static const std::string* root = [] {
    std::string base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
    auto* made = new std::string(base + "/fuzz-restore-XXXXXX");
    if (mkdtemp(made->data()) == nullptr) abort();
    atexit([] { std::filesystem::remove_all(StageRoot()); });
    return made;
  }();
  return *root;
}

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(data, size, 0, &error);
  if (source == nullptr) abort();
  std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  zip_error_fini(&error);
  if (archive == nullptr) {
    zip_source_free(source);
    return 0;
  }

  tessaly::Result<zarerid::memberMap> members = zarerid::readMembers(archive.get());
  if (!members) return 0;
  // The tables a restore asks for are the archive's own tables here, and
  // every other member is a backup file it may bring along.
  std::vector<std::string> tables;
  std::vector<std::string> backup_files;
  std::uint64_t declared = 0;
  for (const auto& [key, member] : *members) {
    declared += member.size;
    if (key.ends_with(".DBF")) {
      tables.push_back(key.substr(0, key.size() - 4));
    } else if (key != zarerid::kStateMember && key != zarerid::kEventsMember) {
      backup_files.push_back(key);
    }
  }
  for (const bool dbf_only : {true, false}) {
    (void)zarerid::chooseMembers(*members, tables, backup_files, dbf_only);
  }
  tessaly::Result<std::map<std::string, zarerid::archiveMember>> wanted =
      zarerid::chooseMembers(*members, tables, backup_files, false);
  if (!wanted || declared > kMaxExtracted) return 0;

  const std::string stage = StageRoot() + "/stage";
  std::filesystem::remove_all(stage);
  std::filesystem::create_directory(stage);
  if (zarerid::extractMembers(tessaly::Context::Background(), archive.get(), *wanted, stage,
                              nullptr)) {
    const bool extracted = wanted->contains(std::string(zarerid::kStateMember));
    zarerid::metadata current;
    current.Annotations.emplace();
    (*current.Annotations)["kept"]["a"] = "b";
    (void)zarerid::restoreMetadata(stage, extracted, current, {"dropped"}, {"kept"});
  }
  std::filesystem::remove_all(stage);
  return 0;
}
