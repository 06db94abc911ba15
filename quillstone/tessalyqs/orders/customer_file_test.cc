/*
 * Checks the customer file at three levels. The declaration tests read the finished entity and its
 * registered slots, the migration test cuts the generated SQL into statements and compares their
 * order, and the workspace tests call the customerView on an opened store. The first and last
 * groups take the view from the application definition, so they see what the layers before it
 * left, while the two that call customerFile directly prepare an entity and application of their
 * own to control what is registered.
 */
#include "quillstone/tessalyqs/orders/customer_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "quillstone/schema/catalog.h"
#include "quillstone/store/file_search.h"
#include "quillstone/tessalyqs/application/layers.h"
#include "quillstone/tessalyqs/orders/customer_view.h"
#include "quillstone/tessalyqs/reference/reference_test_util.h"
#include "tessaly/app/contract.h"
#include "tessaly/definition.h"

namespace quillstone::tessalyqs {
namespace {

namespace dict = tessaly::dict;
namespace entry = tessaly::entry;
namespace store = tessaly::store;
namespace value = tessaly::value;
using tessaly::Context;
using tessaly::record::Draft;
using testing::textValue;

// Points into entity.fields, so the result holds only until that vector grows. Null when there is
// no such field.
const dict::Field* fieldOf(const dict::Entity& entity, std::string_view name) {
  auto found = std::ranges::find(entity.fields, name, &dict::Field::name);
  return found == entity.fields.end() ? nullptr : &*found;
}

// The customer entity and application as the definition leaves them.
struct declared {
  tessaly::Definition definition;
  // Both pointers lead into the application that `definition` holds, so use them only while this
  // struct lives.
  dict::Entity* customer = nullptr;
  tessaly::app::Custom* application = nullptr;
};

// The layer that makes CUSTOMER the customer file.
declared declaredDefinition() {
  declared out;
  auto definition = preScheduleDefinition({.Currency = "$"});
  EXPECT_TRUE(definition) << definition.error().message();
  out.definition = std::move(*definition);
  // The cast is to a reference and throws if the application is of another type, which ends the
  // test at once.
  out.application = &dynamic_cast<tessaly::app::Custom&>(*out.definition.App);
  for (dict::Entity& e : out.application->Definition.entities) {
    if (e.name == "CUSTOMER") out.customer = &e;
  }
  return out;
}

// Goes by the FieldEntry slot. Gives null when the registered record is not an EntityOverrides or
// its slot holds another type; a missing CUSTOMER throws from at().
std::shared_ptr<const customerView> viewOf(const tessaly::app::Custom& application) {
  auto slots = std::dynamic_pointer_cast<const tessaly::app::EntityOverrides>(
      application.Entities.at("CUSTOMER"));
  if (!slots) return nullptr;
  return std::dynamic_pointer_cast<const customerView>(slots->FieldEntry);
}

TEST(CustomerFileTest, Declaration) {
  declared d = declaredDefinition();
  ASSERT_NE(d.customer, nullptr);
  const dict::Entity& customer = *d.customer;
  EXPECT_EQ(customer.exposure, "crud");
  EXPECT_EQ(customer.delete_mode, "none");
  EXPECT_EQ(customer.list,
            (std::vector<std::string>{"ACCT_NAME", "PHONE", "STREET", "CITY", "NEXT_DATE"}));

  std::vector<std::string> orders;
  for (const dict::SearchKey& key : customer.search_keys) {
    // Flattens an order to its name and parts, for example "by_last qs_seek_L_NAME
    // qs_seek_F_NAME", so that one comparison covers names, parts and both sequences.
    std::string parts;
    for (const auto& part : key.parts) parts += " " + part.field;
    orders.push_back(key.name + parts);
  }
  // The sequence is part of the contract: search keys name their order by its position counted
  // from 1, so a new order put in front would shift them.
  EXPECT_EQ(orders, (std::vector<std::string>{"by_phone PHONE ACCT_NAME", "by_name ACCT_NAME",
                                              "by_last qs_seek_L_NAME qs_seek_F_NAME",
                                              "by_zip qs_seek_ZIP qs_seek_CITY",
                                              "by_street qs_seek_STREET"}));
  // The widths are those of the legacy fields behind the seek columns; a wrong pairing of column
  // and source would show here.
  for (const auto& [seek, width] : {std::pair{"qs_seek_L_NAME", 15},
                                    {"qs_seek_F_NAME", 15},
                                    {"qs_seek_ZIP", 10},
                                    {"qs_seek_CITY", 20},
                                    {"qs_seek_STREET", 30}}) {
    const dict::Field* f = fieldOf(customer, seek);
    ASSERT_NE(f, nullptr) << seek;
    EXPECT_EQ(f->width, width) << seek;
    // Seek fields must be real columns, since the indexes and sort orders are built on them.
    EXPECT_FALSE(f->entry_only) << seek;
  }

  std::vector<std::string> gets;
  for (const dict::SearchGET& get : customer.get_keys) {
    ASSERT_TRUE(get.entry);
    gets.push_back(get.key + " " + get.title + " " + get.picture + " " + get.entry->valid);
  }
  // Four GETs for five orders: by_zip can sort the file but has no search GET. The same gap is
  // used below to provoke a refusal.
  EXPECT_EQ(gets, (std::vector<std::string>{"by_phone Phone / customer ID @K! customer-search",
                                            "by_name Customer name @K! customer-search",
                                            "by_last Last name @K! customer-search",
                                            "by_street Street @K! customer-search"}));

  const dict::Field* company = fieldOf(customer, "COMPANY");
  ASSERT_NE(company, nullptr);
  // COMPANY is typed and shown but not stored, unlike ACCT_NAME, whose place it takes on the form.
  EXPECT_TRUE(company->entry_only);
  EXPECT_EQ(company->width, 35);
  EXPECT_EQ(company->label, "Company");

  // Field, label, picture, entry handler, lookup entity.
  struct fieldCase {
    std::string field, label, picture, handler, lookup;
  };
  // The rows cover the ways a field gets its picture and Help. PHONE, BILL_PHONE and ZIP are kept
  // from the uppercase default, L_NAME takes it, NEXT_TYPE keeps the picture of its choices, and
  // TIMES and COMPANY_ID have numeric ones. An empty label means that the label table has no
  // entry.
  for (const fieldCase& c : std::vector<fieldCase>{
           {"PHONE", "Phone / customer ID", "", "customer-entry", ""},
           {"BILL_PHONE", "Billing phone", "", "customer-entry", "CUSTOMER"},
           {"ZIP", "", "", "customer-entry", ""},
           {"L_NAME", "Last name", "@K!", "customer-entry", ""},
           {"AGENT", "", "@K!", "customer-entry", "PERSON"},
           {"SOURCE", "", "@K!", "customer-entry", "SOURCES"},
           {"NEXT_TYPE", "Next action", "@K! COMBOBOX", "customer-entry", ""},
           {"TIMES", "Visits", "999", "customer-entry", ""},
           {"COMPANY_ID", "Company", "99", "customer-entry", ""},
       }) {
    SCOPED_TRACE(c.field);
    const dict::Field* f = fieldOf(customer, c.field);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->label, c.label);
    EXPECT_EQ(std::string(f->picture), c.picture);
    // A missing binding or lookup reads as an empty string, so one comparison tests both presence
    // and value.
    EXPECT_EQ(f->entry ? f->entry->valid : "", c.handler);
    EXPECT_EQ(f->lookup ? f->lookup->entity : "", c.lookup);
  }
  const dict::Field* site = fieldOf(customer, "SITE_BILL");
  ASSERT_NE(site, nullptr);
  ASSERT_EQ(site->items.size(), 4u);
  // The stored value of the last choice is "2", not its position 3.
  EXPECT_EQ(site->items[3].value, "2");
  EXPECT_EQ(site->items[3].label, "Both");

