/*
 * Builds the application definition in nested stages: catalogAdoptionDefinition makes the first
 * one, and the later stages call their predecessor, add to its result and pass it on, up to
 * layeredDefinition. A stage adds such things as entities, menu files, dialogs, hook values,
 * migrations and statements, and gives up when a step fails. The stages share one app::Custom,
 * reached through the definition's App pointer, and change its dictionary and hook maps in place.
 * Order counts: the migration versions given here rise as they are appended, menu places are found
 * relative to earlier entries, and a hook record must be stored before a later step reads it.
 */
#include "quillstone/tessalyqs/application/layers.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillstone/calendar/board.h"
#include "quillstone/conversion/group.h"
#include "quillstone/help/help.h"
#include "quillstone/tessalyqs/application/catalog_conversion.h"
#include "quillstone/tessalyqs/application/layer_declarations.h"
#include "quillstone/tessalyqs/calendar/calendars.h"
#include "quillstone/tessalyqs/calendar/window.h"
#include "quillstone/tessalyqs/contracts/contract_file.h"
#include "quillstone/tessalyqs/contracts/duration.h"
#include "quillstone/tessalyqs/orderform/frequency_column.h"
#include "quillstone/tessalyqs/contracts/save.h"
#include "quillstone/tessalyqs/contracts/schedule.h"
#include "quillstone/tessalyqs/contracts/visit_dates.h"
#include "quillstone/tessalyqs/notes/notes.h"
#include "quillstone/tessalyqs/orderform/item_definition.h"
#include "quillstone/tessalyqs/orderform/multi_tech.h"
#include "quillstone/tessalyqs/orderform/order_form.h"
#include "quillstone/tessalyqs/orderform/order_sorts.h"
#include "quillstone/tessalyqs/orderform/order_view.h"
#include "quillstone/tessalyqs/orderform/service_catalog.h"
#include "quillstone/tessalyqs/orderform/service_item_options.h"
#include "quillstone/tessalyqs/orderform/technician_questions.h"
#include "quillstone/tessalyqs/orders/commission_review.h"
#include "quillstone/tessalyqs/orders/customer_attributes.h"
#include "quillstone/tessalyqs/orders/customer_file.h"
#include "quillstone/tessalyqs/orders/customer_help.h"
#include "quillstone/tessalyqs/orders/order_header.h"
#include "quillstone/tessalyqs/orders/order_reference_conversion.h"
#include "quillstone/tessalyqs/orders/party_definition.h"
#include "quillstone/tessalyqs/orders/party_reads.h"
#include "quillstone/tessalyqs/orders/postal_entry.h"
#include "quillstone/tessalyqs/orders/service_basis.h"
#include "quillstone/tessalyqs/orders/tax_scope.h"
#include "quillstone/tessalyqs/orders/technician_conversion.h"
#include "quillstone/tessalyqs/posting/document_numbers.h"
#include "quillstone/tessalyqs/posting/invoice_commands.h"
#include "quillstone/tessalyqs/posting/invoice_tables.h"
#include "quillstone/tessalyqs/posting/order_save.h"
#include "quillstone/tessalyqs/posting/receipt_link.h"
#include "quillstone/tessalyqs/posting/receipt_posting.h"
#include "quillstone/tessalyqs/posting/register_file.h"
#include "quillstone/tessalyqs/posting/stock_movement.h"
#include "quillstone/tessalyqs/reference/calendars.h"
#include "quillstone/tessalyqs/reference/catalog_entity.h"
#include "quillstone/tessalyqs/reference/locator.h"
#include "quillstone/tessalyqs/reference/marks.h"
#include "quillstone/tessalyqs/reference/personnel.h"
#include "quillstone/tessalyqs/reference/postal.h"
#include "quillstone/tessalyqs/reference/profiles.h"
#include "quillstone/tessalyqs/reference/record_marks.h"
#include "quillstone/tessalyqs/reference/refusals.h"
#include "quillstone/tessalyqs/reference/routes.h"
#include "quillstone/tessalyqs/workspace/file_rights.h"
#include "tessaly/app/application.h"
#include "tessaly/app/contract.h"
#include "tessaly/base/time.h"
#include "tessaly/engine/errors.h"
#include "tessaly/guide/guide.h"

