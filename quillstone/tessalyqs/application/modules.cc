#include "quillstone/tessalyqs/application/modules.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "quillstone/conversion/conversion.h"
#include "quillstone/schema/catalog.h"
#include "quillstone/tessalyqs/workspace/chains.h"
#include "tessaly/app/application.h"

namespace quillstone::tessalyqs {
namespace {

namespace dict = tessaly::dict;

dict::Entity& entityNamed(dict::Dictionary& dictionary, std::string_view name) {
  return *std::ranges::find(dictionary.entities, name, &dict::Entity::name);
}

void addLinkColumn(dict::Entity& entity, std::string_view name) {
  if (std::ranges::find(entity.fields, name, &dict::Field::name) != entity.fields.end()) return;
  entity.fields.push_back({.name = std::string(name),
                           .column = std::string(name),
                           .type = tessaly::value::Integer,
                           .blank = "null"});
}

// The owner and position columns a chain fills in its children, and the
// key that orders them by both.
void declareChain(dict::Dictionary& dictionary, const chainRow& chain) {
  auto has = [&](std::string_view name) {
    return std::ranges::find(dictionary.entities, name, &dict::Entity::name) !=
           dictionary.entities.end();
  };
  if (!has(chain.parent) || !has(chain.child)) return;
  dict::Entity& child = entityNamed(dictionary, chain.child);
  addLinkColumn(child, chain.owner);
  addLinkColumn(child, chain.position);
  if (std::ranges::find(child.search_keys, chain.key, &dict::SearchKey::name) ==
      child.search_keys.end()) {
    child.search_keys.push_back(
        {.name = std::string(chain.key),
         .parts = {{.field = std::string(chain.owner)}, {.field = std::string(chain.position)}},
         .nulls = "last",
         .tie_breaker = {"id"}});
  }
  if (chain.sharedOwner()) addLinkColumn(entityNamed(dictionary, chain.parent), chain.owner);
}

}  // namespace

tessaly::Result<tessaly::Definition> DefinitionForModules(const catalog::Options&, bool) {
  TY_ASSIGN_OR_RETURN(const schema::Catalog catalog, schema::Load());
  auto application = std::make_shared<tessaly::app::Custom>();
  dict::Dictionary& dictionary = application->Definition;
  dictionary.format = dict::FormatVersion;
  dictionary.app = "quillstone";
  dictionary.title = "Quillstone";
  for (const schema::Table& table : catalog.Tables) {
    dictionary.entities.push_back(conversion::compositionStorageEntity(table, table.Name));
    dictionary.files.push_back({.entity = table.Name, .title = table.Name});
  }
  for (const chainRow& chain : chainRows()) declareChain(dictionary, chain);
  return tessaly::Definition{.App = std::move(application)};
}

}  // namespace quillstone::tessalyqs
