#include "tessaly/store/zarerid/scope.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string_view>

#include "tessaly/base/hash.h"

namespace tessaly::store::zarerid {
namespace {

std::string hexOf(std::string_view bytes) {
  return HexEncode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace

void keyScope::apply(nlohmann::json& arguments) const {
  if (!low.empty()) arguments["low"] = hexOf(low);
  if (!high.empty()) arguments["high"] = hexOf(high);
}

}  // namespace tessaly::store::zarerid
