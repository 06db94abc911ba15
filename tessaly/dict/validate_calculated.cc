// Validation of nonstored fields (entry-only and calculated): they have no
// column, so they may not stand where stored data is needed (identity,
// keys, relations, lookup sources, browse lists), and the calculated fields
// of each entity must compile into a plan.
#include <algorithm>

#include "tessaly/dict/calculations.h"
#include "tessaly/dict/validator.h"

namespace tessaly::dict {
namespace dict_internal {
namespace {

// False for an unknown name as well, so the callers report only fields that exist and are not
// stored; a misspelt name does not get a misleading message about storage.
bool nonstored(const Entity& entity, std::string_view name) {
  const Field* field = fieldNamed(entity, name);
  return field != nullptr && !field->Stored();
}

}  // namespace

// Resolves entities through entity(), so it must run after checkEntities. Fields and plans come
// first, then relations, lookups and dialogs.
void validator::checkCalculated() {
  for (const Entity& entity : dictionary_.entities) {
    for (const Field& field : entity.fields) checkNonstoredField(entity, field);
    compileCalculations(entity);
  }
  for (const Relation& relation : dictionary_.relations) {
    const Entity* source = entity(relation.from);
    const Entity* target = entity(relation.to);
    // Pairs each end of the relation with its own key list, so one loop serves both; an end whose
    // entity is unknown is skipped and the other is still checked.
    const std::pair<const Entity*, const std::vector<std::string>*> sides[] = {
        {source, &relation.from_keys},
        {target, &relation.to_keys},
    };
    for (const auto& [side, keys] : sides) {
      if (side == nullptr) continue;
      for (const std::string& key : *keys) {
        if (nonstored(*side, key)) {
          add("relation {}: computed field {}.{} cannot be a stored relation key", relation.name,
              side->name, key);
        }
      }
    }
    if (target == nullptr) continue;
    for (const VirtualField& field : relation.virtual_fields) {
      if (nonstored(*target, field.field)) {
        add("relation {}: virtual source {}.{} must be stored", relation.name, target->name,
            field.field);
      }
    }
  }
  checkLookupSources();
  for (const Dialog& dialog : dictionary_.dialogs) {
    for (const Field& field : dialog.fields) {
      if (field.entry_only) {
        add("dialog {}.{}: entry_only is entity GET metadata; GetBox fields are already "
            "nonstored",
            dialog.name, field.name);
      }
      if (!field.computed.empty()) {
        add("dialog {}.{}: calculated GetBox fields are not connected", dialog.name, field.name);
      }
    }
  }
}

void validator::checkNonstoredField(const Entity& entity, const Field& field) {
  const bool storage_metadata = !field.physical.empty() || field.import || !field.stamp.empty();
  // Stands before the return for stored fields, so contradictory metadata on an entry-only field
  // is reported whatever Stored() answers.
  if (field.entry_only && (!field.computed.empty() || storage_metadata)) {
    add("entry-only field {}.{} cannot declare computed/physical/import/stamp metadata",
        entity.name, field.name);
  }
  if (field.Stored()) return;
  const std::string what = fmt::format("nonstored field {}.{}", entity.name, field.name);
  if (storage_metadata) add("{} cannot declare physical/import/stamp metadata", what);
  // An entry-only field may have these bindings, so the test applies to the other nonstored
  // fields, the calculated ones.
  if (!field.entry_only && (field.entry || field.lookup || !field.policy.write.empty())) {
    add("{} cannot declare entry/lookup/write bindings", what);
  }
  if (contains(entity.key, field.name) || entity.record_order == field.name) {
    add("{} cannot be an identity or record ordinal", what);
  }
  if (contains(entity.list, field.name)) add("{} cannot be a stored browse column", what);
  for (const SearchKey& key : entity.search_keys) {
    // Parts and tie breakers are joined into one test, so a field used as both in the same key is
    // reported once for that key.
    const bool in_parts =
        std::ranges::find(key.parts, field.name, &KeyPart::field) != key.parts.end();
    if (in_parts || contains(key.tie_breaker, field.name)) {
      add("{} cannot be an SQL search key or tie breaker", what);
    }
  }
}

// Does nothing for an entity without calculated fields. Otherwise it compiles a trial list and
// keeps only the error, so at most one problem per entity comes from here; the plan itself is
// dropped.
void validator::compileCalculations(const Entity& entity) {
  if (std::ranges::all_of(entity.fields, [](const Field& f) { return f.computed.empty(); })) {
    return;
  }
  // The engine compiles the same list: the entity's fields, then what its
  // one-to-one relations project onto it.
  std::vector<Field> fields = entity.fields;
  for (const Relation& relation : dictionary_.relations) {
    const Entity* target = this->entity(relation.to);
    // Only one-to-one relations that start at this entity add fields. An unknown target, like an
    // unknown source field below, is passed over without a problem.
    if (relation.many || relation.from != entity.name || target == nullptr) continue;
    for (const VirtualField& virtual_field : relation.virtual_fields) {
      const Field* source = fieldNamed(*target, virtual_field.field);
      if (source == nullptr) continue;
      // The field takes its name from the projection and its type, scale, width and blank policy
      // from the source. No formula is copied, so calculations can refer to it as an input.
      fields.push_back(Field{.name = virtual_field.name,
                             .type = source->type,
                             .scale = source->scale,
                             .width = source->width,
                             .blank = source->blank});
    }
  }
  if (Result<Calculations> plan = CompileCalculations(fields); !plan) {
    add("entity {}: {}", entity.name, plan.error().message());
  }
}

void validator::checkLookupSources() {
  for (const Entity& entity : dictionary_.entities) {
    for (const Field& field : entity.fields) {
      if (!field.lookup) continue;
      const Lookup& lookup = *field.lookup;
      const Entity* listed = this->entity(lookup.entity);
      if (listed == nullptr) continue;
      // A set, so a field that is returned, filtered on and shown as a column is reported once per
      // lookup. Its views point into the lookup, which outlives it.
      std::set<std::string_view> sources = {lookup.returns};
      for (const auto& [name, text] : lookup.where) sources.insert(name);
      for (const LookupColumn& column : lookup.columns) sources.insert(column.field);
      for (std::string_view source : sources) {
        if (nonstored(*listed, source)) {
          add("lookup {}.{}: source {}.{} must be stored", entity.name, field.name, listed->name,
              source);
        }
      }
    }
  }
}

}  // namespace dict_internal
}  // namespace tessaly::dict
