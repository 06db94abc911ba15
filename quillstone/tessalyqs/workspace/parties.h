// The commission parties of an order: which legacy table holds each, and
// the table that holds it in SQL storage.
#ifndef QUILLSTONE_TESSALYQS_WORKSPACE_PARTIES_H_
#define QUILLSTONE_TESSALYQS_WORKSPACE_PARTIES_H_

#include <string>
#include <string_view>

#include "tessaly/base/error.h"

namespace quillstone::tessalyqs {

// SOURCE is kept in SOURCES and AGENT in PERSON; any other name fails with
// "unknown Order commission party" and the name quoted.
tessaly::Result<std::string> orderPartyEntity(std::string_view party);

struct orderPartyTables {
  std::string Legacy{};  // SOURCES or PERSON
  std::string SQL{};     // "qs_ty_sources" or "qs_ty_person"
};
// Both tables of `party`, with the failure of orderPartyEntity.
tessaly::Result<orderPartyTables> orderPartyTablesOf(std::string_view party);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_WORKSPACE_PARTIES_H_
