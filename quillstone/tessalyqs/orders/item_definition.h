// The GET dialog "New item" in which a job's service line defines a
// catalog item from a description the catalog does not know: eight fields
// of the catalog entity, entered and checked by the catalog's own
// behaviour.
//
// Declared once while the definition is assembled.
#ifndef QUILLSTONE_TESSALYQS_ORDERS_ITEM_DEFINITION_H_
#define QUILLSTONE_TESSALYQS_ORDERS_ITEM_DEFINITION_H_

#include <memory>
#include <string_view>

#include "quillstone/tessalyqs/reference/catalog_entity.h"
#include "tessaly/app/application.h"
#include "tessaly/dict/dict.h"

namespace quillstone::tessalyqs {

inline constexpr std::string_view kItemDefinitionDialog = "qs_order_define_item";

// The dialog over the catalog entity's ITEM_NAME (required), ITEM_UNIT,
// ITEM_TIME, ITEM_PRICE, PRICE_TYPE, ITEM_TAX, ITEM_GROUP and COMMISSION,
// in one untitled group; a field the entity lacks is left out.
tessaly::dict::Dialog itemDefinitionDialog(const tessaly::dict::Entity& catalog);

// Appends the dialog to the application; the hook value hands every
// field entry operation to `catalog`.
void declareItemDefinition(tessaly::app::Custom& application,
                           std::shared_ptr<const CatalogBehavior> catalog);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERS_ITEM_DEFINITION_H_
