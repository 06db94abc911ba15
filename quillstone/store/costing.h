// The header texts of an estimated costing sheet: the title naming the
// job, estimate or invoice, and the billing and site addresses side by
// side.
//
// Pure functions over an order's values; any thread may call them.
#ifndef QUILLSTONE_STORE_COSTING_H_
#define QUILLSTONE_STORE_COSTING_H_

#include <array>
#include <string>
#include <string_view>

#include "quillstone/store/record.h"

namespace quillstone::store {

struct CostingHeading {
  std::string Title{};
  std::string Addresses{};
};

// The fields of an order that CostingHeader reads.
inline constexpr std::array<std::string_view, 25> kCostingHeaderFields = {
    "WORK_ORDER", "INVOICE_NO", "POSTED",     "ESTIMATE",   "ORDER_DATE", "WORK_DATE", "BILL_TO",
    "COMPANY",    "BILL_SALUT", "BILL_FNAME", "BILL_LNAME", "SALUTATION", "F_NAME",    "L_NAME",
    "BILL_ST",    "STREET",     "BILL_CITY",  "BILL_STATE", "BILL_ZIP",   "CITY",      "STATE",
    "ZIP",        "BILL_PHONE", "PHONE",      "WORK_PHONE"};

// The sheet's title and address block for an order. An unposted estimate
// is titled as one only when `current` (the order in hand is printed); the
// phone lines are shown for unposted orders only.
CostingHeading CostingHeader(const Values& order, bool current);

// The billing lines on the left and the site lines on the right, joined
// with line feeds. The site column starts at the fortieth character unless
// a billing line is longer than 37 characters, then two after the longest.
std::string costingAddresses(const Values& order, bool phones);

// A postal code without its trailing blanks, an incomplete ZIP+4 ("12345-",
// "12345-67") cut to its five digits.
std::string costingPostal(std::string_view code);

}  // namespace quillstone::store

#endif  // QUILLSTONE_STORE_COSTING_H_
