// The product's stand-in definition with entity hooks and named statements
// of the test's choosing, for tests that need a feature's hooks or
// statements before the feature's own definition layer exists.
#ifndef QUILLSTONE_TESSALYQS_APPLICATION_MODULES_TEST_UTIL_H_
#define QUILLSTONE_TESSALYQS_APPLICATION_MODULES_TEST_UTIL_H_

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quillstone/tessalyqs/application/modules.h"
#include "tessaly/app/application.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs::testing {

// DefinitionForModules with `hooks` as the hook values of their entities
// and `statements` appended to its statements.
inline tessaly::Result<tessaly::Definition> definitionWith(
    std::map<std::string, std::shared_ptr<const tessaly::app::Hook>> hooks,
    std::vector<tessaly::store::Statement> statements,
    const catalog::Options& options = {.Currency = "$"}, bool contracts = true) {
  TY_ASSIGN_OR_RETURN(tessaly::Definition definition, DefinitionForModules(options, contracts));
  auto& application = dynamic_cast<tessaly::app::Custom&>(*definition.App);
  for (auto& [entity, hook] : hooks) application.Entities[entity] = std::move(hook);
  for (tessaly::store::Statement& statement : statements) {
    definition.Statements.push_back(std::move(statement));
  }
  return definition;
}

}  // namespace quillstone::tessalyqs::testing

#endif  // QUILLSTONE_TESSALYQS_APPLICATION_MODULES_TEST_UTIL_H_
