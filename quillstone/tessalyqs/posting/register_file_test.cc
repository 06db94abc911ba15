/*
 * Builds the cash register's REGISTER entity and checks it from three sides: as a dictionary
 * declaration, as indexes on a SQLite store, and as hooks running on the legacy workspace. The
 * declaration tests take the opening receipt's storage entity and let registerFile rewrite it in
 * place. The fixture tests open a workspace with that same declaration and then call the hooks
 * directly on a registerBehavior of their own, passing in the session and, where a hook needs
 * them, the tables or a draft. The last test reads the form resource on its own, with neither
 * entity nor store.
 */
#include "quillstone/tessalyqs/posting/register_file.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "quillstone/conversion/sqlitetest/sqlitetest.h"
#include "quillstone/schema/catalog.h"
#include "quillstone/tessalyqs/posting/receipt_link.h"
#include "quillstone/tessalyqs/posting/register_test_util.h"

namespace quillstone::tessalyqs {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace)
namespace value = tessaly::value;
using tessaly::Context;

// registerFile changes the entity it is given and hands back the migration separately, so the
// entity is returned by value and the migration goes through the optional pointer. When the
// declaration fails, *migration keeps its old value.
tessaly::dict::Entity declaredRegister(tessaly::store::Migration* migration = nullptr) {
  auto storage = OrderReceiptConversion(7);
  EXPECT_TRUE(storage) << storage.error().message();
  tessaly::dict::Entity entity = storage->Entity;
  auto declared = registerFile(entity);
  EXPECT_TRUE(declared) << declared.error().message();
  if (migration != nullptr && declared) *migration = *declared;
  return entity;
}

// The pointer leads into the entity's own field list, so it holds only while that entity lives and
// its fields are not changed. An unknown name gives null.
const tessaly::dict::Field* fieldOf(const tessaly::dict::Entity& entity, std::string_view name) {
  for (const tessaly::dict::Field& field : entity.fields) {
    if (field.name == name) return &field;
  }
  return nullptr;
}

TEST(RegisterFileTest, DeclaresTheFile) {
  const tessaly::dict::Entity entity = declaredRegister();
  std::vector<std::string> keys;
  for (const auto& key : entity.search_keys) {
    std::string parts;
    // Joins the parts of a key in order, so RECE_DATE then RECEIPT_NO becomes
    // "RECE_DATE+RECEIPT_NO"; swapping two parts of a key fails the comparison below.
    for (const auto& part : key.parts) parts += (parts.empty() ? "" : "+") + part.field;
    keys.push_back(key.name + ":" + parts);
    EXPECT_EQ(key.nulls, "last");
    EXPECT_TRUE(key.indexed);
    EXPECT_FALSE(key.unique);
    // These are the same two columns, in the same order, that the register's SQL lookups sort by,
    // so equal keys come out alike in both.
    EXPECT_EQ(key.tie_breaker, (std::vector<std::string>{"qs_physical_tie", "id"}));
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"transaction_date:RECE_DATE+RECEIPT_NO",
                                            "phone:CUST_ID", "receipt_number:RECEIPT_NO",
                                            "entry_date:LAST_DATE+RECEIPT_NO",
                                            "customer_name:CUST_NAME"}));
  std::vector<std::string> gets;
  for (const auto& get : entity.get_keys) {
    // A search key without entry handlers ends in a bare "|", as customer_name does below; phone
    // and receipt_number name a handler for both when and valid.
    gets.push_back(get.key + "|" + get.title + "|" + get.picture + "|" +
                   (get.entry ? get.entry->when + "," + get.entry->valid : ""));
  }
  EXPECT_EQ(gets, (std::vector<std::string>{
                      "phone|Phone|@K!|register-search,register-search", "customer_name|Name|@K!|",
                      "receipt_number|Receipt number|999999|register-search,register-search"}));
  EXPECT_EQ(entity.list, (std::vector<std::string>{"RECEIPT_NO", "RECE_DATE", "CUST_NAME", "AMOUNT",
                                                   "RECE_TYPE"}));
  // An empty picture means the declaration itself sets none. For CUST_ID the picture depends on
  // the user and comes from the Picture hook tested further down.
  struct Expected {
    std::string field, label, picture;
  };
  for (const Expected& e :
       {Expected{"CUST_ID", "Phone", ""}, Expected{"AMOUNT", "Receipt amount", "999,999.99"},
        Expected{"OVER_SHORT", "Over/Short", "999,999.99"}, Expected{"CRED_NO", "Card number", ""},
        Expected{"COMPANY_ID", "Company", ""},
        Expected{"CUSTOMER_BALANCE", "Customer balance", "9,999,999.99"},
        Expected{"WORK_ORDER", "Job number", ""}}) {
    SCOPED_TRACE(e.field);
    const tessaly::dict::Field* field = fieldOf(entity, e.field);
    // Must be an ASSERT: it ends the test before the null pointer would be read.
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->label, e.label);
    EXPECT_EQ(field->picture, e.picture);
  }
  // Needs no null check of its own, because the loop above has already ended the test if this
  // field is missing.
  const tessaly::dict::Field* balance = fieldOf(entity, "CUSTOMER_BALANCE");
  EXPECT_TRUE(balance->entry_only);
  EXPECT_EQ(balance->type, value::Decimal);
  EXPECT_EQ(balance->scale, 2);
  ASSERT_EQ(entity.forms.size(), 1u);
  const tessaly::dict::Form& form = entity.forms.front();
  EXPECT_EQ(form.name, "receipts");
  ASSERT_EQ(form.screens.size(), 1u);
  std::vector<std::string> order;
  // Flattens regions and rows into one reading order. The check therefore pins the sequence of the
  // fields, not where one row or region ends and the next begins.
  for (const auto& region : form.screens[0].regions) {
    for (const auto& row : region.rows) order.insert(order.end(), row.begin(), row.end());
  }
  EXPECT_EQ(order,
            (std::vector<std::string>{
                "WORK_ORDER", "CUST_ID",    "CUST_NAME",  "CUSTOMER_ADDRESS", "RECEIPT_STATUS",
                "LAST_DATE",  "RECEIPT_NO", "RECE_DATE",  "CUSTOMER_BALANCE", "AMOUNT",
                "CHECK_AMN",  "CHECK_NO",   "CHECK_DATE", "CRED_AMN",         "CRED_NO",
                "CRED_DATE",  "CASH_AMN",   "OTHER_AMN",  "EXPLAIN",          "OVER_SHORT",
                "RECE_DESC",  "COMPANY_ID"}));
}

