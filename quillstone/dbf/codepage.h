// The character sets of DBF files read without the xBase runtime, and the
// decoding of their bytes into UTF-8 text. A byte that the chosen code page
// leaves undefined is refused, never replaced, so that a file read in the
// wrong code page shows itself instead of reading as something else.
//
// Pure functions over constant tables; safe to call from any thread.
#ifndef QUILLSTONE_DBF_CODEPAGE_H_
#define QUILLSTONE_DBF_CODEPAGE_H_

#include <optional>
#include <string>
#include <string_view>

#include "tessaly/base/error.h"

namespace quillstone::dbf {

// By name: "utf8", "ascii", "cp437", "cp850" and "cp1252".
enum class Encoding { kUtf8, kAscii, kCp437, kCp850, kCp1252 };

// The encoding of exactly that (lower-case) name; none for any other.
std::optional<Encoding> EncodingNamed(std::string_view name);
std::string_view NameOf(Encoding encoding);

// The UTF-8 text of `bytes`. Refusals: "invalid UTF-8"; for "ascii" a byte
// from 0x80 on ("non-ASCII data has no recognized codepage; ..."); for the
// code pages a byte they leave undefined ("undefined byte in cp1252;
// select the original codepage"). The five bytes Windows-1252 leaves
// undefined (81, 8D, 8F, 90, 9D) are refused.
tessaly::Result<std::string> Decode(std::string_view bytes, Encoding encoding);

// As Decode, the encoding given by name; any other name, "auto" included,
// fails with "unknown encoding %q".
tessaly::Result<std::string> DecodeText(std::string_view bytes, std::string_view encoding);

}  // namespace quillstone::dbf

#endif  // QUILLSTONE_DBF_CODEPAGE_H_
