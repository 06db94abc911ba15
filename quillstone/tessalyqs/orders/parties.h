// The commission parties of an order: which legacy table holds each.
#ifndef QUILLSTONE_TESSALYQS_ORDERS_PARTIES_H_
#define QUILLSTONE_TESSALYQS_ORDERS_PARTIES_H_

#include <string>
#include <string_view>

#include "tessaly/base/error.h"

namespace quillstone::tessalyqs {

// SOURCE is kept in SOURCES and AGENT in PERSON; any other name fails with
// "unknown Order commission party" and the name quoted.
tessaly::Result<std::string> orderPartyEntity(std::string_view party);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERS_PARTIES_H_
