// The pieces every Help route shares: the Help query read into the
// engine's request, the Help page written as JSON, the session and
// behaviour a list is read under, and whether a list offers the zoom.
#include "tessaly/web/help.h"

#include <charconv>
#include <nlohmann/json.hpp>
#include <utility>

#include "tessaly/base/json_codec.h"
#include "tessaly/engine/engine.h"
#include "tessaly/web/held.h"
#include "tessaly/web/internal.h"
#include "tessaly/web/server.h"

namespace tessaly::web {
namespace {

// Absent and empty come out alike, and helpRequest relies on it: "from=" and no "from" at all both
// mean the first page.
std::string queryText(const queryValues& query, std::string_view name) {
  const auto it = query.find(name);
  return it == query.end() ? std::string() : it->second;
}

// A whole decimal number of 64 bits; none for anything else.
std::optional<std::int64_t> decimal(std::string_view text) {
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // from_chars stops at the first character it cannot use, so "12x" yields 12 with end short of
  // the text, and only the end check refuses it. A number beyond 64 bits sets ec. A leading minus
  // is accepted, so callers check the range themselves; a leading plus or blank is not.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

}  // namespace

queryValues firstValues(std::string_view raw_query) {
  queryValues out;
  while (!raw_query.empty()) {
    const std::size_t amp = raw_query.find('&');
    const std::string_view pair = raw_query.substr(0, amp);
    raw_query = amp == std::string_view::npos ? std::string_view() : raw_query.substr(amp + 1);
    // Only the first "=" splits the pair, so "text=a=b" gives the value "a=b".
    const std::size_t eq = pair.find('=');
    const std::optional<std::string> key = http::Unescape(pair.substr(0, eq), true);
    // A name that cannot be decoded drops its pair, and a repeated name is skipped so that the
    // first one stands.
    if (!key || out.contains(*key)) continue;
    // A value that cannot be decoded is stored as empty and still claims the name, so a later
    // well-formed repeat does not replace it.
    out[*key] = eq == std::string_view::npos
                    ? std::string()
                    : http::Unescape(pair.substr(eq + 1), true).value_or(std::string());
  }
  return out;
}

std::optional<std::int64_t> queryInteger(const queryValues& query, std::string_view name) {
  const auto it = query.find(name);
  return it == query.end() ? std::nullopt : decimal(it->second);
}

bool helpListPending(const entry::State& state) {
  // Follows nested dialogs to the innermost one and tests only that state, because a state whose
  // Pending holds a dialog is waiting on the dialog.
  const entry::State* at = &state;
  while (at->Pending && at->Pending->Dialog) at = at->Pending->Dialog.get();
  return lookupPending(*at);
}

// The text must already be valid JSON, since JSON() writes it raw: a string needs its quotes and
// escapes, while a bare true is fine. The linear search keeps the members in the order they were
// first set.
void jsonObject::Set(std::string_view name, std::string encoded) {
  for (auto& [key, value] : members_) {
    if (key == name) {
      value = std::move(encoded);
      return;
    }
  }
  members_.emplace_back(std::string(name), std::move(encoded));
}

std::string jsonObject::JSON() const {
  json::Writer out;
  out.BeginObject();
  for (const auto& [name, encoded] : members_) out.Key(name).Raw(encoded);
  out.EndObject();
  return std::move(out).Take();
}

jsonObject helpWire(const engine::HelpPage& page) {
  // Each member gets a writer of its own, so a caller can replace or add one with Set without
  // encoding the page again.
  const auto encoded = [](const std::function<void(json::Writer&)>& write) {
    json::Writer out;
    write(out);
    return std::move(out).Take();
  };
  jsonObject o;
  o.Set("title", encoded([&](json::Writer& w) { w.String(page.Title); }));
  o.Set("column", encoded([&](json::Writer& w) { w.Int(page.Column); }));
  o.Set("columns", encoded([&](json::Writer& w) {
          w.BeginArray();
          for (std::size_t j = 0; j < page.Columns.size(); ++j) {
            const dict::LookupColumn& c = page.Columns[j];
            w.BeginObject();
            w.Key("field").String(c.field).Key("key").String(c.key).Key("title").String(c.title);
            // SearchFields runs parallel to Columns by index. A column beyond its end is still
            // written, with field, key and title but no type, width, scale or picture.
            if (j < page.SearchFields.size()) {
              const dict::Field& f = page.SearchFields[j];
              w.Key("type").String(f.type.String()).Key("width").Int(f.width);
              w.Key("scale").Int(f.scale).Key("picture").String(f.picture);
            }
            w.EndObject();
          }
          w.EndArray();
        }));
  o.Set("returns", encoded([&](json::Writer& w) { w.String(page.Returns); }));
  o.Set("allow", encoded([&](json::Writer& w) { w.Bool(page.Allow); }));
  o.Set("distinct", encoded([&](json::Writer& w) { w.Bool(page.Distinct); }));
  o.Set("positioned", encoded([&](json::Writer& w) { w.Bool(page.Positioned); }));
  o.Set("selected", encoded([&](json::Writer& w) { w.Int(page.Selected); }));
  o.Set("rows", encoded([&](json::Writer& w) {
          w.BeginArray();
          const std::vector<record::Record>& rows = page.Page.Rows;
          for (std::size_t i = 0; i < rows.size(); ++i) {
            // Cursors may be shorter than Rows; a row without one gets an empty cursor instead of
            // an index past the end.
            const store::Cursor cursor =
                i < page.Page.Cursors.size() ? page.Page.Cursors[i] : store::Cursor{};
            wireRow(w, rows[i], cursor, rows[i].Version, !page.Distinct);
          }
          w.EndArray();
        }));
  o.Set("previous", encoded([&](json::Writer& w) { w.Bool(page.Page.HasPrevious); }));
  o.Set("next", encoded([&](json::Writer& w) { w.Bool(page.Page.HasNext); }));
  return o;
}

// Turns the query into the engine's request, refusing with 400 what it cannot read. def must have
// a lookup, which is dereferenced unchecked here; help() tests that first.
Result<engine::HelpRequest> Server::helpRequest(const queryValues& query, std::string_view entity,
                                                std::string_view field,
                                                const dict::Field& def) const {
  const dict::Lookup& lookup = *def.lookup;
  int column = 0;
  if (const std::string text = queryText(query, "column"); text == "auto") {
    column = autoHelpColumn;
  } else if (!text.empty()) {
    const std::optional<std::int64_t> n = decimal(text);
    // The bound keeps the cast to int in range before the column count is compared below. With
    // three columns, "2" passes, "3" clears this line and fails the next check, and "-1" is
    // refused here, so the automatic column can be asked for only as "auto".
    if (!n || *n < 0 || *n > 1 << 20) return std::unexpected(fail(400, "bad Help column"));
    column = static_cast<int>(*n);
  }
  if (column != autoHelpColumn &&
      (column < 0 || static_cast<std::size_t>(column) >= lookup.columns.size())) {
    return std::unexpected(fail(400, "bad Help column"));
  }
  engine::HelpRequest req{.Entity = std::string(entity),
                          .Field = std::string(field),
                          .Column = column,
                          .Text = queryText(query, "text"),
                          .Limit = helpPageSize};
  // "first" and "last" return early and ignore "at"; only "after" and "before" need a cursor.
  const std::string from = queryText(query, "from");
  if (from == "last") {
    req.From = store::Position::Last;
    return req;
  }
  if (from.empty() || from == "first") {
    req.From = store::Position::First;
    return req;
  }
  if (from != "after" && from != "before") return std::unexpected(fail(400, "bad Help position"));
  // The cursor's fields come from the search key of one given column, and autoHelpColumn is -1,
  // which must not reach the index into lookup.columns below.
  if (column == autoHelpColumn) {
    return std::unexpected(fail(400, "automatic Help column is initial only"));
  }
  req.From = from == "after" ? store::Position::After : store::Position::Before;
  std::vector<std::optional<std::string>> at;
  // The lambda gathers a parse failure, a tree that is not an array and a wrong element type into
  // one status, so they share one 400.
  const Status decoded = [&]() -> Status {
    TY_ASSIGN_OR_RETURN(const nlohmann::json tree, json::Parse(queryText(query, "at")));
    if (!tree.is_array()) return std::unexpected(Error::New("not an array"));
    return json::Read(tree, "at", at);
  }();
  if (!decoded) return std::unexpected(fail(400, "bad Help cursor"));
  TY_ASSIGN_OR_RETURN(const dict::Entity* listed, knownEntity(lookup.entity));
  const dict::SearchKey* key = nullptr;
  for (const dict::SearchKey& k : listed->search_keys) {
    if (k.name == lookup.columns[column].key) key = &k;
  }
  // A column whose key is not among the entity's search keys has no cursor fields, so any text in
  // "at" is then refused.
  const std::vector<std::string> fields = key ? key->CursorFields() : std::vector<std::string>{};
  // Must precede the loop, which indexes fields by the positions of at. A key with two cursor
  // fields refuses ["A"].
  if (fields.size() != at.size()) return std::unexpected(fail(400, "bad Help cursor"));
  for (std::size_t i = 0; i < at.size(); ++i) {
    Result<value::Value> v = parse(listed->name, fields[i], at[i]);
    if (!v) return std::unexpected(fail(400, "bad Help cursor"));
    req.At.push_back(*std::move(v));
  }
  return req;
}

// The behaviour belongs to the entity being listed, not to the one that owns the field. It stays
// null when no entry_behavior_ is set.
Result<Server::helpScope> Server::helpBehavior(const Context& ctx, const auth::Principal& p,
                                               const dict::Field& def) const {
  TY_ASSIGN_OR_RETURN(const app::Session session, commandSession(ctx, p));
  std::shared_ptr<const app::Hook> behavior;
  if (entry_behavior_ && def.lookup) behavior = entry_behavior_(def.lookup->entity);
  return helpScope{engine::WithEntrySession(ctx, session), std::move(behavior)};
}

// A distinct list has no record identity to open, so it never zooms. Otherwise the listed entity
// must be exposed to the web and have both a record order and a form.
bool Server::helpCanZoom(const dict::Field& def) const {
  if (!def.lookup || def.lookup->distinct) return false;
  const dict::Entity* listed = webEntity(def.lookup->entity);
  return listed != nullptr && !listed->record_order.empty() && !listed->forms.empty();
}

}  // namespace tessaly::web
