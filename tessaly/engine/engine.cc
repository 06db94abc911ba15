/*
 * Builds a ready engine from a validated copy of the dictionary and answers its basic questions
 * about entities and rights. Construction has a fixed order: the copy is indexed, calculations are
 * bound, the options fill the hook maps by walking those indexes, and suggestions come last. The
 * indexes point into the engine's own dictionary, which must therefore stay unchanged for the
 * engine's life. The right checks rest on the wrapped authorizer.
 */
#include "tessaly/engine/engine.h"

#include <string>
#include <utility>

#include "tessaly/base/quote.h"
#include "tessaly/store/tables.h"
#include "tessaly/work/request.h"

namespace tessaly::engine {
namespace {

// Whether the key's parts begin with exactly the fields `fields`, in order.
bool startsWith(const dict::SearchKey& key, const std::vector<std::string>& fields) {
  // Keeps the loop from indexing past the key's parts. For fields [A B], a key on [A B C] passes
  // while [A] and [B A] fail; an empty field list matches every key.
  if (key.parts.size() < fields.size()) return false;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (key.parts[i].field != fields[i]) return false;
  }
  return true;
}

// The entity names of the engine in ascending byte order.
template <class Map>
std::vector<std::string> namesOf(const Map& map) {
  std::vector<std::string> names;
  names.reserve(map.size());
  for (const auto& [name, _] : map) names.push_back(name);
  return names;
}

}  // namespace

Engine::Engine(store::DB* db, dict::Dictionary snapshot, std::unique_ptr<auth::Authorizer> auth,
               const Clock* clock)
    : db_(db), auth_(std::move(auth)), clock_(clock), dictionary_(std::move(snapshot)) {}

Result<std::unique_ptr<Engine>> New(store::DB* db, const dict::Dictionary& dictionary,
                                    std::shared_ptr<const auth::Authorizer> authorizer,
                                    const Clock* clock, std::vector<Option> options) {
  if (db == nullptr || authorizer == nullptr || clock == nullptr) {
    return std::unexpected(Error::New("engine: database, authorizer and clock are required"));
  }
  TY_TRY(Join(dictionary.Validate()));
  TY_TRY(ValidatePictures(dictionary));
  // The copy is made by writing JSON and reading it back, so a property the JSON form does not
  // carry is absent from the engine.
  Result<dict::Dictionary> snapshot = dict::Dictionary::FromJSON(dictionary.ToJSON());
  if (!snapshot)
    return std::unexpected(Errorf("engine: dictionary snapshot: {}", snapshot.error()));

  // Must come before the next statement, which moves the dictionary out of the snapshot.
  std::unique_ptr<auth::Authorizer> wrapped =
      auth::WithFieldPolicies(std::move(authorizer), *snapshot);
  // The constructor is private, so std::make_unique could not call it. The dictionary reaches its
  // final place here, before index() takes pointers into it.
  std::unique_ptr<Engine> engine(new Engine(db, *std::move(snapshot), std::move(wrapped), clock));
  TY_TRY(engine->index());
  TY_TRY(engine->bindCalculations());
  for (const Option& option : options) {
    if (option) TY_TRY(option(*engine));
  }
  TY_TRY(engine->bindSuggest());
  return engine;
}

// The entity map must be complete before the relations are walked, because many relations look up
// their child there. On a repeated name, emplace keeps the first entity or dialog, while
// insert_or_assign keeps the last notes.
Status Engine::index() {
  for (const dict::File& file : dictionary_.files) {
    if (file.notes) notes_.insert_or_assign(file.entity, *file.notes);
  }
  for (const dict::Entity& entity : dictionary_.entities) entities_.emplace(entity.name, &entity);
  for (const dict::Relation& relation : dictionary_.relations) {
    if (relation.many) {
      lineSpec spec{.rel = &relation, .child = nullptr, .key = {}};
      if (auto child = entities_.find(relation.to); child != entities_.end()) {
        spec.child = child->second;
        // The first match in declaration order wins. For to_keys [ORDER], a key on [DATE ORDER] is
        // passed over and one on [ORDER LINE] is taken.
        for (const dict::SearchKey& key : spec.child->search_keys) {
          if (startsWith(key, relation.to_keys)) {
            spec.key = key.name;
            break;
          }
        }
      }
      // An unknown child and a child without a fitting key both fail here, so every spec stored in
      // lines_ has a child and a key name.
      if (spec.child == nullptr || spec.key.empty()) {
        return std::unexpected(
            Errorf("engine: relation {}: {} needs a search key starting with {} to load its lines",
                   relation.name, relation.to, FormatList(relation.to_keys)));
      }
      lines_[relation.from].push_back(std::move(spec));
      continue;
    }
    // Only one-to-one relations get this far; many relations left through the continue above.
    for (const dict::VirtualField& field : relation.virtual_fields) {
      if (field.writable) {
        return std::unexpected(
            Errorf("engine: writable virtual field {} is not implemented yet", field.name));
      }
    }
    singles_[relation.from].push_back(&relation);
  }
  for (const dict::Dialog& dialog : dictionary_.dialogs) dialogs_.emplace(dialog.name, &dialog);
  return {};
}

