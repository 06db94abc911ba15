/*
 * Merges several conversions into one migration with a single SQL text and a single step. Both
 * public functions check their arguments, then feed the members in order to a builder, which
 * refuses missing and repeated names and collects the rest. Calling finish at the end joins the
 * SQL texts and installs a step that runs the members' steps in the same order against one writer.
 * The first refusal returns an error and drops the half-filled builder, so no partial group gets
 * out.
 */
#include "quillstone/conversion/group.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "quillstone/conversion/internal.h"
#include "tessaly/base/quote.h"

namespace quillstone::conversion {
namespace {

namespace dict = tessaly::dict;
namespace store = tessaly::store;
using tessaly::Context;
using tessaly::Errorf;
using tessaly::Quote;

template <class... Args>
tessaly::Error failure(fmt::format_string<Args...> format, Args&&... args) {
  return Errorf(format, std::forward<Args>(args)...);
}

// A group under construction: what it holds and the names it has seen.
class builder {
 public:
  // Takes both values unchecked; the callers have already refused a version below 1 and an empty
  // name.
  builder(std::int64_t version, std::string name) {
    group_.Migration.Version = version;
    group_.Migration.Name = std::move(name);
  }

  Status addEntity(const dict::Entity& entity) {
    // The name is entered before the table is tried, so a refused entity may leave its name
    // behind; a builder that has refused something must not be used further. The error quotes the
    // entity's name even when the table is the duplicate: after A on table a, B on table a is
    // reported as "B".
    if (entity.name.empty() || entity.table.empty() || !entities_.insert(entity.name).second ||
        !tables_.insert(entity.table).second) {
      return std::unexpected(failure("duplicate/invalid conversion entity {}", Quote(entity.name)));
    }
    group_.Entities.push_back(entity);
    return {};
  }

  Status addStatements(const std::vector<store::Statement>& statements) {
    // Names must be unique across the whole group, since steps look their statements up by name in
    // one shared list.
    for (const store::Statement& statement : statements) {
      if (statement.Name.empty() || !statements_.insert(statement.Name).second) {
        return std::unexpected(
            failure("duplicate/invalid conversion statement {}", Quote(statement.Name)));
      }
      group_.Statements.push_back(statement);
    }
    return {};
  }

  // Needed when groups are combined; a group of table conversions starts without relations.
  Status addRelation(const dict::Relation& relation) {
    if (relation.name.empty() || !relations_.insert(relation.name).second) {
      return std::unexpected(
          failure("duplicate/invalid conversion relation {}", Quote(relation.name)));
    }
    group_.Relations.push_back(relation);
    return {};
  }

  // Every member's text counts, an empty one too: the joined text keeps a
  // line feed per member.
  void addScript(std::string sql) { scripts_.push_back(std::move(sql)); }

  // The group with its joined SQL and the given step.
  ConversionGroup finish(Step step) && {
    // Texts "X;", "" and "Z;" give "X;\n\nZ;". The call uses the builder up, hence the && on the
    // method.
    std::string sql;
    for (std::size_t i = 0; i < scripts_.size(); ++i) {
      if (i > 0) sql += '\n';
      sql += scripts_[i];
    }
    group_.Migration.SQL = {{std::string(Driver), std::move(sql)}};
    group_.Migration.Up = std::move(step);
    return std::move(group_);
  }

 private:
  ConversionGroup group_;
  std::set<std::string, std::less<>> entities_, tables_, statements_, relations_;
  std::vector<std::string> scripts_;
};

// The member migration's SQL text for Driver; empty when it has none.
std::string sqlOf(const store::Migration& migration) {
  auto it = migration.SQL.find(std::string(Driver));
  return it == migration.SQL.end() ? std::string() : it->second;
}

}  // namespace

Result<ConversionGroup> groupTableConversions(std::int64_t version, std::string name,
                                              const std::vector<TableConversion>& parts) {
  if (version <= 0 || name.empty() || parts.empty()) {
    return std::unexpected(failure("conversion group requires version, name and tables"));
  }
  builder group(version, std::move(name));
  // The entity name travels with its step because the failure message needs it when the step runs,
  // long after parts may be gone.
  std::vector<std::pair<std::string, Step>> steps;
  for (const TableConversion& part : parts) {
    TY_TRY(group.addEntity(part.Entity));
    std::string sql = sqlOf(part.Migration);
    // Either SQL or a step is enough; a member with neither would be listed in the group without
    // anything to create or fill its table.
    if (sql.empty() && !part.Migration.Up) {
      return std::unexpected(failure("conversion {} has no migration", part.Entity.name));
    }
    group.addScript(std::move(sql));
    steps.emplace_back(part.Entity.name, part.Migration.Up);
    TY_TRY(group.addStatements(part.Statements));
  }
  return std::move(group).finish(
      [steps = std::move(steps)](const Context& ctx, store::Writer& writer) -> Status {
        for (const auto& [entity, step] : steps) {
          // A member that brought SQL alone has an empty step, which cannot be called.
          if (!step) continue;
          // The first failure ends the run. What earlier members wrote is not undone here; that is
          // left to whoever runs the migration.
          if (Status done = step(ctx, writer); !done) {
            return std::unexpected(failure("conversion {}: {}", entity, done.error()));
          }
        }
        return {};
      });
}

Result<ConversionGroup> combineConversionGroups(std::int64_t version, std::string name,
                                                const std::vector<ConversionGroup>& parts) {
  if (version <= 0 || name.empty() || parts.empty()) {
    return std::unexpected(failure("conversion group requires version, name and members"));
  }
  builder group(version, std::move(name));
  std::vector<Step> steps;
  for (const ConversionGroup& part : parts) {
    // Unlike the table conversions above, the members keep their say on the version: one built for
    // 2 cannot join a group of version 1.
    if (part.Migration.Version != version) {
      return std::unexpected(failure("conversion member version differs from owning group"));
    }
    std::string sql = sqlOf(part.Migration);
    if (sql.empty() && !part.Migration.Up) {
      return std::unexpected(failure("conversion member has no migration"));
    }
    // The builder stores the text for Driver alone, so a text under another name would be lost
    // silently if it were not refused here.
    for (const auto& [driver, text] : part.Migration.SQL) {
      if (driver != Driver) {
        return std::unexpected(failure("unsupported conversion driver {}", Quote(driver)));
      }
    }
    for (const dict::Entity& entity : part.Entities) TY_TRY(group.addEntity(entity));
    TY_TRY(group.addStatements(part.Statements));
    for (const dict::Relation& relation : part.Relations) TY_TRY(group.addRelation(relation));
    group.addScript(std::move(sql));
    steps.push_back(part.Migration.Up);
  }
  return std::move(group).finish(
      [steps = std::move(steps)](const Context& ctx, store::Writer& writer) -> Status {
        for (const Step& step : steps) {
          // The error goes through unchanged, as a table group's step has already put the entity's
          // name in front of it.
          if (step) TY_TRY(step(ctx, writer));
        }
        return {};
      });
}

}  // namespace quillstone::conversion