namespace quillstone::tessalyqs {
namespace {

namespace app = tessaly::app;
namespace dict = tessaly::dict;
namespace store = tessaly::store;
using tessaly::Definition;
using tessaly::Errorf;
using tessaly::Result;
using tessaly::Status;

// must_change is 1 unless a value is given, and the check allows just 0 and 1. Deleting a user
// removes that user's sessions through the cascade, which SQLite carries out only on connections
// with foreign keys switched on; the index on username spares that step a scan of the sessions.
constexpr std::string_view kSigninTables =
    "CREATE TABLE tessaly_users(username TEXT PRIMARY KEY,password_hash TEXT NOT NULL,"
    "must_change INTEGER NOT NULL DEFAULT 1 CHECK(must_change IN (0,1)),rights TEXT NOT NULL "
    "DEFAULT '',changed_at TEXT NOT NULL) STRICT;\n"
    "CREATE TABLE tessaly_sessions(token_hash BLOB PRIMARY KEY,username TEXT NOT NULL "
    "REFERENCES tessaly_users(username) ON DELETE CASCADE,created_at TEXT NOT NULL,seen_at "
    "TEXT NOT NULL) STRICT;\n"
    "CREATE INDEX tessaly_sessions_user ON tessaly_sessions(username);";

// The cast to a reference throws std::bad_cast if App holds another type.
// catalogAdoptionDefinition puts an app::Custom there, and the later stages rely on it. The
// reference stays good when the definition itself is moved, since App merely points to the object.
app::Custom& customOf(Definition& definition) {
  return dynamic_cast<app::Custom&>(*definition.App);
}

// The result points into the entities vector, so appending an entity may leave it dangling; look
// an entity up after such additions, not before. An absent name gives nullptr.
dict::Entity* entityNamed(dict::Dictionary& dictionary, std::string_view name) {
  auto found = std::ranges::find(dictionary.entities, name, &dict::Entity::name);
  return found == dictionary.entities.end() ? nullptr : &*found;
}

// The menu entry of `entity`, or the end.
std::vector<dict::File>::iterator fileOf(dict::Dictionary& dictionary, std::string_view entity) {
  // Used as a place to insert, the end puts the new entry last, so a missing entity shifts a menu
  // entry and raises no error.
  return std::ranges::find(dictionary.files, entity, &dict::File::entity);
}

// The source comes in by value and its elements are moved, so callers pass a temporary or
// std::move their vector; a plain lvalue would be copied first.
template <typename T>
void append(std::vector<T>& to, std::vector<T> from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// A copy of the entity record stored for `entity`, to change and store
// again; the stored one is never changed in place.
Result<app::EntityOverrides> storedRecord(const app::Custom& custom, std::string_view entity) {
  auto found = custom.Entities.find(entity);
  // The map holds hook values of several types. One of another type makes the cast give null, and
  // so ends in the same ErrDefinition error as an entity with no entry.
  auto record = found == custom.Entities.end()
                    ? nullptr
                    : std::dynamic_pointer_cast<const app::EntityOverrides>(found->second);
  if (record == nullptr) {
    return std::unexpected(Errorf("{}: {} has no entity record", tessaly::ErrDefinition, entity));
  }
  // Copying a record copies its shared pointers, so the copy refers to the same hook objects as
  // the stored record until a member is replaced.
  return *record;
}

// Replaces the whole entry with a new const record. Whoever still holds the former pointer keeps
// the former record, and a caller that builds its record from scratch drops the hooks stored
// before.
void store_(app::Custom& custom, std::string_view entity, app::EntityOverrides record) {
  custom.Entities[std::string(entity)] =
      std::make_shared<const app::EntityOverrides>(std::move(record));
}

// A record of rows that change only through their parent.
app::EntityOverrides ownedRecord(std::string_view message) {
  // One object is both the guard on editing and the save hook, so both carry the same message.
  const auto owned = std::make_shared<const ownedDetail>(std::string(message));
  app::EntityOverrides record;
  record.EditGuard = owned;
  record.SaveHooks = owned;
  return record;
}

// Appends a table conversion's entity, its migration and then its
// statements.
void addConversion(Definition& definition, conversion::TableConversion converted) {
  // The parts are moved out, so a caller that wants to change the entity does so before this call,
  // as the register does in addOrderLayer.
  customOf(definition).Definition.entities.push_back(std::move(converted.Entity));
  definition.Migrations.push_back(std::move(converted.Migration));
  append(definition.Statements, std::move(converted.Statements));
}

// The product's help book, with the topic of each file whose pages it
// explains.
std::shared_ptr<const tessaly::guide::Book> helpBook() {
  constexpr std::string_view kFiles = "1-12-define-services-people-and-sources";
  constexpr std::string_view kPlaces = "4-9-calendars-routes-and-postal-definitions";
  // Several files may share a topic. An entity without a row here, such as ORDERS or REGISTER,
  // gets no topic from this table.
  const std::pair<std::string_view, std::string_view> topics[] = {
      {"CONTRACT", "4-10-contracts"},
      {"CUSTOMER", "1-13-customers-and-billing-accounts"},
      {"CATALOG", kFiles},
      {"PERSON", kFiles},
      {"SOURCES", kFiles},
      {"SCHEDULE", kPlaces},
      {"ZIP", kPlaces},
      {"ROUTES", kPlaces}};
  tessaly::guide::Book book{.Files = help::Files(), .Title = "Quillstone Help", .Start = "1-setup"};
  for (const auto& [entity, topic] : topics) {
    book.Topics.push_back({.Entity = std::string(entity), .Topic = std::string(topic)});
  }
  return std::make_shared<const tessaly::guide::Book>(std::move(book));
}

// One reference file: its behaviour under its entity, its conversion's
// entity, migration and statements, and its menu entry.
template <typename Behavior>
Status addReferenceFile(Definition& definition, const std::shared_ptr<const Behavior>& behavior,
                        std::int64_t version, dict::File file, std::size_t place) {
  // The conversion is worked out before anything is added, so a failure leaves the definition as
  // it was.
  TY_ASSIGN_OR_RETURN(conversion::TableConversion converted, behavior->Conversion(version));
  app::Custom& custom = customOf(definition);
  // Copied first because the next line moves the entity away, and the name is still needed as the
  // key of the behaviour.
  const std::string entity = converted.Entity.name;
  custom.Definition.entities.push_back(std::move(converted.Entity));
  auto& files = custom.Definition.files;
  // A place past the end is cut back to the end. With CATALOG, SOURCES and ROUTES in the menu,
  // place 1 puts PERSON second, while the current size puts a file last.
  files.insert(files.begin() + static_cast<std::ptrdiff_t>(std::min(place, files.size())),
               std::move(file));
  custom.Entities[entity] = behavior;
  definition.Migrations.push_back(std::move(converted.Migration));
  append(definition.Statements, std::move(converted.Statements));
  return {};
}

// The order layer's work on ORDERS: its Help, undo keys, service fields
// and forms, and its first entity record.
Status declareOrderEntity(app::Custom& custom, dict::Entity& orders) {
  // `orders` refers into the dictionary's entities, so no entity may be appended while this
  // function runs.
  TY_TRY(declareOrderCustomerHelp(&orders));
  TY_TRY(declareOrderPartyHelp(&orders));
  declareOrderCommissionUndo(orders);
  TY_ASSIGN_OR_RETURN(const std::shared_ptr<const OrderServiceFields> fields,
                      jobServiceFields(5, "ORDERS", "OR_LINES", ApplicationCatalog(custom)));
  TY_ASSIGN_OR_RETURN(std::vector<dict::Field> added, fields->Fields());
  append(orders.fields, std::move(added));
  // This replaces the forms ORDERS had, whereas the service fields above are added to the existing
  // ones.
  orders.forms = OrderForms(fields->Form());
  app::EntityOverrides record;
  // One object fills four hooks. preCustomerDefinition later takes it back out of Defaults by a
  // cast to OrderServiceFields, so Defaults must go on holding that type.
  record.Defaults = fields;
  record.FieldEntry = fields;
  record.Display = fields;
  record.Lookup = std::make_shared<const OrderCustomerHelp>();
  record.FormPresentation = fields;
  store_(custom, "ORDERS", std::move(record));
  return {};
}

// The dialogs of order entry and their hook values, in declaration order.
Status declareOrderDialogs(app::Custom& custom,
                           const std::shared_ptr<const CatalogBehavior>& catalog) {
  // Built ahead of the other dialogs, so that a failure comes before `custom` has been changed; it
  // takes its place in the list further down.
  TY_ASSIGN_OR_RETURN(dict::Dialog options, OrderItemOptionsDialog());
  // The city choice and postal defaults dialogs, with their entries.
  TY_TRY(declarePostalDialogs(custom));
  auto& dialogs = custom.Definition.dialogs;
  dialogs.push_back(compensationDialog());
  dialogs.push_back(technicianAddonDialog());
  dialogs.push_back(std::move(options));

  TY_TRY(declareMultiTech(custom));
  declareItemDefinition(custom, catalog);

  // The entry is filed here, while customerAttributesDialog is pushed in preScheduleDefinition,
  // which builds it from the CUSTOMER entity.
  custom.Dialogs["cs_attributes"] = std::make_shared<const customerAttributesEntry>();
  dialogs.push_back(receiptDebitDialog());
  dialogs.push_back(orderCompanyDialog());
  custom.Dialogs[std::string(kTechnicianAddonDialog)] =
      std::make_shared<const OrderTechnicianAddonEntry>();
  custom.Dialogs[std::string(kCompensationDialog)] =
      std::make_shared<const OrderCompensationDialogEntry>();

  for (std::string_view party : {"SOURCE", "AGENT", "TECH"}) {
    TY_ASSIGN_OR_RETURN(dict::Dialog dialog, OrderPartyDefinitionDialog(party));
    // Copied before the dialog is moved into the list, because its entry is filed under the same
    // name.
    const std::string name = dialog.name;
    dialogs.push_back(std::move(dialog));
    custom.Dialogs[name] = std::make_shared<const OrderPartyDefinitionEntry>(std::string(party));
  }
  return {};
}

// The steps of the order layer after the reference files.
Status addOrderLayer(Definition& definition, const catalog::Options& options) {
  app::Custom& custom = customOf(definition);
  dict::Dictionary& dictionary = custom.Definition;

  definition.Migrations.push_back(ServiceBasisMigration());
  append(definition.Statements, ServiceBasisStatements());
  append(definition.Statements, ServiceCatalogMatchStatements());
  definition.Statements.push_back(OrderTaxPostalStatement());

  TY_ASSIGN_OR_RETURN(conversion::ConversionGroup references, OrderReferenceConversion(6));
  for (dict::Entity& entity : references.Entities) {
    // Filed before the entity is moved; the other way round the key would be read from a
    // moved-from name.
    custom.Entities[entity.name] = std::make_shared<const OrderReferencePictures>();
    dictionary.entities.push_back(std::move(entity));
  }

  // Looked up after the reference entities are in, because push_back may move the vector's
  // elements. Without an ORDERS entity this step is passed over, but preOrderSortDefinition asks
  // for the ORDERS record and would then fail.
  if (dict::Entity* orders = entityNamed(dictionary, "ORDERS")) {
    TY_TRY(declareOrderEntity(custom, *orders));
  }
  TY_TRY(declareOrderDialogs(custom, ApplicationCatalog(custom)));

  // Version 6 goes in here, ahead of the receipts with 7 and the technicians with 8.
  definition.Migrations.push_back(std::move(references.Migration));
  append(definition.Statements, std::move(references.Statements));

  TY_ASSIGN_OR_RETURN(conversion::TableConversion receipts, OrderReceiptConversion(7));
  // The register's sort orders are migration 10, appended after the
  // customer links (9) that are declared later.
  TY_ASSIGN_OR_RETURN(store::Migration registerSorts, registerFile(receipts.Entity));
  const auto register_ = std::make_shared<const registerBehavior>();
  app::EntityOverrides receiptsRecord;
  receiptsRecord.FieldEntry = register_;
  receiptsRecord.Display = register_;
  receiptsRecord.FormPresentation = register_;
  store_(custom, "REGISTER", std::move(receiptsRecord));
  dictionary.files.push_back({.entity = "REGISTER", .title = "Cash Register", .icon = "ledger"});
  addConversion(definition, std::move(receipts));

  TY_ASSIGN_OR_RETURN(conversion::ConversionGroup technicians, OrderTechniciansConversion(8));
  for (dict::Entity& entity : technicians.Entities) {
    entity.exposure = "crud";
    dictionary.entities.push_back(std::move(entity));
  }
  append(dictionary.relations, std::move(technicians.Relations));
  definition.Migrations.push_back(std::move(technicians.Migration));
  append(definition.Statements, std::move(technicians.Statements));

  TY_ASSIGN_OR_RETURN(std::vector<store::Statement> parties, OrderPartyReadStatements());
  append(definition.Statements, std::move(parties));
  append(definition.Statements, OrderDocumentCounterStatements());
  append(definition.Statements, customerSaveStatements());
  definition.Migrations.push_back(orderCustomerLinksMigration());
  definition.Migrations.push_back(std::move(registerSorts));
  append(definition.Statements, orderCustomerLinkStatements());

  TY_ASSIGN_OR_RETURN(conversion::TableConversion header, companyHeaderTable());
  addConversion(definition, std::move(header));

  // addReports receives the statement list as built so far, and its status becomes that of the
  // whole layer.
  return addReports(custom, definition.Statements, options);
}

// Both calendar windows answer every request through loadCalendar, on the
// system clock.
Result<std::string> loadCalendarWindow(const tessaly::Context& ctx, const app::Session& session,
                                       const tessaly::record::Draft* draft, bool editing,
                                       std::string_view query) {
  return loadCalendar(ctx, session, draft, editing, query);
}

}  // namespace

Result<Definition> catalogAdoptionDefinition(const catalog::Options& options) {
  // The reader is moved into the catalog behaviour, which then serves twice: the conversion reads
  // it here, and the CATALOG entity keeps it as its hook value.
  TY_ASSIGN_OR_RETURN(CatalogSettingsReader reader, CatalogProfileReader(options));
  TY_ASSIGN_OR_RETURN(const std::shared_ptr<const CatalogBehavior> catalog,
                      NewCatalog(std::move(reader)));
  TY_ASSIGN_OR_RETURN(conversion::ConversionGroup group, CatalogWithOrdersConversion(*catalog, 1));
  group.Migration.Name = "Quillstone Tessaly adoption registry v1";
  // The sign-in tables are added to the SQL of the catalog and order tables, so version 1 brings
  // both and they need no version of their own.
  group.Migration.SQL[std::string(conversion::Driver)] += "\n\n" + std::string(kSigninTables);

  // This is the object that customOf finds in the later stages.
  auto custom = std::make_shared<app::Custom>();
  custom->Definition = dict::Dictionary{
      .format = dict::FormatVersion,
      .app = "quillstone_tessaly",
      .title = "Quillstone",
      .files = {{.entity = "CATALOG", .title = "Services & items", .icon = "items"}},
      .entities = std::move(group.Entities),
      .relations = std::move(group.Relations),
  };
  custom->Entities["CATALOG"] = catalog;
  custom->RegisteredNormalizers = {std::make_shared<const SearchUpper>()};
  return Definition{.App = std::move(custom),
                    .Migrations = {std::move(group.Migration)},
                    .Statements = std::move(group.Statements)};
}

Result<Definition> preOrderDefinition(const catalog::Options& options) {
  TY_ASSIGN_OR_RETURN(Definition definition, catalogAdoptionDefinition(options));
  definition.Guide = helpBook();
  TY_ASSIGN_OR_RETURN(const auto sources, NewSources());
  // The size is taken before the insertion, so SOURCES and then ROUTES go to the end of the menu
  // as it stands at that moment.
  TY_TRY(addReferenceFile(definition, sources, 2,
                          {.entity = "SOURCES", .title = "Sources of Advertising", .icon = "notes"},
                          customOf(definition).Definition.files.size()));
  TY_ASSIGN_OR_RETURN(const auto routes, NewRoutes());
  TY_TRY(addReferenceFile(definition, routes, 3,
                          {.entity = "ROUTES", .title = "Crews & routes", .icon = "route"},
                          customOf(definition).Definition.files.size()));
  TY_ASSIGN_OR_RETURN(const auto personnel, NewPersonnel());
  TY_TRY(addReferenceFile(definition, personnel, 4,
                          {.entity = "PERSON", .title = "Personnel", .icon = "people"}, 1));
  // The order layer follows the reference files, whose versions 2 to 4 come before its own.
  TY_TRY(addOrderLayer(definition, options));
  return definition;
}

Result<Definition> preCustomerDefinition(const catalog::Options& options) {
  TY_ASSIGN_OR_RETURN(Definition definition, preOrderDefinition(options));
  app::Custom& custom = customOf(definition);
  if (dict::Entity* orders = entityNamed(custom.Definition, "ORDERS")) {
    // The order file wraps the order service fields it finds as the hook
    // value of ORDERS; its order view becomes the record's field entry.
    TY_ASSIGN_OR_RETURN(app::EntityOverrides record, storedRecord(custom, "ORDERS"));
    // The record has to be copied out first, because this line overwrites the ORDERS entry with
    // the bare service fields.
    custom.Entities["ORDERS"] =
        std::dynamic_pointer_cast<const OrderServiceFields>(record.Defaults);
    TY_ASSIGN_OR_RETURN(store::Migration search, orderFile(*orders, custom));
    // The entry now holds the value that orderFile left there. It becomes the field entry of the
    // copied record, which then goes back under ORDERS with its defaults, display, lookup and form
    // presentation as they were.
    record.FieldEntry = std::dynamic_pointer_cast<const app::FieldEntry>(custom.Entities["ORDERS"]);
    store_(custom, "ORDERS", std::move(record));
    definition.Migrations.push_back(std::move(search));
  }
  auto& files = custom.Definition.files;
  // By the insertions made in these stages the menu now reads ORDERS, CATALOG, PERSON, SOURCES,
  // ROUTES, REGISTER.
  files.insert(files.begin(), {.entity = "ORDERS", .title = "Jobs & estimates", .icon = "orders"});
  return definition;
}

Result<Definition> preScheduleDefinition(const catalog::Options& options) {
  TY_ASSIGN_OR_RETURN(Definition definition, preCustomerDefinition(options));
  app::Custom& custom = customOf(definition);
  dict::Dictionary& dictionary = custom.Definition;
  // The loop holds references into the entities vector while declarePostal and customerFile are
  // handed `custom`, which owns that vector. Neither may append an entity, or the loop would go on
  // over memory that has been given up.
  for (dict::Entity& entity : dictionary.entities) {
    if (entity.name == "ZIP") {
      TY_TRY(declarePostal(entity, custom));
    } else if (entity.name == "CUSTOMER") {
      const dict::Entity copy = entity;
      // The dialog is built from CUSTOMER as it stands before customerFile is handed the entity;
      // with the steps swapped it would reflect whatever customerFile leaves.
      dictionary.dialogs.push_back(customerAttributesDialog(copy));
      TY_ASSIGN_OR_RETURN(store::Migration sorts, customerFile(entity, custom));
      definition.Migrations.push_back(std::move(sorts));
    }
  }
  // Both entries go in ahead of ROUTES in the order given, so the menu runs CUSTOMER, ZIP, ROUTES.
  // The next stage then puts SCHEDULE between CUSTOMER and ZIP.
  dictionary.files.insert(
      fileOf(dictionary, "ROUTES"),
      {{.entity = "CUSTOMER", .title = "Customers & billing", .icon = "account"},
       {.entity = "ZIP", .title = "Postal codes", .icon = "list"}});
  return definition;
}

Result<Definition> preContractDefinition(const catalog::Options& options) {
  TY_ASSIGN_OR_RETURN(Definition definition, preScheduleDefinition(options));
  TY_ASSIGN_OR_RETURN(conversion::TableConversion schedule, scheduleConversion(14));
  app::Custom& custom = customOf(definition);
  custom.Definition.entities.push_back(std::move(schedule.Entity));
  custom.Definition.files.insert(fileOf(custom.Definition, "ZIP"),
                                 {.entity = "SCHEDULE", .title = "Calendars", .icon = "calendar"});
  // Hook values are found by entity name, so this key has to equal the name of the entity that the
  // conversion made.
  custom.Entities["SCHEDULE"] = std::make_shared<const scheduleFile>();
  definition.Migrations.push_back(std::move(schedule.Migration));
  append(definition.Statements, std::move(schedule.Statements));
  return definition;
}

Result<Definition> contractStorageDefinition(const catalog::Options& options) {
  TY_ASSIGN_OR_RETURN(Definition definition, preContractDefinition(options));
  dict::Dictionary& dictionary = customOf(definition).Definition;
  // The conversion is given the dictionary as the earlier stages left it; its own entities and
  // relations are appended once it has succeeded.
  TY_ASSIGN_OR_RETURN(conversion::ConversionGroup group,
                      conversion::contractConversion(15, dictionary));
  append(dictionary.entities, std::move(group.Entities));
  append(dictionary.relations, std::move(group.Relations));
  definition.Migrations.push_back(std::move(group.Migration));
  append(definition.Statements, std::move(group.Statements));
  return definition;
}

// With `contracts` false the contract entities and their migrations stay in the definition, but
// the module is withdrawn: this stage adds no menu entry, dialogs or contract statements, and it
// closes the CONTRACT entity. The migration added here is the same in both settings.
Result<Definition> contractModuleDefinition(const catalog::Options& options, bool contracts) {
  TY_ASSIGN_OR_RETURN(Definition definition, contractStorageDefinition(options));
  app::Custom& custom = customOf(definition);
  dict::Dictionary& dictionary = custom.Definition;
  if (contracts) {
    dictionary.dialogs.push_back(contractDurationDialog());
    dictionary.dialogs.push_back(contractVisitDialog());
    append(dictionary.dialogs, frequencyDialogs());
    custom.Dialogs[std::string(kContractDurationDialog)] =
        std::make_shared<const contractDurationEntry>();
    definition.Statements.push_back(contractFutureStatement());
    definition.Statements.push_back(contractKeptStatement());
    definition.Statements.push_back(frequencyColumnStatement());
    TY_TRY(enableContractReports(custom));
    dictionary.files.insert(
        fileOf(dictionary, "REGISTER"),
        {.entity = "CONTRACT", .title = "Recurring contracts", .icon = "document"});
  }
  for (dict::Entity& entity : dictionary.entities) {
    // Opened for reading here; preOrderSortDefinition raises it to crud together with CONTRACT.
    if (contracts && entity.name == "CO_LINES") entity.exposure = "read";
    if (entity.name != "CONTRACT") continue;
    // Runs in both settings, because its migration belongs to the definition in both.
    TY_ASSIGN_OR_RETURN(store::Migration search, contractFile(entity, custom));
    definition.Migrations.push_back(std::move(search));
    if (!contracts) {
      // Forms, get_keys and the hook value exist apart from the exposure, so they are taken away
      // one by one. Erasing a key that is not in the map does nothing.
      entity.exposure = "none";
      entity.forms.clear();
      entity.get_keys.clear();
      custom.Entities.erase("CONTRACT");
    }
  }
  return definition;
}

Result<Definition> preOrderSortDefinition(const catalog::Options& options, bool contracts) {
  TY_ASSIGN_OR_RETURN(Definition definition, contractModuleDefinition(options, contracts));
  // The loops further down act on files with notes and on the NOTES entities, so the notes have to
  // be declared by then.
  TY_TRY(addNotes(definition, contracts));
  // The register's Help, entity record, dialogs, statements and migration
  // 18.
  TY_TRY(declareRegister(definition));
  app::Custom& custom = customOf(definition);
  dict::Dictionary& dictionary = custom.Definition;

  // sideTableMigrations and then invoiceEventMigrations bring versions 19 to 23, which leaves 24
  // and 25 for the marks below. Statements have a list of their own, so the call in between does
  // not disturb that order.
  append(definition.Migrations, sideTableMigrations());
  append(definition.Statements, postingStatements());
  append(definition.Migrations, invoiceEventMigrations());
  // The two guards cover different marks, and each gives a migration and a statement. They end
  // with this function, so the CUSTOMER record further down gets a guard of its own, held by a
  // shared pointer.
  const markGuard receipts(kReceiptMarks);
  const markGuard customers(kCustomerMarks);
  definition.Migrations.push_back(receipts.migration(24));
  store::Migration customerMarks = customers.migration(25);
  // The update of the frozen customer notes joins version 25 and follows the SQL that the guard
  // put there; the newline keeps the two apart.
  customerMarks.SQL[std::string(conversion::Driver)] += "\n" + frozenCustomerNotesUpdate();
  definition.Migrations.push_back(std::move(customerMarks));
  definition.Statements.push_back(receipts.statement());
  definition.Statements.push_back(customers.statement());
  append(definition.Statements, invoiceEventsStatements());
  append(definition.Statements, inventoryStatements());
  append(definition.Statements, bookingStatements());
  append(definition.Statements, calendar::calendarBoardStatements());

  // Working on a copy of the stored record keeps the other hooks CUSTOMER already has; just the
  // guard and the locator are exchanged.
  TY_ASSIGN_OR_RETURN(app::EntityOverrides customer, storedRecord(custom, "CUSTOMER"));
  customer.EditGuard = std::make_shared<const markGuard>(kCustomerMarks);
  customer.Locator = declareLocator(custom, "CUSTOMER");
  store_(custom, "CUSTOMER", std::move(customer));

  // The copy is taken here but stored after the entity loop below, so an ORDERS record stored in
  // between would be overwritten.
  TY_ASSIGN_OR_RETURN(app::EntityOverrides orders, storedRecord(custom, "ORDERS"));
  // Deleting and restoring share this object, while saving goes through orderSaveWithChoices; both
  // are built with the same inventory option.
  const auto saveHooks = std::make_shared<const orderSaveHooks>(options.Inventory);
  const auto entryGuard = std::make_shared<const orderEntryGuard>();
  orders.SaveHooks = std::make_shared<const orderSaveWithChoices>(options.Inventory);
  orders.DeletePolicy = saveHooks;
  orders.RestorePolicy = saveHooks;
  orders.EditGuard = entryGuard;
  orders.Locator = declareLocator(custom, "ORDERS");
  declareLocateMatches(custom);

  if (contracts) {
    // The entry guard asks the contract's own delete question, so the
    // contract's policies that retire its jobs come with it.
    TY_ASSIGN_OR_RETURN(app::EntityOverrides contract, storedRecord(custom, "CONTRACT"));
    // One object handles saving, deleting and restoring a contract, and the guard is the very
    // object given to ORDERS.
    const auto contractSave = std::make_shared<const contractSaveHooks>(options.Inventory);
    contract.SaveHooks = contractSave;
    contract.DeletePolicy = contractSave;
    contract.RestorePolicy = contractSave;
    contract.EditGuard = entryGuard;
    store_(custom, "CONTRACT", std::move(contract));
    // The loop below opens CO_LINES as crud, and this record keeps its rows to changes made
    // through the contract.
    store_(custom, "CO_LINES", ownedRecord("Edit services through the Contract."));
  }

  custom.RegisteredCommands.push_back(std::make_shared<const notesCommand>());
  declareInvoiceCommands(custom, options.Inventory);
  for (dict::File& file : dictionary.files) {
    if (file.notes) file.notes_save = "qs.notes.save";
  }

  for (dict::Entity& entity : dictionary.entities) {
    if (entity.name == "NOTES001" || entity.name == "NOTES008" || entity.name == "NOTES011") {
      // A notes entity that is closed or has no exposure is left so and gets no record here.
      if (entity.exposure == "none" || entity.exposure.empty()) continue;
      entity.exposure = "crud";
      for (dict::Field& field : entity.fields) {
        if (field.name == "USER_NAME") field.stamp = "created_by";
      }
      // The exposure is crud, yet the owned record keeps the notes to changes made through their
      // parent. Their defaults work from the system clock.
      app::EntityOverrides record = ownedRecord(kNotesEditedDirectly);
      record.Defaults = std::make_shared<const noteDefaults>(tessaly::SystemClock());
      store_(custom, entity.name, std::move(record));
    } else if (entity.name == "CUSTOMER") {
      entity.delete_mode = "soft";
    } else if (entity.name == "ORDERS" || entity.name == "OR_LINES" ||
               (contracts && (entity.name == "CONTRACT" || entity.name == "CO_LINES"))) {
      // With `contracts` false the condition above passes CONTRACT by, so it keeps the exposure
      // none that contractModuleDefinition gave it.
      entity.exposure = "crud";
    }
  }
  // Must come before the next loop, which reads the records back and wraps the save hooks it
  // finds.
  store_(custom, "ORDERS", std::move(orders));

  for (const dict::File& file : dictionary.files) {
    if (!file.notes) continue;
    // A file with notes needs an entity record, or the whole definition fails here.
    TY_ASSIGN_OR_RETURN(app::EntityOverrides parent, storedRecord(custom, file.entity));
    // A record without save hooks takes those that ResolveEntity gives for no hook value, so the
    // wrapper has something to build on. Existing hooks are wrapped, not lost: if ORDERS has
    // notes, it ends up with withNewNotes around orderSaveWithChoices.
    auto own = parent.SaveHooks ? parent.SaveHooks : app::ResolveEntity(nullptr).SaveHooks;
    parent.SaveHooks = std::make_shared<const withNewNotes>(std::move(own), file.notes->relation);
    store_(custom, file.entity, std::move(parent));
  }
  for (std::string_view lines : {"OR_LINES", "TE_LINES"}) {
    // Replaces whatever was stored for the line entity, so hooks it had before do not carry over.
    store_(custom, lines, ownedRecord("Edit service and technician lines from their Order."));
  }
  return definition;
}

Result<Definition> layeredDefinition(const catalog::Options& options, bool contracts) {
  TY_ASSIGN_OR_RETURN(Definition definition, preOrderSortDefinition(options, contracts));
  definition.Refusals = ProductRefusal;
  append(definition.Statements, freeSlotStatements());
  app::Custom& custom = customOf(definition);
  declareCalendarDialogs(custom);
  append(definition.Statements, calendarReadStatements());
  // ORDERS gets its calendar window in both settings, CONTRACT just when `contracts` is true.
  // Standalone is true for ORDERS alone; key, label, module and loader are the same for the two.
  for (std::string_view entity : {"ORDERS", "CONTRACT"}) {
    const bool orders = entity == "ORDERS";
    if (!orders && !contracts) continue;
    definition.Windows.push_back(tessaly::web::FunctionWindow{.Entity = std::string(entity),
                                                              .Key = "F9",
                                                              .Label = "Calendar",
                                                              .Shortcut = "qs.calendar.pick",
                                                              .Module = CalendarModule(),
                                                              .Load = loadCalendarWindow,
                                                              .Standalone = orders});
  }
  // A default Status means success, so a dictionary without ORDERS passes the test below.
  Status sorts;
  if (dict::Entity* orders = entityNamed(custom.Definition, "ORDERS")) {
    sorts = declareOrderSorts(definition, *orders);
  }
  // declareOrderSorts was handed the definition first, so whatever it appends comes ahead of these
  // two migrations. Adding them before `sorts` is tested does not change the outcome, since an
  // error drops the whole definition.
  definition.Migrations.push_back(frozenOrderLinesMigration());
  definition.Migrations.push_back(frozenContractDetailsMigration());
  if (!sorts) return std::unexpected(sorts.error());
  return definition;
}

}  // namespace quillstone::tessalyqs
