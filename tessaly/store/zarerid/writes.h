// The metadata of a workspace as write units load and save it.
//
// An exclusive workspace keeps its metadata in the private "state.json", a
// shared one in the table "STATE.DBF" (metadata.h). Both are replaced as a
// whole: a save that stops part-way leaves the old metadata in place.
// Called with the database mutex held.
#ifndef TESSALY_STORE_ZARERID_WRITES_H_
#define TESSALY_STORE_ZARERID_WRITES_H_

#include <cstdint>
#include <string>

#include "tessaly/base/error.h"
#include "tessaly/store/zarerid/metadata.h"
#include "tessaly/store/zarerid/workspace.h"

namespace tessaly::store::zarerid {

// What load found.
struct loadedState {
  zarerid::metadata metadata{};
  // The digest of the document: the SHA-256 of "state.json", or the
  // checksum of "STATE.DBF"; empty when there is neither.
  std::string digest{};
  // The document's file, "state.json" or "STATE.DBF", and its size.
  std::string document{};
  std::int64_t size = 0;
};

// Where save put the metadata: as loadedState tells it.
struct savedState {
  std::string digest{};
  std::string document{};
  std::int64_t size = 0;
};

// The workspace's metadata: "state.json" when there is one, else the
// shared metadata table when there is one, else a fresh metadata. A
// metadata that fails check gives ErrSchema, as does a "state.json" that is
// not a regular file; a "state.json" that is no JSON gives the decoding
// error.
Result<loadedState> load(workspace& ws);

// Saves `md` as the workspace's metadata: the shared table of a shared
// workspace (which also removes a private "state.json"); otherwise a new
// "state-*.tmp" file written and flushed, then moved over "state.json"
// with write-through. The temporary file never outlives the call.
Result<savedState> saveMetadata(workspace& ws, const metadata& md);

}  // namespace tessaly::store::zarerid

#endif  // TESSALY_STORE_ZARERID_WRITES_H_
