/*
 * Turns the text of the kernel's mount table into mount points and types, and answers which file
 * system a path lies on. ReadMountInfo supplies the text, ParseMountInfo cuts it into entries,
 * FileSystemOf picks the entry for a path, and NetworkFileSystem judges the type that comes out.
 * Nothing is cached, so a caller sees a changed mount only after reading and parsing again.
 */
#include "quillstone/legacydiscover/mounts.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace quillstone::legacydiscover {
namespace {

constexpr std::string_view kNetworkTypes[] = {"nfs",   "nfs4",       "cifs", "smb3",
                                              "smbfs", "fuse.sshfs", "9p",   "afs"};

// A mount point as the table writes it: blanks, tabs, newlines and
// backslashes as three octal digits after a backslash.
std::string unescapeMount(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash without three octal digits after it is copied as it stands. The digits 040 give
    // 0*64 + 4*8 + 0 = 32, a blank.
    if (text[i] == '\\' && i + 3 < text.size()) {
      const std::string_view digits = text.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string_view::npos) {
        out.push_back(
            static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0')));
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
  // The prefix must end at a path boundary, or "/data" would hold "/database".
  return path.size() == mount.size() || path[mount.size()] == '/';
}

}  // namespace

tessaly::Result<std::string> ReadMountInfo() {
  std::ifstream in("/proc/self/mountinfo");
  if (!in) return std::unexpected(tessaly::Error::New("cannot read /proc/self/mountinfo"));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<Mount> ParseMountInfo(const std::string& table) {
  std::vector<Mount> mounts;
  std::istringstream lines(table);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string word; words >> word;) fields.push_back(word);
    if (fields.size() < 5) continue;
    // Optional fields follow the mount options, up to a lone "-".
    auto separator = std::find(fields.begin() + 5, fields.end(), "-");
    if (separator == fields.end() || separator + 1 == fields.end()) continue;
    // Unescaping has to follow the split at blanks: done earlier, a blank in a mount point would
    // shift the fields after it.
    mounts.push_back({unescapeMount(fields[4]), *(separator + 1)});
  }
  return mounts;
}

bool NetworkFileSystem(std::string_view type) {
  return std::find(std::begin(kNetworkTypes), std::end(kNetworkTypes), type) !=
         std::end(kNetworkTypes);
}

std::string FileSystemOf(const std::vector<Mount>& mounts, std::string_view path) {
  std::string best_type;
  std::size_t best_length = 0;
  bool found = false;
  for (const Mount& mount : mounts) {
    // Strictly shorter, so that a later mount on an equally long point replaces the earlier one.
    if (!holds(mount.Point, path) || (found && mount.Point.size() < best_length)) continue;
    best_length = mount.Point.size();
    best_type = mount.Type;
    found = true;
  }
  return best_type;
}

}  // namespace quillstone::legacydiscover
