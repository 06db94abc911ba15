// The JSON forms of drafts, lines and list rows, the value of a field from
// its text, and the rights question of handlers.
#include <chrono>

#include "tessaly/engine/engine.h"
#include "tessaly/web/held.h"
#include "tessaly/web/internal.h"
#include "tessaly/web/server.h"

namespace tessaly::web {
namespace {

// A null value and one of the default-constructed kind both become JSON null. Everything else goes
// out as a JSON string, numbers included, so the integer 1 is written as "1".
void text(json::Writer& out, const value::Value& v) {
  if (v.IsNull() || v.Kind() == value::Kind{}) {
    out.Null();
  } else {
    out.String(v.String());
  }
}

// An instant to the second, in UTC.
std::string stamp(Instant at) {
  // Floors instead of rounding, so the written time is never later than the real one: 12:00:07.250
  // gives 12:00:07Z.
  return FormatRFC3339(std::chrono::floor<std::chrono::seconds>(at));
}

void wireLine(json::Writer& out, std::size_t index, const record::Line& line) {
  out.BeginObject();
  // A line leaves the key out when it has no virtual values, while wireDraft always writes it, as
  // {} if need be.
  if (line.Virtual && !line.Virtual->empty()) {
    out.Key("virtual");
    valuesText(out, line.Virtual);
  }
  out.Key("remove").Bool(line.Remove);
  out.Key("line").Int(static_cast<std::int64_t>(index));
  out.Key("id");
  if (line.Base && line.Base->ID) {
    texts(out, *line.Base->ID);
  } else {
    out.Null();
  }
  out.Key("values");
  valuesText(out, line.Values);
  out.EndObject();
}

}  // namespace

void texts(json::Writer& out, const std::vector<value::Value>& values) {
  out.BeginArray();
  for (const value::Value& v : values) text(out, v);
  out.EndArray();
}

void valuesText(json::Writer& out, const std::optional<record::ValueMap>& values) {
  out.BeginObject();
  // An absent map and an empty one look the same to the client: both are written as {}.
  if (values) {
    for (const auto& [name, v] : *values) {
      out.Key(name);
      text(out, v);
    }
  }
  out.EndObject();
}

void wireDraft(json::Writer& out, std::string_view id, const record::Draft& d,
               const virtualPointer* order) {
  out.BeginObject();
  if (order != nullptr) {
    out.Key("order").BeginObject();
    out.Key("key").String(order->Key);
    out.Key("relation").String(order->Relation);
    out.Key("source");
    texts(out, order->SourceID);
    out.EndObject();
  }
  out.Key("draft").String(id);
  out.Key("entity").String(d.Entity);
  // Stays null for a draft without a stored record. Then the id is null, the version 0, and the
  // updated and deleted keys are left out.
  const record::Record* base = d.Base ? &*d.Base : nullptr;
  out.Key("id");
  if (base != nullptr && base->ID) {
    texts(out, *base->ID);
  } else {
    out.Null();
  }
  out.Key("version").Int(base != nullptr ? base->Version : 0);
  out.Key("revision").Int(d.Revision);
  out.Key("virtual");
  valuesText(out, d.Virtual);
  if (base != nullptr) {
    if (!base->UpdatedBy.empty()) out.Key("updated_by").String(base->UpdatedBy);
    if (base->UpdatedAt != Instant{}) out.Key("updated_at").String(stamp(base->UpdatedAt));
    if (base->DeletedAt) out.Key("deleted_at").String(stamp(*base->DeletedAt));
  }
  out.Key("values");
  valuesText(out, d.Values);
  out.Key("lines").BeginObject();
  if (d.Lines) {
    for (const auto& [relation, lines] : *d.Lines) {
      out.Key(relation).BeginArray();
      if (lines) {
        for (std::size_t i = 0; i < lines->size(); ++i) wireLine(out, i, (*lines)[i]);
      }
      out.EndArray();
    }
  }
  out.EndObject();
  out.EndObject();
}

void wireRow(json::Writer& out, const record::Record& r, const store::Cursor& cursor,
             std::int64_t version, bool with_id) {
  out.BeginObject();
  out.Key("id");
  // Three outcomes: the stored id as an array, an empty array when an id is wanted but the record
  // has none, and null when the caller wants no id.
  if (with_id && r.ID) {
    texts(out, *r.ID);
  } else if (with_id) {
    texts(out, {});
  } else {
    out.Null();
  }
  out.Key("values");
  valuesText(out, r.Values);
  out.Key("cursor");
  texts(out, cursor);
  // The version comes from the caller's argument, not from the record.
  out.Key("version").Int(version);
  out.EndObject();
}

Result<value::Value> Server::parse(std::string_view entity, std::string_view field,
                                   const std::optional<std::string>& text) const {
  const dict::Field* found = nullptr;
  for (const dict::Entity& e : d_.entities) {
    if (e.name != entity) continue;
    for (const dict::Field& f : e.fields) {
      if (f.name == field) found = &f;
    }
  }
  // An unknown entity ends here too, since no field was looked at; the message names just the
  // field.
  if (found == nullptr) return std::unexpected(fail(400, "unknown field " + std::string(field)));
  // Absent text means a null of the field's type. An empty string is not absent and goes on to the
  // parser.
  if (!text) return value::Null(found->type);
  // Decimals take their own path because their parser also needs the scale the field declares.
  if (found->type == value::Decimal) return value::ParseDecimal(*text, found->scale);
  return value::Parse(found->type, *text);
}

Result<bool> Server::allowed(const Context& ctx, const auth::Principal& p, auth::Action action,
                             const auth::Target& target) const {
  return e_->Allowed(ctx, p, action, target);
}

}  // namespace tessaly::web
