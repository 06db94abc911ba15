/*
 * Picks the supervisor names in two passes: the rows are gathered and every name counted, then the
 * candidates whose name is not unique are dropped.
 */
#include "quillstone/store/import_report.h"

#include <algorithm>
#include <map>

#include "tessaly/base/unicode.h"

namespace quillstone::store {

std::vector<std::string> ImportReport::DesktopSupervisors() const {
  namespace unicode = tessaly::unicode;
  std::map<std::string, int> held;
  std::vector<std::string> candidates;
  for (const ImportSource& source : Sources) {
    if (source.Table != "SYSTEM") continue;
    for (const ImportRow& row : source.Rows) {
      if (row.Deleted || row.State != "active") continue;
      const std::string name(unicode::TrimSpace(Text(row.Values, "USER_NAME")));
      if (name.empty()) continue;
      const std::string folded = unicode::ToUpper(name);
      // Counted before LEVEL is looked at: an active "ANN" of another level makes "Ann" of level
      // 99 ambiguous, and it is dropped.
      ++held[folded];
      if (Text(row.Values, "LEVEL") == "99" && folded != "STUDENT") candidates.push_back(name);
    }
  }
  std::erase_if(candidates,
                [&](const std::string& name) { return held[unicode::ToUpper(name)] != 1; });
  std::sort(candidates.begin(), candidates.end());
  return candidates;
}

}  // namespace quillstone::store
