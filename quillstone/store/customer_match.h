// The search for the customers that match what the user typed into an
// order's customer fields: the arguments of the match statement and the SQL
// text of each of the eight statements "qs.customer.match.<field>.<billing>.
// <paired>.<first>". The SQL text is the reference of what each statement
// returns; the legacy workspace answers the same names with a native walk
// that must give the same record numbers in the same order.
//
// Flags: billing — only customers usable as billing accounts count; paired
// — an exact search on phone and account name together (billing PHONE
// only); first — the single first match, with the billing filter lifted.
//
// Pure functions; any thread may call them.
#ifndef QUILLSTONE_STORE_CUSTOMER_MATCH_H_
#define QUILLSTONE_STORE_CUSTOMER_MATCH_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/store/errors.h"

namespace quillstone::store {

// The statement's positional arguments for `typed` in `field` ("ACCT_NAME"
// or "PHONE"): the typed text as a literal prefix pattern ("\", "%" and "_"
// escaped with "\", then "%"), or for a paired search the phone and
// `paired_name`. No arguments when nothing was typed. Another field, or a
// paired search other than a billing one on PHONE, is ErrInvalid.
Result<std::vector<std::string>> OrderCustomerMatchParameters(
    std::string_view field, std::string_view typed, bool billing,
    const std::optional<std::string>& paired_name);

// The SQL text of a match statement over `table` (with `archive`, its
// historic copy, when not empty) ordered by the searched field, the other
// field, the legacy record number in `ordinal` and the id, limited to 2 (1
// for first). Refuses as OrderCustomerMatchParameters does.
Result<std::string> OrderCustomerMatchSQL(std::string_view table, std::string_view ordinal,
                                          std::string_view archive, std::string_view field,
                                          bool billing, bool paired, bool first);

}  // namespace quillstone::store

#endif  // QUILLSTONE_STORE_CUSTOMER_MATCH_H_
