// The rights rule of every read of stored records made for a user.
#include <string>
#include <vector>

#include "tessaly/engine/engine.h"
#include "tessaly/engine/internal.h"

namespace tessaly::engine {
namespace {

// The fields of the conditions of a filter, depth first: its own
// conditions, then each of its groups in order.
void filterFields(const store::Filter& filter, std::vector<std::string>& out) {
  for (const store::Condition& condition : filter.Conditions) out.push_back(condition.Field);
  for (const store::Filter& group : filter.Groups) filterFields(group, out);
}

// The fields that order or filter the select: the parts and then the
// tie-breakers of the key it walks (a declared key, or the record order
// under the empty name), then the filter's fields.
std::vector<std::string> usedFields(const dict::Entity& entity, const store::Select& select) {
  std::vector<dict::SearchKey> keys = entity.search_keys;
  if (std::optional<dict::SearchKey> order = entity.EntryOrder()) keys.push_back(*std::move(order));
  std::vector<std::string> used;
  for (const dict::SearchKey& key : keys) {
    if (key.name != select.Key) continue;
    for (const dict::KeyPart& part : key.parts) used.push_back(part.field);
    used.insert(used.end(), key.tie_breaker.begin(), key.tie_breaker.end());
  }
  if (select.Where) filterFields(*select.Where, used);
  return used;
}

}  // namespace

Status Engine::searchRights(const Context& ctx, const auth::Principal& principal,
                            const store::Select& select) const {
  TY_ASSIGN_OR_RETURN(const dict::Entity* found, entity(select.Entity));
  const dict::Entity& e = *found;
  TY_TRY(allow(ctx, principal, auth::ActionView, {.entity = e.name, .field = {}, .command = {}}));

  const std::vector<std::string> used = usedFields(e, select);
  std::vector<std::string> named = used;
  named.insert(named.end(), select.Fields.begin(), select.Fields.end());
  for (const std::string& name : named) {
    const dict::Field* field = findField(e, name);
    if (field == nullptr || field->Stored()) continue;
    TY_TRY(
        allow(ctx, principal, auth::ActionView, {.entity = e.name, .field = name, .command = {}}));
    return std::unexpected(
        Errorf("{}: nonstored field {} cannot be used in a stored query", ErrInput, name));
  }
  for (const std::string& name : used) {
    TY_TRY(
        allow(ctx, principal, auth::ActionView, {.entity = e.name, .field = name, .command = {}}));
  }
  return {};
}

}  // namespace tessaly::engine
