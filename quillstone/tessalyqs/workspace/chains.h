// The linked-record chains of the legacy tables: an order's service lines
// and technicians, a contract's, and the notes of orders, customers and
// contracts, each kept as a list through DBF link fields and shown to the
// framework as a one-to-many relation.
//
// A pure function of the dictionary it is given; any thread may call it.
#ifndef QUILLSTONE_TESSALYQS_WORKSPACE_CHAINS_H_
#define QUILLSTONE_TESSALYQS_WORKSPACE_CHAINS_H_

#include <span>
#include <string_view>
#include <vector>

#include "tessaly/dict/dict.h"
#include "tessaly/store/zarerid/binding.h"

namespace quillstone::tessalyqs {

// One chain: its parent and child entities, the relation it shows, the
// parent's head field and identity, the child's copy of that identity, and
// the child's chain key over its owner and position columns.
struct chainRow {
  std::string_view parent, child, relation, head, parentIdentity, childIdentity, key, owner,
      position;

  // The owner column is also a column of the parent, whose notes belong to
  // the owner it names rather than to the record.
  bool sharedOwner() const { return relation == "orders_notes"; }
};

// Every chain of the legacy tables, in the order they are configured.
std::span<const chainRow> chainRows();

// The chains whose parent and child entities `physical` holds, in a fixed
// order, each with its relation appended to `physical`'s relations.
std::vector<tessaly::store::zarerid::Chain> zareridChains(tessaly::dict::Dictionary& physical);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_WORKSPACE_CHAINS_H_
