/*
 * Finds the table of a commission party by exact match, so "agent" in lower case or "TECH" gets
 * the error.
 */
#include "quillstone/tessalyqs/orders/parties.h"

#include "tessaly/base/quote.h"

namespace quillstone::tessalyqs {

tessaly::Result<std::string> orderPartyEntity(std::string_view party) {
  if (party == "SOURCE") return "SOURCES";
  if (party == "AGENT") return "PERSON";
  return std::unexpected(
      tessaly::Error::New(fmt::format("unknown Order commission party {}", tessaly::Quote(party))));
}

}  // namespace quillstone::tessalyqs
