// Work areas: the driver's handle on one entity's DBF table while the
// request module holds it open under an alias.
//
// Every table access of the store goes through an area: request sends one
// request of the protocol (protocol.h) to the worker of the process's
// Bridge and maps the reply's failures to errors. Areas are opened for a
// snapshot by openAreas and closed again by release; a shared workspace
// keeps them open from one snapshot to the next as its pool.
//
// An area is used under the database's mutex by one snapshot at a time;
// only nextArea is shared by every database of the process, and it is
// safe from any thread.
#ifndef TESSALY_STORE_ZARERID_AREA_H_
#define TESSALY_STORE_ZARERID_AREA_H_

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/record/record.h"
#include "tessaly/store/zarerid/binding.h"
#include "tessaly/store/zarerid/protocol.h"
#include "tessaly/store/zarerid/workspace.h"

namespace tessaly::store::zarerid {

struct chainIndex;
struct keyScope;
struct rowStamp;

// The alias of a new work area: "TY" and the next value of one counter of
// the process in upper-case hexadecimal ("TY1", ..., "TYA", ..., "TY10").
// No alias is ever given twice in a process.
std::string nextArea();

// One entity's table, open (or about to be opened) in the request module.
struct area {
  // The entity's binding, shared with every other area of the entity. An
  // area made for one request of its own (the metadata table) has a
  // binding without fields and with an empty variable table.
  std::shared_ptr<const zarerid::binding> binding{};
  // The area belongs to a shared workspace: it is opened writable and
  // shared, and records are locked before they change.
  bool network = false;
  // Read-only guard handles on the table's DBF and CDX files, closed when
  // the area is released.
  std::vector<openFile> guards{};
  // The alias of the table in the request module.
  std::string alias{};
  // The table's physical record count as last learned; record numbers 1 to
  // count are valid.
  std::int64_t count = 0;
  // The physical width of each projected field, position by position.
  std::vector<int> widths{};
  // The stamps of the entity's rows in the snapshot's metadata, by record
  // number; null when the snapshot has no metadata.
  const std::map<std::int64_t, rowStamp>* stamps = nullptr;
  // The chain indexes built for this area in this snapshot, by name, and
  // those whose shared parent key this area carries.
  std::map<std::string, std::shared_ptr<chainIndex>> chains{};
  std::vector<std::shared_ptr<chainIndex>> shared{};
};

// Sends the request `op` with `arguments` (a JSON object; "op", "alias" and
// "variables" are set here) through the area. The bridge's errors come
// unchanged (ErrClosedPipe after Shutdown, the context's error,
// ErrNoResult); a busy reply gives ErrRecordBusy, and a reply with an
// error "DBFCDX ENTITY OP: TEXT".
Result<reply> request(const area& a, const Context& ctx, std::string_view op,
                      nlohmann::json arguments);

// Opens the area's table ("open"), writable or not, and keeps the count
// and widths it reports. A reply whose widths do not match the projected
// fields gives ErrSchema.
Status open(area& a, const Context& ctx, bool writable);

}  // namespace tessaly::store::zarerid

#endif  // TESSALY_STORE_ZARERID_AREA_H_
