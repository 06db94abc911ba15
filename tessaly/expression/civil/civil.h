// Civil dates of the expression language and their day numbers.
//
// A civil date is a text YYYY-MM-DD of the proleptic Gregorian calendar with
// a four-digit year from 0000 to 9999. Its day number is the Julian day
// number: 1970-01-01 is 2440588, 0000-01-01 is 1721060, 9999-12-31 is
// 5373484. The empty text stands for "no date" and has the day number 0.
//
// Plain functions of their arguments; safe to call from any thread.
#ifndef TESSALY_EXPRESSION_CIVIL_CIVIL_H_
#define TESSALY_EXPRESSION_CIVIL_CIVIL_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "tessaly/base/error.h"

namespace tessaly::expression::civil {

// The day number of a date; 0 for the empty text. Anything that is not
// exactly YYYY-MM-DD naming a day that exists fails with
// "invalid calendar date %q".
Result<int64_t> Serial(std::string_view text);

// The day number of `first` less that of `second`; the first text's error
// comes first.
Result<int64_t> Difference(std::string_view first, std::string_view second);

// The date `days` days after `text` (before it when negative). `days` must
// lie within -1,000,000..1,000,000. A result before 0000-01-01 is the empty
// text, so adding to the empty text always gives the empty text; a result
// after 9999-12-31 is an error.
Result<std::string> Add(std::string_view text, int64_t days);

}  // namespace tessaly::expression::civil

#endif  // TESSALY_EXPRESSION_CIVIL_CIVIL_H_
