// The GET dialog "New item" in which a job's service line defines a
// catalog item from a description the catalog does not know: eight fields
// of the catalog entity, entered and checked by the catalog's own
// behaviour; and the question that opens it and the save of its answer.
//
// The new item is written at once, in a transaction of its own, and stays
// in the catalog even when the job is never saved; so only a user who may
// add catalog items is asked the question or may save its answer.
//
// Declared once while the definition is assembled; the functions keep no
// state and any thread may call them.
#ifndef QUILLSTONE_TESSALYQS_ORDERFORM_ITEM_DEFINITION_H_
#define QUILLSTONE_TESSALYQS_ORDERFORM_ITEM_DEFINITION_H_

#include <memory>
#include <string_view>

#include "quillstone/tessalyqs/reference/catalog_entity.h"
#include "tessaly/app/application.h"
#include "tessaly/app/hooks.h"
#include "tessaly/base/error.h"
#include "tessaly/dict/dict.h"
#include "tessaly/entry/model.h"
#include "tessaly/record/record.h"
#include "tessaly/store/store.h"
#include "tessaly/value/value.h"
#include "tessaly/work/decision.h"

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

// The question "qs.catalog.add" that opens the dialog for the typed
// description `name`: the catalog's defaults for the session, ITEM_NAME
// the description and ITEM_TIME "00:00:00", the description's text as its
// facts. The engine's not-allowed error when the session's user may not
// add to CATALOG; the errors of the defaults.
tessaly::Result<tessaly::entry::Result> newOrderItem(const CatalogBehavior& catalog,
                                                     const tessaly::Context& ctx,
                                                     const tessaly::app::Session& session,
                                                     tessaly::store::Reader& reader,
                                                     const tessaly::value::Value& name);

// Saves the dialog's answer as a new CATALOG record numbered from the
// "ITEM NO" counter, committed at once through the session's tables, and
// gives the record read back. The not-allowed error without the add right
// on CATALOG; "catalog currency changed" for a PRICE_TYPE other than "%"
// and the user's currency symbol; the errors of the defaults and of the
// insert, after which nothing is written.
tessaly::Result<tessaly::record::Record> saveOrderItem(const CatalogBehavior& catalog,
                                                       const tessaly::Context& ctx,
                                                       const tessaly::app::Session& session,
                                                       tessaly::store::Reader& reader,
                                                       const tessaly::work::Answer& answer);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERFORM_ITEM_DEFINITION_H_
