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
  if (rules.refuseUnknown && tree.is_object()) {
    nlohmann::json known = nlohmann::json::object();
    for (const std::string_view name : rules.members) known[std::string(name)] = nullptr;
    for (auto it = tree.begin(); it != tree.end(); ++it) {
      if (json::Member(known, it.key()) == nullptr) {
        return std::unexpected(Errorf("{}: unknown member {}", errUndecodable, it.key()));
      }
    }
  }
  if (rules.exactlyOne) {
    in >> std::ws;
    if (in.peek() != std::char_traits<char>::eof()) return std::unexpected(Error(errTrailing));
  }
  return tree;
}

Result<nlohmann::json> decodeReportBody(const http::Request& r,
                                        std::vector<std::string_view> members) {
  Result<nlohmann::json> tree =
      decodeBody(r, {.members = std::move(members), .refuseUnknown = true, .exactlyOne = true});
  if (!tree && tree.error().Is(errTrailing)) {
    return std::unexpected(fail(400, "Send one report reader request."));
  }
  if (!tree || !(tree->is_object() || tree->is_null())) {
    return std::unexpected(fail(400, "Invalid report reader request."));
  }
  return tree;
}

}  // namespace tessaly::web
