/*
 * Posts a cash receipt together with its effects on orders, inside one save. BeforeWrite turns the
 * draft into a plan through prepareReceipt, fills in the final values and leaves the plan in the
 * draft's working data; once the REGISTER record has its id, AfterWrite reads the plan back and
 * postReceipt updates the orders and records the allocations. Both halves use the writer of the
 * same unit of work. declareRegister is the setup step: it adjusts the REGISTER and ORDERS
 * entities, installs the behavior and adds the statements and the allocation migration that
 * posting relies on.
 */
#include "quillstone/tessalyqs/posting/receipt_posting.h"

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "quillstone/conversion/conversion.h"
#include "quillstone/editor/receipt.h"
#include "quillstone/store/errors.h"
#include "quillstone/tessalyqs/orders/working_json.h"
#include "quillstone/tessalyqs/posting/document_numbers.h"
#include "quillstone/tessalyqs/posting/receipt_entry.h"
#include "quillstone/tessalyqs/posting/receipt_questions.h"
#include "quillstone/tessalyqs/posting/register_file.h"
#include "quillstone/tessalyqs/posting/register_tables.h"
#include "quillstone/tessalyqs/reference/marks.h"
#include "quillstone/tessalyqs/reference/record_marks.h"
#include "quillstone/tessalyqs/reference/reference_files.h"
#include "tessaly/app/application.h"
#include "tessaly/app/contract.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/record/conflict.h"
#include "tessaly/store/capabilities.h"
#include "tessaly/store/keycodec/keycodec.h"
#include "tessaly/value/value.h"

