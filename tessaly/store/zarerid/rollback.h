// The rollback journal of an ordinary write unit: what lets a unit that
// wrote tables and then did not commit leave every table and index file
// byte for byte as it was.
//
// An ordinary unit writes its records straight into the tables. Before any
// write or cut of a table or index file changes bytes the unit has not
// changed yet, the journal "rollback-journal" in the private directory
// keeps them, and the file's size and identity the first time, flushed
// (journaled_files.h). The first line names where the metadata stood when
// the unit began. FORMAT.md of this package gives the lines.
//
// A unit that ends any way but a clean commit puts the files back from the
// journal: what the table layer holds of them goes first (their areas are
// closed), then each file gets its kept bytes and its size again, and the
// areas open afresh. After a crash, or after a rollback that could not be
// completed, whoever next holds the workspace does the same: a metadata
// that moved on from the journal's origin means the unit committed and the
// journal is dropped; one that did not means it did not, and the files are
// put back. A journal of the earlier form, which kept records, is rolled
// back through the work areas as it was written.
//
// Everything here runs with the database mutex held, and in a shared
// workspace with the gate held; journalWriter::keep runs on the request
// module's thread while a request of the unit waits for it.
#ifndef TESSALY_STORE_ZARERID_ROLLBACK_H_
#define TESSALY_STORE_ZARERID_ROLLBACK_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/store/zarerid/area.h"
#include "tessaly/store/zarerid/workspace.h"
#include "xbase/env.h"

namespace tessaly::store::zarerid {

class database;

// What a journal of the earlier form says of one table, by the table
// file's name: the records it changed.
struct journaledTable {
  // The table's record count when the unit first wrote it.
  std::int64_t count = 0;
  // The highest record number the unit noted as appended; 0 for none.
  std::int64_t appended = 0;
  // The before-image of each record the unit changed, in hexadecimal.
  std::map<std::int64_t, std::string> images{};
};

// What the journal says of one file, by its name in the workspace folder.
struct journaledFile {
  // The file's size when the unit first changed it.
  std::int64_t size = 0;
  // Which file it was: a file under the name since is another one, which
  // the unit never wrote.
  xbase::FileIdentity identity{};
  // The bytes the unit changed, as they were before, by offset; none lies
  // past `size`.
  std::map<std::int64_t, std::string> bytes{};
};

// The whole of a journal.
struct rollbackJournal {
  // Where the metadata stood when the unit began: the digest of
  // "state.json" in an exclusive workspace, the shared metadata table's
  // generation in a shared one, and the log's length; empty when there
  // was none.
  std::string origin{};
  // A journal of the earlier form (format 1) names records; this one's
  // (format 2) names bytes of files.
  std::map<std::string, journaledTable> tables{};
  std::map<std::string, journaledFile> files{};

  bool empty() const { return tables.empty() && files.empty(); }
};

// The journal of a live unit, written as the unit goes. Each note reaches
// the disk before the change it covers.
class journalWriter {
 public:
  // Starts the journal of a unit that began from the metadata `origin`,
  // in the private directory `dir`, replacing one that a committed unit
  // left behind. The caller has checked that no save-in-progress marker
  // claims it.
  static Result<std::shared_ptr<journalWriter>> start(const std::string& dir, std::string origin);

  // Keeps, before `file` (named `name` in the workspace folder, the file
  // `identity`) changes the bytes of `ranges`, those of them the unit has
  // not changed yet that lie within the file as the unit found it; the
  // file's first change also keeps its size. Flushed before it returns.
  // Once an append to the journal has failed, every later one fails too:
  // what follows a line cut short could not be read.
  Status keep(const std::string& name, const xbase::FileIdentity& identity, xbase::File& file,
              std::span<const xbase::cdx::ByteRange> ranges);

  // The journal's file.
  const std::string& path() const { return path_; }

  // Removes the journal file: the unit has ended one way or the other.
  Status remove();

 private:
  journalWriter(std::string path, openFile file, std::string origin);

  // What the journal knows of one file the unit changed.
  struct keptFile {
    std::uint64_t size = 0;
    // The runs of bytes kept, [first, second), apart and in order.
    std::map<std::uint64_t, std::uint64_t> runs{};
  };

  std::mutex mu_;
  std::string path_;
  openFile file_;                 // guarded by mu_
  std::string origin_;
  bool fresh_ = true;             // guarded by mu_: the first line is not written yet
  std::optional<Error> broken_{};  // guarded by mu_: the append that failed
  // By the file's device and inode.
  std::map<std::pair<std::uint64_t, std::uint64_t>, keptFile> files_{};  // guarded by mu_
};

// The paths of the journal and of the save-in-progress marker of the
// private directory `dir`.
std::string journalPath(const std::string& dir);
std::string markerPath(const std::string& dir);

// What the marker of a unit that keeps no journal (a benchmark's) holds:
// the marker of any other unit is empty.
inline constexpr std::string_view kUnjournaled = "unjournaled\n";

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

// Puts back what a journal of the earlier form records: each table's
// images, then its appended records truncated, through the writable area
// `areaFor` gives. Every step is a whole request, so a run stopped
// part-way can run again.
Status applyJournal(const Context& ctx, const rollbackJournal& journal,
                    const std::function<Result<area*>(const std::string& name)>& areaFor);

// Puts every file `journal` names back as the unit found it: its kept
// bytes written, its size cut back, flushed. A file under that name now
// that is not the one the unit changed (another program put a copy in its
// place) is left alone, and of one that another program cut shorter than
// the unit found it only the bytes below its end are put back. Nothing of
// the workspace may hold the files open meanwhile, or it would go on from
// what it read before.
Status restoreFiles(const workspace& ws, const rollbackJournal& journal);

// Puts back what `journal` records (restoreFiles, or applyJournal for the
// earlier form) while the areas of `areas` (none when null) are open over
// the files: those over a file it names are closed first, so that nothing
// the table layer holds of the file stays, and opened again once it is
// back, with the edit locks this process held on their records.
Status putBack(database& db, areaMap* areas, const rollbackJournal& journal);

// Opens the areas `closed`, whose files were put back, again (openAgain);
// when one does not open, the database's pool is dropped, to be opened
// afresh by the next snapshot.
Status openAllAgain(database& db, const std::vector<area*>& closed);

// Settles a journal left in the workspace of `db` by a unit that is gone
// or whose rollback failed, when there is one: dropped when the unit
// committed or never wrote, its files put back otherwise, and then the
// save-in-progress marker and the journal removed. An empty marker
// without a journal stands for nothing written (the journal is always
// there before the first write, and goes only after the marker) and is
// removed; one that says its unit kept no journal cannot be settled. A
// damaged journal, or files it cannot be applied to, give partialWrite()
// joined with the cause, and leave both files. The caller holds the
// workspace: its exclusive lock, or the gate of a shared one.
Status settleJournal(database& db, const Context& ctx);

}  // namespace tessaly::store::zarerid

#endif  // TESSALY_STORE_ZARERID_ROLLBACK_H_