// The sort orders' indexes build on the SQL store's REGISTER table.
TEST(RegisterFileTest, MigrationIndexesTheSortOrdersOnSQLite) {
  tessaly::store::Migration migration;
  declaredRegister(&migration);
  EXPECT_EQ(migration.Version, 10);
  EXPECT_EQ(migration.Name, "QS Cash Register sort orders");
  auto storage = OrderReceiptConversion(7);
  ASSERT_TRUE(storage);
  auto db = conversion::sqlitetest::Database::Open();
  ASSERT_TRUE(db);
  const schema::Catalog legacy = *schema::LoadRuntime();
  // The earlier store holds just the REGISTER table, which is the one the storage migration below
  // converts.
  ASSERT_TRUE(
      conversion::sqlitetest::CreateEarlierStore(**db, std::span(legacy.Table("REGISTER"), 1)));
  // The storage migration has to run first: the sort orders are indexes on the table it leaves
  // behind, and its own receipt key is part of the count below.
  ASSERT_TRUE((*db)->Migrate(Context::Background(), storage->Migration, storage->Statements));
  auto migrated = (*db)->Migrate(Context::Background(), migration, {});
  ASSERT_TRUE(migrated) << migrated.error().message();
  // SQLite keeps a null sql for the indexes it makes itself for UNIQUE and PRIMARY KEY
  // constraints, so the filter counts just those created by a CREATE INDEX statement.
  auto indexes = (*db)->Rows(
      "SELECT count(*) FROM sqlite_master WHERE type='index' AND tbl_name='qs_ty_register' AND "
      "sql IS NOT NULL");
  ASSERT_TRUE(indexes);
  // The opening-receipt key of the storage and the five sort orders.
  EXPECT_EQ(indexes->at(0).at(0), "6");
}

// Opens the workspace with the default hooks for each test. The hooks under test are called on the
// separate member below, which is built without the fixture's clock.
class RegisterFileWorkspace : public RegisterWorkspace {
 public:
  void SetUp() override { openRegister(); }

  // Plays a user typing into a search box: the draft holds the text under the key's name, and the
  // Eval names that same key as its field together with the search handler. The two names must
  // agree for the handler to find the text.
  tessaly::Result<tessaly::entry::Result> search(std::string_view key, std::string_view typed) {
    tessaly::record::Draft draft = draftOf("REGISTER", {{std::string(key), textValue(typed)}});
    const tessaly::entry::Eval eval{.Field = std::string(key),
                                    .Handler = std::string(kRegisterSearchHandler)};
    return behavior.Valid(Context::Background(), session(), tables_.get(), draft, eval);
  }

  registerBehavior behavior;
};

