// Windows-1252, the character set of the legacy tables, to and from UTF-8.
//
// Inside the package text is bytes: fields, records and keys pass through
// unchanged. Conversion happens only where text leaves or enters the table
// layer. The five bytes that Windows-1252 leaves undefined (81, 8D, 8F, 90,
// 9D) map to the C1 control characters of the same value, in both
// directions, so every byte a table holds reads out and writes back as it
// was.
#ifndef XBASE_CODEPAGE_H_
#define XBASE_CODEPAGE_H_

#include <string>
#include <string_view>

#include "xbase/errors.h"

namespace xbase {

// The UTF-8 text of Windows-1252 bytes. Never fails: every byte maps.
std::string DecodeCp1252(std::string_view bytes);

// The Windows-1252 bytes of UTF-8 text. A character outside the code page
// or a byte that is not valid UTF-8 fails with ErrEncoding, naming the
// character and its byte offset in `text`.
Result<std::string> EncodeCp1252(std::string_view text);

// As EncodeCp1252, but a character outside the code page, and each invalid
// byte, becomes "?": for text that only has to reach an expression.
std::string EncodeCp1252Lossy(std::string_view text);

}  // namespace xbase

#endif  // XBASE_CODEPAGE_H_
