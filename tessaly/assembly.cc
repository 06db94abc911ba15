// The last step of Open: which hook reaches which component. The engine is
// given only the hooks an application supplied, so that where it supplied
// nothing the engine follows the dictionary; the web server is given the
// whole contracts and a few application-wide hooks; the sign-in mode
// decides how the web server learns who is calling.
//
// Every resolver reads the behaviour map, which nobody writes after the
// open, so request tasks may call them at once without a lock.
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tessaly/internal.h"
#include "tessaly/signin/signin.h"
#include "tessaly/store/capabilities.h"
#include "tessaly/value/value.h"

namespace tessaly {

namespace {

using behaviors = std::shared_ptr<const behaviorMap>;

// Null for an unknown key and also for one that holds another type, as commandsKey and
// applicationKey do. The pointer leads into the map and is good only while the map lives.
const app::EntityContract* contractAt(const behaviorMap& map, std::string_view key) {
  const auto it = map.find(key);
  return it == map.end() ? nullptr : std::get_if<app::EntityContract>(&it->second);
}

// The contract stored under `key` as a hook value that keeps the map alive;
// null when none is stored there.
std::shared_ptr<const app::Hook> contractHook(const behaviors& map, std::string_view key) {
  const app::EntityContract* contract = contractAt(*map, key);
  if (contract == nullptr) return nullptr;
  // This constructor shares the map's reference count but points at the contract inside it:
  // nothing is copied, and holding the hook keeps the whole map alive.
  return std::shared_ptr<const app::Hook>(map, contract);
}

// The slot as the application supplied it for the owner under `key`.
template <class Hook>
engine::HookResolver suppliedSlot(behaviors map,
                                  std::shared_ptr<const Hook> app::EntityOverrides::*slot) {
  // Null when the key has no contract and also when its contract leaves the slot empty, so the
  // engine treats both alike and follows the dictionary.
  return [map = std::move(map), slot](std::string_view key) -> std::shared_ptr<const app::Hook> {
    const app::EntityContract* contract = contractAt(*map, key);
    if (contract == nullptr) return nullptr;
    return contract->Provided.*slot;
  };
}

std::vector<engine::Option> engineOptions(const hookResolvers& r,
                                          const behaviorMap& map) {
  // The commands are read from the map here and not through a resolver. Both at and std::get
  // throw, so a commandList must be stored under commandsKey even when it is empty. Reporting is
  // absent because assemble applies it to the finished engine.
  return {
      engine::WithDeletionPolicies(r.deletionPolicies),
      engine::WithEditGuards(r.editGuards),
      engine::WithRelationControls(r.relationControls),
      engine::WithDisplays(r.displays),
      engine::WithDefaults(r.defaults),
      engine::WithDialogs(r.dialogs),
      engine::WithCommands(std::get<commandList>(map.at(std::string(commandsKey)))),
      engine::WithLookups(r.lookups),
      engine::WithSaveHooks(r.saveHooks),
  };
}

std::vector<web::Option> serverOptions(const Definition& definition, const Config& config,
                                       const runtimeParts& parts, const hookResolvers& r,
                                       const app::ApplicationContract& application) {
  std::vector<web::Option> options{
      web::WithFunctionWindows(definition.Windows),
      web::WithEntryBehavior(r.entryBehavior),
      web::WithIdentity(application.Identity),
      web::WithDataDriver(driverName(parts)),
      web::WithApplicationInfo(application.Provided.ApplicationInfo),
      web::WithGuide(parts.guide),
      web::WithRefusals(definition.Refusals),
  };
  if (!nilValue(config.ReportOutput)) options.push_back(web::WithReportOutput(config.ReportOutput));
  // Provided only tells whether the application supplied the hook; the one passed on is the
  // contract's own. If none was supplied, the option is left out altogether.
  if (application.Provided.FormPresentation) {
    options.push_back(web::WithFormPresentation(application.FormPresentation));
  }
  if (application.Provided.CommandAvailability) {
    options.push_back(web::WithCommandAvailability(application.CommandAvailability));
  }
  options.push_back(web::WithEntrySession(nilValue(config.Session) ? defaultSession(parts.clock)
                                                                    : config.Session));
  options.push_back(web::WithSessionHooks(application.SessionHooks));
  // The runtime's expiry of held work measures idleness by its own clock.
  options.push_back(web::WithClock(parts.clock.get()));
  return options;
}

// The built-in sign-in service of the configured mode.
Result<std::unique_ptr<signin::Service>> signInService(const Context& ctx,
                                                       const Definition& definition,
                                                       const Config& config,
                                                       runtimeParts& parts) {
  // Comes before either service is built, so that a database without the sign-in schema stops the
  // open and does not surface at a user's first sign-in.
  TY_TRY(checkSignIn(ctx, *parts.db, *parts.clock));
  // An empty PasskeyOrigin selects passwords. InviteMailer is not looked at then, and
  // LegacyPassword matters only in this branch.
  if (config.PasskeyOrigin.empty()) {
    return std::make_unique<signin::Service>(*parts.db, *parts.clock, definition.LegacyPassword);
  }
  TY_ASSIGN_OR_RETURN(std::unique_ptr<signin::Service> service,
                      signin::Service::NewPasskeys(ctx, *parts.db, *parts.clock,
                                                   config.PasskeyOrigin));
  if (!nilValue(config.InviteMailer)) service->ConfigureInvites(config.InviteMailer);
  return service;
}

}  // namespace

hookResolvers resolvers(const std::shared_ptr<const behaviorMap>& map) {
  // Each resolver captures its own shared pointer, so the map lives as long as any of them. Most
  // answer with one supplied slot; dialogs and entryBehavior give the whole contract, and
  // deletionPolicies a copy of the supplied overrides, empty for an unknown entity.
  return {
      .deletionPolicies =
          [map](std::string_view entity) {
            const app::EntityContract* contract = contractAt(*map, entity);
            return contract == nullptr ? app::EntityOverrides{} : contract->Provided;
          },
      .editGuards = suppliedSlot(map, &app::EntityOverrides::EditGuard),
      .relationControls = suppliedSlot(map, &app::EntityOverrides::RelationControl),
      .displays = suppliedSlot(map, &app::EntityOverrides::Display),
      .defaults = suppliedSlot(map, &app::EntityOverrides::Defaults),
      .dialogs =
          [map](std::string_view dialog) {
            // Dialogs share the map with entities, and the prefix keeps equal names apart. The
            // caller passes the bare dialog name, whereas entryBehavior uses its key as given.
            return contractHook(map, std::string(dialogPrefix) + std::string(dialog));
          },
      .lookups = suppliedSlot(map, &app::EntityOverrides::Lookup),
      .saveHooks = suppliedSlot(map, &app::EntityOverrides::SaveHooks),
      .entryBehavior = [map](std::string_view key) { return contractHook(map, key); },
  };
}

Status checkSignIn(const Context& ctx, store::DB& db, const tessaly::Clock& clock) {
  TY_ASSIGN_OR_RETURN(
      std::unique_ptr<store::Tx> tx,
      db.Begin(ctx, store::TxMode::ReadSnapshot, store::Stamp{.Actor = "startup", .Now = clock.Now()}));
  // The lambda catches the early returns of the TY_ macros, so that the rollback below also runs
  // when the check fails.
  Status found = [&]() -> Status {
    TY_ASSIGN_OR_RETURN(value::Value empty, value::NewText(""));
    // Only whether the query runs matters, not which rows it finds. Any failure here is reported
    // as a sign-in schema missing from the migrations, with the cause appended.
    Result<std::unique_ptr<store::Rows>> rows = tx->Query(ctx, "signin.user", {empty});
    if (!rows) {
      return std::unexpected(Errorf("{}: sign-in schema must be included in vendor migrations: {}",
                                    ErrDefinition, rows.error()));
    }
    // Reads to the end because a failed fetch ends the loop just as the last row does. Err tells
    // the two apart, and is asked before Close.
    while ((*rows)->Next()) {
    }
    Status read = (*rows)->Err();
    (void)(*rows)->Close();
    return read;
  }();
  (void)tx->Rollback();
  return found;
}

web::EntrySession defaultSession(std::shared_ptr<const tessaly::Clock> clock) {
  return [clock = std::move(clock)](const Context&,
                                    const auth::Principal& principal) -> Result<app::Session> {
    // Rounds towards the past on both sides of 1970: half a second before the epoch gives -1,
    // where a truncating cast would give 0.
    const std::time_t seconds = static_cast<std::time_t>(
        std::chrono::floor<std::chrono::seconds>(clock->Now()).time_since_epoch().count());
    std::tm local{};
    localtime_r(&seconds, &local);
    // The tm fields count years from 1900 and months from 0: 5 March 2024 is held as 124, 2, 5 and
    // becomes 2024, 3, 5.
    TY_ASSIGN_OR_RETURN(value::Value date,
                        value::NewDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday));
    return app::Session{.ID = principal.user_id, .Principal = principal, .BusinessDate = date};
  };
}

