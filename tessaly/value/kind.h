// Kind names the kind of a typed value. It is a plain 8-bit number so that
// any number can be held and printed; only 1..8 name real kinds, and 0 is the
// kind of the zero Value. A Kind travels in JSON and in the dictionary as its
// lower-case name ("text", "decimal", ...), through MarshalText and
// UnmarshalText.
#ifndef TESSALY_VALUE_KIND_H_
#define TESSALY_VALUE_KIND_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "tessaly/base/error.h"

namespace tessaly::value {

class Kind {
 public:
  constexpr Kind() = default;
  constexpr explicit Kind(std::uint8_t number) : number_(number) {}

  constexpr std::uint8_t number() const { return number_; }

  // True for the eight real kinds, 1..8.
  constexpr bool Valid() const { return number_ >= 1 && number_ <= 8; }

  // The name for a real kind; "kind(" number ")" for any other number.
  std::string String() const;

  // The name for a real kind; ErrInvalid for any other number.
  Result<std::string> MarshalText() const;
  // Sets the kind from exactly one of the eight names (case-sensitive).
  // Any other text fails with ErrInvalid and leaves the kind as it was.
  Status UnmarshalText(std::string_view text);

  friend constexpr bool operator==(Kind, Kind) = default;

 private:
  std::uint8_t number_ = 0;
};

inline constexpr Kind Text{1};
inline constexpr Kind Decimal{2};
inline constexpr Kind Integer{3};
inline constexpr Kind Date{4};
inline constexpr Kind Timestamp{5};
inline constexpr Kind Bool{6};
inline constexpr Kind Bytes{7};
inline constexpr Kind Float{8};

}  // namespace tessaly::value

#endif  // TESSALY_VALUE_KIND_H_
