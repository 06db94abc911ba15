// A request body of any bytes, through the JSON rules and the web layer's
// one body decoder with each rule set the routes use, and then through the
// member reads the routes make of a decoded body: each refuses what it
// cannot read with an error, never more.
#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/json.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/base/time.h"
#include "tessaly/web/http/http.h"
#include "tessaly/web/internal.h"

namespace tessaly::web {

// The error answers (errors.cc) bring in the engine and the whole web
// package; the decoder only makes its refusals with fail, which here is a
// plain error of the same message.
Error fail(int, std::string message) { return Error::New(std::move(message)); }

}  // namespace tessaly::web

namespace {

namespace json = tessaly::json;
using tessaly::web::bodyRules;

// The members the routes read, each in the ways they read them.
void ReadMembers(const nlohmann::json& tree, const std::vector<std::string_view>& names) {
  if (!tree.is_object()) return;
  for (const std::string_view name : names) {
    std::string text;
    std::int64_t whole = 0;
    int small = 0;
    bool flag = false;
    tessaly::Instant at{};
    std::optional<std::vector<std::string>> list;
    std::map<std::string, std::map<std::string, std::string>> nested;
    (void)json::ReadMember(tree, name, text);
    (void)json::ReadMember(tree, name, whole);
    (void)json::ReadMember(tree, name, small);
    (void)json::ReadMember(tree, name, flag);
    (void)json::ReadMember(tree, name, at);
    (void)json::ReadMember(tree, name, list);
    (void)json::ReadMember(tree, name, nested);
    if (const nlohmann::json* member = json::Member(tree, name)) {
      (void)json::ReadString(*member, name);
      (void)json::ReadInt64(*member, name);
      (void)json::ReadBool(*member, name);
    }
  }
}

// What the body encodes back to, as fingerprints and answers write trees.
void Rewrite(const nlohmann::json& tree) {
  json::Writer out;
  (void)json::WriteTree(out, tree);
  json::Writer budget;
  (void)json::WriteTree(budget, tree, 256);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The rule sets of the routes: plain bodies, bodies with a cap, bodies
  // with a closed set of members (with and without one value only).
  static const std::vector<std::string_view> kStep = {
      "name", "args", "dialog", "action", "revision", "serial",
      "text", "edited", "field", "page", "answer"};
  static const bodyRules kRules[] = {
      {},
      {.cap = 1024},
      {.cap = 1024, .members = {"date"}},
      {.members = {"event"}, .refuseUnknown = true},
      {.members = {"revision", "key", "deleted"}, .refuseUnknown = true},
      {.members = {"revision", "serial", "line_revision", "dialog_revision", "depth", "id",
                   "version", "value", "cancelled"},
       .refuseUnknown = true},
      {.members = kStep, .refuseUnknown = true},
      {.members = {"key", "form", "page", "include_deleted", "help", "cards"},
       .refuseUnknown = true},
      {.members = {"revision", "line_revision", "serial", "nonce", "text", "edited", "view",
                   "lookup", "lookup_new"},
       .refuseUnknown = true},
      {.members = {"serial"}, .refuseUnknown = true, .exactlyOne = true},
  };

  if (tessaly::Result<nlohmann::json> tree = json::Parse(text)) {
    Rewrite(*tree);
    (void)json::Describe(*tree);
    ReadMembers(*tree, kStep);
  }

  tessaly::web::http::Request request;
  request.method = "POST";
  request.body = std::string(text);
  request.content_length = static_cast<std::int64_t>(size);
  for (const bodyRules& rules : kRules) {
    tessaly::Result<nlohmann::json> tree = tessaly::web::decodeBody(request, rules);
    if (!tree) continue;
    ReadMembers(*tree, rules.members.empty() ? kStep : rules.members);
  }
  if (tessaly::Result<nlohmann::json> tree =
          tessaly::web::decodeReportBody(request, {"name", "args", "revision", "serial"})) {
    ReadMembers(*tree, {"name", "args", "revision", "serial"});
  }
  return 0;
}
