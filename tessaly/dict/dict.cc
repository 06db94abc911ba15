/*
 * Answers derived questions about a dictionary without changing it: the key for entry order, the
 * fields a page cursor carries, and the field on which a named key starts. The last relies on
 * first-match helpers that return pointers into the dictionary's own lists, so the field found is
 * copied out.
 */
#include "tessaly/dict/dict.h"

#include <algorithm>
#include <set>

namespace tessaly::dict {

std::optional<SearchKey> Entity::EntryOrder() const {
  if (record_order.empty()) return std::nullopt;
  SearchKey key;
  key.parts.push_back(KeyPart{.field = record_order});
  key.nulls = "last";
  key.tie_breaker = {record_order};
  key.unique = true;
  key.indexed = true;
  return key;
}

// With a "nocase" part NAME, a raw part ID and tie breakers {NAME, ID}, the result is NAME, ID,
// NAME. The sets hold views of strings owned by the key, which stays unchanged here.
std::vector<std::string> SearchKey::CursorFields() const {
  std::vector<std::string> fields;
  std::set<std::string_view> raw;
  for (const KeyPart& part : parts) {
    fields.push_back(part.field);
    if (part.Raw()) raw.insert(part.field);
  }
  std::set<std::string_view> appended;
  for (const std::string& field : tie_breaker) {
    if (raw.contains(field) || !appended.insert(field).second) continue;
    fields.push_back(field);
  }
  return fields;
}

std::vector<SearchGET> Entity::DeclaredGetKeys() const {
  // The members are values, so a copy of the list shares nothing with it.
  return get_keys;
}

namespace {

const Entity* firstEntity(const std::vector<Entity>& entities, std::string_view name) {
  auto it = std::ranges::find(entities, name, &Entity::name);
  return it == entities.end() ? nullptr : &*it;
}

// The first search key with that name and at least one part.
const SearchKey* keyWithParts(const Entity& entity, std::string_view name) {
  // Keys without parts are passed over, so callers may use parts.front() without checking.
  for (const SearchKey& key : entity.search_keys) {
    if (key.name == name && !key.parts.empty()) return &key;
  }
  return nullptr;
}

const Field* firstField(const Entity& entity, std::string_view name) {
  auto it = std::ranges::find(entity.fields, name, &Field::name);
  return it == entity.fields.end() ? nullptr : &*it;
}

}  // namespace

std::optional<Field> Dictionary::SearchSourceField(std::string_view entity_name,
                                                   std::string_view key_name) const {
  const Entity* entity = firstEntity(entities, entity_name);
  if (entity == nullptr) return std::nullopt;
  if (const SearchKey* key = keyWithParts(*entity, key_name)) {
    if (const Field* field = firstField(*entity, key->parts.front().field)) return *field;
  }
  for (const VirtualKey& virtual_key : entity->virtual_keys) {
    if (virtual_key.name != key_name) continue;
    auto relation = std::ranges::find_if(relations, [&](const Relation& r) {
      return r.name == virtual_key.relation && r.from == entity->name && r.many;
    });
    // Without a matching many relation, a later virtual key of the same name may still answer.
    // Once a relation matches, a missing child, key or field ends the search.
    if (relation == relations.end()) continue;
    const Entity* child = firstEntity(entities, relation->to);
    const SearchKey* child_key = child ? keyWithParts(*child, virtual_key.key) : nullptr;
    if (child_key == nullptr) return std::nullopt;
    const Field* field = firstField(*child, child_key->parts.front().field);
    if (field == nullptr) return std::nullopt;
    return *field;
  }
  return std::nullopt;
}

}  // namespace tessaly::dict
