// The search keys of the reference files, as the earlier release offered
// them: per file, the keys the user picks from, the normalisation of a
// typed search text into the form of the legacy index key, and the SQL of
// the customer file's seek keys for a SQL store.
//
// Pure functions; any thread may call them.
#ifndef QUILLSTONE_STORE_FILE_SEARCH_H_
#define QUILLSTONE_STORE_FILE_SEARCH_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/store/errors.h"
#include "quillstone/store/search_keys.h"

namespace quillstone::store {

// What a file search reads of the user's settings.
struct FileSearchOptions {
  // The file's table.
  std::string Table{};
  // The default telephone area code.
  std::string AreaCode{};
  std::string Country{};
  // Telephone numbers are entered with a mask.
  bool PhoneMasked = false;
};

// The keys of each file by table name, in the order offered; each key's
// Index counts the file's index tags from 1. The widths are 0: callers copy
// a file's keys and fill them from the table definition.
const std::map<std::string, std::vector<OrderSearchKey>>& fileSearchKeys();

// The seek text of `text` typed for `key`; empty when there is nothing to
// seek. `incremental` is set while the user is still typing. Item, account
// and receipt numbers take their document-identifier form. ErrInvalid for
// text that is not UTF-8, holds NUL or is longer than the key's width, or
// a number that does not fit it.
Result<std::string> normalizeFileSearch(const OrderSearchKey& key, std::string_view text,
                                        bool incremental, const FileSearchOptions& options);

// The SQL expression of the customer seek key of `field` over a row: the
// field right-trimmed (a street with its house numbers behind its words)
// in the search upper case.
std::string CustomerSeekExpression(std::string_view field);

}  // namespace quillstone::store

#endif  // QUILLSTONE_STORE_FILE_SEARCH_H_
