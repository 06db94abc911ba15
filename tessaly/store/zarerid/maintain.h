// Maintenance of a workspace: the indexes of chosen tables rebuilt and
// their contents repaired by the application's routine, over staged copies
// that replace the live files only through the staged journal.
#ifndef TESSALY_STORE_ZARERID_MAINTAIN_H_
#define TESSALY_STORE_ZARERID_MAINTAIN_H_

#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/store/store.h"
#include "tessaly/store/zarerid/archive.h"
#include "tessaly/store/zarerid/binding.h"

namespace tessaly::store::zarerid {

struct area;
struct snapshot;

// What one maintenance does.
struct MaintenancePlan {
  // The tables to maintain, each with the tags its CDX file must hold
  // afterwards; an empty list rebuilds the tags the CDX file has now. A
  // name is both the entity's and the physical table's.
  std::map<std::string, std::vector<Index>> Tables{};
  // The tables whose contents the routine may change.
  std::vector<std::string> Repair{};
  // Passed unchanged to the routine.
  std::map<std::string, nlohmann::json> Options{};
  // The ZIP archive written first; must not exist.
  std::string Archive{};
  // Passed unchanged to the routine, which reports its progress there.
  std::string Progress{};
  // Coarse progress of the store's own steps; required.
  notifyFunc Notify{};
};

// Maintains the tables of `plan` in the write snapshot `tx` of this store,
// which takes exclusive access to the workspace: the archive of the whole
// workspace is written first, then every planned table is copied into a
// stage directory, the application's routine rebuilds the copies' indexes
// and repairs the tables of Repair, and every record the repair changed or
// added is stamped. The live files change only when the caller commits,
// which publishes the copies through the journal; a rollback removes them
// and keeps the archive. A transaction of another store is ErrUnsupported;
// a unit that has written or staged anything, a plan without tables or
// Notify, or a planned table that is not an entity of the same name is
// ErrSchema; other processes in a shared workspace or edit locks held give
// ErrMaintenance; a copy left with fewer records than its table is
// ErrSchema. Any failure once the unit is found ready fails the unit, so
// that the caller can only roll back; so does a context that has ended by
// the last step.
Status Maintain(const Context& ctx, store::Tx& tx, const MaintenancePlan& plan);

// Stamps the records of the staged copy that differ from the live table:
// each record of the staged table whose bytes differ from the live one's,
// or that the live table does not have, gets its version raised by one
// (from at least 1 for a changed record), the unit's actor and time, and
// DeletedAt set exactly when its deletion mark is set. Both DBF files are
// compared raw; the staged area's stamps are the snapshot's metadata, so
// the new stamps are saved with it. Record lengths of 0 or that differ give
// ErrSchema; read errors and the context's end come unchanged. Requires a
// write unit and the database mutex.
Status markChanges(snapshot& s, const Context& ctx, const area& live, area& staged);

// Sends "maintenance" through `anchor`, whose alias only routes the
// request: the application's routine works on the tables of `tags` in the
// stage directory `dir`, reindexing a table's CDX file where its list is
// empty and creating exactly the listed tags otherwise. The routine's
// failure text comes as the request's error.
Status requestMaintenance(const area& anchor, const Context& ctx, const std::string& dir,
                          const std::map<std::string, std::vector<Index>>& tags,
                          const std::map<std::string, nlohmann::json>& options,
                          const std::string& progress);

}  // namespace tessaly::store::zarerid

#endif  // TESSALY_STORE_ZARERID_MAINTAIN_H_
