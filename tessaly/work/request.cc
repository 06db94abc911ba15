#include "tessaly/work/request.h"

#include <fmt/format.h>

#include "tessaly/base/hash.h"

namespace tessaly::work {
namespace {

Status writeValues(json::Writer& out, const std::optional<record::ValueMap>& values) {
  if (!values) {
    out.Null();
    return {};
  }
  out.BeginObject();
  for (const auto& [name, v] : *values) {
    out.Key(name);
    TY_TRY(v.WriteJSON(out));
  }
  out.EndObject();
  return {};
}

// A line in the JSON form that drafts give their lines: "Working" (left out
// when empty), "Virtual", "Base", "Values", "Remove".
Status writeLine(json::Writer& out, const record::Line& line) {
  out.BeginObject();
  if (line.Working && !line.Working->empty()) {
    out.Key("Working");
    TY_TRY(writeValues(out, line.Working));
  }
  out.Key("Virtual");
  TY_TRY(writeValues(out, line.Virtual));
  out.Key("Base");
  if (line.Base) {
    TY_TRY(line.Base->WriteJSON(out));
  } else {
    out.Null();
  }
  out.Key("Values");
  TY_TRY(writeValues(out, line.Values));
  out.Key("Remove").Bool(line.Remove);
  out.EndObject();
  return {};
}

Status writeLines(json::Writer& out, const record::LineMap& lines) {
  out.BeginObject();
  for (const auto& [relation, rows] : lines) {
    out.Key(relation);
    if (!rows) {
      out.Null();
      continue;
    }
    out.BeginArray();
    for (const record::Line& line : *rows) TY_TRY(writeLine(out, line));
    out.EndArray();
  }
  out.EndObject();
  return {};
}

Status writeFingerprinted(json::Writer& out, const Request& request,
                          const value::Value& business_date) {
  out.BeginObject();
  out.Key("Command").String(request.Op.Command);
  out.Key("Entity").String(request.Entity);
  out.Key("Record");
  if (request.Record) {
    TY_TRY(request.Record->WriteJSON(out));
  } else {
    out.Null();
  }
  out.Key("Args");
  if (request.Args.empty()) {
    out.Null();
  } else {
    out.BeginObject();
    for (const auto& [name, arg] : request.Args) out.Key(name).String(arg);
    out.EndObject();
  }
  out.Key("Revision").Int(request.Revision);
  out.Key("BusinessDate");
  TY_TRY(business_date.WriteJSON(out));
  if (!request.Lines.empty()) {
    out.Key("Lines");
    TY_TRY(writeLines(out, request.Lines));
  }
  out.EndObject();
  return {};
}

}  // namespace

std::string RequestFingerprint(const Request& request, const value::Value& business_date) {
  json::Writer out;
  if (!writeFingerprinted(out, request, business_date)) return Sha256Hex("");
  return Sha256Hex(out.text());
}

Status ValidateCommandName(std::string_view name) {
  if (name.empty()) return std::unexpected(Error::New("command name required"));
  if (name.starts_with("tessaly.report.")) {
    return std::unexpected(Error::New(fmt::format("{} is reserved for report runs", name)));
  }
  if (name.starts_with("tessaly.save.")) {
    return std::unexpected(Error::New(fmt::format("{} is reserved for durable Save", name)));
  }
  return {};
}

}  // namespace tessaly::work
