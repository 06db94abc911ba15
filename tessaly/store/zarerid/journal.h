// The staged journal: a set of workspace files replaced all at once or not
// at all, completed after a crash.
//
// A staged unit writes complete new copies of the files it changes into a
// stage directory ("unit-" and digits) of the private directory. publish
// then fixes each copy's digest, writes the decision ("pending.json") in
// the stage and moves it into the private directory: that move is the
// commit point. Before it the workspace is untouched; after it every
// target is at its Before or its After digest, and install (now, or
// recover at the next writable open) moves the remaining copies over their
// targets, "state.json" last.
//
// Also here: the opening of a writable workspace (openMode), which runs the
// recovery, and the file operations of the store's own files.
#ifndef TESSALY_STORE_ZARERID_JOURNAL_H_
#define TESSALY_STORE_ZARERID_JOURNAL_H_

#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/error.h"
#include "tessaly/base/json.h"
#include "tessaly/store/zarerid/workspace.h"
#include "xbase/guard.h"

namespace tessaly::store::zarerid {

// One file of a decision.
struct image {
  // The file's name relative to the workspace: "state.json", a table file
  // ("ORDERS.DBF", "ORDERS.CDX") or a backup file. It names the copy in the
  // stage directory and, through target, the file it replaces.
  std::string Name{};
  // The digest of the file before the unit; empty when it did not exist.
  std::string Before{};
  // The digest of the staged copy.
  std::string After{};

  Status WriteJSON(json::Writer& out) const;
  static Result<image> ReadJSON(const nlohmann::json& tree, std::string_view where = "image");
};

// The content of "pending.json".
struct decision {
  // The stage directory's base name.
  std::string Stage{};
  // The files in installation order; the last is "state.json".
  std::vector<image> Files{};

  Status WriteJSON(json::Writer& out) const;
  static Result<decision> ReadJSON(const nlohmann::json& tree, std::string_view where = "decision");
};

// Guard handles on the files a unit replaces, by the file's path; each is
// closed just before its file is replaced.
using guardMap = std::map<std::string, std::unique_ptr<xbase::GuardHandle>>;

// Called at every step of publish, install and recover that changes the
// disk, with the step's name. It does nothing unless a test sets it, to
// stop the process at that point.
extern void (*writePoint)(std::string_view point);

// Writes all of `bytes` to the open file `fd` of `path`.
Status writeAll(int fd, std::string_view bytes, const std::string& path);

// Joins the error of an operation on `file` with that of closing it.
Status withClose(Status done, openFile& file);

// The whole content of the regular file at `path`.
Result<std::string> readAll(const std::string& path);

// Creates `path` new (mode 0600), writes `bytes` and flushes them to disk.
Status writeFile(const std::string& path, std::string_view bytes);

// Replaces `destination` by a file of `bytes`: they are written into a new
// file of `dir` named `prefix`, digits and `suffix`, and flushed; then the
// write point `point`, unless empty, is reported and the file moved over
// `destination` with write-through. The new file never outlives the call.
Status replaceFile(const std::string& dir, std::string_view prefix, std::string_view suffix,
                   const std::string& destination, std::string_view bytes, std::string_view point);

// Copies `source` into a new file `destination` with the source's
// permission bits. The copy is not flushed.
Status cloneFile(const std::string& source, const std::string& destination);

// The SHA-256 of the file at `path` in lower-case hexadecimal, flushing the
// file to disk first when `flush` is set; the empty text for a missing
// file. Anything but a regular file (a link among them) gives ErrSchema.
Result<std::string> digest(const std::string& path, bool flush);

// Whether `name` is a plain local file name that is usable on Linux and
// Windows alike: not empty, no folder part, no colon, no NUL, not beginning
// with ".", and no device name of Windows (CON, PRN, AUX, NUL, COM1 to COM9,
// LPT1 to LPT9, in any case and with any extension).
bool validAsset(std::string_view name);

// The full path of the file that an image named `name` replaces:
// "state.json", "state.log", "events.log" or a result file (results.h) in
// the private directory, or
// in the workspace folder a
// listed asset or a table file (an xBase name and ".DBF" or ".CDX" in upper
// case), found there whatever its letter case. Anything else is ErrSchema.
Result<std::string> target(const workspace& ws, std::string_view name);

// Checks a decision before anything is moved: its stage, its file list and
// every target at its Before or its After digest with an intact copy.
Status preflight(const workspace& ws, const decision& d);

// Moves every copy not yet installed over its target, then removes
// "pending.json" and the stage.
Status install(const workspace& ws, const decision& d, guardMap* guards);

// What publish gives: whether the decision is published, and so will be
// completed now or at the next open, and the error, if any.
struct published {
  bool decided = false;
  Status status{};
};

// Publishes the images of the stage directory `stage` (Name and Before
// filled in) and installs them. A caller that gets decided with an error
// must stop using the database; one that gets !decided removes its stage.
published publish(const workspace& ws, const std::string& stage, std::vector<image> images,
                  guardMap* guards);

// Completes a published decision, if there is one.
Status recover(const workspace& ws);

// Whether the private directory `dir` holds a published decision; one that
// cannot be examined counts as held.
bool decisionPending(const std::string& dir);

// Opens the writable workspace of the folder `dir`: the private directory
// (owner-only when not shared), "workspace.lock", admission to a shared
// workspace, the recovery of a published decision and the check of the
// save-in-progress marker. Another process holding the workspace gives
// ErrMaintenance; the marker gives partialWrite() unless a rollback journal
// is there, which the database settles once it has bound its tables
// (rollback.h).
Result<std::unique_ptr<workspace>> openMode(const std::string& dir, bool shared,
                                            std::vector<std::string> assets,
                                            const Timer& timer = SystemTimer());

}  // namespace tessaly::store::zarerid

#endif  // TESSALY_STORE_ZARERID_JOURNAL_H_
