/*
 * Turns numbers, dates and logical values into keys that sort bytewise as the values do, and
 * numbers and dates back; dates take the number encoding.
 */
#include "xbase/cdx/key.h"

#include <bit>
#include <cmath>

#include "xbase/cdx/cdx_format.h"

namespace xbase::cdx {
namespace {

constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;

}  // namespace

char PadByte(KeyType type) { return type == KeyType::kCharacter ? kPadCharacter : kPadBinary; }

std::string EncodeNumberKey(double value) {
  if (value == 0) value = 0;  // drops the sign of negative zero
  std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  // Inverting reverses the order of negatives, whose bits grow with magnitude; the set top bit
  // lifts the rest above them. So 1.0 starts BF F0 and -1.0 starts 40 0F.
  bits = (bits & kSignBit) != 0 ? ~bits : bits | kSignBit;
  std::string key(kNumericKeyLength, '\0');
  for (std::size_t i = 0; i < kNumericKeyLength; ++i) {
    key[i] = static_cast<char>(bits >> (8 * (kNumericKeyLength - 1 - i)));
  }
  return key;
}

double DecodeNumberKey(std::string_view key) {
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < kNumericKeyLength; ++i) {
    // A key shorter than eight bytes reads as if its trailing NULs were still there.
    bits = bits << 8 | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0u);
  }
  bits = (bits & kSignBit) != 0 ? bits & ~kSignBit : ~bits;
  return std::bit_cast<double>(bits);
}

std::string EncodeDateKey(std::int64_t julian_day) {
  return EncodeNumberKey(static_cast<double>(julian_day));
}

std::int64_t DecodeDateKey(std::string_view key) {
  return static_cast<std::int64_t>(std::llround(DecodeNumberKey(key)));
}

std::string EncodeLogicalKey(bool value) { return value ? "T" : "F"; }

}  // namespace xbase::cdx
