/*
 * Builds the application definition at several depths of its layers and compares what comes out
 * with lists written out here: menu, entities, dialogs, hooks, migrations, statements and help.
 * Since an outer builder calls the ones inside it, a change in an inner layer can fail the tests
 * of the outer ones too, so the innermost failing test is the one to read first. Small helpers
 * reduce a definition to lists of names, which makes both the order and the content of a part
 * comparable in one step. Each test builds its own definitions and takes from the others only the
 * constant options and the table of migration names. One test goes further and opens a copied
 * workspace with the result.
 */
#include "quillstone/tessalyqs/application/layers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "quillstone/legacy/register.h"
#include "quillstone/tessalyqs/application/modules.h"
#include "quillstone/tessalyqs/application/workspace_definition.h"
#include "quillstone/tessalyqs/notes/notes.h"
#include "quillstone/tessalyqs/posting/invoice_commands.h"
#include "quillstone/tessalyqs/posting/order_save.h"
#include "quillstone/tessalyqs/reference/marks.h"
#include "quillstone/tessalyqs/reference/record_marks.h"
#include "quillstone/tessalyqs/workspace/file_rights.h"
#include "quillstone/tessalyqs/workspace/test_util.h"
#include "tessaly/app/application.h"
#include "tessaly/app/contract.h"
#include "tessaly/guide/guide.h"