// ---- Options.

template <class Hook>
Option Engine::perOwnerOption(HookResolver resolver, hookMap<Hook> Engine::*target,
                              std::shared_ptr<const Hook> app::EntityOverrides::*slot,
                              std::string_view name, bool dialogs) {
  // The option runs after this function has returned, so the closure holds everything by value.
  // `name` is only a view, and its text must outlive the option; the callers here pass string
  // literals.
  return [=, resolver = std::move(resolver)](Engine& engine) -> Status {
    if (!resolver) return std::unexpected(Errorf("engine: {} resolver required", name));
    std::vector<std::string> owners = namesOf(engine.entities_);
    if (dialogs) {
      // The prefix keeps a dialog X, registered as "$dialog.X", apart from an entity X.
      for (const auto& [dialog, _] : engine.dialogs_) {
        owners.push_back(std::string(DialogOwnerPrefix) + dialog);
      }
    }
    hookMap<Hook> hooks;
    for (const std::string& owner : owners) {
      // Null hooks are not stored, so a missing entry means the owner has no hook, and a found one
      // needs no null check.
      std::shared_ptr<const Hook> hook = app::EntityOverridesFor(resolver(owner)).*slot;
      if (hook != nullptr) hooks.insert_or_assign(owner, std::move(hook));
    }
    // Replaces the whole map: applying the same option twice drops the hooks of the first
    // resolver.
    engine.*target = std::move(hooks);
    return {};
  };
}

Option WithDeletionPolicies(OverridesResolver resolver) {
  return [resolver = std::move(resolver)](Engine& engine) -> Status {
    engine.deletion_policies_ = resolver;
    return {};
  };
}

Option WithEditGuards(HookResolver resolver) {
  return Engine::perOwnerOption(std::move(resolver), &Engine::edit_guards_,
                                &app::EntityOverrides::EditGuard, "EditGuard", false);
}

Option WithRelationControls(HookResolver resolver) {
  return Engine::perOwnerOption(std::move(resolver), &Engine::relation_controls_,
                                &app::EntityOverrides::RelationControl, "RelationControl", false);
}

Option WithDisplays(HookResolver resolver) {
  return Engine::perOwnerOption(std::move(resolver), &Engine::displays_,
                                &app::EntityOverrides::Display, "Display", false);
}

Option WithDefaults(HookResolver resolver) {
  return Engine::perOwnerOption(std::move(resolver), &Engine::defaults_,
                                &app::EntityOverrides::Defaults, "Defaults", false);
}

Option WithDialogs(HookResolver resolver) {
  return [resolver = std::move(resolver)](Engine& engine) -> Status {
    engine.dialog_behavior_ = resolver;
    return {};
  };
}

Option WithCommands(std::vector<std::shared_ptr<const work::Command>> commands) {
  return [commands = std::move(commands)](Engine& engine) -> Status {
    // Commands are gathered aside, so a refused list leaves the engine's own map as it was.
    std::map<std::string, std::shared_ptr<const work::Command>, std::less<>> registered;
    for (const std::shared_ptr<const work::Command>& command : commands) {
      const std::string name = command == nullptr ? std::string() : command->Name();
      if (name.empty()) return std::unexpected(Error::New("engine: command name required"));
      if (Status valid = work::ValidateCommandName(name); !valid) {
        return std::unexpected(Errorf("engine: {}", valid.error()));
      }
      // emplace never overwrites and reports a taken name as false, so the names A, B, A fail at
      // the third.
      if (!registered.emplace(name, command).second) {
        return std::unexpected(Errorf("engine: duplicate command {}", name));
      }
    }
    engine.commands_ = std::move(registered);
    return {};
  };
}

Option WithLookups(HookResolver resolver) {
  return Engine::perOwnerOption(std::move(resolver), &Engine::lookups_,
                                &app::EntityOverrides::Lookup, "Lookup", true);
}

