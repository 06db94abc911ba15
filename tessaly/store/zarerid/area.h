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

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/record/record.h"
#include "tessaly/store/zarerid/binding.h"
#include "tessaly/store/zarerid/files.h"
#include "tessaly/store/zarerid/protocol.h"
#include "tessaly/store/zarerid/scope.h"
#include "xbase/guard.h"

namespace tessaly::store::zarerid {

struct chainIndex;
class rowStamps;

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
  std::vector<std::unique_ptr<xbase::GuardHandle>> guards{};
  // The alias of the table in the request module.
  std::string alias{};
  // The table's physical record count as last learned; record numbers 1 to
  // count are valid.
  std::int64_t count = 0;
  // The physical width of each projected field, position by position.
  std::vector<int> widths{};
  // The stamps of the entity's rows in the snapshot's metadata, by record
  // number: the metadata's own table, so that a stamp stored here is
  // stored in the metadata. Null when the snapshot has no metadata.
  rowStamps* stamps = nullptr;
  // The chain indexes built for this area in this snapshot, by name, and
  // those whose shared parent key this area carries.
  std::map<std::string, std::shared_ptr<chainIndex>> chains{};
  std::vector<std::shared_ptr<chainIndex>> shared{};
  // The DBF file as the area last learned it: at its open or refresh, or
  // as this process's unit that committed left it. A pooled area whose file
  // stands otherwise when a snapshot begins was written by someone else.
  std::optional<fileStamp> seen{};
  // The files the request module holds open for the area, the table's and
  // its index's, by path, each as the file it opened: a path that names
  // another file since (a copy another program renamed over it) or none
  // was replaced, and the area reads and writes a file that is gone.
  std::map<std::string, xbase::FileIdentity> files{};
  // Records that other processes' commits wrote since the area last
  // looked, which its temporary orders have still to take in: the area's
  // next request, whatever it is, sends them with "refresh" first, so that
  // a snapshot pays for them only where it uses the table. Mutable for
  // that reason: requests take the area as it is.
  mutable std::set<std::int64_t> untaken{};
  // How the area's table or index was found damaged when the snapshot
  // opened or refreshed it (damagedTable): every use of the area gives it,
  // while the rest of the workspace serves, until a later snapshot finds
  // the files whole again.
  std::optional<Error> damaged{};
};

// The work areas of a snapshot, by entity name. In a shared workspace it is
// the database's pool itself.
using areaMap = std::map<std::string, area>;

// The stamp of the DBF file of `a`; none when it cannot be looked at.
std::optional<fileStamp> stampOf(const area& a);

// Sends the request `op` with `arguments` (a JSON object; "op", "alias" and
// "variables" are set here) through the area. The bridge's errors come
// unchanged (ErrClosedPipe after Shutdown, the context's error,
// ErrNoResult); a busy reply gives ErrRecordBusy, a reply of a damaged
// table or index damagedTable, and a reply with any other error "DBFCDX
// ENTITY OP: TEXT".
Result<reply> request(const area& a, const Context& ctx, std::string_view op,
                      nlohmann::json arguments);

// The two halves of request: the reply's text, as the bridge gives it, and
// what the reply's busy flag and error say of it.
Result<std::string> exchange(const area& a, const Context& ctx, std::string_view op,
                             nlohmann::json arguments);
Status replyStatus(const area& a, std::string_view op, bool busy, const std::string& error,
                   const std::string& damaged = "");

// The error of a request that met the table of `b` damaged, `damage` saying
// how (the reply's "damaged"): store::ErrDamaged, whose message names the
// table and the way out, and which no retry mends.
Error damagedTable(const binding& b, std::string_view damage);

// The error of the record `record` of the table of `b` whose field at
// `position` of the projection holds `text`, which does not read as the
// field's kind (another program wrote it so): store::ErrDamaged, whose
// message names the table, the record and the field and the way out.
Error damagedValue(const binding& b, std::int64_t record, std::size_t position,
                   std::string_view text);

// Opens the area's table ("open"), writable or not, and keeps the count,
// widths and files it reports. A reply whose widths do not match the
// projected fields gives ErrSchema.
Status open(area& a, const Context& ctx, bool writable);

// Whether a file the area holds open was replaced since it opened it: its
// path names another file now, or none. `table` is the stamp the table's
// own file has now (stampOf), which the caller has taken anyway.
bool replaced(const area& a, const std::optional<fileStamp>& table);

// Sends "refresh" with the binding's tag descriptions, so that the area's
// temporary orders and record count catch up with another process's
// writes, and keeps the count it reports.
Status refresh(area& a, const Context& ctx);

// Tells the area that another process's commits wrote `records` and no
// others, leaving the file as `now`: the count grows to the highest of
// them, and the temporary orders take them in at the area's next request
// rather than being built afresh.
void wrote(area& a, const std::set<std::int64_t>& records, const fileStamp& now);

// The record number of `id`: one non-null integer from 1 to the area's
// count. Any other single value gives ErrNotFound, an ID of another length
// ErrUnknown.
Result<std::int64_t> number(const area& a, const record::ID& id);

// What one "read" gave: the rows of the table as the area knows it, in the
// order read, and what a walk needs to go on past rows it leaves out.
struct batchRead {
  std::vector<row> rows{};
  // The record number of the last row the request read, whether kept or
  // not; 0 when it read none.
  std::int64_t last = 0;
  // The request read as many rows as it asked for: more may follow.
  bool full = false;
};

// Which of the binding's projected fields a read takes, a flag for each
// in their order; empty for all of them. A field left out is neither read
// from the record nor decoded: its value in a row is empty and a record
// decoded from the row lacks it.
using fieldChoice = std::vector<bool>;

