// Finding the commission parties of an order header: the Help lists of
// SOURCE and AGENT, the named statements that match a typed text or a
// stored name against SOURCES or PERSON, and the two reads built on them.
// The party name entry, the opening of a stored order and the technician
// rows all find their records here.
//
// The reads never write; they run on the reader handed in, in the caller's
// transaction. Safe from any thread.
#ifndef QUILLSTONE_TESSALYQS_ORDERS_PARTY_READS_H_
#define QUILLSTONE_TESSALYQS_ORDERS_PARTY_READS_H_

#include <optional>
#include <string_view>
#include <vector>

#include "tessaly/base/error.h"
#include "tessaly/dict/dict.h"
#include "tessaly/record/record.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs {

// Gives the SOURCE and AGENT fields of an ORDERS or CONTRACT entity their
// Help lists ("Advertising sources" over SOURCES, "Agents" over every
// PERSON record), by name or account number, free text allowed.
tessaly::Status declareOrderPartyHelp(tessaly::dict::Entity* entity);

// "qs.party.match.<party>.<ACCT_ID|ACCT_NAME>" (the search text twice: at
// most two live records whose field begins with it) and
// "qs.party.opening.<party>" (the name: the live record of lowest identity
// bearing exactly that name), SOURCE's three then AGENT's.
tessaly::Result<std::vector<tessaly::store::Statement>> OrderPartyReadStatements();

// The records of `party` that `typed` names: by account number first
// ("12" is looked for as "000012"), by the beginning of the name only when
// no number matches; at most two, none for a blank text.
tessaly::Result<std::vector<tessaly::record::Record>> ReadOrderPartyMatches(
    const tessaly::Context& ctx, tessaly::store::Reader& reader, std::string_view party,
    std::string_view typed);

// The live record of `party` a stored order named `name` when it was
// opened; none for a blank name or when no live record bears it.
tessaly::Result<std::optional<tessaly::record::Record>> ReadOpeningOrderParty(
    const tessaly::Context& ctx, tessaly::store::Reader& reader, std::string_view party,
    std::string_view name);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERS_PARTY_READS_H_
