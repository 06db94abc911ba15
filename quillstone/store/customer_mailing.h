// What a printed Mail Merge leaves behind: the rows it printed, as the
// saved merge that Mailing Labels can print again for the same recipients.
//
// Pure functions; any thread may call them.
#ifndef QUILLSTONE_STORE_CUSTOMER_MAILING_H_
#define QUILLSTONE_STORE_CUSTOMER_MAILING_H_

#include <string>
#include <vector>

#include "quillstone/store/customer_merge.h"
#include "tessaly/report/definition/document.h"

namespace quillstone::store {

// The records of `section` and then, depth first, of each of its child
// sections, in document order. The pointers point into `section`.
std::vector<const tessaly::report::definition::Record*> customerReportRecords(
    const tessaly::report::definition::Section& section);

// The printed rows of a Mail Merge document, each column ID mapped to the
// text of its cell; empty for a document of any other report.
CustomerMergeSnapshot CustomerMailingSnapshot(
    const tessaly::report::definition::Document& document);

// The snapshot as the JSON text that DecodeCustomerMerge reads back.
std::string EncodeCustomerMerge(const CustomerMergeSnapshot& snapshot);

}  // namespace quillstone::store

#endif  // QUILLSTONE_STORE_CUSTOMER_MAILING_H_