  ASSERT_EQ(customer.forms.size(), 1u);
  const dict::Form& form = customer.forms.front();
  EXPECT_EQ(form.name, "customer");
  ASSERT_EQ(form.screens.size(), 1u);
  std::vector<std::string> regions;
  // The count of ACCT_NAME alone would also pass if the field had been dropped; this flag proves
  // that COMPANY stands in for it.
  bool company_shown = false;
  for (const dict::Region& region : form.screens.front().regions) {
    regions.push_back(region.title);
    for (const auto& row : region.rows) {
      EXPECT_EQ(std::ranges::count(row, "ACCT_NAME"), 0) << region.title;
      company_shown = company_shown || std::ranges::count(row, "COMPANY") > 0;
    }
  }
  EXPECT_EQ(regions, (std::vector<std::string>{"Customer information", "Next\u2026", "Last\u2026",
                                               "Account"}));
  EXPECT_TRUE(company_shown);

  auto slots = std::dynamic_pointer_cast<const tessaly::app::EntityOverrides>(
      d.application->Entities.at("CUSTOMER"));
  ASSERT_NE(slots, nullptr);
  EXPECT_NE(viewOf(*d.application), nullptr);
  EXPECT_TRUE(slots->Display && slots->FormPresentation && slots->Defaults && slots->Lookup &&
              slots->SaveHooks);
  // Slots the customer file leaves unset stay null.
  EXPECT_EQ(slots->EditGuard, nullptr);
  EXPECT_EQ(slots->Locator, nullptr);
  // The view answers for two handlers, the search GETs and the form fields, and the bindings
  // checked above use these names.
  EXPECT_EQ(viewOf(*d.application)->EntryHandlers(),
            (std::vector<std::string>{"customer-search", "customer-entry"}));
}

// The application is empty, so there is no picture behaviour to take over. The entity itself is
// complete, so the error comes from that check and not from a missing field.
TEST(CustomerFileTest, RefusesAnotherBehaviour) {
  auto group = OrderReferenceConversion(6);
  ASSERT_TRUE(group) << group.error().message();
  tessaly::app::Custom application;
  dict::Entity customer = group->Entities.front();
  auto none = customerFile(customer, application);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(tessaly::ErrDefinition)) << none.error().message();
}

