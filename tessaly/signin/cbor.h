// A strict, bounded reader of the CBOR that passkey authenticators send:
// attestation objects, COSE keys and extension maps. It reads only what
// those hold (whole numbers, byte and text strings, arrays, maps, false,
// true and null) in their shortest encodings, and refuses everything else
// an attacker might try: indefinite lengths, tags, floats, lengths beyond
// the input, duplicate map keys, text that is not UTF-8, nesting deeper
// than maxDepth and more than maxItems items in all.
//
// The items own copies of what they hold; the input may go once read.
#ifndef TESSALY_SIGNIN_CBOR_H_
#define TESSALY_SIGNIN_CBOR_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessaly/base/error.h"

namespace tessaly::signin::cbor {

inline constexpr int maxDepth = 8;
inline constexpr std::size_t maxItems = 512;

struct Item {
  enum class Type { Unsigned, Negative, Bytes, Text, Array, Map, False, True, Null };

  Type type = Type::Null;
  // Unsigned: the number; Negative: the number is -1 - n.
  std::uint64_t n = 0;
  std::string bytes{};                           // Bytes and Text
  std::vector<Item> items{};                     // Array
  std::vector<std::pair<Item, Item>> entries{};  // Map, in the order sent

  // The whole number when it fits a signed 64-bit integer.
  std::optional<std::int64_t> Int() const;
  // The value of the map entry whose key is this whole number or this
  // text; null when there is none or this is no map.
  const Item* At(std::int64_t key) const;
  const Item* At(std::string_view key) const;

  bool operator==(const Item&) const = default;
};

// Reads the first item of `data` and sets `used` to the number of bytes it
// took; what follows is the caller's.
Result<Item> ReadPrefix(std::string_view data, std::size_t& used);
// Reads `data` as exactly one item.
Result<Item> Read(std::string_view data);

}  // namespace tessaly::signin::cbor

#endif  // TESSALY_SIGNIN_CBOR_H_
