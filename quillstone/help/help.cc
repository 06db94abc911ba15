/*
 * Answers folder listings and file reads from the flat list that Pages() returns, deriving the
 * folders from the slashes in the page names. Nothing is kept between calls; each one scans the
 * list again.
 */
#include "quillstone/help/help.h"

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/error.h"

namespace quillstone::help {
namespace {

using tessaly::Result;
using tessaly::guide::DirEntry;

// The embedded pages, whose names hold their folders.
class embeddedFiles final : public tessaly::guide::FS {
 public:
  Result<std::vector<DirEntry>> ReadDir(std::string_view dir) const override {
    // The closing slash keeps a folder "pic" from matching "pictures/a.png"; the root's empty
    // prefix matches every page.
    const std::string prefix = dir.empty() ? std::string() : std::string(dir) + "/";
    std::set<std::string, std::less<>> folders;
    std::vector<DirEntry> entries;
    // The root exists even without pages, any other folder only when a page lies below it.
    bool found = dir.empty();
    for (const tessaly::EmbeddedFile& file : Pages()) {
      if (!file.name.starts_with(prefix)) continue;
      found = true;
      const std::string_view rest = file.name.substr(prefix.size());
      const std::size_t slash = rest.find('/');
      if (slash == std::string_view::npos) {
        entries.push_back({.name = std::string(rest)});
      } else if (folders.emplace(rest.substr(0, slash)).second) {
        entries.push_back({.name = std::string(rest.substr(0, slash)), .dir = true});
      }
    }
    if (!found) return std::unexpected(tessaly::Errorf("open {}: no such folder", dir));
    return entries;
  }

  Result<std::string> ReadFile(std::string_view path) const override {
    for (const tessaly::EmbeddedFile& file : Pages()) {
      if (file.name == path) return std::string(file.bytes);
    }
    return std::unexpected(tessaly::Errorf("open {}: no such file", path));
  }
};

}  // namespace

std::shared_ptr<const tessaly::guide::FS> Files() {
  return std::make_shared<const embeddedFiles>();
}

}  // namespace quillstone::help