// Migration 13: the five seek columns, one update, the two triggers and
// the indexes of the three new sort orders, in that order.
TEST(CustomerFileTest, Migration) {
  auto group = OrderReferenceConversion(6);
  ASSERT_TRUE(group) << group.error().message();
  tessaly::app::Custom application;
  // The behaviour customerFile looks for; without it no migration is returned.
  application.Entities["CUSTOMER"] = std::make_shared<const OrderReferencePictures>();
  dict::Entity customer = group->Entities.front();
  auto migration = customerFile(customer, application);
  ASSERT_TRUE(migration) << migration.error().message();
  EXPECT_EQ(migration->Version, 13);
  EXPECT_EQ(migration->Name, "QS Customer sort orders");
  ASSERT_EQ(migration->SQL.size(), 1u);
  const std::string& sql = migration->SQL.at("sqlite");
  // Each statement up to its first "(" or "=".
  std::vector<std::string> statements;
  // Splits at line ends first. The index statements share a line, so that line is split again at
  // each CREATE INDEX; other lines stay whole, which keeps a trigger together with the UPDATE in
  // its body.
  std::size_t at = 0;
  while (at < sql.size()) {
    std::size_t end = sql.find('\n', at);
    if (end == std::string::npos) end = sql.size();
    const std::string line = sql.substr(at, end - at);
    for (std::size_t from = 0; from < line.size();) {
      // Searching from one past the start skips the statement at `from` itself and finds the one
      // after it.
      std::size_t next = line.find("CREATE INDEX", from + 1);
      if (!line.starts_with("CREATE INDEX")) next = std::string::npos;
      const std::string statement =
          line.substr(from, next == std::string::npos ? next : next - from);
      // Keeps the head only: "UPDATE t SET a=f(b)" becomes "UPDATE t SET a". A statement with
      // neither sign, such as ALTER TABLE, is kept whole.
      statements.push_back(statement.substr(0, statement.find_first_of("(=")));
      from = next == std::string::npos ? line.size() : next;
    }
    // Steps over the line end. After a last line without one, `at` lies past the size and the loop
    // stops.
    at = end + 1;
  }
  // Columns must exist before the UPDATE fills them for rows already stored, and the triggers keep
  // them filled from then on. The update trigger names the source fields only, so the seek columns
  // it writes are not among those that fire it.
  EXPECT_EQ(
      statements,
      (std::vector<std::string>{
          "ALTER TABLE qs_ty_customer ADD COLUMN qs_seek_L_NAME TEXT;",
          "ALTER TABLE qs_ty_customer ADD COLUMN qs_seek_F_NAME TEXT;",
          "ALTER TABLE qs_ty_customer ADD COLUMN qs_seek_ZIP TEXT;",
          "ALTER TABLE qs_ty_customer ADD COLUMN qs_seek_CITY TEXT;",
          "ALTER TABLE qs_ty_customer ADD COLUMN qs_seek_STREET TEXT;",
          "UPDATE qs_ty_customer SET qs_seek_L_NAME",
          "CREATE TRIGGER qs_customer_seek_insert AFTER INSERT ON qs_ty_customer BEGIN UPDATE "
          "qs_ty_customer SET qs_seek_L_NAME",
          "CREATE TRIGGER qs_customer_seek_update AFTER UPDATE OF L_NAME,F_NAME,ZIP,CITY,STREET ON "
          "qs_ty_customer BEGIN UPDATE qs_ty_customer SET qs_seek_L_NAME",
          "CREATE INDEX IF NOT EXISTS \"qs_ty_customer_by_last\" ON \"qs_ty_customer\"",
          "CREATE INDEX IF NOT EXISTS \"qs_ty_customer_by_zip\" ON \"qs_ty_customer\"",
          "CREATE INDEX IF NOT EXISTS \"qs_ty_customer_by_street\" ON \"qs_ty_customer\""}));
  // The cut above drops the assigned expressions, so one of them is looked for in the full text.
  // It must be the store's own seek expression, because typed search text has to match what the
  // column holds.
  EXPECT_NE(sql.find("qs_seek_STREET=" + quillstone::store::CustomerSeekExpression("STREET")),
            std::string::npos);
}

