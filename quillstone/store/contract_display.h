// What a stored contract shows beside its form: the status line, the
// service address and the screen total.
//
// Pure functions over records; any thread may call them.
#ifndef QUILLSTONE_STORE_CONTRACT_DISPLAY_H_
#define QUILLSTONE_STORE_CONTRACT_DISPLAY_H_

#include <string_view>
#include <vector>

#include "quillstone/store/record.h"

namespace quillstone::store {

// The display of `contract` on the business date `today` (YYYY-MM-DD) with
// its CO_LINES rows `lines` and TE_LINES rows `technicians`; rows marked
// deleted are passed over. ScreenTotal is BASE_PRICE + TAX_TOTAL +
// OTHER_TAX when the line prices add up to that, else BASE_PRICE; Status
// names the first live technician; ServiceAddress is STREET, CITY, STATE
// and ZIP joined by ", ", at most 70 characters. Fails on unreadable or
// out-of-range money and with the status line's errors.
Result<OrderDisplay> ProjectContractDisplay(const std::vector<Record>& lines,
                                            const std::vector<Record>& technicians,
                                            std::string_view today, const Record& contract);

}  // namespace quillstone::store

#endif  // QUILLSTONE_STORE_CONTRACT_DISPLAY_H_
