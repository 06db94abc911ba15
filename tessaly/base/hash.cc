#include "tessaly/base/hash.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include <array>
#include <optional>

namespace tessaly {
namespace {

constexpr std::string_view kBase32Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kBase64URLAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The value of each byte as a digit of `alphabet`, or -1.
constexpr std::array<std::int8_t, 256> digitValues(std::string_view alphabet) {
  std::array<std::int8_t, 256> digits{};
  digits.fill(-1);
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    digits[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  }
  return digits;
}

constexpr std::array<std::int8_t, 256> kBase64Digits = digitValues(kBase64Alphabet);
constexpr std::array<std::int8_t, 256> kBase64URLDigits = digitValues(kBase64URLAlphabet);

int base64Digit(char c) { return kBase64Digits[static_cast<unsigned char>(c)]; }

Error illegalBase64() { return Error::New("illegal base64 data"); }

// Base 64 of `data` in `alphabet`, with "=" padding to a multiple of four
// digits when `pad` is set.
std::string encodeBase64(std::span<const std::uint8_t> data, std::string_view alphabet, bool pad) {
  std::string out;
  const std::size_t rest = data.size() % 3;
  const std::size_t size = data.size() / 3 * 4 + (rest == 0 ? 0 : pad ? 4 : rest + 1);
  // The room the operation is handed may be more than asked for (this
  // library gives the new capacity): the size it gives back is its own.
  out.resize_and_overwrite(size, [&](char* text, std::size_t) {
    std::size_t i = 0;
    char* at = text;
    for (; i + 3 <= data.size(); i += 3, at += 4) {
      const std::uint32_t group = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
      at[0] = alphabet[group >> 18];
      at[1] = alphabet[(group >> 12) & 0x3F];
      at[2] = alphabet[(group >> 6) & 0x3F];
      at[3] = alphabet[group & 0x3F];
    }
    if (rest > 0) {
      std::uint32_t group = data[i] << 16;
      if (rest == 2) group |= data[i + 1] << 8;
      *at++ = alphabet[group >> 18];
      *at++ = alphabet[(group >> 12) & 0x3F];
      if (rest == 2) *at++ = alphabet[(group >> 6) & 0x3F];
      while (pad && at != text + size) *at++ = '=';
    }
    return size;
  });
  return out;
}

// Reads unpadded base 64 in the alphabet whose digit values are `digits`.
Result<std::vector<std::uint8_t>> decodeRawBase64(std::string_view text,
                                                  const std::array<std::int8_t, 256>& digits) {
  if (text.size() % 4 == 1) return std::unexpected(illegalBase64());
  std::vector<std::uint8_t> out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    const int digit = digits[static_cast<unsigned char>(c)];
    if (digit < 0) return std::unexpected(illegalBase64());
    buffer = (buffer << 6) | static_cast<std::uint32_t>(digit);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(buffer >> bits));
    }
  }
  return out;
}

}  // namespace

std::vector<std::uint8_t> Sha256(std::string_view data) {
  std::vector<std::uint8_t> digest(SHA256_DIGEST_LENGTH);
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

std::string Sha256Hex(std::string_view data) { return HexEncode(Sha256(data)); }

std::string HexEncode(std::span<const std::uint8_t> data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (std::uint8_t byte : data) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
  }
  return out;
}

Result<std::vector<std::uint8_t>> RandomBytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  if (count > 0 && RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) {
    return std::unexpected(Error::New("random: the system generator failed"));
  }
  return bytes;
}

std::string Base32Encode(std::span<const std::uint8_t> data, bool pad) {
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::uint8_t byte : data) {
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out += kBase32Alphabet[(buffer >> bits) & 0x1F];
    }
  }
  if (bits > 0) out += kBase32Alphabet[(buffer << (5 - bits)) & 0x1F];
  if (pad) {
    while (out.size() % 8 != 0) out += '=';
  }
  return out;
}

std::string Base64Encode(std::span<const std::uint8_t> data) {
  return encodeBase64(data, kBase64Alphabet, true);
}

std::string Base64RawStdEncode(std::span<const std::uint8_t> data) {
  return encodeBase64(data, kBase64Alphabet, false);
}

std::string Base64RawURLEncode(std::span<const std::uint8_t> data) {
  return encodeBase64(data, kBase64URLAlphabet, false);
}

Result<std::vector<std::uint8_t>> Base64RawStdDecode(std::string_view text) {
  return decodeRawBase64(text, kBase64Digits);
}

Result<std::vector<std::uint8_t>> Base64RawURLDecode(std::string_view text) {
  return decodeRawBase64(text, kBase64URLDigits);
}

