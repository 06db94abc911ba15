// Test helpers of the engine over the DBF driver: workspace tables made by
// code, tags added to copied ones, and captures of what a workspace's
// tables and index tags hold on disk, to tell whether a unit left them as
// they were. For the engine's own tests only.
#ifndef TESSALY_ENGINE_DBF_TESTING_H_
#define TESSALY_ENGINE_DBF_TESTING_H_

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "tessaly/base/error.h"
#include "tessaly/store/zarerid/binding.h"
#include "xbase/cdx/tag.h"
#include "xbase/table.h"

namespace tessaly::engine::enginetest {

// One table of a DBF workspace: the base name of its DBF and CDX files,
// the columns of a table made by code (none for a copied one), and the
// tags its CDX file holds.
struct DbfTable {
  std::string file{};
  std::vector<xbase::Field> columns{};
  std::vector<store::zarerid::Index> tags{};
};

// Writes each table into `dir`: an empty DBF of its columns and, when it
// has tags, a CDX file beside it holding them.
Status CreateTables(const std::string& dir, std::span<const DbfTable> tables);

// Adds `tags` to the CDX file of the table `file` in `dir` (file names
// matched without regard to case), each built over the table's records.
Status AddTags(const std::string& dir, const std::string& file,
               std::span<const store::zarerid::Index> tags);

// What one table and its CDX file hold: the record count of the header,
// the raw records (deletion mark first) and each tag's entries in its
// order. The header's update date is left out: a unit may change it.
struct TableImage {
  std::uint32_t count = 0;
  std::vector<std::string> records{};
  std::map<std::string, std::vector<xbase::cdx::Entry>> tags{};
};

// The tables of a workspace by file.
using WorkspaceImage = std::map<std::string, TableImage>;

// Reads `tables` from `dir`, every tag of each CDX file with its key bytes
// typed as the table's own orders type them.
Result<WorkspaceImage> Capture(const std::string& dir, std::span<const DbfTable> tables);

// Each way `after` differs from `before`, one line each: a record count, a
// record, a tag's entries; none when they are equal.
std::vector<std::string> Differences(const WorkspaceImage& before, const WorkspaceImage& after);

// Each tag of `tables` whose CDX file does not hold it as described (name,
// expression, FOR condition, uniqueness), as the request module checks the
// tags of a table it opens; none when all match.
Result<std::vector<std::string>> UnmatchedTags(const std::string& dir,
                                               std::span<const DbfTable> tables);

}  // namespace tessaly::engine::enginetest

#endif  // TESSALY_ENGINE_DBF_TESTING_H_