Result<std::vector<Error>> schemaProblems(const Context& ctx, store::DB& db,
                                          const dict::Dictionary& dictionary) {
  TY_ASSIGN_OR_RETURN(std::vector<Error> problems, db.Inspector().Check(ctx, dictionary));
  // Errors without a message are dropped, so whatever remains in the list has something to tell.
  std::erase_if(problems, [](const Error& e) { return e.message().empty(); });
  return problems;
}

Status rebind(const Context& ctx, store::DB& db, const std::vector<store::Migration>& migrations,
              const dict::Dictionary& dictionary) {
  // Migrations go first: checked earlier, the schema would be faulted for changes they are about
  // to make.
  TY_TRY(db.Migrator().Apply(ctx, migrations));
  TY_ASSIGN_OR_RETURN(std::vector<Error> problems, schemaProblems(ctx, db, dictionary));
  return Join(std::move(problems));
}

Status assemble(const Context& ctx, const Definition& definition, const Config& config,
                runtimeParts& parts) {
  const app::ApplicationContract& application =
      std::get<app::ApplicationContract>(parts.behaviors->at(std::string(applicationKey)));
  parts.authorizer = nilValue(config.Authorizer)
                         ? std::make_shared<const signin::Rights>()
                         : config.Authorizer;
  const hookResolvers r = resolvers(parts.behaviors);
  TY_ASSIGN_OR_RETURN(parts.engine,
                      engine::New(parts.db.get(), parts.dictionary, parts.authorizer,
                                  parts.clock.get(), engineOptions(r, *parts.behaviors)));
  if (application.Provided.Reporting) {
    TY_TRY(engine::WithReporting(application.Reporting)(*parts.engine));
  }
  std::vector<web::Option> options = serverOptions(definition, config, parts, r, application);

  // The closure is stored inside `parts` and holds its address, so it reads the database,
  // migrations and dictionary as they are when called. The object must therefore stay where it is
  // for as long as the closure may run.
  runtimeParts* built = &parts;
  parts.rebind = [built](const Context& c) {
    return rebind(c, *built->db, built->migrations, built->dictionary);
  };

  // With Identify configured the sign-in schema is not checked and no sign-in service is made
  // here, so parts.users is left as it was.
  if (!nilValue(config.Identify)) {
    TY_ASSIGN_OR_RETURN(parts.server, web::New(parts.engine.get(), config.Identify,
                                               std::move(options), parts.dictionary));
  } else {
    // The server is given a bare pointer to this service, so parts.users must be set before the
    // server is built and keep owning it afterwards.
    TY_ASSIGN_OR_RETURN(parts.users, signInService(ctx, definition, config, parts));
    TY_ASSIGN_OR_RETURN(parts.server, web::NewSignedIn(parts.engine.get(), parts.users.get(),
                                                       std::move(options), parts.dictionary));
  }
  const auto* dedicated = dynamic_cast<const store::DedicatedSessionDB*>(parts.db.get());
  if (dedicated != nullptr && dedicated->DedicatedSession()) parts.server->DedicatedSession();
  parts.server->Reports(definition.Reports);
  return {};
}

}  // namespace tessaly
