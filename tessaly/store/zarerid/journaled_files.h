// The files of the process's request module, opened through an Env that
// keeps what a unit's writes overwrite.
//
// Every table and index the request module opens comes from
// journalingEnv(). While a unit's rollback journal covers the workspace
// folder (journalCover), each writable file of that folder names to the
// journal, before a write or a cut changes bytes the unit has not changed
// yet, which bytes those are; the journal keeps them, flushed, before the
// change is made. What the journal holds is then all that puts the files
// back byte for byte, whatever part of a write reached them and whatever
// the table layer holds of them in memory (rollback.h).
//
// A file learns which folder it lies in when it is opened, by the folder's
// device and inode, and asks at each change whether a journal covers that
// folder now: a file opened before the unit began is covered like one
// opened after. Files that are created (a new index bag) and files of other
// folders (the private directory's metadata table) are not covered: a unit
// of record changes creates no file in the workspace folder, and the
// metadata has a commit of its own.
//
// journalingEnv() and journalCover are safe from any thread; each file is
// used by the one thread that uses the table it belongs to.
#ifndef TESSALY_STORE_ZARERID_JOURNALED_FILES_H_
#define TESSALY_STORE_ZARERID_JOURNALED_FILES_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "tessaly/base/error.h"
#include "xbase/env.h"

namespace tessaly::store::zarerid {

class journalWriter;

// The Env of the process's request module: the default one, with its
// writable files kept by the journal that covers their folder.
xbase::Env& journalingEnv();

// A folder of the file system, by its device and inode.
struct folderKey {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  friend auto operator<=>(const folderKey&, const folderKey&) = default;
};

// The files of one folder kept by one journal for as long as the cover
// lives. One folder has one cover at a time.
class journalCover {
 public:
  // Covers the folder `dir` with `journal`. A folder that cannot be looked
  // at, or that another cover holds, is an error.
  static Result<journalCover> Start(const std::string& dir,
                                    std::shared_ptr<journalWriter> journal);

  journalCover(journalCover&& other) noexcept
      : folder_(std::exchange(other.folder_, std::nullopt)) {}
  journalCover& operator=(journalCover&& other) noexcept;
  journalCover(const journalCover&) = delete;
  journalCover& operator=(const journalCover&) = delete;
  ~journalCover() { End(); }

  // From now on the folder's writes are kept by no journal. A second End
  // does nothing.
  void End();

 private:
  explicit journalCover(folderKey folder) : folder_(folder) {}

  std::optional<folderKey> folder_{};  // none once ended
};

}  // namespace tessaly::store::zarerid

#endif  // TESSALY_STORE_ZARERID_JOURNALED_FILES_H_
