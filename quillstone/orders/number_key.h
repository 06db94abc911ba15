// Account and catalog numbers typed as numbers: "42" is looked up as the
// zero-padded key "000042". Internal to the order rules.
#ifndef QUILLSTONE_ORDERS_NUMBER_KEY_H_
#define QUILLSTONE_ORDERS_NUMBER_KEY_H_

#include <re2/re2.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace quillstone::orders {

// A number at the start of a text: an optional sign, then digits with an
// optional point and more digits, or a point and at least one digit. One
// compiled pattern serves both the party and the catalog lookups.
const RE2& referenceNumberPrefix();
const RE2& catalogNumberPrefix();

// `typed` trimmed, and left-padded with "0" to `width` code points when it
// begins with a non-zero number (by `prefix`) and is shorter than that.
std::string padNumberKey(std::string_view typed, std::size_t width, const RE2& prefix);

}  // namespace quillstone::orders

#endif  // QUILLSTONE_ORDERS_NUMBER_KEY_H_