// Reads up to `limit` rows in the order of `tag` (empty for record-number
// order), from record `at` (0 for the start of the order) in steps of
// `step`, within `scope`, with the fields `chosen`. Rows beyond the area's
// count, appended by another process since the area learned its count,
// are left out. More rows than asked for, a record number below 1 or a row
// with another number of values than the fields asked for give ErrSchema.
Result<batchRead> batch(const area& a, const Context& ctx, std::string_view tag, std::int64_t at,
                        std::int64_t step, std::int64_t limit, const keyScope& scope,
                        const fieldChoice& chosen = {});

// The record of a row read through the area: its identity the record
// number, its version and stamps from the area's stamps when it has them,
// a deleted row's DeletedAt its stamped deletion time or else the zero
// time. A numeric field filled with asterisks (a number too large for the
// field) reads as 0. A value that does not decode gives
// "ENTITY record N field F: ..." wrapping the codec's error. Only the
// fields `chosen` are decoded.
Result<record::Record> decode(const area& a, const row& r, const fieldChoice& chosen = {});

// The texts of some plain fields of a run of records in record-number
// order, as one "texts" request gives them.
struct textRun {
  std::int64_t at = 0;  // the run starts after this record
  // The projected fields read, by position from 0.
  std::vector<std::size_t> positions{};
  // The records of the run, at + 1 to at + records: those beyond the
  // area's count, appended by another process since the area learned it,
  // are left out.
  std::int64_t records = 0;
  // The texts of the fields, record after record.
  std::vector<std::string> texts{};
  // The records of the run marked deleted, ascending.
  std::vector<std::int64_t> deletedRecords{};

  // The text of the field `f` (from 0, in positions) of the record `i` of
  // the run (from 0).
  std::string& text(std::int64_t i, std::size_t f) {
    return texts[static_cast<std::size_t>(i) * positions.size() + f];
  }
  // Whether the record `i` of the run (from 0) carries the deletion mark.
  bool deleted(std::int64_t i) const {
    return std::ranges::binary_search(deletedRecords, at + 1 + i);
  }

  // Makes `out` the record `i` of the run (from 0) as a select of the
  // fields read gives it: decoded as decode decodes a row of them, with
  // only their values. Reuses the room of a record it made before.
  Status record(const area& a, std::int64_t i, record::Record& out);

 private:
  record::Record links_{};  // room for the link values of a record
};

// Whether the projected field at `position` (from 0) is a column of the
// table itself, which a "texts" request can read, and not one computed.
bool plainColumn(const binding& b, std::size_t position);

// Reads the fields at `positions` (each a plain column) of up to `limit`
// records after `at`. A short run means the table ends; a
// reply that does not fit the request gives ErrSchema.
Result<textRun> texts(const area& a, const Context& ctx, std::span<const std::size_t> positions,
                      std::int64_t at, std::int64_t limit);

// The record `id` of the area's table, deleted or not: ErrNotFound when it
// is not a record of the table, ErrUnknown for an ID of several values.
Result<record::Record> get(const area& a, const Context& ctx, const record::ID& id);

// The records `numbers` of the area's table, in that order, in one
// request ("records"), deleted or not, of the fields `chosen` alone when
// it names any; a number that is no record of the table gives no row.
Result<std::vector<row>> listedRows(const area& a, const Context& ctx,
                                    std::span<const std::int64_t> numbers,
                                    const fieldChoice& chosen = {});

// The records `numbers` of the area's table, in that order, as get gives
// each but with no field read: identity, version, stamps and deletion,
// the deletion marks of them all read in one request. What a write checks
// its changes against. ErrNotFound for a number that is not a record of
// the table.
Result<std::vector<record::Record>> getStamps(const area& a, const Context& ctx,
                                              std::span<const std::int64_t> numbers);

// The rows of one area that a read snapshot read ahead of its walks, in
// record-number order from `first`, and how far the next read reaches
// past what it asks for: one record at first, growing while the walks
// ask for the records that follow those read, back to one when they ask
// for others, so that reads scattered over the table read no more than
// they ask for. The rows hold the fields `chosen` (empty: all of them),
// and serve only reads of those.
//
// Besides, the rows of the records that the selects of a batch will ask
// for, wherever they lie in the table, read together beforehand (picked,
// of the fields pickedChosen); they serve the reads of those fields until
// the batch drops them.
struct readAhead {
  static constexpr std::int64_t kMostRows = 256;
  std::int64_t first = 0;
  std::vector<row> rows{};
  std::int64_t reach = 1;
  fieldChoice chosen{};
  std::unordered_map<std::int64_t, row> picked{};
  fieldChoice pickedChosen{};
};

// The keys of the area's tag `tag` within `scope`, counted in the index
// without reading a record ("count").
Result<std::int64_t> keyCount(const area& a, const Context& ctx, std::string_view tag,
                              const keyScope& scope);

// The records `numbers` of the area's table, in that order, deleted or
// not, as get gives each: numbers that follow one another are read in one
// request of the run, not one request each, and with `ahead` (a read
// snapshot's, whose records this process does not change) taken from the
// rows read ahead there, the next ones read ahead with them. With
// `chosen`, only those fields are read and decoded, as batch reads them.
// ErrNotFound for a number that is not a record of the table.
Result<std::vector<record::Record>> getRecords(const area& a, const Context& ctx,
                                               std::span<const std::int64_t> numbers,
                                               readAhead* ahead = nullptr,
                                               const fieldChoice& chosen = {});

}  // namespace tessaly::store::zarerid

#endif  // TESSALY_STORE_ZARERID_AREA_H_
