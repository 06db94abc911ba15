// The entry of a form's Search GET: a one-field dialog on a temporary
// draft, shaped from the field of the search key the user types into.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tessaly/base/quote.h"
#include "tessaly/engine/engine.h"
#include "tessaly/engine/help_internal.h"
#include "tessaly/engine/internal.h"
#include "tessaly/entry/model.h"

namespace tessaly::engine {
namespace {

// The entity and key a Search GET takes its field and its rights from.
struct searchSource {
  const dict::Entity* entity = nullptr;
  std::string key;
};

bool bound(const std::optional<dict::EntryBinding>& entry) {
  return entry && (!entry->when.empty() || !entry->valid.empty());
}

// Whether the behaviour answers the WHEN or VALID handler `name` itself.
bool registered(const app::EntityContract& contract, const std::string& name) {
  if (!contract.Provided.FieldEntry || !contract.Provided.EntryHandlers) return false;
  const std::vector<std::string> names = contract.Provided.EntryHandlers->EntryHandlers();
  return std::ranges::find(names, name) != names.end();
}

}  // namespace

Result<entry::DialogEntry> Engine::SearchRuntime(
    const Context& ctx, const app::Session& session, std::string_view entity_name,
    std::string_view key, const std::shared_ptr<const app::Hook>& behavior) const {
  TY_ASSIGN_OR_RETURN(const dict::Entity* form, entity(entity_name));
  const std::vector<dict::SearchGET> gets = form->DeclaredGetKeys();
  auto get = std::ranges::find(gets, key, &dict::SearchGET::key);
  if (get == gets.end()) return std::unexpected(Errorf("{}: undeclared Search GET", ErrInput));

  searchSource source{.entity = form, .key = std::string(key)};
  const lineSpec* line = nullptr;
  for (const dict::VirtualKey& vk : form->virtual_keys) {
    if (vk.name != key) continue;
    if (const lineSpec* found = lineRelation(form->name, vk.relation); found != nullptr) {
      source = {.entity = found->child, .key = vk.key};
      line = found;
    }
  }
  const dict::SearchKey* source_key = findSearchKey(*source.entity, source.key);
  if (source_key == nullptr || source_key->parts.empty()) {
    return std::unexpected(Errorf("{}: Search GET source", ErrInput));
  }
  const dict::Field* source_field = findField(*source.entity, source_key->parts[0].field);
  if (source_field == nullptr) return std::unexpected(Error(ErrInput));

  // Asked now and again before every step of the entry, so that a right
  // withdrawn while the search window is open stops it.
  auto rights = [this, session, form, source, line](const Context& c) -> Status {
    const auth::Principal principal = currentEntrySession(c, session).Principal;
    TY_TRY(viewIdentity(c, principal, *form));
    store::Select probe;
    probe.Entity = source.entity->name;
    probe.Key = source.key;
    TY_TRY(searchRights(c, principal, probe));
    if (line != nullptr) TY_TRY(relationRights(c, principal, *line));
    return {};
  };
  TY_TRY(rights(ctx));

  app::EntityContract contract = app::ResolveEntity(nullptr);
  if (bound(get->entry)) {
    contract = app::ResolveEntity(behavior);
    for (const std::string* name : {&get->entry->when, &get->entry->valid}) {
      if (!name->empty() && !registered(contract, *name)) {
        return std::unexpected(
            Errorf("{}: unregistered Search entry handler {}", ErrInput, Quote(*name)));
      }
    }
  }

  dict::Field field;
  field.name = get->key;
  field.type = source_field->type;
  field.scale = source_field->scale;
  field.width = source_field->width;
  field.blank = source_field->blank;
  field.items = source_field->items;
  field.picture = get->picture.empty() ? source_field->picture : get->picture;
  field.entry = get->entry;
  TY_TRY(checkEntryPicture(field));

  dict::Dialog dialog;
  dialog.name = std::string(SearchOwnerPrefix) + form->name;
  dialog.title = "Search";
  dialog.fields = {std::move(field)};
  return temporaryRuntime(ctx, session, dialog, {}, contract, runtimeKind::draft,
                          std::move(rights));
}

}  // namespace tessaly::engine
