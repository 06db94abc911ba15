/*
 * Maps kind numbers to their names and back through one table, in which the index is the kind
 * number, so the order of the entries must match the constants in kind.h.
 */
#include "tessaly/value/kind.h"

#include <array>

#include "tessaly/base/quote.h"
#include "tessaly/value/errors.h"

namespace tessaly::value {
namespace {

// Indexed by kind number; entry 0 (the zero Value's kind) has no name.
constexpr std::array<std::string_view, 9> kindNames = {
    "", "text", "decimal", "integer", "date", "timestamp", "bool", "bytes", "float",
};

}  // namespace

std::string Kind::String() const {
  if (Valid()) return std::string(kindNames[number_]);
  return fmt::format("kind({})", number_);
}

Result<std::string> Kind::MarshalText() const {
  if (!Valid()) return std::unexpected(Errorf("{}: kind {}", ErrInvalid, number_));
  return std::string(kindNames[number_]);
}

Status Kind::UnmarshalText(std::string_view text) {
  // Starts at 1 so that empty text does not match the nameless entry 0 and turn into the zero
  // kind.
  for (std::uint8_t number = 1; number < kindNames.size(); ++number) {
    if (text == kindNames[number]) {
      number_ = number;
      return {};
    }
  }
  return std::unexpected(Errorf("{}: unknown kind {}", ErrInvalid, Quote(text)));
}

}  // namespace tessaly::value
