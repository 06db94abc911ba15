// Record locks between the processes of a shared workspace.
//
// Two kinds of lock keep processes from overwriting each other's records,
// both backed by a lock on the record in its table ("lock" and "unlock"
// requests through the pooled areas):
//   - an edit lock holds one stored record for one editor (an owner text)
//     across transactions: database::LockEdit takes it, ReleaseEdit of its
//     owner gives it back, and closing the database drops it with the pool;
//   - a reservation locks a record just before a write unit changes it
//     (reserve), unless the unit's own owner holds its edit lock; the
//     snapshot's end unlocks it.
// Outside a shared workspace there is nothing to share and neither does
// anything.
//
// A lock the table granted is always recorded (in the database's edits or
// the snapshot's locks) before the caller's context is looked at again, so
// that nothing the process locked is ever left without someone to unlock
// it.
//
// Threads: the edit locks and a snapshot's reservations are read and
// changed only with the database mutex held.
#ifndef TESSALY_STORE_ZARERID_LOCKS_H_
#define TESSALY_STORE_ZARERID_LOCKS_H_

#include <cstdint>
#include <vector>

#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/store/zarerid/area.h"
#include "tessaly/store/zarerid/database.h"
#include "tessaly/store/zarerid/protocol.h"

namespace tessaly::store::zarerid {

// Reserves record `number` of the area's table for the write unit of `s`
// before it is changed. An area outside a shared workspace needs nothing.
// A record edit-locked by an owner other than the snapshot's (a snapshot
// without an owner included) gives ErrRecordBusy. A record the snapshot has
// not locked yet is locked in the table, unless `appended` says the caller
// appends it (its append locks it), and joins the snapshot's locks; another
// process's lock gives ErrRecordBusy. A context that has ended before the
// lock gives its error and locks nothing; one that ends while the lock is
// taken gives its error too, the record then held until the snapshot ends.
// Requires the database mutex.
Status reserve(snapshot& s, area& a, const Context& ctx, std::int64_t number, bool appended);

// Reserves the records `numbers` of the area's table as reserve does one
// after another, in ascending order and each once, the table locks they
// need taken in one request. The first refusal is returned; the records
// before it stay reserved. Requires the database mutex.
Status reserveAll(snapshot& s, area& a, const Context& ctx, std::vector<std::int64_t> numbers);

// How edit locks and reservations send their "lock" request for record
// `number`: through `request`. Tests put a stand-in here, to end a context
// while the request runs.
extern Result<reply> (*sendLock)(const area& a, const Context& ctx, std::int64_t number);

}  // namespace tessaly::store::zarerid

#endif  // TESSALY_STORE_ZARERID_LOCKS_H_
