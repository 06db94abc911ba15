// Application: what an application hands the framework (its dictionary,
// one hook value per entity and dialog, its named commands), Custom, the
// ready-made Application an application fills, and the resolution of the
// application-wide hooks.
//
// The framework resolves an application's hooks once when it opens and
// keeps the contracts for the life of the runtime; an Application must
// therefore give the same answers for as long as it is open.
#ifndef TESSALY_APP_APPLICATION_H_
#define TESSALY_APP_APPLICATION_H_

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/app/contract.h"
#include "tessaly/app/hooks.h"
#include "tessaly/dict/dict.h"
#include "tessaly/work/unit.h"

namespace tessaly::app {

class Application {
 public:
  virtual ~Application() = default;

  // The application's dictionary, by value.
  virtual dict::Dictionary Dictionary() const = 0;
  // The hook value of an entity or dialog; null for none.
  virtual std::shared_ptr<const Hook> Entity(std::string_view name) const = 0;
  virtual std::shared_ptr<const Hook> Dialog(std::string_view name) const = 0;
  // The named commands; a fresh list the caller may change.
  virtual std::vector<std::shared_ptr<const work::Command>> Commands() const = 0;
};

// Implemented by an application that hands over a record of its
// application-wide hooks, as Custom does.
class OverridesProvider {
 public:
  virtual ~OverridesProvider() = default;

  virtual app::ApplicationOverrides ApplicationOverrides() const = 0;
};

// The Application an application fills before the framework opens. Its
// operations read the fields and never fail; through Normalizers it also
// supplies the application-wide Normalizers slot when Hooks leaves it
// empty.
class Custom : public Application, public OverridesProvider, public NormalizersHook {
 public:
  dict::Dictionary Definition{};
  // Hook values by entity and by dialog name.
  std::map<std::string, std::shared_ptr<const Hook>, std::less<>> Entities{};
  std::map<std::string, std::shared_ptr<const Hook>, std::less<>> Dialogs{};
  std::vector<std::shared_ptr<const work::Command>> RegisteredCommands{};
  std::vector<std::shared_ptr<const Normalizer>> RegisteredNormalizers{};
  app::ApplicationOverrides Hooks{};

  dict::Dictionary Dictionary() const override { return Definition; }
  std::shared_ptr<const Hook> Entity(std::string_view name) const override;
  std::shared_ptr<const Hook> Dialog(std::string_view name) const override;
  std::vector<std::shared_ptr<const work::Command>> Commands() const override {
    return RegisteredCommands;
  }
  std::vector<std::shared_ptr<const Normalizer>> Normalizers() const override {
    return RegisteredNormalizers;
  }
  app::ApplicationOverrides ApplicationOverrides() const override { return Hooks; }
};

// The application-wide slots `application` supplies, the rest empty: the
// record it hands over (OverridesProvider), then every slot but Normalizers
// whose interface the application itself implements, which wins over the
// record; the Normalizers slot goes to the application only when the
// record leaves it empty. Null gives no slots.
ApplicationOverrides ApplicationOverridesFor(const std::shared_ptr<const Application>& application);

// The application-wide contract: the slots of ApplicationOverridesFor, each
// empty one filled with the framework default, and Provided exactly what
// the application supplied. The default Identity names the application by
// its dictionary's title, or its app name when the title is empty.
ApplicationContract ResolveApplication(const std::shared_ptr<const Application>& application);

}  // namespace tessaly::app

#endif  // TESSALY_APP_APPLICATION_H_
