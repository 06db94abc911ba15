// The framework root's private parts: the behaviour map that the checks of
// a definition build and from which the engine and the web server later
// take every hook, and what Open builds for a runtime.
#ifndef TESSALY_INTERNAL_H_
#define TESSALY_INTERNAL_H_

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tessaly/app/contract.h"
#include "tessaly/app/hooks.h"
#include "tessaly/auth/auth.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/base/time.h"
#include "tessaly/definition.h"
#include "tessaly/dict/dict.h"
#include "tessaly/engine/engine.h"
#include "tessaly/guide/guide.h"
#include "tessaly/runtime.h"
#include "tessaly/signin/signin.h"
#include "tessaly/store/store.h"
#include "tessaly/web/server.h"
#include "tessaly/work/unit.h"

namespace tessaly {

using commandList = std::vector<std::shared_ptr<const work::Command>>;
using normalizerList = std::vector<std::shared_ptr<const app::Normalizer>>;

// One entry of the behaviour map: an entity's or dialog's contract, the
// command list, the application's contract or the key normalizers.
using behavior =
    std::variant<app::EntityContract, commandList, app::ApplicationContract, normalizerList>;

// Keyed by entity name, by dialogPrefix and a dialog name, and by the three
// keys below. Built once by definitions and only read afterwards, so any
// number of threads may read it.
using behaviorMap = std::map<std::string, behavior, std::less<>>;

inline constexpr std::string_view dialogPrefix = "$dialog.";
inline constexpr std::string_view commandsKey = "$commands";
inline constexpr std::string_view applicationKey = "$application";
inline constexpr std::string_view normalizersKey = "$normalizers";

// What definitions gives: the dictionary copy (empty when the check ended
// early), the map only when there is no problem, and the problems.
struct checkedDefinition {
  dict::Dictionary dictionary{};
  std::optional<behaviorMap> behaviors{};
  Status status{};
};

// "%w: App is required" with ErrDefinition when the definition has no
// application.
Status requireApp(const Definition& definition);

// Validates the definition and resolves one contract per entity, per
// dialog and for the application; every problem is collected and the
// returned error wraps ErrDefinition.
checkedDefinition definitions(const Definition& definition);

// The problems of the entry bindings of `fields` under `label`: handler
// names the contract's supplied EntryHandlers list twice or empty, and
// When or Valid names that the supplied FieldEntry hook does not answer.
std::vector<Error> entryBindings(std::string_view label, const std::vector<dict::Field>& fields,
                                 const app::EntityContract& contract);

// The problem of slots an entity may not supply yet (DialogAccept,
// RelatedRecords, Search), given the slots it supplies; none when clear.
std::optional<Error> unsupportedEntity(std::string_view label,
                                       const app::EntityOverrides& supplied);

// Whether a hook, function or reference holds nothing: the test of an
// absent field of the definition and the configuration.
template <class T>
bool nilValue(const T& value) {
  return !static_cast<bool>(value);
}

// What Open builds for a runtime. Members are torn down in reverse order:
// the web server first, the drivers last, so that nothing outlives what it
// refers to.
struct runtimeParts {
  // The configuration's driver, and the one bound to the key normalizers
  // when the dictionary needs them.
  std::shared_ptr<store::Driver> driver{};
  std::unique_ptr<store::Driver> bound{};
  std::shared_ptr<const tessaly::Clock> clock{};
  std::unique_ptr<store::DB> db{};
  dict::Dictionary dictionary{};
  std::shared_ptr<const behaviorMap> behaviors{};
  std::vector<store::Migration> migrations{};
  std::shared_ptr<const guide::Guide> guide{};
  std::shared_ptr<const auth::Authorizer> authorizer{};
  std::unique_ptr<engine::Engine> engine{};
  // Present with built-in sign-in only.
  std::unique_ptr<signin::Service> users{};
  std::unique_ptr<web::Server> server{};
  Runtime::Rebind rebind{};
  // How often held work is expired (Config::ExpiryInterval, defaulted).
  std::chrono::milliseconds expiry{};
};

// The functions through which the engine and the web server take their
// hooks from the behaviour map: the engine's give only the slots an
// application supplied (null where it supplied none, or for a name without
// a contract), the dialogs' and the web server's the whole contract.
struct hookResolvers {
  engine::OverridesResolver deletionPolicies{};
  engine::HookResolver editGuards{};
  engine::HookResolver relationControls{};
  engine::HookResolver displays{};
  engine::HookResolver defaults{};
  // By dialog name.
  engine::HookResolver dialogs{};
  // By entity name, or dialogPrefix and a dialog name.
  engine::HookResolver lookups{};
  engine::HookResolver saveHooks{};
  // By any key of the map.
  web::EntryBehavior entryBehavior{};
};
hookResolvers resolvers(const std::shared_ptr<const behaviorMap>& map);

// The driver's name, the key of its SQL texts.
std::string driverName(const runtimeParts& parts);

// The last step of Open: the engine, the web server and, with built-in
// sign-in, the sign-in service, over the open database of `parts`.
Status assemble(const Context& ctx, const Definition& definition, const Config& config,
                runtimeParts& parts);

// Proves that the sign-in tables exist: "signin.user" with the empty text
// in a read snapshot stamped "startup".
Status checkSignIn(const Context& ctx, store::DB& db, const tessaly::Clock& clock);

// The session of a request when the configuration gives none: the user's
// ID as session ID and the clock's date in the local zone.
web::EntrySession defaultSession(std::shared_ptr<const tessaly::Clock> clock);

// Applies `migrations` through the database's migrator, then checks the
// physical schema against the dictionary; problems joined one a line.
Status rebind(const Context& ctx, store::DB& db, const std::vector<store::Migration>& migrations,
              const dict::Dictionary& dictionary);

// The problems the database's inspector finds against the dictionary,
// empty ones dropped; the inspector's own failure as it is.
Result<std::vector<Error>> schemaProblems(const Context& ctx, store::DB& db,
                                          const dict::Dictionary& dictionary);

}  // namespace tessaly

#endif  // TESSALY_INTERNAL_H_