TEST_F(RegisterFileWorkspace, KeysLineUpWithTheLegacyTags) {
  const auto& indexes = ws_.Driver.Tables.at("REGISTER").Indexes;
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"transaction_date", "RC_01_01"},
      {"phone", "RC_01_02"},
      {"receipt_number", "RC_01_03"},
      {"entry_date", "RC_01_04"},
      {"customer_name", "RC_01_05"}};
  for (const auto& [key, tag] : expected) {
    // The ASSERT keeps a missing key from reaching at(), which would throw instead of naming the
    // key.
    ASSERT_TRUE(indexes.contains(key)) << key;
    EXPECT_EQ(indexes.at(key).Tag, tag) << key;
  }
  // Inserted with the higher number first and with names that sort the other way. Insertion order
  // and name order would both put 000002 first, so finding 000001 on top shows that the page
  // followed the receipt number.
  add("REGISTER", {{"RECEIPT_NO", textValue("000002")}, {"CUST_NAME", textValue("ABLE")}});
  add("REGISTER", {{"RECEIPT_NO", textValue("000001")}, {"CUST_NAME", textValue("BAKER")}});
  auto page = tables_->Select(Context::Background(), {.Entity = "REGISTER",
                                                      .Key = "receipt_number",
                                                      .From = tessaly::store::Position::First,
                                                      .Limit = 10});
  ASSERT_TRUE(page) << page.error().message();
  ASSERT_EQ(page->Rows.size(), 2u);
  EXPECT_EQ(valueOf(page->Rows[0], "RECEIPT_NO").String(), "000001");
}

TEST_F(RegisterFileWorkspace, SearchesAReceiptNumberPaddedToSix) {
  // Blanks around the number are dropped and zeros filled in on the left, so " 42 " becomes
  // "000042", the six-digit form that stored receipt numbers have.
  auto padded = search("receipt_number", " 42 ");
  ASSERT_TRUE(padded) << padded.error().message();
  EXPECT_TRUE(padded->Accept);
  EXPECT_EQ(padded->Patch.at("receipt_number").String(), "000042");
  // Seven digits are a refusal, not an error: the call succeeds, and the result carries Accept
  // false and the message for the user.
  auto refused = search("receipt_number", "1234567");
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->Accept);
  EXPECT_EQ(refused->Message, "Enter a receipt number of up to six digits.");
  // The same handler lets other keys through unchanged, which shows as an empty patch.
  auto other = search("phone", "5551234");
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->Accept);
  EXPECT_TRUE(other->Patch.empty());
}

TEST_F(RegisterFileWorkspace, PhonePicturesFollowTheProfileCountry) {
  // Of these countries only "U.S." gives the ten-digit mask. A foreign country, with or without
  // stray blanks and capitals, and a user without a profile get the plain "@K!". A field that is
  // not a phone gets an empty picture.
  struct Case {
    std::string user;
    std::string country;  // "-" for no profile
    std::string field;
    std::string picture;
  } cases[] = {
      {"NOBODY", "-", "phone", "@K!"},
      {"OZ", " australia ", "phone", "@K!"},
      {"KIWI", "New Zealand", "CUST_ID", "@K!"},
      {"YANK", "U.S.", "CUST_ID", "@K (999)999-9999"},
      {"YANK", "U.S.", "AMOUNT", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user + " " + c.field);
    // The AMOUNT case uses the profile stored for YANK by the case before it. Adding it again
    // would leave that user with two SYSTEM rows.
    if (c.country != "-" && c.field != "AMOUNT") {
      profile(c.user, {{"COUNTRY", textValue(c.country)}});
    }
    auto picture = behavior.Picture(Context::Background(), session(c.user), nullptr, c.field);
    ASSERT_TRUE(picture) << picture.error().message();
    EXPECT_EQ(*picture, c.picture);
  }
}

