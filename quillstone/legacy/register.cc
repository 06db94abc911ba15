/*
 * Moves each key function with its traits into the driver's module, then hands over a maintenance
 * callback, all under one once_flag, so that threads racing on the first call wait until both are
 * in place.
 */
#include "quillstone/legacy/register.h"

#include <mutex>
#include <nlohmann/json.hpp>

#include "quillstone/legacy/keys.h"
#include "quillstone/legacy/maintenance.h"
#include "tessaly/store/zarerid/module.h"

namespace quillstone::legacy {

void Register(const tessaly::Clock& clock) {
  static std::once_flag once;
  std::call_once(once, [&clock] {
    for (NamedFunction& f : KeyFunctions()) {
      tessaly::store::zarerid::RegisterFunction(f.name, std::move(f.function), std::move(f.traits));
    }
    tessaly::store::zarerid::RegisterMaintenance(
        [&clock](tessaly::store::zarerid::Module& module, const nlohmann::json& request) {
          return Maintain(module, request, clock);
        });
  });
}

}  // namespace quillstone::legacy