namespace quillstone::tessalyqs {
namespace {

namespace dict = tessaly::dict;
namespace value = tessaly::value;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;

Error invalid() { return Error(store::ErrInvalid); }

Result<schema::Table> legacy(std::string_view name) {
  return runtimeTable(name, std::string(name) + " structure missing");
}

// A version that moved under the save is the user's conflict.
Error conflictOf(Error err) {
  // Only a record conflict is translated; any other error passes through unchanged, so real store
  // failures are not reported as a conflict.
  if (err.As<tessaly::record::Conflict>() != nullptr) return Error(store::ErrConflict);
  return err;
}

// A one-field search key for lookup columns. The tie field and then the id give equal values, such
// as two orders with the same billing name, a fixed order.
dict::SearchKey helpKey(std::string name, std::string field) {
  return dict::SearchKey{.omit_from_sort = true,
                         .name = std::move(name),
                         .parts = {{.field = std::move(field)}},
                         .nulls = "last",
                         .tie_breaker = {std::string(conversion::TieField), "id"},
                         .indexed = true};
}

// Creates the new table and copies the rows of receipt_allocations with their ids, so that older
// table must still exist when this runs. One receipt may hold a single row per order. COALESCE is
// needed in the copy because a column default does not apply to a NULL that is inserted
// explicitly, and occurred_at is NOT NULL.
constexpr std::string_view kAllocationTable =
    "CREATE TABLE qs_ty_receipt_allocations (\n"
    "  id INTEGER PRIMARY KEY,\n"
    "  receipt_id INTEGER NOT NULL REFERENCES qs_ty_register(id),\n"
    "  order_id INTEGER NOT NULL REFERENCES qs_ty_orders(id),\n"
    "  principal INTEGER NOT NULL DEFAULT 0,\n"
    "  interest INTEGER NOT NULL DEFAULT 0,\n"
    "  tax_paid INTEGER NOT NULL DEFAULT 0,\n"
    "  tax2_paid INTEGER NOT NULL DEFAULT 0,\n"
    "  occurred_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
    "  UNIQUE (receipt_id, order_id)\n"
    ");\n"
    "INSERT INTO qs_ty_receipt_allocations "
    "(id, receipt_id, order_id, principal, interest, tax_paid, tax2_paid, occurred_at) "
    "SELECT id, receipt_id, order_id, principal, interest, tax_paid, tax2_paid, "
    "COALESCE(occurred_at, CURRENT_TIMESTAMP) FROM receipt_allocations;\n";

}  // namespace

// Computes all that a receipt will change, without writing the receipt or the orders. The order of
// steps matters: the context is read, the plan is made from it, the affected orders are reserved,
// and only then is a number requested. A plan that is refused therefore returns before any number
// is asked for.
Result<preparedReceipt> prepareReceipt(const tessaly::Context& ctx, tessaly::store::Writer& writer,
                                       std::string_view user, std::string_view today,
                                       const store::ReceiptDraftPolicy& policy) {
  TY_ASSIGN_OR_RETURN(const schema::Table registers, legacy(kRegisterEntity));
  registerTables tables(writer);
  TY_ASSIGN_OR_RETURN(const store::ReceiptAllocationContext context,
                      tables.ReceiptAllocationContext(ctx, user, policy.CustomerID, today));
  preparedReceipt out;
  TY_ASSIGN_OR_RETURN(out.Plan, store::PlanReceipt(registers, context, policy));
  // Reserves each order the plan touches ahead of the updates that postReceipt makes later in the
  // save.
  for (const store::ReceiptEffect& effect : out.Plan.Effects) {
    TY_TRY(tessaly::store::Reserve(ctx, writer, "ORDERS", {value::NewInteger(effect.Before.ID)}));
  }
  TY_ASSIGN_OR_RETURN(const std::string number, ReceiptNumber(ctx, writer, out.Plan.Values));
  // Number and posted mark go into the plan's values before the typed conversion below. Set after
  // it, they would be missing from the values that are written to the record.
  out.Plan.Values["RECEIPT_NO"] = number;
  out.Plan.Values["POSTED"] = "Y";
  TY_ASSIGN_OR_RETURN(out.Values, registerTyped(out.Plan.Values, registers));
  return out;
}

// Applies a plan to its orders once the receipt has an id, which the allocation rows refer to. For
// each effect it updates the order and then adds the allocation. It stops at the first failure
// without undoing earlier effects itself, so it must run inside a unit of work that is dropped on
// error.
Status postReceipt(const tessaly::Context& ctx, tessaly::store::Writer& writer,
                   const store::ReceiptPlan& plan, std::int64_t receipt,
                   std::string_view receipt_no) {
  TY_ASSIGN_OR_RETURN(const schema::Table orders, legacy("ORDERS"));
  // Counts the updates this call has already made to each order; a missing entry starts at zero.
  std::map<std::int64_t, std::int64_t> updated;
  for (const store::ReceiptEffect& effect : plan.Effects) {
    const std::int64_t order = effect.Before.ID;
    TY_ASSIGN_OR_RETURN(const tessaly::record::ValueMap patch,
                        registerTyped(plan.OrderPatch(effect, receipt_no), orders));
    // Each update is expected to move the order's version by one, while the plan holds the version
    // from before the save. With two effects on order 12, both planned at version 5, the first
    // expects 5 and the second 6. Without the count, the second would conflict with the first.
    const std::int64_t expected = effect.Before.Version + updated[order]++;
    Status changed = writer.Update(ctx, "ORDERS", {value::NewInteger(order)}, expected, patch);
    if (!changed) return std::unexpected(conflictOf(std::move(changed).error()));
    TY_ASSIGN_OR_RETURN(
        const std::int64_t allocated,
        writer.Exec(ctx, kRegisterAllocateStatement,
                    {value::NewInteger(receipt), value::NewInteger(order),
                     value::NewInteger(effect.Principal), value::NewInteger(effect.Interest),
                     value::NewInteger(effect.Tax), value::NewInteger(effect.Tax2)}));
    // Anything but exactly one affected row means the allocation was not recorded as planned, so
    // the save ends as a conflict.
    if (allocated != 1) return std::unexpected(Error(store::ErrConflict));
  }
  return {};
}

Result<std::optional<tessaly::app::Replacement>> registerBehavior::BeforeWrite(
    const tessaly::Context& ctx, tessaly::work::Unit& unit, tessaly::record::Draft& draft) const {
  // A draft with a base is a change to a stored receipt. Only new receipts are posted here, since
  // posting again would apply the order effects a second time.
  if (draft.Base) return std::unexpected(invalid());
  TY_ASSIGN_OR_RETURN(const registerMemory memory, readRegisterMemory(draft));
  // The zone comes from the draft's memory and the instant from the unit, so every rule in this
  // save works from the same moment.
  TY_ASSIGN_OR_RETURN(const store::ZonedTime clock, zonedAt(memory.Zone, unit.Now()));
  const std::string user = unit.Actor().user_id;
  const editor::receiptDraft rules{.actor = user, .today = memory.Today, .clock = clock};
  const store::ReceiptDraftPolicy policy =
      rules.commit(registerState(memory, draft).Values, unit.Op().ID);
  TY_ASSIGN_OR_RETURN(preparedReceipt prepared,
                      prepareReceipt(ctx, unit.W(), user, memory.Today, policy));
  if (!draft.Values) draft.Values.emplace();
  // Prepared values replace draft fields of the same name, and other fields stay. This is also how
  // RECEIPT_NO reaches the draft, where AfterWrite looks for it.
  for (auto& [name, v] : prepared.Values) (*draft.Values)[name] = std::move(v);
  // The behavior object is const and shared, so the plan travels to AfterWrite in the draft, as
  // JSON, rather than in a member.
  TY_TRY(putWorkingJSON(draft, kRegisterPostKey, prepared.Plan));
  return std::nullopt;
}

// Second half of the save, run with the id of the written record. It trusts nothing to be present:
// a missing plan, a missing number or an unexpected id shape is refused before any order is
// touched.
Status registerBehavior::AfterWrite(const tessaly::Context& ctx, tessaly::work::Unit& unit,
                                    tessaly::record::Draft& draft,
                                    const tessaly::record::ID& id) const {
  TY_ASSIGN_OR_RETURN(const std::optional<std::string> kept, workingBytes(draft, kRegisterPostKey));
  if (!kept) return std::unexpected(invalid());
  TY_ASSIGN_OR_RETURN(const store::ReceiptPlan plan,
                      tessaly::json::FromText<store::ReceiptPlan>(*kept));
  std::string number;
  if (draft.Values) {
    // An absent or NULL RECEIPT_NO leaves the number empty, which the check below rejects.
    if (auto found = draft.Values->find("RECEIPT_NO");
        found != draft.Values->end() && !found->second.IsNull()) {
      number = found->second.String();
    }
  }
  // The size is tested first because front() on an empty id is undefined, and the kind before the
  // value is read as an integer.
  if (id.size() != 1 || id.front().IsNull() || id.front().Kind() != value::Integer ||
      number.empty()) {
    return std::unexpected(invalid());
  }
  TY_ASSIGN_OR_RETURN(const std::int64_t receipt, id.front().Integer());
  return postReceipt(ctx, unit.W(), plan, receipt, number);
}

// Builds the migration that creates the allocation table and the indexes for the two register
// search keys on ORDERS. It expects the entity after declareRegister has added those keys; with
// neither present, none would be kept for indexing.
Result<tessaly::store::Migration> receiptAllocationMigration(const dict::Entity& orders) {
  TY_ASSIGN_OR_RETURN(const schema::Table table, legacy("ORDERS"));
  // Works on a copy, so dropping the other search keys does not alter the application's own ORDERS
  // entity. They are left out so that this migration builds indexes for its two keys only.
  dict::Entity keyed = orders;
  keyed.search_keys.clear();
  for (const dict::SearchKey& key : orders.search_keys) {
    if (key.name == "register_WORK_ORDER" || key.name == "register_BILL_TO") {
      keyed.search_keys.push_back(key);
    }
  }
  dict::Dictionary one;
  one.entities.push_back(keyed);
  TY_ASSIGN_OR_RETURN(const tessaly::store::keycodec::Model model,
                      tessaly::store::keycodec::Bind(one, {}));
  TY_ASSIGN_OR_RETURN(const std::string indexes,
                      conversion::conversionSearchIndexes(table, keyed, model, false));
  // The table text comes first and the index text is appended to it, so both belong to the same
  // migration step.
  return tessaly::store::Migration{
      .Version = 18,
      .Name = "QS receipt allocations",
      .SQL = {{std::string(conversion::Driver), std::string(kAllocationTable) + indexes}}};
}

// Wires the register into an application definition. It needs the Custom application with both
// REGISTER and ORDERS declared, and the steps below depend on each other: the ORDERS search keys
// have to be added before the migration is built from them.
Status declareRegister(tessaly::Definition& definition, const tessaly::Clock* clock) {
  // The cast gives null both for an empty App and for another kind of application, so one check
  // covers the two cases.
  auto* application = dynamic_cast<tessaly::app::Custom*>(definition.App.get());
  if (application == nullptr) {
    return std::unexpected(Error::New("the cash register needs the ready-made application"));
  }
  // These point into the entities container itself, so edits through them change the application.
  // Adding entities while they are in use could leave them dangling.
  dict::Entity* registers = nullptr;
  dict::Entity* orders = nullptr;
  for (dict::Entity& entity : application->Definition.entities) {
    if (entity.name == kRegisterEntity) registers = &entity;
    if (entity.name == "ORDERS") orders = &entity;
  }
  // Both entities are checked before the first change, so a missing one leaves the definition as
  // it was.
  if (registers == nullptr) return std::unexpected(Error::New("REGISTER structure missing"));
  if (orders == nullptr) return std::unexpected(Error::New("ORDERS structure missing"));

  registers->exposure = "crud";
  registers->delete_mode = "soft";
  const dict::EntryBinding get{.when = std::string(kRegisterGetHandler),
                               .valid = std::string(kRegisterGetHandler)};
  for (dict::Field& field : registers->fields) {
    field.entry = get;
    if (field.name == "EXPLAIN" || field.name == "WORK_ORDER") field.picture = "@K!";
    if (field.name == "CUST_ID") {
      field.lookup =
          dict::Lookup{.entity = "CUSTOMER",
                       .title = "Customers",
                       .columns = {{.field = "ACCT_NAME", .key = "by_name", .title = "Name"},
                                   {.field = "PHONE", .key = "by_phone", .title = "Phone"}},
                       .returns = "PHONE",
                       .allow = true};
    }
    if (field.name == "WORK_ORDER") {
      // The column keys name search keys that are added to ORDERS below. The same names are
      // matched in receiptAllocationMigration, so renaming one means changing all three places.
      field.lookup = dict::Lookup{
          .entity = "ORDERS",
          .title = "Jobs and invoices",
          .columns = {{.field = "WORK_ORDER", .key = "register_WORK_ORDER", .title = "Job number"},
                      {.field = "BILL_TO", .key = "register_BILL_TO", .title = "Billing name"}},
          .returns = "WORK_ORDER",
          .allow = true};
    }
  }
  orders->search_keys.push_back(helpKey("register_WORK_ORDER", "WORK_ORDER"));
  orders->search_keys.push_back(helpKey("register_BILL_TO", "BILL_TO"));

  // One instance serves seven of the slots, and only EditGuard gets an object of its own. Since it
  // is shared between saves, it must not hold anything that belongs to a single draft.
  auto behavior = std::make_shared<const registerBehavior>(clock);
  auto slots = std::make_shared<tessaly::app::EntityOverrides>();
  slots->Defaults = behavior;
  slots->EditGuard = std::make_shared<const markGuard>(kReceiptMarks);
  slots->FieldEntry = behavior;
  slots->EntryHandlers = behavior;
  slots->SaveHooks = behavior;
  slots->Lookup = behavior;
  slots->Display = behavior;
  slots->FormPresentation = behavior;
  // Assigning by name replaces any overrides already set for REGISTER instead of merging with
  // them.
  application->Entities[std::string(kRegisterEntity)] = std::move(slots);
  declareRegisterDialogs(*application);

  for (tessaly::store::Statement& statement : registerStatements()) {
    definition.Statements.push_back(std::move(statement));
  }
  // Has to follow the two push_back calls on the ORDERS search keys, because the index text is
  // generated from the entity as it stands now.
  TY_ASSIGN_OR_RETURN(tessaly::store::Migration allocations, receiptAllocationMigration(*orders));
  definition.Migrations.push_back(std::move(allocations));
  return {};
}

}  // namespace quillstone::tessalyqs
