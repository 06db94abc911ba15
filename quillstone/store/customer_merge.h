// The saved customer mail merge: what the last Mail Merge printed, kept as
// one JSON text so that Mailing Labels can later print for exactly the same
// recipients, and the version that names one saved text.
//
// Pure functions; any thread may call them.
#ifndef QUILLSTONE_STORE_CUSTOMER_MERGE_H_
#define QUILLSTONE_STORE_CUSTOMER_MERGE_H_

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/store/errors.h"

namespace quillstone::store {

// The rows of a printed Mail Merge, in printed order; each maps the
// report's column IDs to the texts of that row's cells. JSON: an object
// with the member "rows", an array of objects of strings.
struct CustomerMergeSnapshot {
  std::vector<std::map<std::string, std::string>> Rows{};
};

// A saved merge and its version: the lower-case hexadecimal SHA-256 of the
// text exactly as stored.
struct DecodedCustomerMerge {
  CustomerMergeSnapshot Snapshot{};
  std::string Version{};
};

// Reads a saved merge. A text that is no such JSON is "invalid record:
// invalid saved mail merge", wrapping ErrInvalid. Member names match
// without regard to case; other members are ignored; JSON null stands for
// an empty snapshot, list, row or cell.
Result<DecodedCustomerMerge> DecodeCustomerMerge(std::string_view text);

// How many rows the saved merge `text` holds, read as DecodeCustomerMerge
// reads it and failing as it fails, without keeping the rows: what a list
// of the reports needs of a merge that may hold every customer.
Result<std::size_t> CustomerMergeRows(std::string_view text);

}  // namespace quillstone::store

#endif  // QUILLSTONE_STORE_CUSTOMER_MERGE_H_
