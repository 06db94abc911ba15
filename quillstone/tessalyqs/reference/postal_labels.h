// The labels of the fields of a postal definition (a ZIP record), which
// the order entry's postal defaults dialog and the postal codes file show
// alike. In the order of store::kPostalDefinitionFields.
#ifndef QUILLSTONE_TESSALYQS_REFERENCE_POSTAL_LABELS_H_
#define QUILLSTONE_TESSALYQS_REFERENCE_POSTAL_LABELS_H_

#include <array>
#include <string_view>
#include <utility>

namespace quillstone::tessalyqs {

inline constexpr std::array<std::pair<std::string_view, std::string_view>, 8>
    postalDefinitionLabels = {{{"CITY", "City"},
                               {"STATE", "State"},
                               {"TAX1", "Tax 1"},
                               {"TAX2", "Tax 2"},
                               {"TAXOVERTAX", "Tax over tax"},
                               {"DISTRICT", "District"},
                               {"ROUTE", "Route"},
                               {"COMPANY_ID", "Company ID"}}};

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_REFERENCE_POSTAL_LABELS_H_
