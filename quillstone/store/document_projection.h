// The printable document of one order (job, estimate or invoice) or
// contract template: its record and service lines projected into an
// OrderDocument, adapted to the way the run selected it, and dressed with
// its company's stationery lines. Money is counted in cents, exactly.
//
// Pure functions; any thread may call them.
#ifndef QUILLSTONE_STORE_DOCUMENT_PROJECTION_H_
#define QUILLSTONE_STORE_DOCUMENT_PROJECTION_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/report/document.h"
#include "quillstone/store/errors.h"
#include "quillstone/store/record.h"

namespace quillstone::store {

// The print options of a selection from the user's three preference texts
// (totals, prices, times; absent when the preference is null): each "Y",
// "N" or "A" after trimming and upper-casing, anything else "N", an absent
// one "Y". Posted invoices and estimates always print totals and prices.
report::OrderDocumentOptions DocumentPreferences(const std::optional<std::string>& totals,
                                                 const std::optional<std::string>& prices,
                                                 const std::optional<std::string>& times,
                                                 bool posted, bool estimate);

// The billing (BILL_TO ...) or site (COMPANY ...) address lines, with the
// phone lines when `phones` is set.
std::vector<std::string> documentAddress(const Values& values, bool billing, bool phones);

// The document of `record` of `parent` ("ORDERS" or "CONTRACT") with its
// service lines in print order and its first technician's name; its status
// names the invoice date in `date_picture` (orderStatus).
Result<report::OrderDocument> ProjectParentDocument(std::string_view parent, const Record& record,
                                                    const std::vector<Record>& lines,
                                                    std::string_view technician,
                                                    std::string_view today,
                                                    std::string_view date_picture,
                                                    const report::OrderDocumentOptions& options);

// Adapts `document` to its print mode ("ORDERS_DOCUMENT_" + selection mode,
// or "CONTRACT_DOCUMENT_CURRENT"): the blank sample's empty form, the job
// form of period selections, the number of printed lines (ORDERLINES) and
// the print texts of the lines.
Status FormatPrintDocument(report::OrderDocument& document, const Record& record,
                           std::string_view mode, const report::OrderDocumentOptions& options);

// The company codes whose stationery a document with COMPANY_ID `code`
// tries, in order.
std::vector<std::string> DocumentCompanyCodes(std::string_view code);

// Appends the header and footer lines of a COMPLOGO row that prints them.
void ApplyDocumentCompany(report::OrderDocument& document, const Values& logo);

}  // namespace quillstone::store

#endif  // QUILLSTONE_STORE_DOCUMENT_PROJECTION_H_