namespace quillstone::tessalyqs {
namespace {

namespace app = tessaly::app;
namespace dict = tessaly::dict;

// Only the currency is set; the other options keep the defaults of catalog::Options. Tests that
// depend on a certain inventory setting spell out their own options instead.
const catalog::Options kDollars{.Currency = "$"};

// The cast to a reference throws std::bad_cast when the application is of another type, so a test
// stops there and never reads a wrong object. The reference points into the definition and is
// valid only while that definition still owns its application.
app::Custom& customOf(tessaly::Definition& definition) {
  return dynamic_cast<app::Custom&>(*definition.App);
}

// Names the menu files by entity, in menu order and with duplicates kept, so that comparing with a
// list also catches a file that was moved or added twice.
std::vector<std::string> menuOf(tessaly::Definition& definition) {
  std::vector<std::string> out;
  for (const dict::File& file : customOf(definition).Definition.files) out.push_back(file.entity);
  return out;
}

// The name is taken through std::invoke, so a caller may pass a pointer to a data member, such as
// &dict::Entity::name, or a lambda. The result holds copies and may outlive the list it was made
// from, which matters where a temporary vector is passed.
template <typename T, typename Name>
std::vector<std::string> namesOf(const std::vector<T>& items, Name name) {
  std::vector<std::string> out;
  for (const T& item : items) out.push_back(std::invoke(name, item));
  return out;
}

// The names every migration of the definition bears, by version.
const std::map<std::int64_t, std::string> kMigrationNames = {
    {1, "Quillstone Tessaly adoption registry v1"},
    {2, "QS SOURCES canonical copy v1"},
    {3, "QS ROUTES canonical copy v1"},
    {4, "QS PERSON canonical copy v1"},
    {5, "QS canonical service pricing basis v1"},
    {6, "QS Order customer and postal backing records v1"},
    {7, "QS REGISTER canonical copy v1"},
    {8, "QS Order technician composition v1"},
    {9, "QS canonical Order customer links v1"},
    {10, "QS Cash Register sort orders"},
    {11, "QS COMPLOGO canonical copy v1"},
    {12, "QS Order Search keys"},
    {13, "QS Customer sort orders"},
    {14, "QS SCHEDULE canonical copy v1"},
    {15, "QS recurring contracts and explicit child links"},
    {16, "QS Contract Search keys"},
    {17, "QS F4 Notes and shared Order collections"},
    {18, "QS receipt allocations"},
    {19, "QS service inventory bindings and movements"},
    {20, "QS Order reservation and estimate durations"},
    {21, "QS canonical invoice posting history"},
    {22, "QS invoice reversals"},
    {23, "QS invoice payment history"},
    {24, "QS receipt marking"},
    {25, "QS customer marking"},
    {26, "QS Order sort indexes"},
    {27, "Refresh Order indexes on time group changes"},
    {28, "Separate frozen Order lines from independent legacy marks"},
    {29, "Separate frozen Contract details from independent legacy marks"},
};

// Migrations in ascending versions, each named as its version says.
void expectMigrationsInOrder(const tessaly::Definition& definition) {
  // Starting from 0 with a strict comparison demands versions of at least 1 and refuses a repeated
  // one: 1, 2, 2 fails at the second 2. Gaps pass, because an inner layer holds only the first
  // part of the migrations.
  std::int64_t last = 0;
  for (const tessaly::store::Migration& migration : definition.Migrations) {
    EXPECT_GT(migration.Version, last) << migration.Name;
    last = migration.Version;
    // A version that is not in the table is checked for its order only. That the list is complete
    // is left to the test of the whole definition, which compares it with the entire table.
    if (auto name = kMigrationNames.find(migration.Version); name != kMigrationNames.end()) {
      EXPECT_EQ(migration.Name, name->second);
    }
  }
}

// The innermost layer has no layer below it, so the exact lists here are the base that the later
// tests build on. ORDERS and OR_LINES are already declared as entities, but only CATALOG has a
// menu file and a hook at this point.
TEST(CatalogAdoptionDefinitionTest, TheBaseApplication) {
  auto definition = catalogAdoptionDefinition(kDollars);
  ASSERT_TRUE(definition) << definition.error().message();
  app::Custom& custom = customOf(*definition);
  EXPECT_EQ(custom.Definition.app, "quillstone_tessaly");
  EXPECT_EQ(custom.Definition.title, "Quillstone");
  EXPECT_EQ(custom.Definition.format, 1);
  EXPECT_EQ(namesOf(custom.Definition.entities, &dict::Entity::name),
            (std::vector<std::string>{"CATALOG", "COUNTERS", "SYSTEM", "ORDERS", "OR_LINES"}));
  EXPECT_EQ(namesOf(custom.Definition.relations, &dict::Relation::name),
            std::vector<std::string>{"order_services"});
  EXPECT_EQ(menuOf(*definition), std::vector<std::string>{"CATALOG"});
  EXPECT_EQ(custom.Definition.files[0].title, "Services & items");
  EXPECT_EQ(custom.Definition.files[0].icon, "items");
  // Entities is an associative container and namesOf takes a vector, so its entries are copied
  // into one first. The lambda then picks the key of each pair.
  EXPECT_EQ(namesOf(std::vector(custom.Entities.begin(), custom.Entities.end()),
                    [](const auto& entry) { return entry.first; }),
            std::vector<std::string>{"CATALOG"});
  ASSERT_EQ(custom.RegisteredNormalizers.size(), 1u);
  EXPECT_EQ(custom.RegisteredNormalizers[0]->Name(), "quillstone.search-upper.v1");
  ASSERT_EQ(definition->Migrations.size(), 1u);
  expectMigrationsInOrder(*definition);
  EXPECT_TRUE(definition->Migrations[0].Up);
  const std::string& sql = definition->Migrations[0].SQL.at("sqlite");
  // The blank line in the searched text requires the users table to start a new paragraph behind
  // other SQL. Its position is asserted before it serves as the start of the next search, which
  // thereby proves that the sessions table comes after the users table.
  const std::size_t users = sql.find("\n\nCREATE TABLE tessaly_users(");
  ASSERT_NE(users, std::string::npos);
  EXPECT_NE(sql.find("CREATE TABLE tessaly_sessions(", users), std::string::npos);
  // ends_with leaves no room for anything behind the index, not even a line break, so SQL appended
  // to migration 1 fails here.
  EXPECT_TRUE(sql.ends_with("CREATE INDEX tessaly_sessions_user ON tessaly_sessions(username);"));
  EXPECT_TRUE(definition->Windows.empty());
  EXPECT_EQ(definition->Guide, nullptr);
}

// An empty currency is the dollar; the pound is accepted; any other sign
// stops the build.
TEST(CatalogAdoptionDefinitionTest, Currencies) {
  // Both builds go through five layers, so that a layer reading the currency for itself would also
  // have to treat the empty one as the dollar.
  auto dollars = preContractDefinition(kDollars);
  auto empty = preContractDefinition({});
  ASSERT_TRUE(dollars) << dollars.error().message();
  ASSERT_TRUE(empty) << empty.error().message();
  // Migrations come before statements in one flat list, each entry being the whole SQL map of its
  // item. The comparison therefore covers every key of those maps as well as the order of the
  // items.
  const auto sqlOf = [](const tessaly::Definition& d) {
    std::vector<std::map<std::string, std::string>> out;
    for (const auto& m : d.Migrations) out.push_back(m.SQL);
    for (const auto& s : d.Statements) out.push_back(s.SQL);
    return out;
  };
  EXPECT_EQ(sqlOf(*dollars), sqlOf(*empty));
  EXPECT_EQ(menuOf(*dollars), menuOf(*empty));
  // The shape is the entity names, each followed by its fields with their pictures, and then the
  // dialog names. A picture that came out differently for the empty currency would show up as a
  // differing element.
  const auto shapeOf = [](tessaly::Definition& d) {
    std::vector<std::string> out;
    for (const dict::Entity& e : customOf(d).Definition.entities) {
      out.push_back(e.name);
      for (const dict::Field& f : e.fields) out.push_back(f.name + " " + f.picture);
    }
    for (const dict::Dialog& dialog : customOf(d).Definition.dialogs) out.push_back(dialog.name);
    return out;
  };
  EXPECT_EQ(shapeOf(*dollars), shapeOf(*empty));

  EXPECT_TRUE(catalogAdoptionDefinition({.Inventory = true, .Currency = "£"}));
  // The currency is refused by the innermost layer and the message is read from the fourth layer
  // around it. Comparing the whole text shows that the layers between pass the error on without
  // adding words of their own.
  auto euros = preContractDefinition({.Currency = "€"});
  ASSERT_FALSE(euros);
  EXPECT_EQ(euros.error().message(), "Catalog currency must be $ or £");
}

// Covers the state after migration 11, where the reference files are in the menu but the order
// file is not. Several checks for null slots hold only at this depth, since outer layers fill
// those slots later.
TEST(PreOrderDefinitionTest, ReferenceFilesAndTheOrderLayer) {
  auto definition = preOrderDefinition(kDollars);
  ASSERT_TRUE(definition) << definition.error().message();
  app::Custom& custom = customOf(*definition);
  EXPECT_EQ(menuOf(*definition),
            (std::vector<std::string>{"CATALOG", "PERSON", "SOURCES", "ROUTES", "REGISTER"}));
  EXPECT_EQ(custom.Definition.files[1].title, "Personnel");
  EXPECT_EQ(custom.Definition.files[2].title, "Sources of Advertising");
  EXPECT_EQ(custom.Definition.files[3].icon, "route");
  EXPECT_EQ(custom.Definition.files[4].title, "Cash Register");
  EXPECT_EQ(custom.Definition.files[4].icon, "ledger");
  // Guards the indexing below, which reads the elements 0 to 3.
  ASSERT_GE(definition->Migrations.size(), 4u);
  for (std::int64_t version = 1; version <= 4; ++version) {
    // The first four versions must sit at the index one below their number, version 3 at index 2
    // for example. Together with the length check this rules out a gap among them, which the
    // ascending-order check alone would accept.
    EXPECT_EQ(definition->Migrations[version - 1].Version, version);
  }
  expectMigrationsInOrder(*definition);
  for (std::string_view entity : {"SOURCES", "ROUTES", "PERSON"}) {
    EXPECT_TRUE(custom.Entities.contains(entity)) << entity;
  }

  EXPECT_EQ(namesOf(custom.Definition.dialogs, &dict::Dialog::name),
            (std::vector<std::string>{
                "qs_postal_city", "qs_postal_definition", "qs_compensation_amount",
                "qs_technician_addon", "qs_order_item_options", "qs_multi_tech",
                "qs_order_define_item", "qs_receipt_debit", "qs_order_company",
                "qs_order_define_source", "qs_order_define_agent", "qs_order_define_tech"}));
  // This list names cs_attributes although the declared dialogs above do not: its hook value is
  // present at this depth while its declaration comes with a later layer. The two lists must
  // therefore not be merged into one.
  for (std::string_view dialog :
       {"cs_attributes", "qs_postal_city", "qs_postal_definition", "qs_compensation_amount",
        "qs_order_define_source", "qs_order_define_agent", "qs_order_define_tech", "qs_multi_tech",
        "qs_order_define_item", "qs_technician_addon"}) {
    EXPECT_TRUE(custom.Dialogs.contains(dialog)) << dialog;
  }
  // The register's sort orders (10) directly follow the customer links
  // (9), though the register file made them first.
  auto links = std::ranges::find(definition->Migrations, 9, &tessaly::store::Migration::Version);
  // Both assertions are needed before the next line reads links + 1: the first makes sure that
  // stepping forward is allowed, the second that the step does not land on the end.
  ASSERT_NE(links, definition->Migrations.end());
  ASSERT_NE(links + 1, definition->Migrations.end());
  EXPECT_EQ((links + 1)->Version, 10);
  // The cast gives null when the hook is not an EntityOverrides record, whereas a missing key
  // makes at() throw. The assertion below thus tells a hook of the wrong kind from one that is
  // absent.
  auto receipts =
      std::dynamic_pointer_cast<const app::EntityOverrides>(custom.Entities.at("REGISTER"));
  ASSERT_NE(receipts, nullptr);
  EXPECT_NE(receipts->FieldEntry, nullptr);
  EXPECT_NE(receipts->Display, nullptr);
  EXPECT_NE(receipts->FormPresentation, nullptr);
  // The register has no save hooks yet. They belong to the final hook values, and the test of the
  // whole definition expects this slot to be filled.
  EXPECT_EQ(receipts->SaveHooks, nullptr);
  // Both entities are needed by the order layer before they have files of their own: they can be
  // read and have hooks, but neither is in the menu list above.
  for (std::string_view reference : {"CUSTOMER", "ZIP"}) {
    auto entity = std::ranges::find(custom.Definition.entities, reference, &dict::Entity::name);
    ASSERT_NE(entity, custom.Definition.entities.end()) << reference;
    EXPECT_EQ(entity->exposure, "read");
    EXPECT_TRUE(custom.Entities.contains(reference)) << reference;
  }

  // The order layer's record of ORDERS: its service fields and customer
  // Help in five slots, nothing else yet.
  auto orders = std::dynamic_pointer_cast<const app::EntityOverrides>(custom.Entities.at("ORDERS"));
  ASSERT_NE(orders, nullptr);
  EXPECT_NE(orders->Display, nullptr);
  EXPECT_NE(orders->Defaults, nullptr);
  EXPECT_NE(orders->FieldEntry, nullptr);
  EXPECT_NE(orders->FormPresentation, nullptr);
  EXPECT_NE(orders->Lookup, nullptr);
  // These three slots are the counterpart to the final list for ORDERS, which contains all of
  // them. If one is filled here, an inner layer has taken over work that an outer one does.
  EXPECT_EQ(orders->SaveHooks, nullptr);
  EXPECT_EQ(orders->EditGuard, nullptr);
  EXPECT_EQ(orders->Locator, nullptr);
  auto entity = std::ranges::find(custom.Definition.entities, "ORDERS", &dict::Entity::name);
  ASSERT_NE(entity, custom.Definition.entities.end());
  // forms[0] is read next, so an empty list has to stop the test here.
  ASSERT_FALSE(entity->forms.empty());
  EXPECT_EQ(entity->forms[0].name, "order_services");
  EXPECT_NE(custom.Hooks.Reporting, nullptr);
}

// By now the order, customer, calendar and postal files have joined the five files of the inner
// layers. The exact menu list shows that they are placed among the existing entries and not simply
// appended: ORDERS comes first and REGISTER remains last.
TEST(PreContractDefinitionTest, TheFilesOfTheMenu) {
  auto definition = preContractDefinition(kDollars);
  ASSERT_TRUE(definition) << definition.error().message();
  app::Custom& custom = customOf(*definition);
  EXPECT_EQ(menuOf(*definition),
            (std::vector<std::string>{"ORDERS", "CATALOG", "PERSON", "SOURCES", "CUSTOMER",
                                      "SCHEDULE", "ZIP", "ROUTES", "REGISTER"}));
  const std::vector<std::pair<std::string, std::string>> titles = {
      {"Jobs & estimates", "orders"},
      {"Customers & billing", "account"},
      {"Calendars", "calendar"},
      {"Postal codes", "list"}};
  // Files are looked up by title here, so title and icon are tied together without relying on a
  // position in the menu; the positions were already compared above.
  for (const auto& [title, icon] : titles) {
    auto file = std::ranges::find(custom.Definition.files, title, &dict::File::title);
    ASSERT_NE(file, custom.Definition.files.end()) << title;
    EXPECT_EQ(file->icon, icon);
  }
  expectMigrationsInOrder(*definition);
  // The schedule file fills its slots by its interfaces.
  ASSERT_TRUE(custom.Entities.contains("SCHEDULE"));
  // A null cast is the expected result: the hook is an object that implements the interfaces
  // itself and not a record of slots. The presence of the key is asserted first, so that null
  // cannot be mistaken for a missing entry.
  EXPECT_EQ(std::dynamic_pointer_cast<const app::EntityOverrides>(custom.Entities.at("SCHEDULE")),
            nullptr);
  // The order file changes the order record's field entry only.
  auto orders = std::dynamic_pointer_cast<const app::EntityOverrides>(custom.Entities.at("ORDERS"));
  ASSERT_NE(orders, nullptr);
  EXPECT_NE(orders->FieldEntry, nullptr);
  // The cast crosses from one interface to another of the same object. Equal pointers would mean
  // that the object behind Defaults still serves field entry as well, so the order file's
  // replacement would not have taken effect.
  EXPECT_NE(orders->FieldEntry, std::dynamic_pointer_cast<const app::FieldEntry>(orders->Defaults));
  EXPECT_NE(orders->Lookup, nullptr);
  auto attributes =
      std::ranges::find(custom.Definition.dialogs, "cs_attributes", &dict::Dialog::name);
  EXPECT_NE(attributes, custom.Definition.dialogs.end());

  std::set<std::string> names;
  for (const tessaly::store::Statement& s : definition->Statements) {
    // insert reports false in second when the name is already in the set, so the message names the
    // first repetition and every further one.
    EXPECT_TRUE(names.insert(s.Name).second) << s.Name;
  }
}

// The framework takes every dialog the layers declare, with its hook
// value; what it still refuses are the files and migrations that wait for
// their builders.
TEST(PreContractDefinitionTest, TheFrameworkTakesTheDialogs) {
  auto definition = preContractDefinition(kDollars);
  ASSERT_TRUE(definition) << definition.error().message();
  const tessaly::DefinitionCheck check = tessaly::CheckDefinition(*definition);
  // Problems is a result that is true when the check found nothing, and then there is no error
  // text to go through.
  if (check.Problems) return;
  std::istringstream lines(check.Problems.error().message());
  // The error text holds one problem per line, so each line is judged by itself. Any line that
  // contains the word "dialog", in lower case, fails and is printed, while other problems are
  // tolerated at this depth.
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(line.find("dialog"), std::string::npos) << line;
  }
}

// Two builds share no list, map or record.
TEST(PreContractDefinitionTest, TwoCallsShareNothing) {
  auto first = preContractDefinition(kDollars);
  auto second = preContractDefinition(kDollars);
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  // The menu and the statement count of the second build are recorded before the first build is
  // emptied. Taken afterwards, they would show the same damage on both sides of the comparison and
  // hide a shared list.
  const std::vector<std::string> menu = menuOf(*second);
  const std::size_t statements = second->Statements.size();
  app::Custom& one = customOf(*first);
  app::Custom& other = customOf(*second);
  EXPECT_NE(&one, &other);
  // Pointers are compared here, because two equal-looking records would still be a shared one if
  // both maps held the same object.
  EXPECT_NE(one.Entities.at("ORDERS"), other.Entities.at("ORDERS"));
  EXPECT_NE(one.Hooks.Reporting, other.Hooks.Reporting);
  // Everything of the first build that could be shared is now cleared, down to the fields of its
  // first entity. The second build must be unaffected by any of it.
  one.Definition.files.clear();
  one.Definition.entities.front().fields.clear();
  one.Entities.clear();
  one.Dialogs.clear();
  first->Statements.clear();
  first->Migrations.clear();
  EXPECT_EQ(menuOf(*second), menu);
  EXPECT_FALSE(other.Definition.entities.front().fields.empty());
  EXPECT_TRUE(other.Entities.contains("CATALOG"));
  EXPECT_FALSE(other.Dialogs.empty());
  EXPECT_EQ(second->Statements.size(), statements);
  EXPECT_FALSE(second->Migrations.empty());
}

// The whole definition without contracts: the menu of nine files, one
// notes report and one calendar window on ORDERS, the contract file and
// its notes hidden, the order's save hooks inside the new-notes wrapper,
// and a workspace form that checks clean and opens on the legacy files
// with a native for every statement it keeps.
TEST(LayeredDefinitionTest, WithoutContracts) {
  // This is the one test that opens a workspace over the legacy files, and it makes the legacy
  // registration before anything else.
  legacy::Register();
  auto definition = layeredDefinition(kDollars, false);
  ASSERT_TRUE(definition) << definition.error().message();
  app::Custom& custom = customOf(*definition);
  EXPECT_EQ(menuOf(*definition),
            (std::vector<std::string>{"ORDERS", "CATALOG", "PERSON", "SOURCES", "CUSTOMER",
                                      "SCHEDULE", "ZIP", "ROUTES", "REGISTER"}));
  std::vector<std::string> windows;
  for (const auto& w : definition->Windows) windows.push_back(w.Entity + " " + w.Key);
  EXPECT_EQ(windows, (std::vector<std::string>{"ORDERS Alt+R", "ORDERS F9"}));
  EXPECT_TRUE(definition->Windows[1].Standalone);
  for (std::string_view hidden : {"CONTRACT", "NOTES011"}) {
    auto entity = std::ranges::find(custom.Definition.entities, hidden, &dict::Entity::name);
    ASSERT_NE(entity, custom.Definition.entities.end()) << hidden;
    EXPECT_EQ(entity->exposure, "none") << hidden;
    // A hidden entity stays declared in the dictionary, but with exposure "none" and without a
    // hook. Contract storage is built with or without contracts, so absence from the entity list
    // would be wrong.
    EXPECT_FALSE(custom.Entities.contains(hidden)) << hidden;
  }
  auto orders = std::dynamic_pointer_cast<const app::EntityOverrides>(custom.Entities.at("ORDERS"));
  ASSERT_NE(orders, nullptr);
  // The order's save hooks are nested: the outer object is the notes wrapper, and its Hooks member
  // must hold the order's own hooks. Looking for orderSaveWithChoices directly in the slot would
  // give null.
  auto wrapper = std::dynamic_pointer_cast<const withNewNotes>(orders->SaveHooks);
  ASSERT_NE(wrapper, nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<const orderSaveWithChoices>(wrapper->Hooks), nullptr);
  // The two casts together fix the exact kind of delete policy. Finding an orderSaveHooks is not
  // enough on its own, since that cast also succeeds for a derived type, so the variant with
  // choices is ruled out separately.
  EXPECT_EQ(std::dynamic_pointer_cast<const orderSaveWithChoices>(orders->DeletePolicy), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<const orderSaveHooks>(orders->DeletePolicy), nullptr);
  EXPECT_NE(orders->EditGuard, nullptr);
  EXPECT_NE(orders->Locator, nullptr);
  std::set<std::string> names;
  for (const tessaly::store::Statement& s : definition->Statements) {
    EXPECT_TRUE(names.insert(s.Name).second) << s.Name;
  }
  expectMigrationsInOrder(*definition);

  testing::WorkspaceCopy copy;
  // The definition is moved away here, so neither it nor the reference custom may be used from
  // this line on; all checks on them come earlier. The workspace form is what the remaining steps
  // work with.
  auto built = zareridDefinitionFor(std::move(*definition), copy.path(), false);
  ASSERT_TRUE(built) << built.error().message();
  const tessaly::DefinitionCheck check = tessaly::CheckDefinition(built->Definition);
  EXPECT_TRUE(check.Problems) << check.Problems.error().message();
  // The normaliser is given to the driver before the workspace is opened, and it is the returned
  // driver, not the one in built, that opens it.
  auto driver = built->Driver.WithKeyNormalizers({std::make_shared<const SearchUpper>()});
  ASSERT_NE(driver, nullptr);
  // Dictionary and statements both come from the converted definition, so the opened workspace is
  // matched against what the conversion kept and not against the larger list it started from.
  auto db = testing::openWorkspace(*driver, copy.path(), testing::dictionaryOf(built->Definition),
                                   built->Definition.Statements);
  ASSERT_TRUE(db) << db.error().message();
  // Closing explicitly lets an error on closing fail the test. The copy was declared before the
  // driver and the database, so it is destroyed after them and the files outlast their users.
  EXPECT_TRUE((*db)->Close());
}

// The contract module with contracts: its dialogs in order with the
// duration entry, its statement, "Recurring contracts" directly before
// the register, CO_LINES readable until the last layer makes both files
// "crud"; without contracts none of these, though the contract storage
// and its migrations 15 and 16 stay.
TEST(ContractModuleDefinitionTest, WithAndWithoutContracts) {
  // The same layer is built twice and only the switch differs, which lets each check below be
  // paired with its opposite.
  auto with = contractModuleDefinition(kDollars, true);
  auto without = contractModuleDefinition(kDollars, false);
  ASSERT_TRUE(with) << with.error().message();
  ASSERT_TRUE(without) << without.error().message();
  // Filters by prefix and keeps the order of declaration, so dialogs that other layers add do not
  // disturb the comparison. For the same reason the expected order 1, 3, 5, 2 of the qs_days_
  // dialogs is the declared one and must not be sorted.
  const auto contractDialogs = [](tessaly::Definition& definition) {
    std::vector<std::string> out;
    for (const dict::Dialog& dialog : customOf(definition).Definition.dialogs) {
      if (dialog.name.starts_with("qs_contract_") || dialog.name.starts_with("qs_days_") ||
          dialog.name.starts_with("qs_dates_")) {
        out.push_back(dialog.name);
      }
    }
    return out;
  };
  EXPECT_EQ(contractDialogs(*with),
            (std::vector<std::string>{"qs_contract_duration", "qs_contract_date", "qs_days_1",
                                      "qs_days_3", "qs_days_5", "qs_days_2", "qs_dates_1",
                                      "qs_dates_2"}));
  EXPECT_TRUE(contractDialogs(*without).empty());
  EXPECT_TRUE(customOf(*with).Dialogs.contains("qs_contract_duration"));
  EXPECT_FALSE(customOf(*without).Dialogs.contains("qs_contract_duration"));
  // Counting, rather than looking for the name, also notices a statement that was declared twice.
  const auto future = [](const tessaly::Definition& definition) {
    return std::ranges::count(definition.Statements, "qs.contract.future",
                              &tessaly::store::Statement::Name);
  };
  EXPECT_EQ(future(*with), 1);
  EXPECT_EQ(future(*without), 0);
  // The menu is kept in a variable because std::ranges::find on a temporary vector returns no
  // usable iterator. The count further down yields a plain number and can take the temporary
  // directly.
  const std::vector<std::string> menu = menuOf(*with);
  auto contracts = std::ranges::find(menu, "CONTRACT");
  ASSERT_NE(contracts, menu.end());
  EXPECT_EQ(*(contracts + 1), "REGISTER");
  EXPECT_EQ(std::ranges::count(menuOf(*without), "CONTRACT"), 0);
  // Returns a copy of the exposure. The name must belong to a declared entity, as the iterator is
  // dereferenced straight away; CONTRACT and CO_LINES are declared in all builds asked here.
  const auto exposure = [](tessaly::Definition& definition, std::string_view name) {
    const auto& entities = customOf(definition).Definition.entities;
    return std::ranges::find(entities, name, &dict::Entity::name)->exposure;
  };
  EXPECT_EQ(exposure(*with, "CO_LINES"), "read");
  // Pointers are used so that the loop does not copy the definitions. Versions 15 and 16 must be
  // in both, because the switch changes what is offered to the user and not the stored tables.
  for (tessaly::Definition* definition : {&*with, &*without}) {
    for (std::int64_t version : {15, 16}) {
      EXPECT_NE(
          std::ranges::find(definition->Migrations, version, &tessaly::store::Migration::Version),
          definition->Migrations.end())
          << version;
    }
  }
  // The same exposure is read again from the outermost layer, where CO_LINES has gone from "read"
  // to "crud". Together with the earlier check this shows that a layer outside the contract module
  // makes the change.
  auto whole = layeredDefinition(kDollars, true);
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_EQ(exposure(*whole, "CONTRACT"), "crud");
  EXPECT_EQ(exposure(*whole, "CO_LINES"), "crud");
}

// The filled slots of an entity record, by name.
std::vector<std::string> slotsOf(const app::EntityOverrides& r) {
  // The order of the add calls is the order of the result, and expected lists must follow it
  // because they are compared as vectors. A slot newly added to the record type needs a call here
  // too, or no test will notice that it is filled.
  std::vector<std::string> out;
  // The parameter is generic because each slot may point to a different interface type; only the
  // comparison with null is needed.
  const auto add = [&](const char* name, const auto& slot) {
    if (slot != nullptr) out.push_back(name);
  };
  add("Defaults", r.Defaults);
  add("EditGuard", r.EditGuard);
  add("AbortControl", r.AbortControl);
  add("Locator", r.Locator);
  add("FieldEntry", r.FieldEntry);
  add("EntryHandlers", r.EntryHandlers);
  add("SaveDecision", r.SaveDecision);
  add("DialogAccept", r.DialogAccept);
  add("SaveHooks", r.SaveHooks);
  add("DeletePolicy", r.DeletePolicy);
  add("RestorePolicy", r.RestorePolicy);
  add("RelatedRecords", r.RelatedRecords);
  add("Lookup", r.Lookup);
  add("LineItems", r.LineItems);
  add("Display", r.Display);
  add("RelationControl", r.RelationControl);
  add("PostDisplay", r.PostDisplay);
  add("Search", r.Search);
  add("Suspension", r.Suspension);
  add("FormPresentation", r.FormPresentation);
  return out;
}

using Slots = std::vector<std::string>;

// The definition the program opens, for the two option sets it is run
// with: every migration, the menu, the entities and dialogs in their
// order, the slots of every entity record, the exposures, windows,
// commands, statements and the help book, and a clean framework check.
TEST(DefinitionForModulesTest, TheWholeDefinition) {
  // The two cases differ in all three values: no inventory, empty currency and no contracts
  // against inventory, pound and contracts. Checks that depend on an option therefore see both of
  // its settings.
  struct Case {
    catalog::Options options;
    bool contracts;
  } const cases[] = {{{.Inventory = false, .Currency = ""}, false},
                     {{.Inventory = true, .Currency = "£"}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contracts ? "with contracts" : "without contracts");
    auto definition = DefinitionForModules(c.options, c.contracts);
    ASSERT_TRUE(definition) << definition.error().message();
    app::Custom& custom = customOf(*definition);
    const dict::Dictionary& dictionary = custom.Definition;

    std::vector<std::pair<std::int64_t, std::string>> migrations;
    for (const auto& m : definition->Migrations) migrations.emplace_back(m.Version, m.Name);
    // The table iterates by ascending version, so it can be compared as a sequence. Unlike
    // expectMigrationsInOrder, this also fails on a missing or an additional migration.
    EXPECT_EQ(migrations, (std::vector<std::pair<std::int64_t, std::string>>(
                              kMigrationNames.begin(), kMigrationNames.end())));

    std::vector<std::string> menu;
    for (const dict::File& f : dictionary.files) {
      menu.push_back(f.entity + " " + f.title + " " + f.icon);
    }
    std::vector<std::string> want = {"ORDERS Jobs & estimates orders",
                                     "CATALOG Services & items items",
                                     "PERSON Personnel people",
                                     "SOURCES Sources of Advertising notes",
                                     "CUSTOMER Customers & billing account",
                                     "SCHEDULE Calendars calendar",
                                     "ZIP Postal codes list",
                                     "ROUTES Crews & routes route",
                                     "REGISTER Cash Register ledger"};
    // end() - 1 is the register's entry, so the contract file becomes the ninth of ten and the
    // register stays last.
    if (c.contracts) want.insert(want.end() - 1, "CONTRACT Recurring contracts document");
    EXPECT_EQ(menu, want);
    for (const dict::File& f : dictionary.files) {
      // With contracts three files carry notes. Without them CONTRACT is not in the menu, so the
      // loop meets only ORDERS and CUSTOMER.
      const bool notes = f.entity == "ORDERS" || f.entity == "CUSTOMER" || f.entity == "CONTRACT";
      EXPECT_EQ(f.notes.has_value(), notes) << f.entity;
      EXPECT_EQ(f.notes_save, notes ? "qs.notes.save" : "") << f.entity;
    }

    // The list stands outside any condition: all 19 entities, the contract tables and NOTES011
    // among them, are declared in both cases. Only their exposure and hooks depend on contracts.
    EXPECT_EQ(namesOf(dictionary.entities, &dict::Entity::name),
              (std::vector<std::string>{"CATALOG", "COUNTERS", "SYSTEM", "ORDERS", "OR_LINES",
                                        "SOURCES", "ROUTES", "PERSON", "CUSTOMER", "ZIP",
                                        "REGISTER", "TE_LINES", "COMPLOGO", "SCHEDULE", "CONTRACT",
                                        "CO_LINES", "NOTES001", "NOTES008", "NOTES011"}));
    std::vector<std::string> dialogs = {
        "qs_postal_city",         "qs_postal_definition",  "qs_compensation_amount",
        "qs_technician_addon",    "qs_order_item_options", "qs_multi_tech",
        "qs_order_define_item",   "qs_receipt_debit",      "qs_order_company",
        "qs_order_define_source", "qs_order_define_agent", "qs_order_define_tech",
        "cs_attributes"};
    // The contract dialogs follow the 13 common ones, which makes a fixed beginning of 21 names
    // with contracts.
    if (c.contracts) {
      for (const char* d : {"qs_contract_duration", "qs_contract_date", "qs_days_1", "qs_days_3",
                            "qs_days_5", "qs_days_2", "qs_dates_1", "qs_dates_2"}) {
        dialogs.push_back(d);
      }
    }
    std::vector<std::string> tail = namesOf(dictionary.dialogs, &dict::Dialog::name);
    // Without this assertion the iterator arithmetic below could run past the end of a list that
    // came out too short.
    ASSERT_GE(tail.size(), dialogs.size());
    EXPECT_EQ(std::vector(tail.begin(), tail.begin() + std::ssize(dialogs)), dialogs);
    // Once the fixed beginning has been compared, it is cut off. For the dialogs that remain, only
    // a single occurrence of the named ones is demanded, so their order is free and others may
    // stand among them.
    tail.erase(tail.begin(), tail.begin() + std::ssize(dialogs));
    for (const char* later : {"locate_matches", "qs_calendar_list", "qs_calendar_symbol"}) {
      EXPECT_EQ(std::ranges::count(tail, later), 1) << later;
    }
    std::set<std::string> hooked;
    for (const auto& [name, hook] : custom.Dialogs) hooked.insert(name);
    for (const char* d : {"cs_attributes", "qs_postal_city", "qs_postal_definition",
                          "qs_technician_addon", "qs_compensation_amount", "qs_order_define_source",
                          "qs_order_define_agent", "qs_order_define_tech", "qs_multi_tech",
                          "qs_order_define_item", "locate_matches", "qs_calendar_list"}) {
      // Every dialog listed must have a hook value, but further hooks are allowed; the one for the
      // contract duration is checked on its own below because it must come and go with the switch.
      EXPECT_TRUE(hooked.contains(d)) << d;
    }
    EXPECT_EQ(hooked.contains("qs_contract_duration"), c.contracts);

    // Records hold exactly the slots their layers fill; the behaviours
    // fill theirs through their interfaces.
    std::map<std::string, Slots> records = {
        {"ORDERS",
         {"Defaults", "EditGuard", "Locator", "FieldEntry", "SaveHooks", "DeletePolicy",
          "RestorePolicy", "Lookup", "Display", "FormPresentation"}},
        {"OR_LINES", {"EditGuard", "SaveHooks"}},
        {"TE_LINES", {"EditGuard", "SaveHooks"}},
        {"CUSTOMER",
         {"Defaults", "EditGuard", "Locator", "FieldEntry", "SaveHooks", "Lookup", "Display",
          "FormPresentation"}},
        {"REGISTER",
         {"Defaults", "EditGuard", "FieldEntry", "EntryHandlers", "SaveHooks", "Lookup", "Display",
          "FormPresentation"}},
        {"NOTES001", {"Defaults", "EditGuard", "SaveHooks"}},
        {"NOTES008", {"Defaults", "EditGuard", "SaveHooks"}},
    };
    // Three more records are expected with contracts, ten instead of seven. Leaving them out in
    // the other case means that a hook on a hidden entity is reported as unexpected.
    if (c.contracts) {
      records["CONTRACT"] = {"Defaults",  "EditGuard",    "FieldEntry",
                             "SaveHooks", "DeletePolicy", "RestorePolicy",
                             "Lookup",    "Display",      "FormPresentation"};
      records["CO_LINES"] = {"EditGuard", "SaveHooks"};
      records["NOTES011"] = {"Defaults", "EditGuard", "SaveHooks"};
    }
    // These six entities are hooked by objects that are not slot records, so slotsOf cannot be
    // applied to them. An entity belongs either here or in records, never in both.
    std::set<std::string> behaviours = {"CATALOG", "SOURCES", "ROUTES",
                                        "PERSON",  "ZIP",     "SCHEDULE"};
    std::set<std::string> keys;
    for (const auto& [entity, hook] : custom.Entities) {
      keys.insert(entity);
      auto record = std::dynamic_pointer_cast<const app::EntityOverrides>(hook);
      // The failed cast is the expected outcome for this group; the loop then goes on, as there
      // are no slots to compare.
      if (behaviours.contains(entity)) {
        EXPECT_EQ(record, nullptr) << entity;
        continue;
      }
      ASSERT_NE(record, nullptr) << entity;
      // Inside the loop want is an iterator into records and hides the menu list of the same name.
      auto want = records.find(entity);
      ASSERT_NE(want, records.end()) << entity;
      EXPECT_EQ(slotsOf(*record), want->second) << entity;
    }
    std::set<std::string> wantKeys = behaviours;
    for (const auto& [entity, slots] : records) wantKeys.insert(entity);
    // The loop only visits hooks that exist, so a lost one would go unnoticed there. Comparing the
    // key sets closes that gap: 13 entities without contracts and 16 with them.
    EXPECT_EQ(keys, wantKeys);

    // Meant for entities that have a slot record: a missing key throws, and an entity from the
    // behaviours set would give null, which the callers dereference.
    const auto recordOf = [&](const std::string& entity) {
      return std::dynamic_pointer_cast<const app::EntityOverrides>(custom.Entities.at(entity));
    };
    // Returns the refusal message of an owned detail after checking that one object serves both
    // saving and editing. If neither slot holds such an object, the two nulls compare equal, but
    // the empty string returned then fails against the expected message.
    const auto owned = [&](const std::string& entity) -> std::string {
      auto detail = std::dynamic_pointer_cast<const ownedDetail>(recordOf(entity)->SaveHooks);
      EXPECT_EQ(detail, std::dynamic_pointer_cast<const ownedDetail>(recordOf(entity)->EditGuard));
      return detail ? detail->message : "";
    };
    EXPECT_EQ(owned("OR_LINES"), "Edit service and technician lines from their Order.");
    EXPECT_EQ(owned("TE_LINES"), "Edit service and technician lines from their Order.");
    EXPECT_EQ(owned("NOTES001"), kNotesEditedDirectly);
    // Without contracts CO_LINES has no record, and asking for it would throw.
    if (c.contracts) {
      EXPECT_EQ(owned("CO_LINES"), "Edit services through the Contract.");
    }
    auto orders = recordOf("ORDERS");
    auto policy = std::dynamic_pointer_cast<const orderSaveHooks>(orders->DeletePolicy);
    ASSERT_NE(policy, nullptr);
    // The inventory option has to reach several objects separately: the delete policy here, the
    // save hooks and each invoice command further down. Both settings are tried, so a fixed value
    // in any of them fails one case.
    EXPECT_EQ(policy->inventory, c.options.Inventory);
    EXPECT_EQ(std::dynamic_pointer_cast<const orderSaveWithChoices>(orders->DeletePolicy), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<const orderEntryGuard>(orders->EditGuard), nullptr);
    for (const char* entity : {"ORDERS", "CUSTOMER"}) {
      auto wrapper = std::dynamic_pointer_cast<const withNewNotes>(recordOf(entity)->SaveHooks);
      // An ASSERT leaves the whole test and not just the loop, so after it the ORDERS wrapper is
      // known to exist and can be used below without another check.
      ASSERT_NE(wrapper, nullptr) << entity;
      EXPECT_NE(wrapper->Hooks, nullptr) << entity;
    }
    auto saves = std::dynamic_pointer_cast<const withNewNotes>(orders->SaveHooks);
    auto choices = std::dynamic_pointer_cast<const orderSaveWithChoices>(saves->Hooks);
    ASSERT_NE(choices, nullptr);
    EXPECT_EQ(choices->inventory, c.options.Inventory);
    EXPECT_NE(std::dynamic_pointer_cast<const markGuard>(recordOf("CUSTOMER")->EditGuard), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<const markGuard>(recordOf("REGISTER")->EditGuard), nullptr);

    // The explicit return type matters: without it the lambda would return a copy of the entity,
    // and the reference kept in contract would rely on that copy instead of the dictionary. The
    // name must be that of a declared entity.
    const auto entity = [&](std::string_view name) -> const dict::Entity& {
      return *std::ranges::find(dictionary.entities, name, &dict::Entity::name);
    };
    for (const char* crud : {"ORDERS", "OR_LINES", "TE_LINES", "NOTES001", "NOTES008"}) {
      EXPECT_EQ(entity(crud).exposure, "crud") << crud;
    }
    EXPECT_EQ(entity("CUSTOMER").delete_mode, "soft");
    const dict::Entity& contract = entity("CONTRACT");
    if (c.contracts) {
      for (const char* crud : {"CONTRACT", "CO_LINES", "NOTES011"}) {
        EXPECT_EQ(entity(crud).exposure, "crud") << crud;
      }
      EXPECT_FALSE(contract.forms.empty());
    } else {
      EXPECT_EQ(contract.exposure, "none");
      EXPECT_EQ(entity("NOTES011").exposure, "none");
      // Without contracts the entity is a bare table: besides being hidden it has no forms and no
      // get_keys, so nothing of the contract file is left on it.
      EXPECT_TRUE(contract.forms.empty());
      EXPECT_TRUE(contract.get_keys.empty());
    }
    std::vector<std::string> forms;
    for (const dict::Form& form : entity("ORDERS").forms)
      forms.push_back(form.name + " " + form.title);
    // The form order_services, which the order layer put first, must still lead; the other three
    // follow it in this order.
    EXPECT_EQ(forms,
              (std::vector<std::string>{
                  "order_services Orders & Estimates", "order_confirmations Confirmations",
                  "order_assignments Tech. Assignments", "order_closing Close Jobs / Invoices"}));

    std::vector<std::string> windows;
    for (const auto& w : definition->Windows) {
      // Whether a window stands alone is written into the text, so one comparison covers it
      // together with entity, key, label and order.
      windows.push_back(w.Entity + " " + w.Key + " " + w.Label + (w.Standalone ? " alone" : ""));
    }
    std::vector<std::string> wantWindows = {"ORDERS Alt+R Reports", "ORDERS F9 Calendar alone"};
    if (c.contracts) {
      // The whole list is replaced because the contract windows are not simply appended: both
      // report windows come before both calendar windows. Only the calendar on ORDERS stands
      // alone.
      wantWindows = {"ORDERS Alt+R Reports", "CONTRACT Alt+R Reports", "ORDERS F9 Calendar alone",
                     "CONTRACT F9 Calendar"};
    }
    EXPECT_EQ(windows, wantWindows);

    std::vector<std::string> commands;
    for (const auto& command : custom.RegisteredCommands) {
      std::string name = command->Name();
      // Invoice commands get their action appended, so that name and action are compared as a
      // pair: a command named qs.invoice.void must give "qs.invoice.void void". For the notes
      // command the cast gives null and the name stays as it is.
      if (auto invoice = std::dynamic_pointer_cast<const invoiceCommand>(command)) {
        EXPECT_EQ(invoice->inventory, c.options.Inventory) << name;
        name += " " + invoice->action;
      }
      commands.push_back(name);
    }
    EXPECT_EQ(commands,
              (std::vector<std::string>{"qs.notes.save", "qs.invoice.void void",
                                        "qs.invoice.reinstate reinstate",
                                        "qs.invoice.delete delete", "qs.invoice.restore restore",
                                        "qs.invoice.restore_reinstate restore_reinstate"}));
    EXPECT_NE(std::dynamic_pointer_cast<const invoiceCommands>(custom.Hooks.CommandAvailability),
              nullptr);
    EXPECT_NE(custom.Hooks.Reporting, nullptr);
    // The outer layers must not register a second normaliser beside the one from the innermost
    // layer.
    ASSERT_EQ(custom.RegisteredNormalizers.size(), 1u);
    EXPECT_TRUE(definition->Reports.empty());
    EXPECT_FALSE(definition->LegacyPassword);

    // Names are unique, and the statements that serve only an SQL store,
    // which the DBF workspace drops, are all declared.
    std::set<std::string> names;
    for (const tessaly::store::Statement& statement : definition->Statements) {
      EXPECT_TRUE(names.insert(statement.Name).second) << statement.Name;
    }
    // These names are required in both cases, including those of the contract tables, because the
    // storage exists without the contract file.
    for (const char* name :
         {"qs.contract.links", "qs.notes.count", "qs.sort.slot", "qs.sort.populate"}) {
      EXPECT_TRUE(names.contains(name)) << name;
    }
    // For these groups one statement with the prefix is enough; the exact names and their number
    // are left open.
    for (const char* family :
         {"qs.orderlinks.", "qs.techlinks.", "qs.contract.attach.", "qs.notes.attach."}) {
      EXPECT_TRUE(std::ranges::any_of(names, [&](const std::string& n) {
        return n.starts_with(family);
      })) << family;
    }
    EXPECT_TRUE(std::ranges::any_of(
        names, [](const std::string& n) { return n.find(".convert.") != std::string::npos; }));

    ASSERT_NE(definition->Guide, nullptr);
    EXPECT_EQ(definition->Guide->Title, "Quillstone Help");
    EXPECT_EQ(definition->Guide->Start, "1-setup");
    std::vector<std::string> topics;
    for (const auto& binding : definition->Guide->Topics) {
      // Each binding applies to an entity as a whole, so form, field and page must all be unset.
      // The text compared below shows only entity and topic and would not reveal such a
      // restriction.
      EXPECT_TRUE(binding.Form.empty() && binding.Field.empty() && !binding.Page);
      topics.push_back(binding.Entity + " " + binding.Topic);
    }
    // The bindings are the same in both cases: CONTRACT keeps its topic even when its file is not
    // in the menu. Several entities share a topic, so repeated topic names are intended.
    EXPECT_EQ(topics, (std::vector<std::string>{
                          "CONTRACT 4-10-contracts", "CUSTOMER 1-13-customers-and-billing-accounts",
                          "CATALOG 1-12-define-services-people-and-sources",
                          "PERSON 1-12-define-services-people-and-sources",
                          "SOURCES 1-12-define-services-people-and-sources",
                          "SCHEDULE 4-9-calendars-routes-and-postal-definitions",
                          "ZIP 4-9-calendars-routes-and-postal-definitions",
                          "ROUTES 4-9-calendars-routes-and-postal-definitions"}));

    // At this depth no problem is tolerated, in contrast to the check of the inner layer, which
    // only looks for lines about dialogs.
    const tessaly::DefinitionCheck check = tessaly::CheckDefinition(*definition);
    EXPECT_TRUE(check.Problems) << check.Problems.error().message();
  }
}

// Every topic the product opens is a heading of its help book: the start,
// the files' bindings and the sign-in page's own.
TEST(DefinitionForModulesTest, TheHelpBookHoldsEveryTopic) {
  // Contracts are switched on here, though the list of bindings is the same either way.
  auto definition = DefinitionForModules(kDollars, true);
  ASSERT_TRUE(definition) << definition.error().message();
  ASSERT_NE(definition->Guide, nullptr);
  auto guide = tessaly::guide::Prepare(*definition->Guide);
  ASSERT_TRUE(guide) << guide.error().message();
  auto page = definition->Guide->Files->ReadFile("index.html");
  ASSERT_TRUE(page) << page.error().message();
  // The start topic comes from the definition, but the sign-in topic is written out by hand
  // because no binding carries it. If that heading is renamed in the book, this text has to
  // follow.
  std::vector<std::string> topics = {definition->Guide->Start, "1-5-sign-in-and-practice-safely"};
  for (const auto& binding : definition->Guide->Topics) topics.push_back(binding.Topic);
  for (const std::string& topic : topics) {
    // The closing quote and bracket make the match exact, so a topic that is only the beginning of
    // a longer id is not found. For the start topic the page must contain <h1 id="1-setup"> or the
    // same with h2; a heading of a lower level or with further attributes does not count.
    const std::string id = " id=\"" + topic + "\">";
    EXPECT_TRUE(page->find("<h1" + id) != std::string::npos ||
                page->find("<h2" + id) != std::string::npos)
        << topic;
  }
}

// Two whole builds share no record and no list: the outer layers make
// their records afresh too.
TEST(DefinitionForModulesTest, TwoCallsShareNoRecord) {
  auto first = DefinitionForModules(kDollars, true);
  auto second = DefinitionForModules(kDollars, true);
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(second) << second.error().message();
  app::Custom& one = customOf(*first);
  app::Custom& other = customOf(*second);
  for (const auto& [entity, hook] : one.Entities) {
    // Only slot records are compared by address; entities whose hook is another kind of object are
    // passed over.
    if (std::dynamic_pointer_cast<const app::EntityOverrides>(hook) == nullptr) continue;
    EXPECT_NE(hook, other.Entities.at(entity)) << entity;
  }
  EXPECT_NE(first->Guide, second->Guide);
  // As in the test of the inner layers, the sizes are taken from the second build before the first
  // is cleared, so a shared list would show as a changed size.
  const std::size_t windows = second->Windows.size();
  const std::size_t commands = other.RegisteredCommands.size();
  first->Windows.clear();
  one.RegisteredCommands.clear();
  one.Definition.dialogs.clear();
  EXPECT_EQ(second->Windows.size(), windows);
  EXPECT_EQ(other.RegisteredCommands.size(), commands);
  EXPECT_FALSE(other.Definition.dialogs.empty());
}

}  // namespace
}  // namespace quillstone::tessalyqs
