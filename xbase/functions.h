// The runtime library that expressions call, and the same rules as plain
// functions for code that computes keys natively (the product's own key
// functions are written with these).
//
// Functions::Standard registers: ALLTRIM ASCAN CHR CTOD DAY DELETED DESCEND
// DOW DTOS EMPTY INT LEFT LEN LOWER LTRIM MONTH RECNO RIGHT ROUND RTRIM STOD
// STR STRZERO STUFF SUBSTR TRIM TYPE UPPER VAL YEAR (IF and IIF are part of
// the grammar).
//
// Numbers are binary doubles. Rounding, in ROUND and STR alike, is half
// away from zero on the decimal the double stands for when it is read to
// 15 significant digits, so 1.005 rounds to 1.01 and 2.675 to 2.68 although
// their binary values lie just below.
#ifndef XBASE_FUNCTIONS_H_
#define XBASE_FUNCTIONS_H_

#include <string>
#include <string_view>

#include "xbase/value.h"

namespace xbase {

// `number` rounded half away from zero to `decimals` places; a negative
// count rounds to tens, hundreds and so on.
double Round(double number, int decimals);

// STR(number, width, decimals): right-aligned in `width` bytes with exactly
// `decimals` places, rounded; `width` asterisks when it does not fit. A
// number that rounds to zero has no minus sign.
std::string Str(double number, int width, int decimals);
// STR(number): with the number's own width and decimals (see value.h).
std::string Str(const Number& number);

// VAL(text): the number that `text` begins with after leading blanks: an
// optional sign, digits, a point and digits; 0 when there is none. Its
// decimals are the digits read after the point.
Number Val(std::string_view text);

// The comparison of the relational operators: negative, zero or positive.
// Bytes compare unsigned. Unless `exact`, `left` needs to match `right`
// only as far as `right` reaches (a longer `left` is equal, a shorter one
// is smaller).
int CompareText(std::string_view left, std::string_view right, bool exact);

// "=" of two values of any types: false when the types differ.
bool Equal(const Value& left, const Value& right, bool exact);

// EMPTY(value): blank text (blanks, tabs, carriage returns, line feeds),
// zero, the empty date, false, an empty array, nil.
bool Empty(const Value& value);

// DESCEND(text): each byte b becomes (256 - b) mod 256, so that ascending
// order of the result is descending order of the text.
std::string DescendText(std::string_view text);

// RTRIM and LTRIM: without trailing, or leading, blanks.
std::string_view TrimRight(std::string_view text);
std::string_view TrimLeft(std::string_view text);

}  // namespace xbase

#endif  // XBASE_FUNCTIONS_H_
