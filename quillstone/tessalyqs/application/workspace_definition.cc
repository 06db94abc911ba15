/*
 * Turns a storage-neutral definition into one that opens on a folder's DBF tables, and fills the
 * driver configuration beside it. ZareridDefinition builds the definition and hands it to
 * zareridDefinitionFor, which adjusts the dictionary in place, then binds each entity to a driver
 * table. The storage twins of the entities collect in a second dictionary, from which the chains
 * and the missing relations are taken. The first error ends the work, and the caller then gets
 * only that error. The trial open takes the same path over a staged folder and goes on to open the
 * runtime.
 */
#include "quillstone/tessalyqs/application/workspace_definition.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "quillstone/schema/catalog.h"
#include "quillstone/tessalyqs/admin/signin.h"
#include "quillstone/tessalyqs/orderform/frequency_column.h"
#include "quillstone/tessalyqs/application/modules.h"
#include "quillstone/tessalyqs/reference/marks.h"
#include "quillstone/tessalyqs/reports/output.h"
#include "quillstone/tessalyqs/workspace/chains.h"
#include "quillstone/tessalyqs/workspace/file_rights.h"
#include "quillstone/tessalyqs/workspace/natives.h"
#include "quillstone/tessalyqs/workspace/orders.h"
#include "quillstone/tessalyqs/workspace/reports.h"
#include "quillstone/tessalyqs/workspace/settings.h"
#include "tessaly/app/application.h"
#include "tessaly/base/utf8.h"
#include "tessaly/runtime.h"
#include "tessaly/store/store.h"
#include "tessaly/store/zarerid/errors.h"
#include "tessaly/store/zarerid/files.h"

