// The one decoder of request bodies.
#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "tessaly/base/json_parse.h"
#include "tessaly/web/internal.h"

namespace tessaly::web {
namespace {

// `err` carrying the answer every route gives it, whatever its own word
// for a body it cannot read.
Error answered(const Error& err, int status, std::string message) {
  const Error answer = fail(status, std::move(message));
  // Attaches the answer to `err` instead of returning `answer` itself, so that badBody can still
  // recognise the original kind with Is.
  return err.WithPayload(*answer.As<failure>());
}

}  // namespace

// Checks run in a fixed order: size, syntax and depth, unknown members, trailing content. The
// first to fail decides the error, so `{"other":2} {}` is reported for its unknown member and not
// for the second value.
Result<nlohmann::json> decodeBody(const http::Request& r, const bodyRules& rules) {
  Result<std::string_view> body = r.Body(rules.cap);
  if (!body) {
    return std::unexpected(answered(Errorf("{}: {}", errUndecodable, body.error()), 413,
                                    http::TooLargeBody(rules.cap)));
  }
  std::istringstream in{std::string(*body)};
  // Reads only the first value and leaves the stream just behind it, where the exactlyOne check
  // picks up.
  Result<nlohmann::json> parsed = json::ParseFirst(in);
  if (!parsed) {
    Error undecodable = Errorf("{}: {}", errUndecodable, parsed.error());
    if (!parsed.error().Is(json::ErrTooDeep)) return std::unexpected(std::move(undecodable));
    // No route takes a body that deep.
    return std::unexpected(answered(
        undecodable, 400,
        fmt::format("The request is nested more than {} levels deep.", json::kMaxTreeDepth)));
  }
  nlohmann::json tree = *std::move(parsed);
  if (rules.refuseUnknown && tree.is_object()) {
    nlohmann::json known = nlohmann::json::object();
    // The names become members of an object so that json::Member does the matching here too:
    // "SAVE" is accepted where "save" is listed.
    for (const std::string_view name : rules.members) known[std::string(name)] = nullptr;
    for (auto it = tree.begin(); it != tree.end(); ++it) {
      if (json::Member(known, it.key()) == nullptr) {
        return std::unexpected(Errorf("{}: unknown member {}", errUndecodable, it.key()));
      }
    }
  }
  if (rules.exactlyOne) {
    in >> std::ws;
    // Blanks are skipped by now, so any character left counts as trailing, whether or not it
    // starts a JSON value.
    if (in.peek() != std::char_traits<char>::eof()) return std::unexpected(Error(errTrailing));
  }
  return tree;
}

Result<nlohmann::json> decodeReportBody(const http::Request& r,
                                        std::vector<std::string_view> members) {
  Result<nlohmann::json> tree =
      decodeBody(r, {.members = std::move(members), .refuseUnknown = true, .exactlyOne = true});
  // Has to come before badBody, which would replace this error with the general message.
  if (!tree && tree.error().Is(errTrailing)) {
    return std::unexpected(fail(400, "Send one report reader request."));
  }
  if (!tree) return std::unexpected(badBody(tree.error(), "Invalid report reader request."));
  // A bare `null` passes. Arrays and scalars get this far because the member check looks at
  // objects only.
  if (!(tree->is_object() || tree->is_null())) {
    return std::unexpected(fail(400, "Invalid report reader request."));
  }
  return tree;
}

// Errors for depth and size keep the answer decodeBody gave them; any other error is replaced by a
// 400 with the route's own message.
Error badBody(const Error& err, std::string message) {
  if (err.Is(json::ErrTooDeep) || err.Is(http::ErrBodyTooLarge)) return err;
  return fail(400, std::move(message));
}

}  // namespace tessaly::web