TEST_F(RegisterFileWorkspace, DisplaysAddressBalanceAndStatus) {
  // With a city as the only address part, the shown address must be "X" alone, without commas for
  // the empty parts.
  customer("(999)555-0101", "NO STREET", {{"CITY", textValue("X")}});
  customer("(999)555-0202", "FULL",
           {{"STREET", textValue("1 MAIN ST")},
            {"CITY", textValue("TOWN")},
            {"STATE", textValue("NY")},
            {"ZIP", textValue("10001")}});
  // The order is tied to the customer by phone and name together. NewDecimal(1250, 2) is 12.50 and
  // NewDecimal(75, 2) is 0.75, so the balance expected below is 12.50 + 0.75 = 13.25.
  add("ORDERS", {{"BILL_PHONE", textValue("(999)555-0202")},
                 {"BILL_TO", textValue("FULL")},
                 {"POSTED", value::NewBool(true)},
                 {"BALANCE", value::NewDecimal(1250, 2).value()},
                 {"INTEREST", value::NewDecimal(75, 2).value()}});
  struct Case {
    std::string phone, name, type, address, balance, status;
  } cases[] = {
      {"(999)555-0101", "NO STREET", "", "X", "0.00", ""},
      {"(999)555-0202", "FULL", "V", "1 MAIN ST, TOWN, NY, 10001", "13.25", "*** Voided ***"},
      {"(999)555-0303", "NOBODY", "Q", "", "0.00", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t id = add("REGISTER", {{"CUST_ID", textValue(c.phone)},
                                             {"CUST_NAME", textValue(c.name)},
                                             {"RECE_TYPE", textValue(c.type)}});
    auto shown =
        behavior.Display(Context::Background(), session(), *tables_, stored("REGISTER", id));
    ASSERT_TRUE(shown) << shown.error().message();
    EXPECT_EQ(shown->at("CUSTOMER_ADDRESS").String(), c.address);
    EXPECT_EQ(shown->at("CUSTOMER_BALANCE").String(), c.balance);
    EXPECT_EQ(shown->at("RECEIPT_STATUS").String(), c.status);
    EXPECT_EQ(shown->at("WORK_ORDER").String(), "");
  }
  tessaly::app::Session undated = session();
  // Without a business date the whole display fails rather than showing a receipt with a missing
  // or zero balance.
  undated.BusinessDate = value::Null(value::Date);
  const std::int64_t id = add("REGISTER", {{"CUST_ID", textValue("(999)555-0101")}});
  auto failed = behavior.Display(Context::Background(), undated, *tables_, stored("REGISTER", id));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "customer balance requires a business date");
}

TEST_F(RegisterFileWorkspace, LayoutHidesTheCompanyWithoutADefaultCompany) {
  profile("BRANCH", {{"DEF_COMP", textValue("07")}});
  profile("NONE", {{"DEF_COMP", textValue("00")}});
  // A default company of "00" counts as none, just like a user without a profile; "07" keeps the
  // company field on the form.
  for (const auto& [user, hidden] :
       {std::pair<std::string, bool>{"BRANCH", false}, {"NONE", true}, {"NOBODY", true}}) {
    SCOPED_TRACE(user);
    auto layout = behavior.Layout(Context::Background(), session(user), "REGISTER", "receipts");
    ASSERT_TRUE(layout) << layout.error().message();
    // When the field stays visible the key is absent altogether, not present with an empty list.
    EXPECT_EQ(layout->contains("hidden_fields"), hidden);
    if (hidden) {
      EXPECT_EQ(layout->at("hidden_fields"), nlohmann::json::array({"COMPANY_ID"}));
    }
  }
  // For another entity the hook answers with a JSON null, even though the form name is the same.
  auto other = behavior.Layout(Context::Background(), session(), "ORDERS", "receipts");
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->is_null());
}

TEST(RegisterResourceTest, LaysOutTheReceiptsForm) {
  auto form = registerResource();
  ASSERT_TRUE(form) << form.error().message();
  ASSERT_EQ(form->screens.size(), 1u);
  const auto& controls = form->screens[0].controls;
  ASSERT_EQ(controls.size(), 46u);
  EXPECT_TRUE(form->screens[0].floating);
  EXPECT_EQ(form->screens[0].width, 321);
  EXPECT_EQ(form->screens[0].height, 225);
  EXPECT_EQ(form->screens[0].font_size, 5.2);
  // Gives a copy, and an empty Control for an unknown id, so a missing control shows up as a
  // failed comparison below and not as a crash.
  const auto at = [&](std::string_view id) {
    for (const auto& c : controls) {
      if (c.id == id) return c;
    }
    return tessaly::layout::Control{};
  };
  EXPECT_EQ(at("502").text, "Receipt Information");
  // The trailing blanks belong to the caption text and are compared too.
  EXPECT_EQ(at("caption-OVER_SHORT").text, "Over/Short $  ");
  EXPECT_EQ(at("caption-OVER_SHORT").for_field, "OVER_SHORT");
  const auto company = at("122");
  EXPECT_EQ(company.field, "COMPANY_ID");
  // Compared as one array so that a failure prints all four numbers. The box ends at 264 + 50 =
  // 314 across and 208 + 10 = 218 down, inside the 321 by 225 screen.
  EXPECT_EQ((std::array<double, 4>{company.bounds.x, company.bounds.y, company.bounds.width,
                                   company.bounds.height}),
            (std::array<double, 4>{264, 208, 50, 10}));
}

}  // namespace
}  // namespace quillstone::tessalyqs
