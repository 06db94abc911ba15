#include "tessaly/store/zarerid/area.h"

#include <fmt/format.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "tessaly/base/json.h"
#include "tessaly/store/store.h"
#include "tessaly/store/zarerid/bridge.h"

namespace tessaly::store::zarerid {
namespace {

std::atomic<std::uint64_t> area_counter{0};

// The open's tag and column descriptions, in the one layout protocol.h
// writes them.
Status addDescriptions(const binding& b, nlohmann::json& arguments) {
  json::Writer tags;
  tags.BeginObject();
  for (const auto& [name, index] : b.tags) {
    tags.Key(name);
    writeIndex(tags, index);
  }
  tags.EndObject();
  json::Writer columns;
  columns.BeginArray();
  for (const column& col : b.columns) writeColumn(columns, col);
  columns.EndArray();
  TY_ASSIGN_OR_RETURN(arguments["tags"], json::Parse(tags.text()));
  TY_ASSIGN_OR_RETURN(arguments["columns"], json::Parse(columns.text()));
  return {};
}

}  // namespace

std::string nextArea() {
  return fmt::format("TY{:X}", area_counter.fetch_add(1, std::memory_order_relaxed) + 1);
}

Result<reply> request(const area& a, const Context& ctx, std::string_view op,
                      nlohmann::json arguments) {
  arguments["op"] = op;
  arguments["alias"] = a.alias;
  nlohmann::json variables = nlohmann::json::object();
  for (const auto& [name, texts] : a.binding->variables) variables[name] = texts;
  arguments["variables"] = std::move(variables);
  json::Writer encoded;
  TY_TRY(json::WriteTree(encoded, arguments));
  TY_ASSIGN_OR_RETURN(std::string text, Bridge::Process().call(ctx, encoded.text()));
  TY_ASSIGN_OR_RETURN(reply answer, decodeReply(text));
  if (answer.Busy) return std::unexpected(Error(ErrRecordBusy));
  if (!answer.Error.empty()) {
    return std::unexpected(
        Error::New(fmt::format("DBFCDX {} {}: {}", a.binding->entity.name, op, answer.Error)));
  }
  return answer;
}

Status open(area& a, const Context& ctx, bool writable) {
  const binding& b = *a.binding;
  nlohmann::json arguments = {
      {"dbf", b.dbf},
      {"cdx", b.cdx},
      {"temporary", b.temporary},
      {"writable", writable},
      {"shared", a.network || !writable},
  };
  TY_TRY(addDescriptions(b, arguments));
  TY_ASSIGN_OR_RETURN(reply answer, request(a, ctx, "open", std::move(arguments)));
  if (answer.Widths.size() != b.projected.size()) {
    return std::unexpected(Errorf("{}: {} open gave {} widths for {} fields", ErrSchema,
                                  b.entity.name, answer.Widths.size(), b.projected.size()));
  }
  a.widths = std::move(answer.Widths);
  a.count = answer.Count;
  return {};
}

}  // namespace tessaly::store::zarerid
