// Lookup fields that allow no free values hold only what their Help list
// would offer; and the lookup's fixed conditions every bound starts from.
#include <string>
#include <utility>

#include "tessaly/engine/help_internal.h"
#include "tessaly/engine/input.h"
#include "tessaly/engine/internal.h"

namespace tessaly::engine {
namespace {

// Null, or a text with nothing in it.
bool isEmptyValue(const value::Value& v) {
  if (v.IsNull()) return true;
  Result<std::string> text = v.Text();
  return text && text->empty();
}

Error notInList(std::string_view field) {
  return MakeError(Invalid{.Problems = {{.Relation = {},
                                         .Line = -1,
                                         .Field = std::string(field),
                                         .Message = "is not in the available Help list"}}});
}

// The key the check reads through: the returned column's, else the first
// column's.
const std::string& checkKey(const dict::Lookup& lookup) {
  for (const dict::LookupColumn& column : lookup.columns) {
    if (column.field == lookup.returns) return column.key;
  }
  return lookup.columns.front().key;
}

}  // namespace

Result<std::vector<store::Condition>> Engine::lookupWhere(const dict::Lookup& lookup) const {
  std::vector<store::Condition> conditions;
  for (const auto& [name, text] : lookup.where) {
    std::optional<dict::Field> field = Field(lookup.entity, name);
    if (!field) return std::unexpected(Errorf("{}: unknown Help bound", ErrInput));
    TY_ASSIGN_OR_RETURN(value::Value v, Input(*field, text));
    conditions.push_back({.Field = name, .Op = std::string(store::OpEqual), .Value = std::move(v)});
  }
  return conditions;
}

Status Engine::validateLookupFields(const Context& ctx, const auth::Principal& principal,
                                    store::Reader& reader, std::string_view entity,
                                    const std::vector<dict::Field>& fields,
                                    const record::ValueMap& values, std::string_view field,
                                    bool all) const {
  for (const dict::Field& candidate : fields) {
    if (!candidate.lookup || candidate.lookup->allow || candidate.lookup->columns.empty()) continue;
    if (!all && candidate.name != field) continue;
    auto held = values.find(candidate.name);
    // A field left blank names nothing to look up: only a value the user
    // chose must be one the list offers.
    if (held == values.end() || isEmptyValue(held->second)) continue;
    const dict::Lookup& lookup = *candidate.lookup;

    // The single key of a to-one relation is checked by the relation
    // itself, unless a custom Lookup narrows its list.
    bool association = false;
    for (const dict::Relation* relation : singlesOf(entity)) {
      if (relation->from_keys.size() == 1 && relation->from_keys[0] == candidate.name) {
        association = true;
      }
    }
    if (association && !HasCustomLookup(entity)) continue;
    TY_ASSIGN_OR_RETURN(store::Filter bounds, LookupBounds(ctx, principal, entity, candidate));
    if (association && bounds.Conditions.size() == lookup.where.size() && bounds.Groups.empty()) {
      continue;
    }

    store::Select select{
        .Entity = lookup.entity,
        .Fields = {lookup.returns},
        .Where = andLookupFilter(
            &bounds, nullptr,
            {{.Field = lookup.returns, .Op = std::string(store::OpEqual), .Value = held->second}}),
        .Key = checkKey(lookup),
        .From = store::Position::First,
        .At = {},
        .Limit = 1,
        .MaxExamined = 0,
        .Deleted = store::DeletedScope::ActiveOnly,
    };
    TY_TRY(searchRights(ctx, principal, select));
    TY_ASSIGN_OR_RETURN(store::Page page, reader.Select(ctx, select));
    if (page.Rows.empty()) return std::unexpected(notInList(candidate.name));
  }
  return {};
}

}  // namespace tessaly::engine