Option WithSaveHooks(HookResolver resolver) {
  return Engine::perOwnerOption(std::move(resolver), &Engine::save_hooks_,
                                &app::EntityOverrides::SaveHooks, "SaveHooks", false);
}

Option WithReporting(std::shared_ptr<const app::Reporting> reporting) {
  return [reporting = std::move(reporting)](Engine& engine) -> Status {
    if (reporting == nullptr) {
      return std::unexpected(Error::New("engine: Reporting capability required"));
    }
    engine.reporting_ = reporting;
    return {};
  };
}

// ---- Entities and rights.

Result<const dict::Entity*> Engine::entity(std::string_view name) const {
  auto it = entities_.find(name);
  // A hidden entity gets the same error as an unknown one, so the answer does not reveal that it
  // exists.
  if (it == entities_.end() || it->second->exposure == "none") {
    return std::unexpected(Errorf("{}: entity {}", store::ErrUnknown, Quote(name)));
  }
  return it->second;
}

const std::vector<Engine::lineSpec>& Engine::linesOf(std::string_view entity) const {
  static const std::vector<lineSpec> kNone;
  auto it = lines_.find(entity);
  return it == lines_.end() ? kNone : it->second;
}

const std::vector<const dict::Relation*>& Engine::singlesOf(std::string_view entity) const {
  static const std::vector<const dict::Relation*> kNone;
  auto it = singles_.find(entity);
  return it == singles_.end() ? kNone : it->second;
}

Result<bool> Engine::Allowed(const Context& ctx, const auth::Principal& principal,
                             auth::Action action, const auth::Target& target) const {
  return auth_->Allowed(ctx, principal, action, target);
}

Status Engine::allow(const Context& ctx, const auth::Principal& principal, auth::Action action,
                     const auth::Target& target) const {
  // An authorizer failure leaves here unchanged, without ErrDenied added, which lets
  // CanViewReference tell a refusal from a failure.
  TY_ASSIGN_OR_RETURN(const bool allowed, auth_->Allowed(ctx, principal, action, target));
  if (allowed) return {};
  if (target.field.empty()) {
    return std::unexpected(Errorf("{}: {} {}", ErrDenied, action, target.entity));
  }
  return std::unexpected(Errorf("{}: {} {}.{}", ErrDenied, action, target.entity, target.field));
}

// Erases in place as it goes. If the authorizer fails on the third field, the first two are
// settled but later ones are still present, so a caller must not use `values` after an error.
Status Engine::visible(const Context& ctx, const auth::Principal& principal,
                       const dict::Entity& entity, record::ValueMap& values) const {
  for (const dict::Field& field : entity.fields) {
    TY_ASSIGN_OR_RETURN(
        const bool allowed,
        auth_->Allowed(ctx, principal, auth::ActionView,
                       {.entity = entity.name, .field = field.name, .command = {}}));
    if (!allowed) values.erase(field.name);
  }
  return {};
}

Status Engine::viewIdentity(const Context& ctx, const auth::Principal& principal,
                            const dict::Entity& entity) const {
  TY_TRY(
      allow(ctx, principal, auth::ActionView, {.entity = entity.name, .field = {}, .command = {}}));
  for (const std::string& key : entity.key) {
    TY_TRY(allow(ctx, principal, auth::ActionView,
                 {.entity = entity.name, .field = key, .command = {}}));
  }
  return {};
}

Result<bool> Engine::CanViewReference(const Context& ctx, const auth::Principal& principal,
                                      std::string_view name) const {
  Result<const dict::Entity*> found = entity(name);
  // entity() fails only for an unknown or hidden entity, so turning its error into false hides no
  // other failure.
  if (!found) return false;
  Status seen = viewIdentity(ctx, principal, **found);
  if (seen) return true;
  // Only a refusal becomes false; other errors pass on, so a failing authorizer is not taken for a
  // "no".
  if (seen.error().Is(ErrDenied)) return false;
  return std::unexpected(std::move(seen).error());
}

app::Session Engine::ApplicationSession(const app::Session& session) const {
  app::Session out = session;
  // The closure copies the user and the clock pointer. Changing the session's principal later does
  // not alter the actor, while Now is read afresh for each stamp.
  out.Tables = store::NewTables(db_, [clock = clock_, actor = session.Principal.user_id] {
    return store::Stamp{.Actor = actor, .Now = clock->Now()};
  });
  return out;
}

}  // namespace tessaly::engine