namespace {

// Decodes base-64 `text` into `out`, which may be where the text itself
// starts: each group of four digits gives at most three bytes, so a byte
// is never written before the digits it comes from have been read. Gives
// the number of bytes written, or nothing for text that is not padded base
// 64 (line breaks aside).
#if defined(__x86_64__) && defined(__GNUC__)
// Decodes sixteen digits at a time while they are plain digits (no line
// break, no padding), leaving the rest to the caller: each block is checked
// and turned into six-bit values through nibble tables, then packed into
// twelve bytes. Every store is sixteen bytes wide, so it stops while more
// than 32 digits are left, for whose bytes the output has room; the store
// never passes digits not yet read, since a block gives fewer bytes than
// it takes digits.
__attribute__((target("ssse3"))) void decodeBase64Blocks(const char*& at, const char* end,
                                                         std::uint8_t* out, std::size_t& written) {
  // The classes of a digit's high nibble (bit 4: never a digit), and for
  // each low nibble the classes in which it is not one.
  const __m128i high_classes = _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10,
                                             0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  const __m128i low_refusals = _mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                             0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  // What turns a digit into its value, by its high nibble ("/" one lower).
  const __m128i shifts = _mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i slash = _mm_set1_epi8('/');
  const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  while (end - at > 32) {
    const __m128i digits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i high = _mm_and_si128(_mm_srli_epi32(digits, 4), nibble);
    const __m128i refused =
        _mm_and_si128(_mm_shuffle_epi8(low_refusals, _mm_and_si128(digits, nibble)),
                      _mm_shuffle_epi8(high_classes, high));
    if (_mm_movemask_epi8(_mm_cmpgt_epi8(refused, _mm_setzero_si128())) != 0) return;
    const __m128i shift =
        _mm_shuffle_epi8(shifts, _mm_add_epi8(_mm_cmpeq_epi8(digits, slash), high));
    const __m128i values = _mm_add_epi8(digits, shift);
    // a·64 + b and c·64 + d in each half of a group, then the 24 bits.
    const __m128i pairs = _mm_maddubs_epi16(values, _mm_set1_epi32(0x01400140));
    const __m128i groups = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + written), _mm_shuffle_epi8(groups, order));
    at += 16;
    written += 12;
  }
}

bool hasSsse3() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}
#endif

std::optional<std::size_t> decodeBase64(std::string_view text, std::uint8_t* out) {
  const char* at = text.data();
  const char* const end = at + text.size();
  std::size_t written = 0;
  std::array<std::uint32_t, 4> digits{};
  int have = 0;
  int padding = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  const bool blocks = text.size() > 32 && hasSsse3();
#endif
  while (at != end) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (blocks && have == 0 && padding == 0 && end - at > 32) {
      decodeBase64Blocks(at, end, out, written);
    }
#endif
    if (have == 0 && end - at >= 4) {
      const int a = base64Digit(at[0]), b = base64Digit(at[1]), c = base64Digit(at[2]),
                d = base64Digit(at[3]);
      if ((a | b | c | d) >= 0) {
        if (padding > 0) return std::nullopt;  // data after the padded group
        const std::uint32_t group = (a << 18) | (b << 12) | (c << 6) | d;
        out[written] = static_cast<std::uint8_t>(group >> 16);
        out[written + 1] = static_cast<std::uint8_t>(group >> 8);
        out[written + 2] = static_cast<std::uint8_t>(group);
        written += 3;
        at += 4;
        continue;
      }
    }
    const char c = *at++;
    if (c == '\r' || c == '\n') continue;
    if (padding > 0 && have == 0) return std::nullopt;  // a group after the padded one
    if (c == '=') {
      if (have < 2) return std::nullopt;
      digits[have++] = 0;
      ++padding;
    } else {
      const int digit = base64Digit(c);
      if (digit < 0 || padding > 0) return std::nullopt;
      digits[have++] = static_cast<std::uint32_t>(digit);
    }
    if (have < 4) continue;
    const std::uint32_t group =
        (digits[0] << 18) | (digits[1] << 12) | (digits[2] << 6) | digits[3];
    out[written++] = static_cast<std::uint8_t>(group >> 16);
    if (padding < 2) out[written++] = static_cast<std::uint8_t>(group >> 8);
    if (padding < 1) out[written++] = static_cast<std::uint8_t>(group);
    have = 0;
  }
  if (have != 0) return std::nullopt;
  return written;
}

}  // namespace

Result<std::vector<std::uint8_t>> Base64Decode(std::string_view text) {
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  const std::optional<std::size_t> written = decodeBase64(text, out.data());
  if (!written) return std::unexpected(illegalBase64());
  out.resize(*written);
  return out;
}

Result<std::size_t> Base64DecodeInto(std::string_view text, char* out) {
  const std::optional<std::size_t> written =
      decodeBase64(text, reinterpret_cast<std::uint8_t*>(out));
  if (!written) return std::unexpected(illegalBase64());
  return *written;
}

}  // namespace tessaly
