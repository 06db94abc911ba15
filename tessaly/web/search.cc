// The record search and browse of a file, and the page selection that the
// virtual-key search shares.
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

// Rows per page unless the query asks for another count.
constexpr std::int64_t kPageSize = 25;
// Inclusive upper bound of the limit parameter: 100 is taken, 101 is refused. The refusal text in
// searchSelection spells the number out, so both have to change together.
constexpr std::int64_t kMaxPage = 100;

// A decimal integer with an optional sign. from_chars reads a minus sign
// itself, so that the most negative number is read without negating it.
std::optional<std::int64_t> decimal(std::string_view text) {
  // from_chars does not take a plus sign, so it is removed first and "+25" reads as 25.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    // Without this check "+-5" would lose its plus and then be read as -5.
    if (text.starts_with('-')) return std::nullopt;
  }
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The whole text has to be consumed: "25x" stops at the x and is refused, and a number too large
  // for 64 bits is refused through ec.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// Names match exactly, case included. "locate" is not among them: searchSelection handles it
// before calling here, and when its conditions do not hold it ends as a bad operator.
std::optional<store::Op> searchOp(std::string_view op) {
  if (op == "prefix") return store::Op(store::OpPrefix);
  if (op == "eq") return store::Op(store::OpEqual);
  if (op == "ge") return store::Op(store::OpGreaterEqual);
  if (op == "le") return store::Op(store::OpLessEqual);
  return std::nullopt;
}

}  // namespace

// Other texts, the empty one included, fall back to active rows instead of being refused.
store::DeletedScope deletedScope(std::string_view deleted) {
  if (deleted == "1") return store::DeletedScope::DeletedOnly;
  if (deleted == "all") return store::DeletedScope::ActiveAndDeleted;
  return store::DeletedScope::ActiveOnly;
}

// Fills the selection in order: page size, deleted scope, start position with its cursor, then at
// most one search value. That value becomes either a condition in Where or a locator beside an
// unfiltered select, never both. Malformed paging, position or operator gives 400, a value that
// does not parse for its field 422.
Result<Server::searchPage> Server::searchSelection(const dict::Entity& entity,
                                                   const dict::SearchKey& key,
                                                   const http::Request& r) const {
  searchPage page;
  store::Select& s = page.select;
  s.Entity = entity.name;
  s.Key = key.name;
  s.Limit = kPageSize;
  if (const std::string limit = r.Query("limit"); !limit.empty()) {
    const std::optional<std::int64_t> n = decimal(limit);
    if (!n || *n < 1 || *n > kMaxPage) return std::unexpected(fail(400, "limit must be 1 to 100"));
    s.Limit = *n;
  }
  s.Deleted = deletedScope(r.Query("deleted"));
  const std::string from = r.Query("from");
  if (from.empty() || from == "first") {
    s.From = store::Position::First;
  } else if (from == "last") {
    s.From = store::Position::Last;
  } else if (from == "after" || from == "before") {
    s.From = from == "after" ? store::Position::After : store::Position::Before;
    // Stores give the rows of the entry order the entity's key as their
    // cursor, and the navigation route hands that cursor on.
    const std::vector<std::string> fields = key.name.empty() ? entity.key : key.CursorFields();
    // The lambda gathers the ways a cursor can fail, from bad JSON to a value that its field
    // refuses, into the single 400 below.
    const Status cursor = [&]() -> Status {
      TY_ASSIGN_OR_RETURN(const nlohmann::json at, json::Parse(r.Query("at")));
      std::vector<std::optional<std::string>> texts;
      TY_TRY(json::Read(at, "at", texts));
      // The loop pairs texts and fields by index, so the counts must agree first. Two cursor
      // fields need an array of two, such as ["A","B"].
      if (!at.is_array() || texts.size() != fields.size()) {
        return std::unexpected(Error::New("cursor length"));
      }
      for (std::size_t i = 0; i < texts.size(); ++i) {
        TY_ASSIGN_OR_RETURN(value::Value v, parse(entity.name, fields[i], texts[i]));
        s.At.push_back(std::move(v));
      }
      return {};
    }();
    if (!cursor) return std::unexpected(fail(400, "bad cursor"));
  } else {
    return std::unexpected(fail(400, "bad position"));
  }
  const std::string field = r.Query("field");
  const std::string text = r.Query("value");
  // With either one empty there is no condition, and op is not even looked at.
  if (field.empty() || text.empty()) return page;
  Result<value::Value> v = parse(entity.name, field, text);
  if (!v) return std::unexpected(fail(422, "That is not a valid search value."));
  const std::string op = r.Query("op");
  // Locating works on the key's leading field and from the first position. The same request with
  // from=after falls through to searchOp and is refused.
  if (op == "locate" && !key.parts.empty() && field == key.parts[0].field &&
      s.From == store::Position::First) {
    page.locator = std::move(*v);
    return page;
  }
  const std::optional<store::Op> cond = searchOp(op);
  if (!cond) return std::unexpected(fail(400, "bad operator"));
  s.Where = store::Filter{.All = true, .Conditions = {{field, *cond, std::move(*v)}}};
  return page;
}

// An empty key name means the entry order, a declared name its search key, and another name hands
// the whole request to virtualSearch.
Result<Reply> Server::search(const Context& ctx, const auth::Principal& p,
                             const http::Request& r) const {
  TY_ASSIGN_OR_RETURN(const dict::Entity* entity, knownEntity(r.PathValue("entity")));
  const std::string name = r.Query("key");
  std::optional<dict::SearchKey> key;
  if (name.empty()) {
    key = entity->EntryOrder();
    if (!key) return std::unexpected(fail(400, "entry order unavailable"));
  } else {
    // The loop runs to its end, so if a name were declared twice the later key would be used.
    for (const dict::SearchKey& k : entity->search_keys) {
      if (k.name == name) key = k;
    }
    if (!key) return virtualSearch(ctx, p, *entity, name, r);
  }
  TY_ASSIGN_OR_RETURN(const searchPage selection, searchSelection(*entity, *key, r));
  // Points into selection, which lives until both possible engine calls have returned. Null means
  // there is nothing to locate.
  const value::Value* locator = selection.locator ? &*selection.locator : nullptr;
  engine::HelpPage found;
  if (const std::string help = r.Query("help"); !help.empty()) {
    // Only the help branch needs a command session; the plain search goes by the principal.
    TY_ASSIGN_OR_RETURN(const app::Session session, commandSession(ctx, p));
    TY_ASSIGN_OR_RETURN(found, e_->SearchGETHelp(ctx, session, help, selection.select, locator));
  } else {
    TY_ASSIGN_OR_RETURN(found, e_->SearchHelp(ctx, p, selection.select, locator));
  }
  json::Writer out;
  out.BeginObject();
  // Selected and positioned are written only when set, so a client reads their absence as zero and
  // false.
  if (found.Selected != 0) out.Key("selected").Int(found.Selected);
  if (found.Positioned) out.Key("positioned").Bool(true);
  out.Key("rows").BeginArray();
  for (std::size_t i = 0; i < found.Page.Rows.size(); ++i) {
    // A row without a matching cursor gets an empty one instead of an index past the end.
    wireRow(out, found.Page.Rows[i],
            i < found.Page.Cursors.size() ? found.Page.Cursors[i] : store::Cursor{}, 0);
  }
  out.EndArray();
  out.Key("previous").Bool(found.Page.HasPrevious);
  out.Key("next").Bool(found.Page.HasNext);
  out.EndObject();
  return Reply{std::move(out).Take()};
}

}  // namespace tessaly::web