class CustomerFileWorkspace : public testing::ReferenceWorkspace {
 protected:
  void SetUp() override {
    open({.Empty = {}});
    // Takes the view from the opened workspace's definition, so the direct calls below test the
    // instance registered there.
    view_ = viewOf(dynamic_cast<tessaly::app::Custom&>(*ws_.Definition.App));
    ASSERT_NE(view_, nullptr);
  }

  // Makes the first customer commercial or not, named `name`, and gives
  // its identity.
  tessaly::record::ID storeCustomer(bool commercial, std::string_view name) {
    // Read anew on each call, since the update needs the current version; a second call in the
    // same test would fail with the version of the first.
    const tessaly::record::Record first = records("CUSTOMER").front();
    auto done = inWrite([&](store::Writer& w) -> tessaly::Status {
      return w.Update(Context::Background(), "CUSTOMER", *first.ID, first.Version,
                      {{"COMMERCIAL", value::NewBool(commercial)}, {"ACCT_NAME", textValue(name)}});
    });
    EXPECT_TRUE(done) << done.error().message();
    return *first.ID;
  }

  // Validates one search GET as the runtime would, on a draft of the pseudo entity
  // "$search.CUSTOMER" whose only value is the GET itself.
  tessaly::Result<entry::Result> search(std::string key, std::string_view typed) {
    Draft draft = testing::draftOf("$search.CUSTOMER", {{key, textValue(typed)}});
    // An untouched GET holds a typed null, not an empty text.
    if (typed.empty()) (*draft.Values)[key] = value::Null(value::Text);
    // `key` is moved only here, after the draft has its own copy.
    return view_->Valid(Context::Background(), session(), tables_.get(), draft,
                        {.Field = std::move(key), .Handler = "customer-search"});
  }

