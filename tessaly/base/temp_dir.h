// A directory of its own, for a test or a benchmark: made empty under the
// system's temporary directory and removed with everything in it when the
// object goes. Header only; production code never makes such directories.
#ifndef TESSALY_BASE_TEMP_DIR_H_
#define TESSALY_BASE_TEMP_DIR_H_

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace tessaly {

class TempDir {
 public:
  // `prefix` starts the directory's name, so a leftover shows who made it.
  explicit TempDir(std::string_view prefix = "tessaly") {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Empty when the directory could not be made.
  const std::string& path() const { return path_; }
  // The path of `name` inside the directory.
  std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

}  // namespace tessaly

#endif  // TESSALY_BASE_TEMP_DIR_H_
