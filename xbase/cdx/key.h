// The bytes of index keys. Keys compare as bytes, so every key type is
// encoded to sort as its values do: character keys are the expression's
// bytes; numeric keys are the IEEE-754 double in big-endian order with the
// sign bit flipped for values of zero and above and every bit inverted for
// negative values; date keys are the Julian day number encoded as a number
// (the empty date is day 0); logical keys are "T" or "F".
#ifndef XBASE_CDX_KEY_H_
#define XBASE_CDX_KEY_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace xbase::cdx {

enum class KeyType {
  kCharacter,
  kNumeric,
  kDate,
  kLogical,
};

// The byte that pads a key of the type to its length, and that leaves
// stored keys as trailing bytes: a blank for character keys, NUL for the
// others.
char PadByte(KeyType type);

// The 8-byte key of a number. Negative zero gives the key of zero, since
// the two are equal values.
std::string EncodeNumberKey(double value);
// The number of an 8-byte numeric key.
double DecodeNumberKey(std::string_view key);

// The 8-byte key of a date given as its Julian day number; 0 for the empty
// date.
std::string EncodeDateKey(std::int64_t julian_day);
// The Julian day number of an 8-byte date key (0 for the empty date).
std::int64_t DecodeDateKey(std::string_view key);

// The 1-byte key of a logical value.
std::string EncodeLogicalKey(bool value);

}  // namespace xbase::cdx

#endif  // XBASE_CDX_KEY_H_
