// Sign and magnitude of signed 64-bit units, for the decimal and integer
// code of this package. The magnitude is unsigned so that the most negative
// number, whose magnitude is one above the most positive, is handled too.
// Not part of the package's interface.
#ifndef TESSALY_VALUE_UNITS_H_
#define TESSALY_VALUE_UNITS_H_

#include <cstdint>
#include <limits>

namespace tessaly::value::internal {

// The largest magnitude a signed 64-bit number of that sign can have.
constexpr std::uint64_t maxMagnitude(bool negative) {
  return std::uint64_t{std::numeric_limits<std::int64_t>::max()} + (negative ? 1 : 0);
}

constexpr std::uint64_t magnitudeOf(std::int64_t units) {
  return units < 0 ? ~static_cast<std::uint64_t>(units) + 1 : static_cast<std::uint64_t>(units);
}

// The units of that magnitude and sign; the magnitude must be at most
// maxMagnitude(negative).
constexpr std::int64_t withSign(std::uint64_t magnitude, bool negative) {
  return static_cast<std::int64_t>(negative ? ~magnitude + 1 : magnitude);
}

}  // namespace tessaly::value::internal

#endif  // TESSALY_VALUE_UNITS_H_
