// Value suggestions: the distinct stored values of a lookup's returned
// column that begin with what the user typed; and the index of the field
// lists that may carry lookups, built once with the engine.
#include <algorithm>
#include <string>
#include <utility>

#include "tessaly/base/quote.h"
#include "tessaly/base/unicode.h"
#include "tessaly/engine/engine.h"
#include "tessaly/engine/help_internal.h"
#include "tessaly/engine/input.h"

namespace tessaly::engine {
namespace {

// The key that orders a lookup's suggestions: named by the first column,
// the constrained fields in any order, then the returned field ascending.
const dict::SearchKey* suggestionKey(const dict::Entity& src, const dict::Lookup& lookup,
                                     const std::string& returned) {
  // Keys are tried in the entity's own order and the first that fits wins. The caller must pass a
  // lookup with at least one column, since front() is read here without a check.
  for (const dict::SearchKey& key : src.search_keys) {
    if (key.name != lookup.columns.front().key) continue;
    // One part per constraint plus one for the returned field: constraints on KIND and CITY need
    // exactly three parts. The sum is at least 1, so back() below has an element to return.
    if (key.parts.size() != lookup.where.size() + 1) continue;
    const dict::KeyPart& last = key.parts.back();
    if (last.field != returned || last.descending) continue;
    // With the lengths equal, finding each leading part among the constraints is enough to accept
    // them in whatever order the key has them.
    const bool constrained =
        std::all_of(key.parts.begin(), key.parts.end() - 1,
                    [&](const dict::KeyPart& part) { return lookup.where.contains(part.field); });
    if (constrained) return &key;
  }
  return nullptr;
}

}  // namespace

// Fills two local maps and moves them into the engine at the very end, so an early error return
// leaves lookup_fields_ and suggest_ as they were.
Status Engine::bindSuggest() {
  std::map<std::string, std::vector<dict::Field>, std::less<>> fields;
  std::map<std::string, suggester, std::less<>> suggest;
  for (const auto& [name, entity] : entities_) fields.emplace(name, entity->fields);
  // Dialogs share the map with entities under a prefixed name. An entity that already holds such a
  // name fails the bind, because emplace would otherwise keep the entity's list and drop the
  // dialog's.
  for (const auto& [name, dialog] : dialogs_) {
    std::string owner = std::string(DialogOwnerPrefix) + name;
    if (fields.contains(owner)) {
      return std::unexpected(Errorf("engine: reserved dialog namespace {}", owner));
    }
    fields.emplace(std::move(owner), dialog->fields);
  }

  for (const auto& [owner, list] : fields) {
    for (const dict::Field& field : list) {
      if (!field.lookup) continue;
      const dict::Lookup& lookup = *field.lookup;
      auto src = entities_.find(lookup.entity);
      // A lookup without columns yields an empty name here, which later skips suggestionKey and
      // ends in the refusal.
      const std::string returned = lookup.columns.empty() ? "" : lookup.columns.front().field;
      suggester s{.src = src == entities_.end() ? nullptr : src->second,
                  .field = returned,
                  .key = {},
                  .where = {}};
      // Constraint texts are parsed once, against the constrained field's definition, so a text
      // the field does not accept stops the engine from binding instead of failing at the first
      // request.
      for (const auto& [name, text] : lookup.where) {
        Result<value::Value> v = Input(Field(lookup.entity, name).value_or(dict::Field{}), text);
        if (!v) return std::unexpected(Errorf("engine: invalid lookup constraint: {}", v.error()));
        s.where.push_back({.Field = name, .Op = std::string(store::OpEqual), .Value = *v});
      }
      const dict::SearchKey* key =
          s.src == nullptr || returned.empty() ? nullptr : suggestionKey(*s.src, lookup, returned);
      if (key == nullptr) {
        std::vector<std::string> constrained;
        for (const auto& [name, _] : lookup.where) constrained.push_back(name);
        return std::unexpected(
            Errorf("engine: {}.{}: suggestions need a search key on {} with parts {} then {}",
                   owner, field.name, lookup.entity, FormatList(constrained), returned));
      }
      s.key = *key;
      // Suggestions builds the same owner.field string for its search, so both places must change
      // together.
      suggest.insert_or_assign(owner + "." + field.name, std::move(s));
    }
  }
  lookup_fields_ = std::move(fields);
  suggest_ = std::move(suggest);
  return {};
}

// The steps run from cheap to costly: find the suggester, check the right to enter the field,
// build the conditions, check the search rights, and then open a snapshot and read.
Result<std::vector<std::string>> Engine::Suggestions(const Context& ctx,
                                                     const auth::Principal& principal,
                                                     std::string_view owner, std::string_view field,
                                                     std::string_view prefix,
                                                     std::int64_t limit) const {
  auto found = suggest_.find(std::string(owner) + "." + std::string(field));
  if (found == suggest_.end()) {
    return std::unexpected(Errorf("{}: {}.{} has no suggestions", store::ErrUnknown, owner, field));
  }
  const suggester& s = found->second;
  // Suggestions serve whoever may enter the field.
  const auth::Target target{
      .entity = std::string(owner), .field = std::string(field), .command = {}};
  // Either right is enough. Add is asked when edit is refused, and if both are refused the caller
  // sees the error for edit.
  if (Status edit = allow(ctx, principal, auth::ActionEdit, target); !edit) {
    if (!allow(ctx, principal, auth::ActionAdd, target)) return std::unexpected(edit.error());
  }

  const value::Kind kind = Field(s.src->name, s.field).value_or(dict::Field{}).type;
  std::vector<store::Condition> conditions = s.where;
  conditions.push_back(
      {.Field = s.field, .Op = std::string(store::OpNotNull), .Value = value::Null(kind)});
  if (kind == value::Text) {
    TY_ASSIGN_OR_RETURN(value::Value empty, value::NewText(""));
    conditions.push_back(
        {.Field = s.field, .Op = std::string(store::OpNotEqual), .Value = std::move(empty)});
  }
  // An empty prefix adds no condition. Text matches by its beginning; other kinds must parse
  // completely and match whole, so "2" does not find the integer 20.
  if (!prefix.empty()) {
    TY_ASSIGN_OR_RETURN(value::Value typed, value::Parse(kind, prefix));
    conditions.push_back({.Field = s.field,
                          .Op = std::string(kind == value::Text ? store::OpPrefix : store::OpEqual),
                          .Value = std::move(typed)});
  }
  store::Select select{
      .Entity = s.src->name,
      .Fields = {s.field},
      .Where = store::Filter{.All = true, .Conditions = std::move(conditions), .Groups = {}},
      .Key = s.key.name,
      .From = store::Position::First,
      .At = {},
      .Limit = 0,
      .MaxExamined = 0,
      .Deleted = store::DeletedScope::ActiveOnly};
  // Checked on the finished conditions and before beginRead, so a refused caller opens no
  // snapshot.
  TY_TRY(searchRights(ctx, principal, select));

  TY_ASSIGN_OR_RETURN(readSnapshot tx, beginRead(ctx, principal));
  // A limit of 0 or -5 becomes 1, and one above MaxSuggestions is cut to it.
  select.Limit = std::clamp<std::int64_t>(limit, 1, MaxSuggestions);
  TY_ASSIGN_OR_RETURN(store::Page page, distinctHelp(ctx, *tx, select, s.field));
  std::vector<std::string> values;
  // Rows skipped in this loop are not replaced, so the result can be shorter than the limit.
  // Trimming serves the blank test alone: " LEAD" is returned with its leading space.
  for (const record::Record& row : page.Rows) {
    if (!row.Values) continue;
    auto it = row.Values->find(s.field);
    if (it == row.Values->end() || it->second.IsNull()) continue;
    std::string text = it->second.String();
    if (unicode::TrimSpace(text).empty()) continue;
    values.push_back(std::move(text));
  }
  return values;
}

}  // namespace tessaly::engine
