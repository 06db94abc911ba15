/*
 * Lets an order define a catalog item in two steps: one call builds the question with its
 * prefilled dialog, a later one turns the answer into a CATALOG record. Both check the add right
 * first and both start from the catalog's defaults for the session. A single field list decides
 * what the dialog shows, what it is prefilled with and what is taken back from the answer. The
 * dialog has to be declared on the application under the same name the question refers to.
 */
#include "quillstone/tessalyqs/orderform/item_definition.h"

#include <algorithm>
#include <string>
#include <utility>

#include "quillstone/tessalyqs/orderform/service_catalog.h"
#include "quillstone/tessalyqs/orders/party_definition.h"
#include "quillstone/tessalyqs/reference/file_numbers.h"
#include "quillstone/tessalyqs/reference/forwarding_entry.h"
#include "quillstone/tessalyqs/workspace/file_rights.h"
#include "tessaly/engine/errors.h"

namespace quillstone::tessalyqs {
namespace {

namespace dict = tessaly::dict;
namespace record = tessaly::record;
namespace value = tessaly::value;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;

// The order here is the order of the fields in the dialog. A value in the answer under a name
// outside this list is ignored at the save.
constexpr std::string_view kItemFields[] = {"ITEM_NAME", "ITEM_UNIT",  "ITEM_TIME",
                                            "ITEM_PRICE", "PRICE_TYPE", "ITEM_TAX",
                                            "ITEM_GROUP", "COMMISSION"};

// The item is committed outside the job's save, so adding it needs the
// right to add to the catalog itself, not only the right to edit orders.
Status mayAddItems(const tessaly::Context& ctx, const tessaly::app::Session& session) {
  TY_ASSIGN_OR_RETURN(const bool allowed,
                      FileRights().Allowed(ctx, session.Principal, tessaly::auth::ActionAdd,
                                           {.entity = "CATALOG"}));
  if (!allowed) {
    return std::unexpected(tessaly::Errorf("{}: add CATALOG", tessaly::engine::ErrDenied));
  }
  return {};
}

// A new catalog draft with the session's defaults.
Result<record::Draft> itemDefaults(const CatalogBehavior& catalog, const tessaly::Context& ctx,
                                   const tessaly::app::Session& session,
                                   tessaly::store::Reader& reader) {
  record::Draft draft;
  draft.Entity = "CATALOG";
  // Values has to be engaged here, because both callers dereference it without a test.
  draft.Values.emplace();
  TY_TRY(catalog.Defaults(ctx, session, reader, draft));
  return draft;
}

// An absent name yields a default-constructed value, so callers need no separate test for a
// missing field.
value::Value valueOf(const record::ValueMap& values, std::string_view name) {
  auto found = values.find(std::string(name));
  return found == values.end() ? value::Value() : found->second;
}

}  // namespace

dict::Dialog itemDefinitionDialog(const dict::Entity& catalog) {
  dict::Dialog dialog{.name = std::string(kItemDefinitionDialog), .title = "New item"};
  dict::Group group;
  for (std::string_view name : kItemFields) {
    auto found = std::ranges::find(catalog.fields, name, &dict::Field::name);
    if (found == catalog.fields.end()) continue;
    // Works on a copy, so the catalog entity keeps its own column, import and entry settings.
    // Whatever the entity requires, only ITEM_NAME is required in the dialog.
    dict::Field field = *found;
    field.column.clear();
    field.import.reset();
    field.entry.reset();
    field.entry_only = false;
    field.required = name == "ITEM_NAME";
    // The name is taken for the group before the field is moved into the dialog; after the move it
    // could no longer be relied on.
    group.fields.push_back(field.name);
    dialog.fields.push_back(std::move(field));
  }
  dialog.groups.push_back(std::move(group));
  return dialog;
}

void declareItemDefinition(tessaly::app::Custom& application,
                           std::shared_ptr<const CatalogBehavior> catalog) {
  // The entity is read while the pointer is still held; the hook below takes the pointer over by
  // move.
  application.Definition.dialogs.push_back(itemDefinitionDialog(catalog->Entity()));
  // Only the catalog's field entry serves the dialog: a dialog takes no
  // stored-record hooks, and the catalog's defaults and save checks are
  // its form's.
  application.Dialogs[std::string(kItemDefinitionDialog)] =
      std::make_shared<const forwardingFieldEntry>(std::move(catalog));
}

Result<tessaly::entry::Result> newOrderItem(const CatalogBehavior& catalog,
                                            const tessaly::Context& ctx,
                                            const tessaly::app::Session& session,
                                            tessaly::store::Reader& reader,
                                            const value::Value& name) {
  // Checked before the defaults are built, so a user without the right gets the denial and no
  // question.
  TY_TRY(mayAddItems(ctx, session));
  TY_ASSIGN_OR_RETURN(record::Draft draft, itemDefaults(catalog, ctx, session, reader));
  (*draft.Values)["ITEM_NAME"] = name;
  // Written after the defaults, so ITEM_TIME starts at zero whatever they gave.
  TY_ASSIGN_OR_RETURN((*draft.Values)["ITEM_TIME"], value::NewText("00:00:00"));
  record::ValueMap initial;
  // Copies only the dialog's fields that have an entry in the draft; defaults for other catalog
  // fields stay out of the question and are built again at the save.
  for (std::string_view field : kItemFields) {
    auto found = draft.Values->find(std::string(field));
    if (found != draft.Values->end()) initial.insert(*found);
  }
  return tessaly::entry::Result{
      .Decision = tessaly::work::Decision{
          .ID = std::string(kCatalogAddDecision),
          .Title = "New item",
          .Question = "Saving adds this item to the Catalog even if you cancel the order.",
          .Dialog = tessaly::work::DialogRef{.Name = std::string(kItemDefinitionDialog),
                                             .Initial = std::move(initial)},
          .Facts = name.String()}};
}

Result<record::Record> saveOrderItem(const CatalogBehavior& catalog, const tessaly::Context& ctx,
                                     const tessaly::app::Session& session,
                                     tessaly::store::Reader& reader,
                                     const tessaly::work::Answer& answer) {
  // The answer arrives in a call of its own, so the right is checked again instead of being
  // inferred from the question having been asked.
  TY_TRY(mayAddItems(ctx, session));
  if (session.Tables == nullptr) return std::unexpected(Error::New("application tables required"));
  TY_ASSIGN_OR_RETURN(record::Draft draft, itemDefaults(catalog, ctx, session, reader));
  // A price kept in another currency than the workspace's would be read
  // as the workspace's.
  const std::string kind = valueOf(answer.Values, "PRICE_TYPE").String();
  // With "$" as the session's default, "$" and "%" pass and "EUR" is refused. "%" names no
  // currency, so it passes under any default.
  if (kind != "%" && kind != valueOf(*draft.Values, "PRICE_TYPE").String()) {
    return std::unexpected(Error::New("catalog currency changed"));
  }
  // The answer is laid over fresh defaults: a field it omits keeps its default, and one it carries
  // replaces it. An answer without COMMISSION therefore still saves the default commission.
  for (std::string_view field : kItemFields) {
    auto found = answer.Values.find(std::string(field));
    if (found != answer.Values.end()) (*draft.Values)[found->first] = found->second;
  }
  // Reached only after the right, the tables and the currency have been checked, so a refusal on
  // any of these happens before the insert is attempted.
  return insertOrderReference(ctx, *session.Tables, "CATALOG", "ITEM_ID", CatalogNumber,
                              *std::move(draft.Values));
}

}  // namespace quillstone::tessalyqs
