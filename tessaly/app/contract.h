// Slot records and resolved contracts: the hooks of one entity or dialog
// (EntityOverrides, 20 slots) and of the application (ApplicationOverrides,
// 11 slots), as an application supplies them and as the framework keeps
// them once resolved.
//
// The framework resolves each hook value once when it opens. A resolved
// contract has every slot filled, the application's hook where it supplied
// one and the framework default elsewhere, and keeps the slots as supplied
// apart in Provided, so that callers can tell an application's hook from a
// default: the engine is given only what the application supplied, the web
// server looks at Provided to decide, for example, whether an entity has a
// locator of its own.
//
// Resolution keeps no state and never calls a hook; it may run from any
// thread.
#ifndef TESSALY_APP_CONTRACT_H_
#define TESSALY_APP_CONTRACT_H_

#include <memory>

#include "tessaly/app/hooks.h"

namespace tessaly::app {

// The per-entity slots, in slot order. Each holds a hook value that
// implements the slot's interface, or nothing. A record of slots is itself
// a hook value: registered for an entity, its slots are taken as they are.
struct EntityOverrides : Hook {
  std::shared_ptr<const DefaultsHook> Defaults{};
  std::shared_ptr<const app::EditGuard> EditGuard{};
  std::shared_ptr<const app::AbortControl> AbortControl{};
  std::shared_ptr<const app::Locator> Locator{};
  std::shared_ptr<const app::FieldEntry> FieldEntry{};
  std::shared_ptr<const EntryHandlersHook> EntryHandlers{};
  std::shared_ptr<const app::SaveDecision> SaveDecision{};
  std::shared_ptr<const app::DialogAccept> DialogAccept{};
  std::shared_ptr<const app::SaveHooks> SaveHooks{};
  std::shared_ptr<const app::DeletePolicy> DeletePolicy{};
  std::shared_ptr<const app::RestorePolicy> RestorePolicy{};
  std::shared_ptr<const app::RelatedRecords> RelatedRecords{};
  std::shared_ptr<const app::Lookup> Lookup{};
  std::shared_ptr<const app::LineItems> LineItems{};
  std::shared_ptr<const DisplayHook> Display{};
  std::shared_ptr<const RelationControlHook> RelationControl{};
  std::shared_ptr<const PostDisplayHook> PostDisplay{};
  std::shared_ptr<const app::Search> Search{};
  std::shared_ptr<const app::Suspension> Suspension{};
  std::shared_ptr<const app::FormPresentation> FormPresentation{};
};

// The resolved hooks of one entity or dialog: its own slots all filled,
// and the slots as supplied in Provided. Only ResolveEntity marks a
// contract resolved; one built by hand is resolved like a slot record.
class EntityContract : public EntityOverrides {
 public:
  EntityOverrides Provided{};

  bool Resolved() const { return resolved_; }

 private:
  friend EntityContract ResolveEntity(const std::shared_ptr<const Hook>& value);

  bool resolved_ = false;
};

// The application-wide slots, in slot order.
struct ApplicationOverrides {
  std::shared_ptr<const app::ApplicationInfo> ApplicationInfo{};
  std::shared_ptr<const app::SessionHooks> SessionHooks{};
  std::shared_ptr<const NormalizersHook> Normalizers{};
  std::shared_ptr<const app::CommandAvailability> CommandAvailability{};
  std::shared_ptr<const app::Identity> Identity{};
  std::shared_ptr<const app::Reporting> Reporting{};
  std::shared_ptr<const app::Export> Export{};
  std::shared_ptr<const app::Maintenance> Maintenance{};
  std::shared_ptr<const app::Preferences> Preferences{};
  std::shared_ptr<const app::FormPresentation> FormPresentation{};
  std::shared_ptr<const app::Suspension> Suspension{};
};

// The resolved application-wide hooks: every slot filled, and the slots as
// supplied in Provided.
struct ApplicationContract : ApplicationOverrides {
  ApplicationOverrides Provided{};
};

// The slots `value` supplies, the rest empty. A slot record gives its own
// slots; a resolved contract its Provided slots, never a default; a
// contract not yet resolved its own slots; any other hook value fills every
// slot whose interface it implements. A FieldEntry that also implements
// EntryHandlersHook fills an empty EntryHandlers slot. Null gives no slots.
EntityOverrides EntityOverridesFor(const std::shared_ptr<const Hook>& value);

// The contract of `value`: a resolved contract is returned as it is;
// otherwise the slots of EntityOverridesFor, each empty one filled with the
// framework default, and Provided exactly what the value supplied.
// Resolving null gives the all-default contract with nothing supplied.
EntityContract ResolveEntity(const std::shared_ptr<const Hook>& value);

}  // namespace tessaly::app

#endif  // TESSALY_APP_CONTRACT_H_
