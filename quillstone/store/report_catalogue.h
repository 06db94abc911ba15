// What the product's report list adapts per user: the tax label of a
// country and the sales analysis without its sales-sign question; and the
// postal-code groups of the performance reports.
#ifndef QUILLSTONE_STORE_REPORT_CATALOGUE_H_
#define QUILLSTONE_STORE_REPORT_CATALOGUE_H_

#include <string>
#include <string_view>

#include "tessaly/report/definition/definition.h"

namespace quillstone::store {

// "VAT" for U.K., "GST" for Canada, Australia and New Zealand, "TAX" for
// any other country; the country is trimmed and compared in upper case.
std::string ReportTaxLabel(std::string_view country);

// Drops every parameter named SALES and reads its answer as "B" (both
// signs) in the definition's own condition; variants are left as they are.
void WithoutSalesSign(tessaly::report::definition::Definition& report);

// The prefix a postal code is grouped by in the performance reports: its
// first 5 bytes for "U.S.", its first 3 for "CANADA" (the country trimmed,
// compared exactly), else the whole code.
std::string PerformanceZIP(std::string_view zip, std::string_view country);

}  // namespace quillstone::store

#endif  // QUILLSTONE_STORE_REPORT_CATALOGUE_H_