namespace quillstone::tessalyqs {
namespace {

namespace dict = tessaly::dict;
namespace zarerid = tessaly::store::zarerid;
using tessaly::Errorf;
using tessaly::Result;
using tessaly::Status;
using tessaly::store::ErrSchema;

constexpr std::size_t kLabelWidth = 5;
constexpr std::string_view kContractNotes = "NOTES011";

// The computed columns the tables' own expressions fill, by field name, in
// every entity that has such a field.
const std::map<std::string, std::string, std::less<>>& computedColumns() {
  // Built once, on the first call; the reference handed out stays valid afterwards, and callers
  // only read it.
  static const std::map<std::string, std::string, std::less<>> columns = [] {
    std::map<std::string, std::string, std::less<>> out = {
        {"qs_due", "IF(.NOT. POSTED,'99999999',DTOS(DUE_DATE))"},
        {"qs_slot", "ASCAN(TIME_GROUP,WORK_TIME)"},
        {"qs_job_time", "ROUND(VAL(JobTimeIndex(WORK_TIME,BEST_TIME))*10,0)"},
        {"qs_physical_tie", "RECNO()"},
        {"qs_seek_first", "QSUpper(F_NAME)"},
        {"qs_seek_STREET", "QSUpper(Smart_Street(STREET))"},
        // A company-less record seeks by its personal name, padded as the
        // earlier release padded it.
        {"qs_seek_COMPANY", "QSUpper(IF(EMPTY(COMPANY),L_NAME+' '+F_NAME+'    ',COMPANY))"},
    };
    // These seek columns share one shape, so "ZIP" gives "qs_seek_ZIP" with the expression
    // "QSUpper(ZIP)".
    for (std::string_view field : {"ZIP", "CITY", "PHONE", "PO_NO", "F_NAME", "L_NAME", "BILL_TO",
                                   "INVOICE_NO", "WORK_ORDER"}) {
      out["qs_seek_" + std::string(field)] = "QSUpper(" + std::string(field) + ")";
    }
    return out;
  }();
  return columns;
}

// The keys a chain orders its children by; the driver serves them itself.
bool chainKey(std::string_view key) {
  // A key listed here gets no entry in the table's Indexes, because bindEntity skips it before
  // asking for an order.
  return key == "by_order" || key == "by_owner" || key == "by_contract";
}

// Statements that serve an SQL store only: the conversions and the keeping
// of links, counts and orders that the DBF tables hold themselves.
bool sqlOnly(std::string_view name) {
  // ".convert." may stand anywhere in the name, the dotted prefixes cover whole families, and the
  // rest must match exactly. So "qs.customer.convert.copy" goes while "qs.service_basis.save"
  // stays.
  return name.find(".convert.") != std::string_view::npos || name.starts_with("qs.orderlinks.") ||
         name.starts_with("qs.techlinks.") || name.starts_with("qs.contract.attach.") ||
         name.starts_with("qs.notes.attach.") || name == "qs.contract.links" ||
         name == "qs.notes.count" || name == "qs.sort.slot" || name == "qs.sort.populate";
}

// A slot label as the key expressions compare it: padded to five
// characters.
std::string paddedLabel(const std::string& label) {
  // The width counts characters, not bytes: an "é-" of three bytes still gets three spaces. Longer
  // labels are returned uncut, and that early return also keeps the unsigned subtraction from
  // wrapping.
  std::size_t count = tessaly::utf8::RuneCount(label);
  return count >= kLabelWidth ? label : label + std::string(kLabelWidth - count, ' ');
}

// Whether the folder certainly has no contract notes table.
bool missingFile(const std::string& dir, std::string_view name) {
  // Only a "does not exist" error counts as missing. Any other failure to resolve the path answers
  // false, so the entity stays in the dictionary.
  Result<std::string> found =
      zarerid::resolveFile((std::filesystem::path(dir) / (std::string(name) + ".DBF")).string());
  return !found && found.error().Is(zarerid::ErrNotExist);
}

// Relations pointing at the entity go with it, since they would otherwise name a target the
// dictionary no longer has.
void dropEntity(dict::Dictionary& dictionary, std::string_view name) {
  std::erase_if(dictionary.entities, [&](const dict::Entity& e) { return e.name == name; });
  std::erase_if(dictionary.relations, [&](const dict::Relation& r) { return r.to == name; });
}

// The driver table of one entity, its storage entity added to `physical`.
Result<zarerid::Table> bindEntity(const schema::Catalog& catalog, dict::Entity& entity,
                                  dict::Dictionary& physical) {
  // The entity's name is the lookup key, so it has to be the legacy table's own name.
  const schema::Table* legacy = catalog.Table(entity.name);
  if (legacy == nullptr) {
    return std::unexpected(Errorf("{}: unknown QS work area {}", ErrSchema, entity.name));
  }
  TY_ASSIGN_OR_RETURN(mappedTable mapped, zareridTable(*legacy));
  physical.entities.push_back(std::move(mapped.entity));
  zarerid::Table table{.File = std::move(mapped.table.File),
                       .Native = std::move(mapped.table.Indexes)};
  // The merge adds only names that are new: an index the table already has under the same name is
  // kept. It comes before the search keys because zareridFormOrder is given the table with these
  // orders in it.
  table.Native.merge(zareridReportOrders(entity.name));

  for (dict::Field& field : entity.fields) {
    // A column the user only enters, or one the definition computes itself, takes no expression
    // even when its name is in the map.
    if (field.entry_only || !field.computed.empty()) continue;
    if (auto expression = computedColumns().find(field.name);
        expression != computedColumns().end()) {
      table.Expressions[field.name] = expression->second;
    }
    if (entity.name == "CO_LINES" && field.name == "FREQUENCY") {
      // The files keep the narrower frequency the rules widen.
      const schema::Field* stored = legacy->Field("FREQUENCY");
      if (stored == nullptr) return std::unexpected(tessaly::Error(ErrSchema));
      // This replaces any import the definition had set: an "N" of width 5 and scale 1 becomes
      // width 2 and scale 0 when that is what the catalog holds.
      field.import =
          dict::ImportRep{.type = stored->Type, .width = stored->Width, .scale = stored->Decimals};
    }
  }

  // The index counts chain keys too, although they are skipped, and it is passed on to the order.
  // A key placed second, after a chain key, therefore gets the tag QS00000002, not QS00000001.
  for (std::size_t j = 0; j < entity.search_keys.size(); ++j) {
    const dict::SearchKey& key = entity.search_keys[j];
    if (chainKey(key.name)) continue;
    Result<zarerid::Index> index = zareridFormOrder(table, key, j);
    if (!index) {
      return std::unexpected(Errorf("{}.{}: {}", entity.name, key.name, index.error()));
    }
    table.Indexes[key.name] = std::move(*index);
  }
  return table;
}

// Answers "qs.contract.frequency_column" with the FREQUENCY column the
// files keep, so that entry refuses what they cannot hold.
Status bindFrequencyColumn(const schema::Catalog& catalog, zarerid::Statements& statements) {
  const schema::Table* lines = catalog.Table("CO_LINES");
  // A missing table and a missing column both end as a null pointer here, so the one check below
  // covers them.
  const schema::Field* stored = lines == nullptr ? nullptr : lines->Field("FREQUENCY");
  if (stored == nullptr) return std::unexpected(tessaly::Error(ErrSchema));
  // Copied out as plain numbers because the catalog is a local of zareridDefinitionFor and is gone
  // by the time the read runs.
  const std::int64_t width = stored->Width;
  const std::int64_t decimals = stored->Decimals;
  statements.Reads[std::string(kFrequencyColumnStatement)] =
      [width, decimals](const tessaly::Context&, zarerid::Reader&,
                        const std::vector<tessaly::value::Value>& args) -> Result<NativeRows> {
    if (!args.empty()) return std::unexpected(unknownArguments());
    // One row of two integers, width first: a column of width 2 without decimals answers 2 and 0.
    return NativeRows{{tessaly::value::NewInteger(width), tessaly::value::NewInteger(decimals)}};
  };
  return {};
}

// Relations are compared by name alone, and the dictionary's own one wins, so a relation the
// product already declares is not added twice.
void addMissingRelations(dict::Dictionary& dictionary, const dict::Dictionary& physical) {
  for (const dict::Relation& relation : physical.relations) {
    if (std::ranges::find(dictionary.relations, relation.name, &dict::Relation::name) ==
        dictionary.relations.end()) {
      dictionary.relations.push_back(relation);
    }
  }
}

}  // namespace

Result<WorkspaceDefinition> ZareridDefinition(const std::string& dir,
                                              const catalog::Options& options, bool contracts,
                                              bool remote) {
  TY_ASSIGN_OR_RETURN(tessaly::Definition definition, DefinitionForModules(options, contracts));
  return zareridDefinitionFor(std::move(definition), dir, contracts, remote);
}

Result<WorkspaceDefinition> zareridDefinitionFor(tessaly::Definition definition,
                                                 const std::string& dir, bool contracts,
                                                 bool remote) {
  TY_ASSIGN_OR_RETURN(const calendar::Config slots, zareridCalendarConfig(dir));
  TY_ASSIGN_OR_RETURN(const schema::Catalog catalog, schema::Load());

  zarerid::Driver driver;
  driver.TemporaryOrders = true;
  driver.QueueRequests = true;
  // The "qs_slot" expression looks WORK_TIME up in this variable by position, so the order of the
  // labels sets the slot numbers: the second label gives 2.
  std::vector<std::string>& labels = driver.Variables["TIME_GROUP"];
  for (const calendar::Slot& slot : slots.Slots) labels.push_back(paddedLabel(slot.Label));
  configureZarerid(driver, dir, slots);

  // The cast shares the application with the definition, so edits through `dictionary` reach the
  // returned definition without copying back. A null application fails the cast as well and ends
  // in the same error.
  auto custom = std::dynamic_pointer_cast<tessaly::app::Custom>(definition.App);
  if (custom == nullptr) {
    return std::unexpected(
        Errorf("{}: the workspace application must be a Custom", tessaly::ErrDefinition));
  }
  dict::Dictionary& dictionary = custom->Definition;
  // Dropped before the binding loop, so that neither a driver table nor a chain is made for it.
  // With contracts on, the entity stays even when the file is missing.
  if (!contracts && missingFile(dir, kContractNotes)) dropEntity(dictionary, kContractNotes);

  // Looked up after the drop above, since erasing entities can invalidate iterators into the list.
  auto system = std::ranges::find(dictionary.entities, "SYSTEM", &dict::Entity::name);
  if (system == dictionary.entities.end()) {
    return std::unexpected(Errorf("{}: unknown QS work area SYSTEM", ErrSchema));
  }
  // Runs before the binding loop, so a change made to the SYSTEM entity here is what gets bound.
  TY_TRY(bindZareridSignin(dir, *system, driver.Statements));
  definition.LegacyPassword = zareridFirstPassword(dir, remote);

  dict::Dictionary physical;
  for (dict::Entity& entity : dictionary.entities) {
    TY_ASSIGN_OR_RETURN(zarerid::Table table, bindEntity(catalog, entity, physical));
    driver.Tables[entity.name] = std::move(table);
  }
  TY_TRY(bindLegacyFiles(driver, dir));
  // Needs every storage entity in place, so it follows the loop. Nothing before it puts relations
  // into `physical`, which is why addMissingRelations has to come later still.
  driver.Chains = zareridChains(physical);
  zareridPolicies(*custom, driver.Statements);
  if (contracts) TY_TRY(bindFrequencyColumn(catalog, driver.Statements));
  // The plans come from the product's reporting behaviour; an application
  // without one reads no report sources.
  zareridReports(driver.Statements, dir,
                 std::dynamic_pointer_cast<const ReportPlans>(custom->Hooks.Reporting).get());
  addMissingRelations(dictionary, physical);

  // The legacy tables are opened as they stand, so no migration is kept, and statements meant for
  // an SQL store go too.
  definition.Migrations.clear();
  std::erase_if(definition.Statements,
                [](const tessaly::store::Statement& s) { return sqlOnly(s.Name); });
  return WorkspaceDefinition{.Definition = std::move(definition), .Driver = std::move(driver)};
}

tessaly::Config workspaceConfig(std::shared_ptr<tessaly::store::Driver> driver,
                                const std::string& dir, std::string_view access) {
  // The access word is copied into the storage settings, so the view needs to live only for this
  // call.
  return tessaly::Config{
      .Driver = std::move(driver),
      .Storage = {{"access", std::string(access)}, {"dir", dir}},
      .Authorizer = std::make_shared<FileRights>(),
      .ReportOutput = ReportOutput,
  };
}

Status zareridTrialOpen(const tessaly::Context& ctx, const std::string& stage) {
  // The lambda confines the early returns, so the cleanup below runs whether the open succeeded or
  // failed.
  Status opened = [&]() -> Status {
    TY_ASSIGN_OR_RETURN(WorkspaceDefinition built,
                        ZareridDefinition(stage, {.Currency = "$"}, false, false));
    TY_ASSIGN_OR_RETURN(
        std::unique_ptr<tessaly::Runtime> runtime,
        tessaly::Open(ctx, std::move(built.Definition),
                      workspaceConfig(std::make_shared<zarerid::Driver>(std::move(built.Driver)),
                                      stage, "exclusive-workspace")));
    // An error on closing counts as a failed trial. The runtime is closed before its folder is
    // removed.
    return runtime->Close();
  }();
  // A failed removal is dropped on purpose: the caller gets the outcome of the open, not of the
  // cleanup.
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(stage) / ".tessaly", ignored);
  return opened;
}

}  // namespace quillstone::tessalyqs
