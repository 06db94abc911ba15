// Reading hexadecimal text: one digit, or the bytes a run of digit pairs
// spells. Writing it is HexEncode (hash.h).
#ifndef TESSALY_BASE_HEX_H_
#define TESSALY_BASE_HEX_H_

#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

// The value 0 to 15 of a hexadecimal digit in either case; -1 for any
// other character.
int HexDigitValue(char c);

// The bytes of hexadecimal text, two digits a byte, in either case;
// nothing for an odd length or a character that is no digit. Empty text
// is no bytes.
std::optional<std::string> HexDecode(std::string_view text);

}  // namespace tessaly

#endif  // TESSALY_BASE_HEX_H_
