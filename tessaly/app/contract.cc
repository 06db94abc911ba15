#include "tessaly/app/contract.h"

#include "tessaly/app/defaults.h"

namespace tessaly::app {
namespace {

// Calls f(slot of a, slot of b) for every per-entity slot, in slot order.
template <class A, class B, class F>
void forEachSlot(A& a, B& b, F f) {
  f(a.Defaults, b.Defaults);
  f(a.EditGuard, b.EditGuard);
  f(a.AbortControl, b.AbortControl);
  f(a.Locator, b.Locator);
  f(a.FieldEntry, b.FieldEntry);
  f(a.EntryHandlers, b.EntryHandlers);
  f(a.SaveDecision, b.SaveDecision);
  f(a.DialogAccept, b.DialogAccept);
  f(a.SaveHooks, b.SaveHooks);
  f(a.DeletePolicy, b.DeletePolicy);
  f(a.RestorePolicy, b.RestorePolicy);
  f(a.RelatedRecords, b.RelatedRecords);
  f(a.Lookup, b.Lookup);
  f(a.LineItems, b.LineItems);
  f(a.Display, b.Display);
  f(a.RelationControl, b.RelationControl);
  f(a.PostDisplay, b.PostDisplay);
  f(a.Search, b.Search);
  f(a.Suspension, b.Suspension);
  f(a.FormPresentation, b.FormPresentation);
}

template <class A, class F>
void forEachSlot(A& a, F f) {
  forEachSlot(a, a, [&](auto& slot, auto&) { f(slot); });
}

// The slots of a hook value that is neither a slot record nor a contract:
// the value itself in every slot whose interface it implements.
EntityOverrides implementedSlots(const std::shared_ptr<const Hook>& value) {
  EntityOverrides slots;
  forEachSlot(slots, [&](auto& slot) {
    using Interface = typename std::remove_reference_t<decltype(slot)>::element_type;
    slot = std::dynamic_pointer_cast<Interface>(value);
  });
  return slots;
}

}  // namespace

EntityOverrides EntityOverridesFor(const std::shared_ptr<const Hook>& value) {
  EntityOverrides slots;
  if (value == nullptr) return slots;
  if (const auto* contract = dynamic_cast<const EntityContract*>(value.get())) {
    slots =
        contract->Resolved() ? contract->Provided : static_cast<const EntityOverrides&>(*contract);
  } else if (const auto* record = dynamic_cast<const EntityOverrides*>(value.get())) {
    slots = *record;
  } else {
    slots = implementedSlots(value);
  }
  if (slots.EntryHandlers == nullptr && slots.FieldEntry != nullptr) {
    slots.EntryHandlers = std::dynamic_pointer_cast<const EntryHandlersHook>(slots.FieldEntry);
  }
  return slots;
}

EntityContract ResolveEntity(const std::shared_ptr<const Hook>& value) {
  if (const auto* contract = dynamic_cast<const EntityContract*>(value.get());
      contract != nullptr && contract->Resolved()) {
    return *contract;
  }
  EntityContract resolved;
  resolved.Provided = EntityOverridesFor(value);
  static_cast<EntityOverrides&>(resolved) = resolved.Provided;
  forEachSlot(resolved, defaultEntitySlots(), [](auto& slot, const auto& fallback) {
    if (slot == nullptr) slot = fallback;
  });
  resolved.resolved_ = true;
  return resolved;
}

}  // namespace tessaly::app
