/*
 * Turns a commission party's name into its legacy table by exact, case-sensitive comparison, and
 * that table into its SQL counterpart, so party names are checked in one place.
 */
#include "quillstone/tessalyqs/workspace/parties.h"

#include "tessaly/base/quote.h"

namespace quillstone::tessalyqs {

tessaly::Result<std::string> orderPartyEntity(std::string_view party) {
  if (party == "SOURCE") return "SOURCES";
  if (party == "AGENT") return "PERSON";
  return std::unexpected(
      tessaly::Error::New(fmt::format("unknown Order commission party {}", tessaly::Quote(party))));
}

tessaly::Result<orderPartyTables> orderPartyTablesOf(std::string_view party) {
  TY_ASSIGN_OR_RETURN(std::string legacy, orderPartyEntity(party));
  // Must come before legacy is moved into the result.
  std::string sql = legacy == "SOURCES" ? "qs_ty_sources" : "qs_ty_person";
  return orderPartyTables{.Legacy = std::move(legacy), .SQL = std::move(sql)};
}

}  // namespace quillstone::tessalyqs
