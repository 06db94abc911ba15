// Open: the checks of the two records, then the definition, the help
// guide, key binding, the sign-in statements, the database, durable
// effects, migrations and the physical schema, in this order; the first
// failure ends it. Every failure after the database opened closes it again.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tessaly/base/log.h"
#include "tessaly/guide/guide.h"
#include "tessaly/internal.h"
#include "tessaly/runtime.h"
#include "tessaly/signin/statements.h"
#include "tessaly/store/capabilities.h"

namespace tessaly {

namespace {

// The faults a configuration shows by itself, in the order that decides
// which one a record with several gets.
Status checkConfig(const Config& config) {
  if (nilValue(config.Driver)) return std::unexpected(Errorf("{}: Driver is required", ErrConfig));
  if (!nilValue(config.InviteMailer) && config.PasskeyOrigin.empty()) {
    return std::unexpected(Errorf("{}: invitations require passkey mode", ErrConfig));
  }
  if (!config.PasskeyOrigin.empty() && !nilValue(config.Identify)) {
    return std::unexpected(Errorf("{}: passkeys require built-in sign-in", ErrConfig));
  }
  if (!nilValue(config.Identify) && nilValue(config.Authorizer)) {
    return std::unexpected(Errorf("{}: external identity requires an Authorizer", ErrConfig));
  }
  return {};
}

// A book without a title of its own is titled after the application.
Status prepareGuide(const Definition& definition, runtimeParts& parts) {
  if (nilValue(definition.Guide)) return {};
  guide::Book book = *definition.Guide;
  if (book.Title.empty()) {
    const dict::Dictionary& d = parts.dictionary;
    book.Title = (d.title.empty() ? d.app : d.title) + " Help";
  }
  Result<std::shared_ptr<const guide::Guide>> prepared = guide::Prepare(book);
  if (!prepared) return std::unexpected(Errorf("{}: {}", ErrDefinition, prepared.error()));
  parts.guide = *std::move(prepared);
  return {};
}

const normalizerList& normalizersOf(const behaviorMap& behaviors) {
  return std::get<normalizerList>(behaviors.at(std::string(normalizersKey)));
}

bool needsKeyBinding(const normalizerList& normalizers, const dict::Dictionary& dictionary) {
  if (!normalizers.empty()) return true;
  for (const dict::Entity& entity : dictionary.entities) {
    for (const dict::SearchKey& key : entity.search_keys) {
      for (const dict::KeyPart& part : key.parts) {
        if (!part.normalize.empty() || part.collation == "nocase") return true;
      }
    }
  }
  return false;
}

// Binds the normalizers to the driver when a key needs them; the driver
// is used as given otherwise.
Status bindNormalizers(runtimeParts& parts) {
  const normalizerList& normalizers = normalizersOf(*parts.behaviors);
  if (!needsKeyBinding(normalizers, parts.dictionary)) return {};
  const auto* normalized = dynamic_cast<const store::NormalizedDriver*>(parts.driver.get());
  if (normalized == nullptr) {
    return std::unexpected(Errorf("{}: driver {} cannot bind normalized keys", ErrUnsupported,
                                  parts.driver->Name()));
  }
  parts.bound = normalized->WithKeyNormalizers(normalizers);
  if (nilValue(parts.bound)) {
    return std::unexpected(Errorf("{}: normalizer binding returned no driver", ErrConfig));
  }
  return {};
}

store::Driver& driverOf(runtimeParts& parts) { return parts.bound ? *parts.bound : *parts.driver; }

// Appends the built-in sign-in statements, which the driver must answer
// with SQL of its own name or natively.
Status addSignInStatements(const Config& config, const store::Driver& driver,
                           std::vector<store::Statement>& statements) {
  for (const store::Statement& s : statements) {
    if (s.Name.starts_with("signin.")) {
      return std::unexpected(Errorf("{}: signin statement names are reserved", ErrDefinition));
    }
  }
  std::vector<store::Statement> builtIn = signin::Statements();
  if (!config.PasskeyOrigin.empty()) {
    const std::vector<store::Statement>& passkeys = signin::PasskeyStatements();
    builtIn.insert(builtIn.end(), passkeys.begin(), passkeys.end());
  }
  const std::string name = driver.Name();
  const auto* supporter = dynamic_cast<const store::StatementSupporter*>(&driver);
  for (const store::Statement& s : builtIn) {
    if (!s.SQL.contains(name) && (supporter == nullptr || !supporter->SupportsStatement(s))) {
      return std::unexpected(Errorf("{}: built-in sign-in for driver {}", ErrUnsupported, name));
    }
  }
  statements.insert(statements.end(), builtIn.begin(), builtIn.end());
  return {};
}

// Durable effects are needed by commands and by entities' own save hooks.
Status checkEffects(const runtimeParts& parts) {
  const behaviorMap& behaviors = *parts.behaviors;
  bool needed = !std::get<commandList>(behaviors.at(std::string(commandsKey))).empty();
  for (const dict::Entity& entity : parts.dictionary.entities) {
    const auto* contract = std::get_if<app::EntityContract>(&behaviors.at(entity.name));
    if (contract != nullptr && contract->Provided.SaveHooks) needed = true;
  }
  if (!needed) return {};
  const auto* effects = dynamic_cast<const store::EffectsDB*>(parts.db.get());
  if (effects == nullptr || !effects->DurableCommands()) {
    return std::unexpected(Errorf("{}: driver has no durable command effects", ErrUnsupported));
  }
  return {};
}

Status migrate(const Context& ctx, const Config& config, runtimeParts& parts) {
  store::Migrator& migrator = parts.db->Migrator();
  Result<std::int64_t> before = migrator.Current(ctx);
  if (!before) {
    return std::unexpected(Errorf("schema version before migration: {}", before.error()));
  }
  TY_TRY(migrator.Apply(ctx, parts.migrations));
  Result<std::int64_t> after = migrator.Current(ctx);
  if (!after) return std::unexpected(Errorf("schema version after migration: {}", after.error()));
  const std::shared_ptr<log::Logger> logger = config.Logger ? config.Logger : log::Default();
  const log::Attr attrs[] = {{"application", parts.dictionary.app},
                             {"driver", driverName(parts)},
                             {"version", std::to_string(*after)},
                             {"previous_version", std::to_string(*before)}};
  logger->Log(log::Level::Info, "Tessaly schema version", attrs);
  return {};
}

// Steps 16 on, over the open database.
Status afterOpen(const Context& ctx, const Definition& definition, const Config& config,
                 runtimeParts& parts) {
  TY_TRY(checkEffects(parts));
  TY_TRY(migrate(ctx, config, parts));
  TY_ASSIGN_OR_RETURN(std::vector<Error> problems,
                      schemaProblems(ctx, *parts.db, parts.dictionary));
  if (!problems.empty()) {
    return std::unexpected(Errorf("{}: physical schema: {}", ErrDefinition,
                                  Join(std::move(problems)).error()));
  }
  return assemble(ctx, definition, config, parts);
}

}  // namespace

std::string driverName(const runtimeParts& parts) {
  return parts.bound ? parts.bound->Name() : parts.driver->Name();
}

Result<std::unique_ptr<Runtime>> Open(const Context& ctx, Definition definition, Config config) {
  TY_TRY(ctx.Err());
  TY_TRY(requireApp(definition));
  TY_TRY(checkConfig(config));
  // The definition came by value: its report lists, statements (SQL maps
  // and result columns) and migrations are this call's own copies, the
  // migrations' step functions shared.
  checkedDefinition checked = definitions(definition);
  if (!checked.status) return std::unexpected(checked.status.error());

  auto parts = std::make_unique<runtimeParts>();
  parts->dictionary = std::move(checked.dictionary);
  parts->behaviors = std::make_shared<const behaviorMap>(*std::move(checked.behaviors));
  TY_TRY(prepareGuide(definition, *parts));
  parts->driver = config.Driver;
  TY_TRY(bindNormalizers(*parts));
  parts->clock = config.Clock ? config.Clock
                              : std::shared_ptr<const tessaly::Clock>(
                                    std::shared_ptr<const tessaly::Clock>(), &SystemClock());
  std::vector<store::Statement> statements = std::move(definition.Statements);
  if (nilValue(config.Identify)) TY_TRY(addSignInStatements(config, driverOf(*parts), statements));
  parts->migrations = std::move(definition.Migrations);
  parts->expiry = config.ExpiryInterval > std::chrono::milliseconds::zero()
                      ? config.ExpiryInterval
                      : std::chrono::seconds(30);

  Result<std::unique_ptr<store::DB>> db =
      driverOf(*parts).Open(ctx, config.Storage, parts->dictionary, statements);
  if (!db) return std::unexpected(db.error());
  parts->db = *std::move(db);
  if (Status built = afterOpen(ctx, definition, config, *parts); !built) {
    Status closed = parts->db->Close();
    if (closed) return std::unexpected(built.error());
    return std::unexpected(Join({built.error(), closed.error()}).error());
  }
  return std::unique_ptr<Runtime>(new Runtime(std::move(parts)));
}

}  // namespace tessaly
