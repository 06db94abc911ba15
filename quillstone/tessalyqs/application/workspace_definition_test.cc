/*
 * Checks the mapping from a storage-neutral definition to the DBF driver against fresh copies of a
 * legacy workspace. Hand-built definitions, with one plain entity per catalog table, let the first
 * tests pin exact tags, expressions and counts; the others start from the product's own layers.
 * Most tests stop at the mapped result and compare the dictionary, driver tables, chains and
 * statements. Two go further and open the workspace with the DBF driver. Each test works on its
 * own WorkspaceCopy, which it may change by removing or rewriting files before the mapping reads
 * them.
 */
#include "quillstone/tessalyqs/application/workspace_definition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "quillstone/conversion/conversion.h"
#include "quillstone/legacy/register.h"
#include "quillstone/schema/catalog.h"
#include "quillstone/tessalyqs/application/modules.h"
#include "quillstone/tessalyqs/workspace/chains.h"
#include "quillstone/tessalyqs/workspace/file_rights.h"
#include "quillstone/tessalyqs/workspace/test_util.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs {
namespace {

namespace dict = tessaly::dict;
namespace store = tessaly::store;
namespace value = tessaly::value;
namespace zarerid = tessaly::store::zarerid;
using testing::dictionaryOf;
using testing::WorkspaceCopy;

const catalog::Options kOptions{.Currency = "$"};
// An owned string, because search keys and expected indexes both hold the normaliser's name as a
// string.
const std::string kUpper(kSearchUpperName);

// The name must be present, as the search result is dereferenced directly; plainDefinition asks
// hasEntity first where a table may be absent. The reference holds only until entities are added
// or removed.
dict::Entity& entityOf(dict::Dictionary& d, std::string_view name) {
  return *std::ranges::find(d.entities, name, &dict::Entity::name);
}
bool hasEntity(const dict::Dictionary& d, std::string_view name) {
  return std::ranges::find(d.entities, name, &dict::Entity::name) != d.entities.end();
}
// A count instead of a yes or no, so that a relation added twice fails a test just as a missing
// one does.
std::size_t relationsNamed(const dict::Dictionary& d, std::string_view name) {
  return std::ranges::count(d.relations, name, &dict::Relation::name);
}

// Every legacy table as a plain entity, with the owner and position
// columns of its chains and the key that orders a chain's children: the
// least a definition holds for the mapping to bind each file.
tessaly::Definition plainDefinition() {
  auto application = std::make_shared<tessaly::app::Custom>();
  dict::Dictionary& d = application->Definition;
  d.format = dict::FormatVersion;
  d.app = "quillstone";
  d.title = "Quillstone";
  auto catalog = schema::Load();
  EXPECT_TRUE(catalog) << catalog.error().message();
  // The expectation above records a failure but does not stop, so this guards the access. Without
  // a catalog the dictionary simply stays empty.
  if (catalog) {
    for (const schema::Table& table : catalog->Tables) {
      d.entities.push_back(conversion::compositionStorageEntity(table, table.Name));
    }
  }
  // Adds a nullable integer column, or does nothing when the entity already has a field of that
  // name. That makes it harmless to call again when several chains name the same column.
  auto link = [](dict::Entity& entity, std::string_view name) {
    if (std::ranges::find(entity.fields, name, &dict::Field::name) != entity.fields.end()) return;
    entity.fields.push_back({.name = std::string(name),
                             .column = std::string(name),
                             .type = value::Integer,
                             .blank = "null"});
  };
  for (const chainRow& chain : chainRows()) {
    // A chain with either end absent from the dictionary is passed over, since entityOf needs both
    // names to exist.
    if (!hasEntity(d, chain.parent) || !hasEntity(d, chain.child)) continue;
    // The reference stays good through the loop body, which adds fields and keys but no entities.
    dict::Entity& child = entityOf(d, chain.child);
    link(child, chain.owner);
    link(child, chain.position);
    // The key sorts by owner and then by position, with nulls last and the id settling ties. It is
    // added only once per name, even if two chains use the same key on one child.
    if (std::ranges::find(child.search_keys, chain.key, &dict::SearchKey::name) ==
        child.search_keys.end()) {
      child.search_keys.push_back(
          {.name = std::string(chain.key),
           .parts = {{.field = std::string(chain.owner)}, {.field = std::string(chain.position)}},
           .nulls = "last",
           .tie_breaker = {"id"}});
    }
    // For a chain with a shared owner the parent carries the owner column as well, not just the
    // child.
    if (chain.sharedOwner()) link(entityOf(d, chain.parent), chain.owner);
  }
  return tessaly::Definition{.App = std::move(application)};
}

// Despite its name it leaves the field's `computed` member empty. That is what lets the mapping
// attach an xBase expression, because a field with its own `computed` text is skipped.
dict::Field computed(std::string name, value::Kind kind, int width = 0) {
  return {.name = name, .column = name, .type = kind, .width = width};
}

// The plain definition with what the product's layers add that the
// mapping turns into driver orders and columns: computed columns, a seek
// key on a computed column, normalised keys, a native key, and statements
// of which the SQL-only ones go.
tessaly::Definition productLike() {
  // The plain definition is wrapped in a Result that holds a value from the start, so it is used
  // below without a check.
  tessaly::Result<tessaly::Definition> definition = plainDefinition();
  // The first three statements must survive the mapping. Each of the other nine meets a different
  // condition of sqlOnly, so losing one condition there leaves an extra name in the result.
  definition->Statements = {
      {.Name = "qs.service_basis.read", .Results = {{.Type = value::Text}}},
      {.Name = "qs.service_basis.all",
       .Results = {{.Type = value::Integer}, {.Type = value::Text}}},
      {.Name = "qs.service_basis.save", .Writes = true},
      {.Name = "qs.customer.convert.copy", .Writes = true},
      {.Name = "qs.orderlinks.rebuild", .Writes = true},
      {.Name = "qs.techlinks.rebuild", .Writes = true},
      {.Name = "qs.contract.attach.lines", .Writes = true},
      {.Name = "qs.notes.attach.orders", .Writes = true},
      {.Name = "qs.contract.links"},
      {.Name = "qs.notes.count"},
      {.Name = "qs.sort.slot"},
      {.Name = "qs.sort.populate", .Writes = true},
  };
  dict::Dictionary& d = dictionaryOf(*definition);
  dict::Entity& customer = entityOf(d, "CUSTOMER");
  customer.fields.push_back(computed("qs_seek_COMPANY", value::Text, 35));
  customer.fields.push_back(computed("qs_physical_tie", value::Integer));
  // Its part is a computed column that is already upper-cased by its expression, so the key names
  // no normaliser.
  customer.search_keys.push_back({.name = "by_company",
                                  .parts = {{.field = "qs_seek_COMPANY"}},
                                  .nulls = "first",
                                  .tie_breaker = {"qs_physical_tie", "id"}});
  // The part is a stored column with a normaliser, which the mapping has to turn into
  // "QSUpper(PHONE)".
  customer.search_keys.push_back({.name = "by_phone",
                                  .parts = {{.field = "PHONE", .normalize = kUpper}},
                                  .nulls = "first",
                                  .tie_breaker = {"id"}});
  dict::Entity& orders = entityOf(d, "ORDERS");
  orders.fields.push_back(computed("qs_due", value::Text, 8));
  orders.fields.push_back(computed("qs_slot", value::Integer));
  orders.fields.push_back(computed("qs_job_time", value::Integer));
  // This key matches an order the table already has, so the mapping is expected to reuse that
  // order and not define a new one.
  orders.search_keys.push_back({.name = "by_WORK_ORDER",
                                .parts = {{.field = "WORK_ORDER"}},
                                .nulls = "first",
                                .tie_breaker = {"id"}});
  // Two normalised parts, to show how a key of several columns is joined:
  // "QSUpper(L_NAME)+QSUpper(F_NAME)".
  orders.search_keys.push_back({.name = "by_L_NAME",
                                .parts = {{.field = "L_NAME", .normalize = kUpper},
                                          {.field = "F_NAME", .normalize = kUpper}},
                                .nulls = "first",
                                .tie_breaker = {"id"}});
  // Present only so that the test can see the mapping clear the list.
  definition->Migrations.push_back({.Version = 1, .Name = "convert"});
  return std::move(*definition);
}

// The legacy workspace with contracts on, through the product's mapping,
// opened by the DBF driver with the definition's dictionary and statements.
TEST(ZareridDefinitionForTest, TheLegacyWorkspaceOpensAndChecks) {
  // Called by the two tests that open a database; those that stop at the mapping do without it.
  legacy::Register();
  WorkspaceCopy copy;
  tessaly::Result<WorkspaceDefinition> built =
      zareridDefinitionFor(productLike(), copy.path(), true);
  ASSERT_TRUE(built) << built.error().message();
  const zarerid::Driver& driver = built->Driver;
  dict::Dictionary& d = dictionaryOf(built->Definition);

  // Contracts are on, so nothing is dropped, and each of the twenty entities must have a driver
  // table whose file carries the same name.
  ASSERT_EQ(d.entities.size(), 20u);
  ASSERT_EQ(driver.Tables.size(), 20u);
  for (const dict::Entity& entity : d.entities) {
    SCOPED_TRACE(entity.name);
    EXPECT_EQ(driver.Tables.at(entity.name).File, entity.name);
  }
  // Counts of the native orders after the report orders have been merged in, not of the tags in
  // the index files alone.
  std::map<std::string, std::size_t> natives;
  for (const auto& [name, table] : driver.Tables) natives[name] = table.Native.size();
  // The customers' five tags and the temporary order of their next calls,
  // which the current calls read.
  EXPECT_EQ(natives["CUSTOMER"], 6u);
  EXPECT_EQ(natives["ORDERS"], 17u);
  EXPECT_EQ(natives["CONTRACT"], 14u);
  EXPECT_EQ(natives["REGISTER"], 5u);
  EXPECT_EQ(natives["ZIP"], 2u);
  EXPECT_EQ(natives["SYSTEM"], 0u);
  EXPECT_TRUE(driver.Tables.at("SCHEDULE").Native.contains("by_SCHD_DATE"));

  const zarerid::Table& customer = driver.Tables.at("CUSTOMER");
  const std::string company = "QSUpper(IF(EMPTY(COMPANY),L_NAME+' '+F_NAME+'    ',COMPANY))";
  // PHONE is a stored column, so it gets no expression; only the two computed columns of the
  // customers appear.
  EXPECT_EQ(customer.Expressions,
            (std::map<std::string, std::string>{{"qs_physical_tie", "RECNO()"},
                                                {"qs_seek_COMPANY", company}}));
  // The tag numbers follow a key's place in the search key list, counted from one. by_company
  // takes over the column's expression unchanged, while by_phone gets one wrapped around the
  // stored column and keeps the normaliser's name.
  EXPECT_EQ(
      customer.Indexes,
      (std::map<std::string, zarerid::Index>{
          {"by_company", {.Tag = "QS00000001", .Expression = company, .Prefix = "qs_seek_COMPANY"}},
          {"by_phone",
           {.Tag = "QS00000002",
            .Expression = "QSUpper(PHONE)",
            .Normalizer = kUpper,
            .Prefix = "PHONE"}}}));
  const zarerid::Table& orders = driver.Tables.at("ORDERS");
  EXPECT_EQ(orders.Expressions,
            (std::map<std::string, std::string>{
                {"qs_due", "IF(.NOT. POSTED,'99999999',DTOS(DUE_DATE))"},
                {"qs_job_time", "ROUND(VAL(JobTimeIndex(WORK_TIME,BEST_TIME))*10,0)"},
                {"qs_slot", "ASCAN(TIME_GROUP,WORK_TIME)"}}));
  // The native order is taken whole, with its own tag. The key still uses up its place in the
  // list, so by_L_NAME after it gets QS00000002.
  EXPECT_EQ(orders.Indexes.at("by_WORK_ORDER"), orders.Native.at("by_WORK_ORDER"));
  EXPECT_EQ(orders.Indexes.at("by_L_NAME"),
            (zarerid::Index{.Tag = "QS00000002",
                            .Expression = "QSUpper(L_NAME)+QSUpper(F_NAME)",
                            .Normalizer = kUpper,
                            .Prefix = "L_NAME+F_NAME"}));
  // The chain keys are the driver's own.
  EXPECT_TRUE(driver.Tables.at("TE_LINES").Indexes.empty());

  // These labels are already five characters long, so the padding leaves them as they are.
  EXPECT_EQ(driver.Variables, (std::map<std::string, std::vector<std::string>>{
                                  {"TIME_GROUP", {"08-10", "10-12", "12-02", "02-04", "04-06"}}}));
  EXPECT_TRUE(driver.TemporaryOrders);
  EXPECT_TRUE(driver.QueueRequests);
  EXPECT_EQ(driver.Sequences.size(), 4u);
  EXPECT_EQ(driver.BackupFiles.size(), 204u);
  EXPECT_EQ(driver.Chains.size(), 7u);
  // The plain definition declares no relations, so each one found here was added by the mapping,
  // and exactly once.
  for (const zarerid::Chain& chain : driver.Chains) {
    EXPECT_EQ(relationsNamed(d, chain.Relation), 1u) << chain.Relation;
  }
  EXPECT_TRUE(built->Definition.Migrations.empty());
  std::vector<std::string> statements;
  for (const store::Statement& s : built->Definition.Statements) statements.push_back(s.Name);
  // The comparison includes the order, so the removal must keep the remaining statements in their
  // sequence.
  EXPECT_EQ(statements, (std::vector<std::string>{"qs.service_basis.read", "qs.service_basis.all",
                                                  "qs.service_basis.save"}));

  // The mapping leaves the key normalisers to its caller. They are added to a copy here, because
  // by_phone and by_L_NAME name one.
  zarerid::Driver opened = driver;
  auto normalized = opened.WithKeyNormalizers({std::make_shared<const SearchUpper>()});
  auto db = testing::openWorkspace(*normalized, copy.path(), d, built->Definition.Statements);
  ASSERT_TRUE(db) << db.error().message();
  // The outer result says whether the check could run at all; the list inside holds what it found.
  // Each entry is reported separately, so one run shows them all.
  tessaly::Result<std::vector<tessaly::Error>> problems =
      (*db)->Inspector().Check(tessaly::Context::Background(), d);
  ASSERT_TRUE(problems) << problems.error().message();
  for (const tessaly::Error& problem : *problems) ADD_FAILURE() << problem.message();
  EXPECT_TRUE((*db)->Close());
}

// The notes table is dropped only when contracts are off and its file is missing; each of the
// three cases states what must remain. The combination of contracts on with the file present is
// used by the other tests.
TEST(ZareridDefinitionForTest, ContractNotes) {
  struct Case {
    std::string name;
    bool contracts;
    bool file;
    bool kept;
  } cases[] = {
      {"contracts off, no file", false, false, false},
      {"contracts off, the file there", false, true, true},
      {"contracts on, no file", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkspaceCopy copy;
    if (!c.file) copy.Remove("NOTES011.DBF");
    tessaly::Result<tessaly::Definition> definition = DefinitionForModules(kOptions, c.contracts);
    ASSERT_TRUE(definition);
    // An extra relation to the notes table, so the test can see that dropping the entity also
    // removes relations the definition itself had declared.
    dictionaryOf(*definition)
        .relations.push_back({.name = "lookup_notes", .from = "CONTRACT", .to = "NOTES011"});
    auto built = zareridDefinitionFor(std::move(*definition), copy.path(), c.contracts);
    ASSERT_TRUE(built) << built.error().message();
    const dict::Dictionary& d = dictionaryOf(built->Definition);
    EXPECT_EQ(hasEntity(d, "NOTES011"), c.kept);
    EXPECT_EQ(built->Driver.Tables.contains("NOTES011"), c.kept);
    EXPECT_EQ(relationsNamed(d, "lookup_notes"), c.kept ? 1u : 0u);
    // This relation comes with the chain from the contracts to their notes, so it is absent when
    // the entity was dropped before the chains were made.
    EXPECT_EQ(relationsNamed(d, "contract_notes"), c.kept ? 1u : 0u);
    // Without the notes entity one chain has no child to lead to, which leaves six of the seven.
    EXPECT_EQ(built->Driver.Chains.size(), c.kept ? 7u : 6u);
  }
}

// Several edits to one plain definition, each aimed at a separate branch of the entity binding,
// are mapped together in a single call and then checked one by one.
TEST(ZareridDefinitionForTest, EntityEdits) {
  WorkspaceCopy copy;
  tessaly::Result<tessaly::Definition> definition = plainDefinition();
  ASSERT_TRUE(definition);
  dict::Dictionary& d = dictionaryOf(*definition);
  // A search key after the chain key counts that key's place too.
  dict::Entity& lines = entityOf(d, "OR_LINES");
  // The tag expected below depends on by_order being first. With it at place one, by_item stands
  // at place two and gets QS00000002, although by_order itself has no index.
  ASSERT_EQ(lines.search_keys.front().name, "by_order");
  lines.search_keys.push_back({.name = "by_item",
                               .parts = {{.field = "I_NAME", .normalize = kUpper}},
                               .tie_breaker = {"id"}});
  // A field the product computes itself gets no xBase expression.
  dict::Entity& orders = entityOf(d, "ORDERS");
  orders.fields.push_back(computed("qs_due", value::Text, 8));
  orders.fields.back().column.clear();
  // Both added fields bear names that have an xBase expression, so an empty Expressions map below
  // proves that they were skipped and not merely unknown.
  orders.fields.back().computed = "POSTED";
  // An entry-only field neither.
  orders.fields.push_back({.entry_only = true, .name = "qs_slot", .type = value::Integer});
  // The stored frequency is the files' own.
  dict::Entity& contractLines = entityOf(d, "CO_LINES");
  auto frequency = std::ranges::find(contractLines.fields, "FREQUENCY", &dict::Field::name);
  ASSERT_NE(frequency, contractLines.fields.end());
  // Deliberately different from the stored column, so that finding width 2 and scale 0 afterwards
  // shows the catalog's values replaced it.
  frequency->import = dict::ImportRep{.type = "N", .width = 5, .scale = 1};
  // A chain relation the product declares already.
  d.relations.push_back({.name = "order_services", .from = "ORDERS", .to = "OR_LINES"});

  auto built = zareridDefinitionFor(std::move(*definition), copy.path(), true);
  ASSERT_TRUE(built) << built.error().message();
  const zarerid::Driver& driver = built->Driver;
  EXPECT_EQ(driver.Tables.at("OR_LINES").Indexes.at("by_item").Tag, "QS00000002");
  EXPECT_FALSE(driver.Tables.at("OR_LINES").Indexes.contains("by_order"));
  EXPECT_TRUE(driver.Tables.at("ORDERS").Expressions.empty());
  dict::Dictionary& out = dictionaryOf(built->Definition);
  const dict::Field& stored =
      *std::ranges::find(entityOf(out, "CO_LINES").fields, "FREQUENCY", &dict::Field::name);
  // Stops the test when no import was set, as the lines below read through it.
  ASSERT_TRUE(stored.import);
  EXPECT_EQ(stored.import->type, "N");
  EXPECT_EQ(stored.import->width, 2);
  EXPECT_EQ(stored.import->scale, 0);
  EXPECT_EQ(relationsNamed(out, "order_services"), 1u);
  // Skipping the duplicate relation must not lose the chain: the driver's list still has to name
  // it.
  EXPECT_TRUE(std::ranges::any_of(
      driver.Chains, [](const zarerid::Chain& c) { return c.Relation == "order_services"; }));
}

// Covers labels shorter than the five characters that the slot expression compares.
TEST(ZareridDefinitionForTest, ShortSlotLabelsArePadded) {
  WorkspaceCopy copy;
  // The last label holds the single byte E9, which must come back as the two UTF-8 bytes C3 A9.
  copy.Write("TIME_GRP.DBF", "TIME_GROUP  5  4C8-10  5C10-12  1C1  5C02-04  2C\xE9-");
  auto definition = DefinitionForModules(kOptions, true);
  ASSERT_TRUE(definition);
  auto built = zareridDefinitionFor(std::move(*definition), copy.path(), true);
  ASSERT_TRUE(built) << built.error().message();
  // "8-10" gains one space and "1" gains four. The last label has two characters in three bytes
  // and gains three, which a count of bytes would get wrong.
  EXPECT_EQ(built->Driver.Variables.at("TIME_GROUP"),
            (std::vector<std::string>{"8-10 ", "10-12", "1    ", "02-04", "\xC3\xA9-   "}));
}

// Each case spoils a good definition in one way and expects the exact message. The flag `schema`
// says whether the error must also be recognisable as ErrSchema; only the wrong application type
// is not.
TEST(ZareridDefinitionForTest, Refusals) {
  struct Case {
    std::string name;
    std::function<void(tessaly::Definition&)> edit;
    std::string error;
    bool schema;
  } cases[] = {
      {"an entity without legacy table",
       [](tessaly::Definition& def) {
         // No legacy table has this name, so the catalog lookup in bindEntity fails.
         dictionaryOf(def).entities.push_back({.name = "NOTES2", .key = {"id"}});
       },
       "store: database schema version does not match this program: unknown QS work area NOTES2",
       true},
      {"a key no order serves",
       [](tessaly::Definition& def) {
         // A plain CITY key matches none of the customers' orders. The message starts with entity
         // and key, which tells the reader which key to look at.
         entityOf(dictionaryOf(def), "CUSTOMER")
             .search_keys.push_back({.name = "by_city", .parts = {{.field = "CITY"}}});
       },
       "CUSTOMER.by_city: store: database schema version does not match this program: no "
       "matching native order",
       true},
      {"another normaliser",
       [](tessaly::Definition& def) {
         // The column is one the table has, but the normaliser is not one the mapping can express,
         // and the error again names the key.
         entityOf(dictionaryOf(def), "ZIP")
             .search_keys.push_back(
                 {.name = "by_zip", .parts = {{.field = "ZIP", .normalize = "other.v1"}}});
       },
       "ZIP.by_zip: store: database schema version does not match this program", true},
      {"an application of its own", [](tessaly::Definition& def) { def.App = nullptr; },
       "tessaly: invalid application definition: the workspace application must be a Custom",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkspaceCopy copy;
    // Built anew for each case: the edits change the application in place, so a shared definition
    // would carry them into the next case.
    auto definition = DefinitionForModules(kOptions, true);
    ASSERT_TRUE(definition);
    c.edit(*definition);
    auto built = zareridDefinitionFor(std::move(*definition), copy.path(), true);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().message(), c.error);
    EXPECT_EQ(built.error().Is(store::ErrSchema), c.schema);
  }
  // The slot table is read before the dictionary is touched, so four slots instead of five refuse
  // even an unedited definition, and the message arrives without a prefix.
  WorkspaceCopy copy;
  copy.Write("TIME_GRP.DBF", "TIME_GROUP  4");
  auto definition = DefinitionForModules(kOptions, true);
  ASSERT_TRUE(definition);
  auto built = zareridDefinitionFor(std::move(*definition), copy.path(), true);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().message(), "TIME_GRP must contain five slots");
}

// The program's definition on the legacy workspace: the legacy tables as
// its entities, the files menu of its layers, its statements and the seven
// chains; it passes the framework's checks and opens.
TEST(ZareridDefinitionTest, TheProgramsDefinition) {
  WorkspaceCopy copy;
  // Goes through the public entry point, so the product's layers and the mapping are tested
  // together, unlike the tests that hand in a definition.
  tessaly::Result<WorkspaceDefinition> built =
      ZareridDefinition(copy.path(), kOptions, true, false);
  ASSERT_TRUE(built) << built.error().message();
  auto custom = std::dynamic_pointer_cast<tessaly::app::Custom>(built->Definition.App);
  ASSERT_NE(custom, nullptr);
  const dict::Dictionary& d = custom->Definition;
  tessaly::Result<schema::Catalog> catalog = schema::Load();
  ASSERT_TRUE(catalog);
  // Every legacy table but the export settings, which no file of the
  // program reads.
  for (const schema::Table& table : catalog->Tables) {
    // The comparison works both ways: every table but CMEXPORT must be an entity, and CMEXPORT
    // must not be one.
    EXPECT_EQ(hasEntity(d, table.Name), table.Name != "CMEXPORT") << table.Name;
  }
  // Stops here on an empty list, since the next line reads its first element.
  ASSERT_FALSE(d.files.empty());
  EXPECT_EQ(d.files.front().entity, "ORDERS");
  EXPECT_FALSE(built->Definition.Statements.empty());
  // The statements that keep an SQL store's links, counts and orders are
  // gone; the windows and the help book pass through.
  for (const store::Statement& s : built->Definition.Statements) {
    const std::string_view name = s.Name;
    // The conditions repeat those of sqlOnly, which is private to its own source. A condition
    // added there has to be added here too, or this test will not notice it.
    EXPECT_FALSE(name.find(".convert.") != std::string_view::npos ||
                 name.starts_with("qs.orderlinks.") || name.starts_with("qs.techlinks.") ||
                 name.starts_with("qs.contract.attach.") || name.starts_with("qs.notes.attach.") ||
                 name == "qs.contract.links" || name == "qs.notes.count" ||
                 name == "qs.sort.slot" || name == "qs.sort.populate")
        << name;
  }
  EXPECT_EQ(built->Definition.Windows.size(), 4u);
  ASSERT_NE(built->Definition.Guide, nullptr);
  EXPECT_EQ(built->Definition.Guide->Title, "Quillstone Help");
  // The password state is that of the legacy workspace for a program not serving the network, as
  // `remote` is false above.
  EXPECT_TRUE(built->Definition.LegacyPassword);
  EXPECT_EQ(built->Driver.Chains.size(), 7u);
  // Run on the mapped definition, so it also covers the entities, relations and statements the
  // mapping changed.
  const tessaly::DefinitionCheck check = tessaly::CheckDefinition(built->Definition);
  EXPECT_TRUE(check.Problems) << check.Problems.error().message();

  legacy::Register();
  // A copy goes to the open, which leaves the mapped result in `built` as it was.
  zarerid::Driver driver = built->Driver;
  auto db = testing::openWorkspace(driver, copy.path(), d, built->Definition.Statements);
  ASSERT_TRUE(db) << db.error().message();
  EXPECT_TRUE((*db)->Close());
}

}  // namespace
}  // namespace quillstone::tessalyqs
