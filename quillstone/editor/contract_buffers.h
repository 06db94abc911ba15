// The legacy texts a contract's reviews and its job plan work on: the
// header buffer (one entry per CONTRACT field, with the fields the system
// keeps taken from the stored contract) and one service buffer per live,
// non-blank service line.
//
// Pure functions over text values; any thread may call them.
#ifndef QUILLSTONE_EDITOR_CONTRACT_BUFFERS_H_
#define QUILLSTONE_EDITOR_CONTRACT_BUFFERS_H_

#include <array>
#include <optional>
#include <string_view>

#include "quillstone/schema/catalog.h"
#include "quillstone/store/record.h"

namespace quillstone::editor {

// The sixteen fields of a contract service buffer, in order.
inline constexpr std::array<std::string_view, 16> kContractServiceFields = {
    "AREA",  "ROOM_LEN", "ROOM_WID", "I_NAME",   "I_UNIT", "QUANTITY", "I_TIME", "I_TAX",
    "PRICE", "GROUP",    "PAY_COMM", "STOCK",    "UN_PRICE", "FREQUENCY", "C_ID", "LINETYPE"};

// The header buffer of a contract: every CONTRACT field but the link,
// count and stamp fields. The fields the system manages and ORDER_DATE come
// from `stored`, the others from `values`; when `adding`, a managed field
// is blank by its type and WORK_ORDER and the retired controls are empty.
// Empty when the catalog has no CONTRACT table.
store::Values ContractHeaderBuffer(const schema::Catalog& catalog, const store::Values& values,
                                   const store::Values& stored, bool adding);

// The service buffer of a line; nothing for a new line that is blank.
std::optional<store::Values> ContractLineBuffer(const store::Values& line, bool adding);

// A blank service line whose FREQUENCY, trimmed, is empty or a number equal
// to zero; a FREQUENCY that is no number keeps the line.
bool blankContractLine(const store::Values& line);

}  // namespace quillstone::editor

#endif  // QUILLSTONE_EDITOR_CONTRACT_BUFFERS_H_
