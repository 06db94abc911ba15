// What the customer reports add to their rows and prompts: the derived
// columns of each customer row (contact line, name and postal sort keys,
// the postal code as printed, today's date), the postal-code and last-merge
// defaults of the prompts, and the phone mask of the user's country.
//
// Pure functions; any thread may call them.
#ifndef QUILLSTONE_STORE_CUSTOMER_REPORTS_H_
#define QUILLSTONE_STORE_CUSTOMER_REPORTS_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "tessaly/expression/value.h"
#include "tessaly/report/definition/definition.h"

namespace quillstone::store {

// The postal range defaults (not for CUSTOMER_LIST, which keeps its own),
// MERGE_VERSION, and, without a saved merge, MATCH hidden with the single
// choice "N" "No".
void CustomerReportDefaults(tessaly::report::definition::Definition& report,
                            std::string_view first, std::string_view last,
                            std::string_view version, bool merged);

// "@K (999)999-9999" for a user with a profile outside U.K., Australia and
// New Zealand (the country trimmed and compared in upper case), else "@K!".
std::string CustomerPhonePicture(bool profile, std::string_view country);

// R.CONTACT, R.NAME_KEY, R.ZIP_KEY, R.POSTCODE and R.TODAY of one customer
// from its SALUTATION, F_NAME, L_NAME, CITY and ZIP texts (absent is empty).
// Each key piece is cut or padded to its field's width in `widths`; a field
// not there has width 0. An empty `today` gives a null R.TODAY.
std::map<std::string, tessaly::expression::Value> CustomerReportDerived(
    const std::map<std::string, std::optional<std::string>>& values, std::string_view today,
    const std::map<std::string, int>& widths);

}  // namespace quillstone::store

#endif  // QUILLSTONE_STORE_CUSTOMER_REPORTS_H_
