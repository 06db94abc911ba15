/*
 * Builds the "New item" dialog from copies of the catalog entity's field definitions and registers
 * it under one name in two places: the definition's dialog list and the hook map. Both entries are
 * needed, one for the layout and one for the entry behaviour.
 */
#include "quillstone/tessalyqs/orders/item_definition.h"

#include <algorithm>
#include <string>
#include <utility>

#include "quillstone/tessalyqs/application/forwarding_entry.h"

namespace quillstone::tessalyqs {

namespace dict = tessaly::dict;

dict::Dialog itemDefinitionDialog(const dict::Entity& catalog) {
  dict::Dialog dialog{.name = std::string(kItemDefinitionDialog), .title = "New item"};
  dict::Group group;
  for (std::string_view name : {"ITEM_NAME", "ITEM_UNIT", "ITEM_TIME", "ITEM_PRICE", "PRICE_TYPE",
                                "ITEM_TAX", "ITEM_GROUP", "COMMISSION"}) {
    auto found = std::ranges::find(catalog.fields, name, &dict::Field::name);
    if (found == catalog.fields.end()) continue;
    dict::Field field = *found;
    // The copy keeps the catalog's label and picture but drops the column, import and entry
    // settings.
    field.column.clear();
    field.import.reset();
    field.entry.reset();
    field.entry_only = false;
    field.required = name == "ITEM_NAME";
    group.fields.push_back(field.name);
    dialog.fields.push_back(std::move(field));
  }
  dialog.groups.push_back(std::move(group));
  return dialog;
}

void declareItemDefinition(tessaly::app::Custom& application,
                           std::shared_ptr<const CatalogBehavior> catalog) {
  // The entity must be read here, because the pointer is moved away below and is null afterwards.
  application.Definition.dialogs.push_back(itemDefinitionDialog(catalog->Entity()));
  // Only the catalog's field entry serves the dialog: a dialog takes no
  // stored-record hooks, and the catalog's defaults and save checks are
  // its form's.
  application.Dialogs[std::string(kItemDefinitionDialog)] =
      std::make_shared<const forwardingFieldEntry>(std::move(catalog));
}

}  // namespace quillstone::tessalyqs
