/*
 * Settles which object serves each slot of an application and looks up its hooks by name. A slot
 * is taken from the overrides the application provides, then from the application itself where it
 * implements the interface, and last from the defaults. The resolved contract keeps the choices
 * made before the defaults beside the completed set.
 */
#include "tessaly/app/application.h"

#include "tessaly/app/defaults.h"

namespace tessaly::app {
namespace {

std::shared_ptr<const Hook> find(
    const std::map<std::string, std::shared_ptr<const Hook>, std::less<>>& values,
    std::string_view name) {
  // The map's transparent comparison finds a string_view without building a string; an unknown
  // name gives null.
  auto it = values.find(name);
  return it == values.end() ? nullptr : it->second;
}

// Puts the application itself into `slot` when it implements the slot's
// interface.
template <class Interface>
void takeImplemented(std::shared_ptr<const Interface>& slot,
                     const std::shared_ptr<const Application>& application) {
  // The cast shares ownership, so the slot keeps the application alive. An application without the
  // interface leaves the slot as it was.
  if (auto implemented = std::dynamic_pointer_cast<const Interface>(application)) {
    slot = std::move(implemented);
  }
}

template <class Interface>
void fill(std::shared_ptr<const Interface>& slot,
          const std::shared_ptr<const Interface>& fallback) {
  if (slot == nullptr) slot = fallback;
}

}  // namespace

std::shared_ptr<const Hook> Custom::Entity(std::string_view name) const {
  return find(Entities, name);
}

std::shared_ptr<const Hook> Custom::Dialog(std::string_view name) const {
  return find(Dialogs, name);
}

ApplicationOverrides ApplicationOverridesFor(
    const std::shared_ptr<const Application>& application) {
  ApplicationOverrides slots;
  if (application == nullptr) return slots;
  // The provider's slots come first because the calls below replace them wherever the application
  // implements the interface itself.
  if (const auto* provider = dynamic_cast<const OverridesProvider*>(application.get())) {
    slots = provider->ApplicationOverrides();
  }
  takeImplemented(slots.ApplicationInfo, application);
  takeImplemented(slots.SessionHooks, application);
  takeImplemented(slots.CommandAvailability, application);
  takeImplemented(slots.Identity, application);
  takeImplemented(slots.Reporting, application);
  takeImplemented(slots.Export, application);
  takeImplemented(slots.Maintenance, application);
  takeImplemented(slots.Preferences, application);
  takeImplemented(slots.FormPresentation, application);
  takeImplemented(slots.Suspension, application);
  // Normalizers turn the precedence round: a set named by the provider stays, and the application
  // serves only when there is none.
  if (slots.Normalizers == nullptr) takeImplemented(slots.Normalizers, application);
  return slots;
}

ApplicationContract ResolveApplication(const std::shared_ptr<const Application>& application) {
  std::string title;
  if (application != nullptr) {
    dict::Dictionary dictionary = application->Dictionary();
    // An empty title falls back to the application's name in the dictionary; without an
    // application the defaults get an empty title.
    title = dictionary.title.empty() ? std::move(dictionary.app) : std::move(dictionary.title);
  }
  const ApplicationOverrides defaults = defaultApplicationSlots(std::move(title));

  ApplicationContract contract;
  // Stored before the fills, so a null in `Provided` still tells that the application left that
  // slot to its default. The next line copies only the base part, which the fills then complete.
  contract.Provided = ApplicationOverridesFor(application);
  static_cast<ApplicationOverrides&>(contract) = contract.Provided;
  fill(contract.ApplicationInfo, defaults.ApplicationInfo);
  fill(contract.Normalizers, defaults.Normalizers);
  fill(contract.SessionHooks, defaults.SessionHooks);
  fill(contract.CommandAvailability, defaults.CommandAvailability);
  fill(contract.Identity, defaults.Identity);
  fill(contract.Reporting, defaults.Reporting);
  fill(contract.Export, defaults.Export);
  fill(contract.Maintenance, defaults.Maintenance);
  fill(contract.Preferences, defaults.Preferences);
  fill(contract.FormPresentation, defaults.FormPresentation);
  fill(contract.Suspension, defaults.Suspension);
  return contract;
}

}  // namespace tessaly::app
