// The rollback journal of an ordinary write unit: what lets a unit that
// wrote tables and then did not commit leave them as they were.
//
// An ordinary unit writes its records straight into the tables. Before it
// changes a record for the first time it appends the record as it was
// (its before-image) to "rollback-journal" in the private directory and
// flushes the journal; before it appends a record it notes the append the
// same way. The first line names the digest of the metadata the unit began
// from. FORMAT.md of this package gives the lines.
//
// A rollback, or any end of the unit but a clean commit, puts the images
// back through the work areas, so that every tag follows, and truncates the
// appended records. After a crash, whoever next holds the workspace (the
// writer's lock went with its process) settles the journal: a metadata
// whose digest moved on means the unit committed and the journal is
// dropped; one that did not means it did not, and the tables are rolled
// back. Only a journal that cannot be applied leaves the workspace in
// maintenance.
//
// Everything here runs with the database mutex held, and in a shared
// workspace with the gate held.
#ifndef TESSALY_STORE_ZARERID_ROLLBACK_H_
#define TESSALY_STORE_ZARERID_ROLLBACK_H_

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/store/zarerid/area.h"
#include "tessaly/store/zarerid/workspace.h"

namespace tessaly::store::zarerid {

class database;

// What the journal says of one table, by the table file's name.
struct journaledTable {
  // The table's record count when the unit first wrote it.
  std::int64_t count = 0;
  // The highest record number the unit noted as appended; 0 for none.
  std::int64_t appended = 0;
  // The before-image of each record the unit changed, in hexadecimal.
  std::map<std::int64_t, std::string> images{};
};

// The whole of a journal.
struct rollbackJournal {
  // The digest of the metadata the unit began from: of "state.json" in an
  // exclusive workspace, the shared metadata table's generation in a shared
  // one; empty when there was none.
  std::string origin{};
  std::map<std::string, journaledTable> tables{};
};

// The journal of a live unit, written as the unit goes. Each note reaches
// the disk before the change it covers.
class journalWriter {
 public:
  // Starts the journal of a unit that began from the metadata `origin`,
  // in the private directory `dir`, replacing one that a committed unit
  // left behind. The caller has checked that no save-in-progress marker
  // claims it.
  static Result<journalWriter> start(const std::string& dir, std::string origin);

  journalWriter(journalWriter&&) = default;
  journalWriter& operator=(journalWriter&&) = default;

  // Notes, before the record `n` of the table `name` (of `count` records
  // when the unit first writes it) changes, what puts it back: its
  // before-image, fetched by `image` the first time only, or the append of
  // a record past the count. Flushed before it returns.
  Status note(const std::string& name, std::int64_t count, std::int64_t n,
              const std::function<Result<std::string>()>& image);

  // Notes the same for each of the records `numbers` of the table `name`
  // at once, with one flush: the records not noted yet that the table held
  // get their before-images from `images`, asked once with all of them, in
  // order.
  Status noteAll(const std::string& name, std::int64_t count,
                 const std::vector<std::int64_t>& numbers,
                 const std::function<Result<std::vector<std::string>>(
                     const std::vector<std::int64_t>& records)>& images);

  // What the journal holds so far.
  const rollbackJournal& journal() const { return journal_; }

  // Removes the journal file: the unit has ended one way or the other.
  Status remove();

 private:
  journalWriter(std::string path, openFile file, std::string origin);

  std::string path_;
  openFile file_;
  rollbackJournal journal_;
  // The first line is not written yet.
  bool fresh_ = true;
};

// The paths of the journal and of the save-in-progress marker of the
// private directory `dir`.
std::string journalPath(const std::string& dir);
std::string markerPath(const std::string& dir);

// Whether the private directory `dir` holds the file at `path`: anything
// but a missing file counts, as one that cannot be examined may be there.
bool present(const std::string& path);

// Whether a unit left its marker or its journal in the private directory
// `dir`, for settleJournal.
bool leftBehind(const std::string& dir);

// The name of the table file of `b` in the workspace folder, as the
// journal names it.
std::string tableName(const binding& b);

// Reads the journal at `path`. A last line cut short (the crash came while
// it was written, so the change it covers never began) is left out; any
// other line that is not intact gives an error saying so.
Result<rollbackJournal> readJournal(const std::string& path);

// The digest that a journal's origin is compared with: what the metadata
// of the workspace is now, in the journal's terms.
Result<std::string> currentOrigin(workspace& ws, const Context& ctx);

// Puts back what `journal` records: each table's images, then its
// appended records truncated, through the writable area `areaFor` gives.
// Every step is a whole request, so a run stopped part-way can run again.
Status applyJournal(const Context& ctx, const rollbackJournal& journal,
                    const std::function<Result<area*>(const std::string& name)>& areaFor);

// Settles a journal left in the workspace of `db` by a unit that is gone,
// when there is one: dropped when the unit committed or never wrote, its
// tables rolled back otherwise, and then the save-in-progress marker and
// the journal removed. A marker without a journal, a damaged journal, or
// tables it cannot be applied to give partialWrite() joined with the
// cause, and leave both files. The caller holds the workspace: its
// exclusive lock, or the gate of a shared one.
Status settleJournal(database& db, const Context& ctx);

}  // namespace tessaly::store::zarerid

#endif  // TESSALY_STORE_ZARERID_ROLLBACK_H_
