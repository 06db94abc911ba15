// A Help pick is read again, in a fresh read snapshot and under the bounds
// in force now, before its value is assigned.
#include <set>
#include <string>
#include <utility>

#include "tessaly/engine/help_internal.h"
#include "tessaly/engine/internal.h"
#include "tessaly/store/capabilities.h"

namespace tessaly::engine {
namespace {

// Reports a pick that no longer holds as a draft problem on the field being filled, so the text
// the user sees names that field. A malformed identity or value kind uses ErrInput instead, and a
// version mismatch goes through conflictWith.
Error selectionChanged(std::string_view field) {
  return MakeError(
      Invalid{.Problems = {{.Relation = {},
                            .Line = -1,
                            .Field = std::string(field),
                            .Message = "That selection changed. Open Help and choose it again."}}});
}

// Nested groups count as well as plain conditions. When both are empty there is nothing to test a
// row against, and readHelpChoice skips the matcher step altogether.
bool hasConditions(const store::Filter& filter) {
  return !filter.Conditions.empty() || !filter.Groups.empty();
}

// One active row is enough to prove a value, hence Limit 1 and ActiveOnly. Callers set Where
// themselves, and it must be in place before searchRights sees the select.
store::Select selectFor(const std::string& entity, const dict::SearchKey& key) {
  return {.Entity = entity,
          .Fields = {},
          .Where = {},
          .Key = key.name,
          .From = store::Position::First,
          .At = {},
          .Limit = 1,
          .MaxExamined = 0,
          .Deleted = store::DeletedScope::ActiveOnly};
}

}  // namespace

Result<value::Value> Engine::HelpSelection(const Context& ctx, const auth::Principal& principal,
                                           std::string_view entity, std::string_view field,
                                           const record::ID& id, std::int64_t version,
                                           const value::Value& expected) const {
  TY_ASSIGN_OR_RETURN(HelpChoice choice,
                      HelpRecordSelection(ctx, principal, entity, field, id, version, expected));
  return std::move(choice.Value);
}

Result<HelpChoice> Engine::HelpRecordSelection(const Context& ctx, const auth::Principal& principal,
                                               std::string_view entity, std::string_view field,
                                               const record::ID& id, std::int64_t version,
                                               const value::Value& expected) const {
  const dict::Field* declared = nullptr;
  if (auto it = entities_.find(entity); it != entities_.end()) {
    declared = findField(*it->second, field);
  }
  // An unknown entity, an unknown field and a field without a lookup all end in this one refusal,
  // which comes before any right is asked.
  if (declared == nullptr || !declared->lookup) {
    return std::unexpected(Errorf("{}: no Help for field", store::ErrUnknown));
  }
  // The entity right is asked before the field right, so a user denied both gets the refusal for
  // the entity.
  TY_TRY(allow(ctx, principal, auth::ActionView,
               {.entity = std::string(entity), .field = {}, .command = {}}));
  TY_TRY(allow(ctx, principal, auth::ActionView,
               {.entity = std::string(entity), .field = std::string(field), .command = {}}));
  return readHelpChoice(ctx, principal, entity, field, *declared, id, version, expected);
}

Result<value::Value> Engine::readHelpSelection(const Context& ctx, const auth::Principal& principal,
                                               std::string_view entity, std::string_view field_name,
                                               const dict::Field& field, const record::ID& id,
                                               std::int64_t version,
                                               const value::Value& expected) const {
  TY_ASSIGN_OR_RETURN(HelpChoice choice, readHelpChoice(ctx, principal, entity, field_name, field,
                                                        id, version, expected));
  return std::move(choice.Value);
}

Result<HelpChoice> Engine::readHelpChoice(const Context& ctx, const auth::Principal& principal,
                                          std::string_view entity, std::string_view field_name,
                                          const dict::Field& field, const record::ID& id,
                                          std::int64_t version,
                                          const value::Value& expected) const {
  // HelpRecordSelection has already tested this, but readHelpSelection passes its field straight
  // through, and the next line dereferences the lookup.
  if (!field.lookup) return std::unexpected(Errorf("{}: field has no Help", ErrInput));
  const dict::Lookup& lookup = *field.lookup;
  TY_ASSIGN_OR_RETURN(const dict::Entity* source, this->entity(lookup.entity));
  auto view = [&](const std::string& name) {
    return allow(ctx, principal, auth::ActionView,
                 {.entity = source->name, .field = name, .command = {}});
  };
  // The empty name asks for the entity as a whole. The returned field and every listed column
  // follow, so one hidden column refuses the pick even when its value is not the one returned.
  TY_TRY(view({}));
  TY_TRY(view(lookup.returns));
  for (const dict::LookupColumn& column : lookup.columns) TY_TRY(view(column.field));

  // Bounds, value kind and keys are settled before beginRead, so a failure in any of them opens no
  // snapshot.
  TY_ASSIGN_OR_RETURN(store::Filter bounds, LookupBounds(ctx, principal, entity, field));
  const dict::Field* returned = findField(*source, lookup.returns);
  // A null still carries a kind, so a null of the right kind passes here and is dealt with further
  // down.
  if ((returned == nullptr ? value::Kind{} : returned->type) != expected.Kind()) {
    return std::unexpected(Errorf("{}: wrong selection type", ErrInput));
  }
  // Keys follow column order and may repeat when two columns share one.
  std::vector<const dict::SearchKey*> keys;
  for (const dict::LookupColumn& column : lookup.columns) {
    const dict::SearchKey* key = findSearchKey(*source, column.key);
    if (key == nullptr) {
      return std::unexpected(Errorf("{}: key {}.{}", store::ErrUnknown, source->name, column.key));
    }
    keys.push_back(key);
  }

  TY_ASSIGN_OR_RETURN(readSnapshot tx, beginRead(ctx, principal));
  if (lookup.distinct) {
    // A distinct value can stand for many rows, so it comes without an identity, and the version
    // argument is not looked at in this branch. Null and empty text are refused before any select.
    if (!id.empty() || expected.IsNull() || expected.String().empty()) {
      return std::unexpected(selectionChanged(field_name));
    }
    store::Select select = selectFor(source->name, *keys.front());
    select.Fields = {lookup.returns};
    // The value must be found on an active row inside the bounds. If BERN is left on deleted rows
    // alone, the page is empty and the pick is refused.
    select.Where = andLookupFilter(
        &bounds, nullptr,
        {{.Field = lookup.returns, .Op = std::string(store::OpEqual), .Value = expected}});
    TY_TRY(searchRights(ctx, principal, select));
    TY_ASSIGN_OR_RETURN(store::Page page, tx->Select(ctx, select));
    if (page.Rows.empty()) return std::unexpected(selectionChanged(field_name));
    value::Value stored;
    if (page.Rows.front().Values) {
      if (auto it = page.Rows.front().Values->find(lookup.returns);
          it != page.Rows.front().Values->end()) {
        stored = it->second;
      }
    }
    // No single row owns a distinct value, so the record has no ID, version 0 and just the
    // returned field.
    return HelpChoice{.Value = stored,
                      .Record = record::Record{.Entity = source->name,
                                               .ID = {},
                                               .Version = 0,
                                               .Values = record::ValueMap{{lookup.returns, stored}},
                                               .DeletedAt = {},
                                               .UpdatedBy = {},
                                               .UpdatedAt = {}}};
  }

  // An identity has one part per key field. With a one-field key, an empty identity is refused
  // here and does not reach Get.
  if (id.size() != source->key.size()) {
    return std::unexpected(Errorf("{}: bad selection identity", ErrInput));
  }
  for (const std::string& key : source->key) TY_TRY(view(key));
  TY_ASSIGN_OR_RETURN(record::Record row, tx->Get(ctx, source->name, id));
  // Deletion is tested before the version, so a deleted row reads as a changed selection even if
  // its version moved too.
  if (row.DeletedAt) return std::unexpected(selectionChanged(field_name));
  if (row.Version != version) {
    return std::unexpected(conflictWith(row, source->name, version));
  }
  if (hasConditions(bounds)) {
    // These selects are not run. They exist so that searchRights can judge the bounds under every
    // key that Matches may use below.
    for (const dict::SearchKey* key : keys) {
      store::Select select = selectFor(source->name, *key);
      select.Where = bounds;
      TY_TRY(searchRights(ctx, principal, select));
    }
    // Without a matcher the bounds cannot be tested against this one row, so the pick is refused
    // rather than accepted untested.
    auto* matcher = dynamic_cast<store::RecordMatcher*>(tx.get());
    if (matcher == nullptr) {
      return std::unexpected(
          Error::New("Help selection: store does not support exact record predicates"));
    }
    // The row qualifies when it meets the bounds as any of the list's keys
    // orders and normalises its fields.
    bool inside = false;
    // Two columns sharing a key would ask the same question twice, so a repeated name is skipped.
    std::set<std::string, std::less<>> tried;
    for (const dict::SearchKey* key : keys) {
      if (!tried.insert(key->name).second) continue;
      TY_ASSIGN_OR_RETURN(inside, matcher->Matches(ctx, source->name, key->name,
                                                   row.ID.value_or(record::ID{}), bounds));
      if (inside) break;
    }
    if (!inside) return std::unexpected(selectionChanged(field_name));
  }
  value::Value stored;
  if (row.Values) {
    if (auto it = row.Values->find(lookup.returns); it != row.Values->end()) stored = it->second;
  }
  // The version can be current while the caller's value is old. A row renamed from ALAN to ALLAN
  // and picked at its new version with ALAN stops here.
  if (!stored.Equal(expected)) return std::unexpected(selectionChanged(field_name));
  return HelpChoice{.Value = stored, .Record = record::CloneRecord(row)};
}

}  // namespace tessaly::engine
