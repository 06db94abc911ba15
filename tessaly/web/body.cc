// The one decoder of request bodies.
#include <nlohmann/json.hpp>
#include <sstream>

#include "tessaly/web/internal.h"

namespace tessaly::web {

Result<nlohmann::json> decodeBody(const http::Request& r, const bodyRules& rules) {
  Result<std::string_view> body = r.Body(rules.cap);
  if (!body) return std::unexpected(Errorf("{}: {}", errUndecodable, body.error()));
  std::istringstream in{std::string(*body)};
  nlohmann::json tree;
  try {
    in >> tree;
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(Errorf("{}: {}", errUndecodable, std::string_view(e.what())));
  }
  if (rules.exactlyOne) {
    in >> std::ws;
    if (in.peek() != std::char_traits<char>::eof()) return std::unexpected(Error(errTrailing));
  }
  if (rules.refuseUnknown && tree.is_object()) {
    nlohmann::json known = nlohmann::json::object();
    for (const std::string_view name : rules.members) known[std::string(name)] = nullptr;
    for (auto it = tree.begin(); it != tree.end(); ++it) {
      if (json::Member(known, it.key()) == nullptr) {
        return std::unexpected(Errorf("{}: unknown member {}", errUndecodable, it.key()));
      }
    }
  }
  return tree;
}

}  // namespace tessaly::web
