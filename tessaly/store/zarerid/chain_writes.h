// Chain writes: how record changes of chained tables reach the pointer
// fields.
//
// A record change never writes a pointer field itself. Before it writes,
// planLinks takes the chain fields out of the values, checks what the
// caller asked of the chains and gives a plan, which the change applies to
// the snapshot's chain indexes once its own table write has succeeded. The
// pointers are written when the unit commits: flushChains rewrites, for
// every owner the unit touched, its parents' head and count and the next
// pointers of its whole list, in position order, and keeps the places of
// removed children and the sharers of empty chains in the metadata.
//
// A soft delete of a child is deferred: the child becomes a removed,
// pending member at once and its table record is deleted at commit, while
// its owner still has a live parent. A soft delete of the last live parent
// of a chain freezes it: its children keep their place and their next
// pointers, take the table's deletion mark and read as deleted at the
// parent's deletion, until a parent is restored, which clears their marks;
// so the earlier release leaves a deleted order's lines, and so any xBase
// program reads them. A child soft-deleted in the unit that freezes its
// chain stays in it, deleted with its parent.
//
// In a shared workspace, planning reserves every record the flush will
// rewrite for the step it makes (the owner's parents and current members,
// and a child whose deletion is deferred), so that a record another
// process has locked refuses the change before anything is written, not
// the commit after the unit's other records were.
//
// Everything here but Reposition and PositionHistory runs inside a caller
// that holds the database mutex; those two take it themselves.
#ifndef TESSALY_STORE_ZARERID_CHAIN_WRITES_H_
#define TESSALY_STORE_ZARERID_CHAIN_WRITES_H_

#include <cstdint>
#include <functional>
#include <string_view>

#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/record/record.h"
#include "tessaly/store/zarerid/chains.h"
#include "tessaly/store/zarerid/database.h"
#include "tessaly/value/value.h"

namespace tessaly::store::zarerid {

// What planLinks gives for one record change.
struct linkPlan {
  // The values without the chain fields: what the change may write.
  record::ValueMap values{};
  // Applies the change to the chain indexes; to be called once, after the
  // change's table write succeeded (at once for a deferred soft delete).
  std::function<void()> apply{};
};

// Plans the record change `action` ("append", "update", "delete" or
// "recall") of record `n` of `entity` (for "append" the number it will
// get) with `values` in the active write unit of `s`, building the chain
// indexes it needs. An entity in no chain gets its values back and a plan
// that does nothing. Refusals, all before anything is written:
//   - a restore of a parent whose chain was broken or reused: ErrSchema;
//   - a shared parent key other than the parent's owner: ErrSchema;
//   - for a child: a position without an owner for a record in no chain,
//     a new member without a position ("missing"), an owner that is null,
//     not an integer, not a record of the parent table or not the owner of
//     its shared chain, a negative or non-integer position ("invalid"):
//     ErrSchema; another owner than its own: ErrUnsupported ("child
//     reassignment");
//   - a record of a chained child entity bound by no chain or by several:
//     ErrSchema ("requires one parent");
//   - a reservation that fails: its error (ErrRecordBusy).
Result<linkPlan> planLinks(snapshot& s, const Context& ctx, std::string_view entity,
                           std::string_view action, std::int64_t n, const record::ValueMap& values);

// Writes `value` into the integer field `field` of record `n` of `entity`,
// unless the record holds it already. The record is reserved and its
// table made writable first; its row stamp does not change. A reply whose
// record count differs from the area's gives ErrSchema.
Status writePointer(snapshot& s, const Context& ctx, std::string_view entity, std::int64_t n,
                    std::string_view field, std::int64_t value);

// Writes back the chain of `owner` of `index`, whose order must be sorted:
// the deferred deletions of its pending members (which stay linked when
// the owner has no live parent), its parents' head and count, its linked
// members' next pointers and deletion marks (set exactly while the owner
// has no live parent) and its removed members' places. Live positions
// other than 0, 1, 2 ... give ErrSchema.
Status flushOwner(snapshot& s, const Context& ctx, chainIndex& index, std::int64_t owner);

// Writes back every owner the unit touched, chain by chain in link order
// and owner by owner ascending; the indexes then hold what the tables
// should (settleLinks reads it back). The first error is returned, and
// then every chain index of the snapshot is dropped.
Status flushChains(snapshot& s, const Context& ctx);

// Moves the child `record` of the chain served by the key `key` of
// `entity` to `position` within its owner `owner`; the pointers follow at
// commit. Gives 1, or 0 with nothing changed when the record is not a
// member of that owner, reads as deleted or has another version than
// `expected`. A key that no chain serves gives ErrUnknown, a position that
// is null, not an integer or negative ErrSchema, a record that is not an
// integer the value's error. Like a change, a move first reserves what the
// flush of the owner will rewrite (ErrRecordBusy when another process holds
// one of them). Takes the database mutex.
Result<std::int64_t> Reposition(snapshot& s, const Context& ctx, std::string_view entity,
                                std::string_view key, const value::Value& record,
                                const value::Value& owner, const value::Value& position,
                                const value::Value& expected);

// Numbers the removed children of `owner` in the chain served by `key`
// from `start` up, in chain order, and gives how many it numbered. A key
// that no chain serves gives ErrUnknown, an owner that is not an integer
// the value's error, a start that is null, not an integer or outside 0 to
// 2^32 ErrSchema. Takes the database mutex.
Result<std::int64_t> PositionHistory(snapshot& s, const Context& ctx, std::string_view entity,
                                     std::string_view key, const value::Value& owner,
                                     const value::Value& start);

}  // namespace tessaly::store::zarerid

#endif  // TESSALY_STORE_ZARERID_CHAIN_WRITES_H_