  std::shared_ptr<const customerView> view_;
};

TEST_F(CustomerFileWorkspace, CompanyOfAStoredCustomer) {
  // The name is the same in both rounds, so only COMMERCIAL decides: a commercial customer shows
  // ACME SUPPLY as its company, any other shows an empty one.
  for (auto [commercial, company] : {std::pair{true, "ACME SUPPLY"}, std::pair{false, ""}}) {
    SCOPED_TRACE(commercial);
    const tessaly::record::ID id = storeCustomer(commercial, "ACME SUPPLY");
    auto draft = engine_->Load(Context::Background(), session().Principal, "CUSTOMER", id);
    ASSERT_TRUE(draft) << draft.error().message();
    // COMPANY has no column, so a value here was worked out while the draft was loaded.
    EXPECT_EQ(valueOf(tessaly::record::Record{.Values = draft->Values}, "COMPANY").String(),
              company);
    // The rules see the stored company as unchanged.
    const quillstone::entry::State state = view_->customerState(*draft);
    ASSERT_TRUE(state.Original);
    auto original = state.Original->find("COMPANY");
    EXPECT_EQ(original == state.Original->end() ? "" : original->second.value_or(""), company);
    EXPECT_EQ(state.Values.at("COMPANY").value_or("<none>"), company);
  }
}

TEST_F(CustomerFileWorkspace, SearchGETs) {
  // GET, typed text, patched text or the refusal.
  struct searchCase {
    std::string key, typed, want;
  };
  // An empty GET is accepted without a patch. "adams " is trimmed and put in capitals, "12 main"
  // has its house number moved behind the street to match the seek column, and 36 letters are one
  // more than the 35 of a customer name.
  for (const searchCase& c : std::vector<searchCase>{
           {"by_name", "", "<accepted unchanged>"},
           {"by_name", "adams ", "ADAMS"},
           {"by_last", "smith", "SMITH"},
           {"by_street", "12 main", "MAIN 12"},
           {"by_name", std::string(36, 'A'), "Check the Customer name and try again."},
       }) {
    SCOPED_TRACE(c.key + " " + c.typed);
    auto got = search(c.key, c.typed);
    ASSERT_TRUE(got) << got.error().message();
    // Text that does not fit is a normal result with Accept false and a message for the user; an
    // unknown GET, tested below, is an error.
    if (!got->Accept) {
      EXPECT_EQ(got->Message, c.want);
    } else if (got->Patch.empty()) {
      EXPECT_EQ("<accepted unchanged>", c.want);
    } else {
      EXPECT_EQ(got->Patch.at(c.key).String(), c.want);
    }
  }
  // by_zip is a sort order without a GET and PHONE is a field, not an order, so neither is a key
  // the view knows.
  for (std::string key : {"by_zip", "PHONE"}) {
    auto refused = search(key, "1");
    ASSERT_FALSE(refused) << key;
    EXPECT_EQ(refused.error().message(), "invalid Customer Search GET");
  }
  // A valid key is not enough: the draft must belong to the customer search, and one of the ORDERS
  // search is refused.
  Draft other = testing::draftOf("$search.ORDERS", {{"by_name", textValue("A")}});
  EXPECT_FALSE(view_->Valid(Context::Background(), session(), tables_.get(), other,
                            {.Field = "by_name", .Handler = "customer-search"}));
}

TEST_F(CustomerFileWorkspace, PicturesOfTheSearchGETs) {
  auto phone = view_->Picture(Context::Background(), session(), tables_.get(), "PHONE");
  ASSERT_TRUE(phone) << phone.error().message();
  auto by_phone = view_->Picture(Context::Background(), session(), tables_.get(), "by_phone");
  ASSERT_TRUE(by_phone) << by_phone.error().message();
  // by_phone is declared with "@K!", but at run time it takes the picture of the PHONE field, so a
  // phone is typed alike in the search and on the form.
  EXPECT_EQ(std::string(*by_phone), std::string(*phone));
  EXPECT_FALSE(std::string(*by_phone).empty());
  for (std::string_view key : {"by_name", "by_last", "by_street"}) {
    auto got = view_->Picture(Context::Background(), session(), tables_.get(), key);
    ASSERT_TRUE(got);
    // An empty answer means that the view does not override the declared picture.
    EXPECT_EQ(std::string(*got), "") << key << " keeps its declared @K!";
  }
}

