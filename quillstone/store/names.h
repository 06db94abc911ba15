// The names and keys of an order's customer as the order rules write and
// compare them: the personal and account name of an order, the billing key
// of a customer, and the small text helpers they share.
//
// Lengths are counted in characters (code points), not bytes, as the
// legacy fields hold them. Pure functions; any thread may call them.
#ifndef QUILLSTONE_STORE_NAMES_H_
#define QUILLSTONE_STORE_NAMES_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "quillstone/store/record.h"

namespace quillstone::store {

// `text` without trailing blanks (U+0020 only).
std::string_view TrimTrailingBlanks(std::string_view text);

// The first `count` characters of `text`, padded with blanks to `count`
// when `pad` is set.
std::string FirstCharacters(std::string_view text, std::size_t count, bool pad = false);

// SALUTATION and F_NAME without trailing blanks and L_NAME as stored,
// joined with single blanks, cut to 35 characters, without trailing blanks.
// A blank salutation leaves the joining blank in front of the first name.
std::string OrderPersonalName(const Values& values);

// COMPANY without trailing blanks when that is not empty, else the personal
// name.
std::string OrderAccountName(const Values& values);

// The phone padded or cut to 13 characters followed by the name padded or
// cut to 35, without trailing blanks.
std::string CustomerBillingKey(std::string_view phone, std::string_view name);

// The field's text as stored (not trimmed), or "0" when it is missing or
// blank after trimming.
std::string zeroText(const Values& values, std::string_view field);

}  // namespace quillstone::store

#endif  // QUILLSTONE_STORE_NAMES_H_
