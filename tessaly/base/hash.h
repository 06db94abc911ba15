// Digests, random bytes and the binary-to-text encodings the system uses.
#ifndef TESSALY_BASE_HASH_H_
#define TESSALY_BASE_HASH_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/error.h"

namespace tessaly {

// SHA-256 of the bytes, as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view data);
// SHA-256 of the bytes, as the 32-byte digest.
std::vector<std::uint8_t> Sha256(std::string_view data);

// Lower-case hexadecimal digits of the bytes.
std::string HexEncode(std::span<const std::uint8_t> data);

// `count` bytes from the operating system's cryptographic generator.
Result<std::vector<std::uint8_t>> RandomBytes(std::size_t count);

// RFC 4648 base 32 (alphabet A-Z, 2-7), with "=" padding when `pad` is set.
std::string Base32Encode(std::span<const std::uint8_t> data, bool pad = true);

// RFC 4648 standard base 64 (alphabet with "+" and "/") with "=" padding.
std::string Base64Encode(std::span<const std::uint8_t> data);
// Reads standard padded base 64; line breaks (CR, LF) are skipped. A plain
// error for anything else that is not base 64.
Result<std::vector<std::uint8_t>> Base64Decode(std::string_view text);
// RFC 4648 base 64 without padding, in the standard alphabet ("+", "/") or
// the URL-safe one ("-", "_"). Decoding is strict: a "=", a line break or a
// digit of the other alphabet is refused with a plain error, and so is a
// length that leaves one digit over.
std::string Base64RawStdEncode(std::span<const std::uint8_t> data);
Result<std::vector<std::uint8_t>> Base64RawStdDecode(std::string_view text);
std::string Base64RawURLEncode(std::span<const std::uint8_t> data);
Result<std::vector<std::uint8_t>> Base64RawURLDecode(std::string_view text);
// As Base64Decode, into `out`, which has room for text.size() / 4 * 3
// bytes and may be where the text itself starts; gives how many it wrote.
Result<std::size_t> Base64DecodeInto(std::string_view text, char* out);

}  // namespace tessaly

#endif  // TESSALY_BASE_HASH_H_