TEST_F(CustomerFileWorkspace, Layout) {
  // The view gives the layout as JSON; parsing it with the library shows that it is well formed
  // before single values are compared.
  auto layout = view_->Layout(Context::Background(), session(), "CUSTOMER", "customer");
  ASSERT_TRUE(layout) << layout.error().message();
  auto form = tessaly::layout::Parse(*layout);
  ASSERT_TRUE(form && *form) << (form ? "no layout" : form.error().message());
  const tessaly::layout::Canvas& screen = (*form)->screens.at(0);
  EXPECT_EQ(screen.width, 321);
  EXPECT_EQ(screen.height, 225);
  EXPECT_TRUE(screen.floating);
  EXPECT_EQ(screen.font_size, 5.2);
  // Frames and fields are collected in control order, so the comparison of frames checks their
  // sequence as well.
  std::vector<std::string> frames, fields;
  for (const auto& control : screen.controls) {
    if (control.kind == "frame") frames.push_back(control.text);
    if (control.kind == "field") fields.push_back(control.field);
  }
  EXPECT_EQ(frames, (std::vector<std::string>{"Customer Info.", "Next...", "Last..."}));
  EXPECT_EQ(fields.size(), 37u);
  EXPECT_EQ(std::ranges::count(fields, "ACCT_NAME"), 0);
  std::vector<std::string> sections;
  for (const auto& section : screen.mobile) {
    // The open state is added to the title, so "Next" without the suffix also proves that this
    // section starts closed.
    sections.push_back(section.title + (section.default_open ? " open" : ""));
  }
  EXPECT_EQ(sections,
            (std::vector<std::string>{"Customer info open", "Next", "Last", "Account open"}));
  // Checks the layout against the dictionary of the whole definition, so a control for a field
  // that CUSTOMER lacks would be reported here.
  auto valid = tessaly::layout::Validate(testing::dictionaryOf(ws_.Definition), "CUSTOMER",
                                         "customer", *form);
  EXPECT_TRUE(valid) << valid.error().message();

  // Another form of the customer, or a form of that name on another entity, gets a null layout and
  // no error. Both names have to match.
  for (auto [entity, formName] :
       {std::pair{"CUSTOMER", "other"}, std::pair{"ORDERS", "customer"}}) {
    auto none = view_->Layout(Context::Background(), session(), entity, formName);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->is_null()) << entity << " " << formName;
  }
}

TEST_F(CustomerFileWorkspace, FormPrefixOfMoreThanTheKeyFindsNothing) {
  const tessaly::record::Record first = records("CUSTOMER").front();
  // Fills with blanks up to the width, and would cut a longer text.
  auto padded = [](std::string text, std::size_t width) {
    text.resize(width, ' ');
    return text;
  };
  // The key is the phone padded to 13 and the name padded to 35, 48 characters in all. The full
  // key finds its customer; with "X" behind it the text is 49 long and no key can begin with it.
  const std::string key = padded(valueOf(first, "PHONE").String(), 13) +
                          padded(valueOf(first, "ACCT_NAME").String(), 35);
  for (auto [typed, found_any] : {std::pair{key, true}, std::pair{key + "X", false}}) {
    SCOPED_TRACE(typed.size());
    auto found =
        tables_->Query(Context::Background(), "qs.customer.form.prefix", {textValue(typed)});
    ASSERT_TRUE(found) << found.error().message();
    int n = 0;
    while ((*found)->Next()) ++n;
    // Closing reports its own result, so a failure while reading is not taken for an empty answer.
    EXPECT_TRUE((*found)->Close());
    EXPECT_EQ(n > 0, found_any);
  }
}

}  // namespace
}  // namespace quillstone::tessalyqs
