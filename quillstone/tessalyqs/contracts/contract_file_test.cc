/*
 * Checks the contract file from two sides: first the contract module's definition and its view
 * alone, with rows held in memory, then the whole workspace definition with a database opened on a
 * workspace copy. The declared form, fields, search keys and hook slots are compared with lists
 * built by small helpers, so a change of order fails as well as a missing name. The display tests
 * share one stored contract, one session date and one row reader, whose values fit together so
 * that the expected status and total can be worked out by hand. The workspace test depends on its
 * sequence: the definition is built and checked, the database opened, rows inserted and displayed,
 * and the transaction rolled back before the close.
 */
#include "quillstone/tessalyqs/contracts/contract_file.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "quillstone/legacy/register.h"
#include "quillstone/tessalyqs/application/layers.h"
#include "quillstone/tessalyqs/application/workspace_definition.h"
#include "quillstone/tessalyqs/contracts/rows_test_util.h"
#include "quillstone/tessalyqs/orderform/order_form.h"
#include "quillstone/tessalyqs/orderform/order_view.h"
#include "quillstone/tessalyqs/orders/customer_help.h"
#include "quillstone/tessalyqs/workspace/file_rights.h"
#include "quillstone/tessalyqs/workspace/test_util.h"
#include "tessaly/app/contract.h"
#include "tessaly/layout/layout.h"
#include "tessaly/value/value.h"

namespace quillstone::tessalyqs {
namespace {

namespace app = tessaly::app;
namespace dict = tessaly::dict;
namespace layout = tessaly::layout;
namespace record = tessaly::record;
namespace value = tessaly::value;
using tessaly::Context;

const catalog::Options kDollars{.Currency = "$"};

// The cast is to a reference, so an application of another type throws std::bad_cast instead of
// giving null. App must be set, and the result refers into the definition, which has to outlive
// it.
app::Custom& customOf(tessaly::Definition& definition) {
  return dynamic_cast<app::Custom&>(*definition.App);
}

// The entity must be declared, since the search result is dereferenced without a comparison with
// the end. This also works for an entity that is hidden, because hiding leaves it in the list. The
// reference is good as long as the definition's entity list stays unchanged.
const dict::Entity& entityOf(tessaly::Definition& definition, std::string_view name) {
  const auto& entities = customOf(definition).Definition.entities;
  return *std::ranges::find(entities, name, &dict::Entity::name);
}

// Name may be a pointer to a data member or any callable, because std::invoke handles both. The
// result keeps the order and number of the items, so a position in it is also a position in the
// source vector.
template <typename T, typename Name>
std::vector<std::string> namesOf(const std::vector<T>& items, Name name) {
  std::vector<std::string> out;
  for (const T& item : items) out.push_back(std::invoke(name, item));
  return out;
}

using Rows = std::vector<std::vector<std::string>>;

// Every GET of the service window at one visible line.
std::vector<std::string> serviceRow(int n) {
  std::vector<std::string> out;
  for (std::string_view column : {"AREA", "ROOM_LEN", "ROOM_WID", "I_NAME", "I_UNIT", "QUANTITY",
                                  "FREQUENCY", "I_TAX", "PRICE"}) {
    out.push_back(std::string(column) + std::to_string(n));
  }
  return out;
}

// The expected rows of the first screen, compared exactly in both row order and field order. The
// five service lines are numbered from 1 and sit between the line counters and the totals.
Rows contractScreen() {
  Rows rows = {{"WORK_ORDER", "INVOICE_NO", "PO_NO", "CONFIRMED", "ORDER_DATE"},
               {"COMPANY", "PHONE", "WORK_PHONE", "SALUTATION", "F_NAME", "L_NAME", "STREET",
                "CITY", "STATE", "ZIP"},
               {"BILL_TO", "BILL_PHONE", "BILL_SALUT", "BILL_FNAME", "BILL_LNAME", "BILL_ST",
                "BILL_CITY", "BILL_STATE", "BILL_ZIP"},
               {"QS_LINE_NO", "QS_USED_LINES", "COMPANY_ID"}};
  for (int n = 1; n <= 5; ++n) rows.push_back(serviceRow(n));
  rows.push_back({"TIME_TOTAL", "TAX_TOTAL", "OTHER_TAX", "QS_SCREEN_TOTAL"});
  rows.push_back({"QS_JOBSTATUS"});
  rows.push_back({"SCHEDULER", "WORK_DAY", "WORK_DATE", "WORK_TIME", "BEST_TIME", "COMMENTS"});
  return rows;
}

// Two technician lines are visible. BONUS has no place in these rows although the field BONUS2 is
// still declared on the entity, where the test uses it to find the end of the technician fields.
const Rows kTechnicianScreen = {
    {"QS_DETAIL_ORDER", "QS_DETAIL_PHONE", "QS_DETAIL_NAME", "QS_DETAIL_ADDRESS"},
    {"SOURCE", "SOURCE_PRC", "SOURCE_COM", "AGENT", "AGENT_PRC", "AGENT_COM"},
    {"TECH1", "TIME1", "LABOR1", "TECH_PRC1", "TECH_COM1"},
    {"TECH2", "TIME2", "LABOR2", "TECH_PRC2", "TECH_COM2"}};

// The fields the contract file appends after the legacy and link fields,
// up to its seek fields.
std::vector<std::string> appendedFields() {
  std::vector<std::string> out = {"QS_SCREEN_TOTAL"};
  // The loops nest the other way round from the screen rows: all five lines of one column come
  // before the next column, as in AREA1 to AREA5 and then ROOM_LEN1. With the total in front this
  // makes 1 + 9 * 5 = 46 names.
  for (std::string_view column : {"AREA", "ROOM_LEN", "ROOM_WID", "I_NAME", "I_UNIT", "QUANTITY",
                                  "FREQUENCY", "I_TAX", "PRICE"}) {
    for (int n = 1; n <= 5; ++n) out.push_back(std::string(column) + std::to_string(n));
  }
  return out;
}

// The contract file as the contract module leaves it, with and without the
// module: one form of two screens, its two windows without BONUS, eight
// search keys dated ascending, and migration 16; without contracts the
// entity is hidden and its record gone, but the migration stays.
TEST(ContractFileTest, TheDeclaredFile) {
  auto definition = contractModuleDefinition(kDollars, true);
  ASSERT_TRUE(definition) << definition.error().message();
  const dict::Entity& contract = entityOf(*definition, "CONTRACT");
  ASSERT_EQ(contract.forms.size(), 1U);
  const dict::Form& form = contract.forms[0];
  EXPECT_EQ(form.name, "contract_services");
  EXPECT_EQ(form.title, "Recurring contracts");
  ASSERT_EQ(form.screens.size(), 2U);
  EXPECT_EQ(form.screens[0].title, "Contract / services");
  EXPECT_EQ(form.screens[1].title, "Source / technicians");
  ASSERT_EQ(form.screens[0].regions.size(), 1U);
  ASSERT_EQ(form.screens[1].regions.size(), 1U);
  EXPECT_TRUE(form.screens[0].regions[0].wide);
  EXPECT_EQ(form.screens[0].regions[0].rows, contractScreen());
  EXPECT_EQ(form.screens[1].regions[0].rows, kTechnicianScreen);

  ASSERT_EQ(form.scroll_windows.size(), 2U);
  const dict::ScrollWindow& services = form.scroll_windows[0];
  EXPECT_EQ(services.name, "services");
  EXPECT_EQ(services.relation, "contract_services");
  EXPECT_EQ(services.offset, "QS_SERVICES_OFFSET");
  EXPECT_EQ(namesOf(services.columns, &dict::WindowColumn::source),
            (std::vector<std::string>{"AREA", "ROOM_LEN", "ROOM_WID", "I_NAME", "I_UNIT",
                                      "QUANTITY", "FREQUENCY", "I_TAX", "PRICE"}));
  // Index 6 counts from zero and is FREQUENCY in the column list just checked. A window column
  // names one form field for each visible line, here five.
  EXPECT_EQ(services.columns[6].fields,
            (std::vector<std::string>{"FREQUENCY1", "FREQUENCY2", "FREQUENCY3", "FREQUENCY4",
                                      "FREQUENCY5"}));
  const dict::ScrollWindow& technicians = form.scroll_windows[1];
  EXPECT_EQ(technicians.name, "technicians");
  EXPECT_EQ(technicians.relation, "contract_technicians");
  EXPECT_EQ(technicians.offset, "QS_TECHNICIANS_OFFSET");
  EXPECT_EQ(namesOf(technicians.columns, &dict::WindowColumn::source),
            (std::vector<std::string>{"TECH", "TIME", "LABOR", "TECH_PRC", "TECH_COM"}));

  // The appended fields in their order, after the entity's own.
  const std::vector<std::string> names = namesOf(contract.fields, &dict::Field::name);
  // The contract total marks where the appended block starts. The comparison below takes 46 names
  // from this point, so at least that many fields have to follow it in the entity.
  auto total = std::ranges::find(names, "QS_SCREEN_TOTAL");
  ASSERT_NE(total, names.end());
  const std::vector<std::string> expected = appendedFields();
  EXPECT_EQ(std::vector<std::string>(total, total + static_cast<std::ptrdiff_t>(expected.size())),
            expected);
  // One past PRICE5, the last name of the compared block. What lies between here and BONUS2 is not
  // compared name by name.
  auto after = total + static_cast<std::ptrdiff_t>(expected.size());
  auto bonus = std::ranges::find(names, "BONUS2");
  ASSERT_NE(bonus, names.end());
  // The range is half open and covers the nine names right after BONUS2: the status, the four
  // detail fields, the two line counters and the two window offsets.
  EXPECT_EQ(std::vector<std::string>(bonus + 1, bonus + 10),
            (std::vector<std::string>{"QS_JOBSTATUS", "QS_DETAIL_ORDER", "QS_DETAIL_PHONE",
                                      "QS_DETAIL_NAME", "QS_DETAIL_ADDRESS", "QS_LINE_NO",
                                      "QS_USED_LINES", "QS_SERVICES_OFFSET",
                                      "QS_TECHNICIANS_OFFSET"}));
  // Counting between the two iterators checks place as well as number: TECH1 has to come after the
  // service fields and before BONUS2, and just once.
  EXPECT_EQ(std::ranges::count(after, bonus, std::string("TECH1")), 1);
  // An order field that the contract leaves out must be absent from the entity itself, not merely
  // from the screens. The same goes for I_TIME1, whose place FREQUENCY1 takes.
  EXPECT_EQ(std::ranges::count(names, std::string("QS_DETAIL_RECE_STATUS")), 0);
  EXPECT_EQ(std::ranges::count(names, std::string("I_TIME1")), 0);
  // The seek fields behind the search keys close the field list, after the window offsets.
  EXPECT_TRUE(names.back().starts_with("qs_seek_"));
  // The position found in the names serves as an index into the fields, which holds because
  // namesOf gives one name per field in the same order.
  const dict::Field& screenTotal = contract.fields[static_cast<std::size_t>(total - names.begin())];
  EXPECT_EQ(screenTotal.label, "Contract total");
  EXPECT_EQ(screenTotal.type, value::Decimal);
  EXPECT_EQ(screenTotal.scale, 2);
  EXPECT_EQ(screenTotal.width, 10);
  EXPECT_TRUE(screenTotal.entry_only);
  EXPECT_EQ(screenTotal.blank, "empty");
  const auto frequency = std::ranges::find(contract.fields, "FREQUENCY3", &dict::Field::name);
  EXPECT_EQ(frequency->picture, "@KZ 999.9");
  for (std::string_view helped : {"COMPANY", "BILL_TO", "PHONE", "BILL_PHONE", "SOURCE", "AGENT"}) {
    const auto field = std::ranges::find(contract.fields, helped, &dict::Field::name);
    EXPECT_TRUE(field->lookup.has_value()) << helped;
  }

  // Eight search GETs without help keys; WORK_DATE ascending, and those
  // keys order nulls first.
  EXPECT_EQ(contract.exposure, "read");
  ASSERT_EQ(contract.get_keys.size(), 8U);
  for (const dict::SearchGET& get : contract.get_keys) {
    EXPECT_TRUE(get.help_keys.empty()) << get.key;
    EXPECT_EQ(get.picture, "@K!");
  }
  // The expected key parts, in index order. The number, company, phone, last name and billing keys
  // end in WORK_DATE; the invoice, purchase order and street keys consist of their seek field
  // alone.
  const std::map<std::string, std::vector<std::string>> keys = {
      {"by_WORK_ORDER", {"qs_seek_WORK_ORDER", "WORK_DATE"}},
      {"by_INVOICE_NO", {"qs_seek_INVOICE_NO"}},
      {"by_PO_NO", {"qs_seek_PO_NO"}},
      {"by_COMPANY", {"qs_seek_COMPANY", "WORK_DATE"}},
      {"by_PHONE", {"qs_seek_PHONE", "WORK_DATE"}},
      {"by_L_NAME", {"qs_seek_L_NAME", "qs_seek_first", "WORK_DATE"}},
      {"by_STREET", {"qs_seek_STREET"}},
      {"by_BILL_TO", {"qs_seek_BILL_TO", "WORK_DATE"}}};
  for (const auto& [name, parts] : keys) {
    const auto key = std::ranges::find(contract.search_keys, name, &dict::SearchKey::name);
    // Stops the test on a missing key, since the iterator is dereferenced in the checks that
    // follow.
    ASSERT_NE(key, contract.search_keys.end()) << name;
    EXPECT_EQ(namesOf(key->parts, &dict::KeyPart::field), parts) << name;
    // The null order expected of a key follows from its last part. by_PHONE ends in WORK_DATE and
    // must put nulls first; by_STREET ends in its seek field and must put them last.
    const bool dated = parts.back() == "WORK_DATE";
    EXPECT_FALSE(key->parts.back().descending) << name;
    EXPECT_EQ(key->nulls, dated ? "first" : "last") << name;
    // Dated or not, a key ends ties on the same two fields, so rows with equal parts still have
    // one fixed order.
    EXPECT_EQ(key->tie_breaker, (std::vector<std::string>{"qs_physical_tie", "id"})) << name;
  }
  const auto search = std::ranges::find(definition->Migrations, 16,
                                        &tessaly::store::Migration::Version);
  ASSERT_NE(search, definition->Migrations.end());
  EXPECT_EQ(search->Name, "QS Contract Search keys");

  // The record's five slots.
  auto slots = std::dynamic_pointer_cast<const app::EntityOverrides>(
      customOf(*definition).Entities.at("CONTRACT"));
  ASSERT_NE(slots, nullptr);
  auto root = std::dynamic_pointer_cast<const OrderServiceFields>(slots->Defaults);
  ASSERT_NE(root, nullptr);
  auto view = std::dynamic_pointer_cast<const orderView>(slots->FieldEntry);
  ASSERT_NE(view, nullptr);
  // Compares addresses, not contents: the order view has to wrap the very object that stands in
  // Defaults. Two separately built roots would fail here even if they held the same fields.
  EXPECT_EQ(&view->Root(), root.get());
  EXPECT_NE(std::dynamic_pointer_cast<const OrderCustomerHelp>(slots->Lookup), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<const contractView>(slots->Display), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<const contractView>(slots->FormPresentation), nullptr);
  // The contract file leaves the save slot empty at this stage of the definition.
  EXPECT_EQ(slots->SaveHooks, nullptr);

  auto without = contractModuleDefinition(kDollars, false);
  ASSERT_TRUE(without) << without.error().message();
  const dict::Entity& hidden = entityOf(*without, "CONTRACT");
  EXPECT_EQ(hidden.exposure, "none");
  EXPECT_TRUE(hidden.forms.empty());
  EXPECT_TRUE(hidden.get_keys.empty());
  EXPECT_FALSE(customOf(*without).Entities.contains("CONTRACT"));
  EXPECT_NE(std::ranges::find(without->Migrations, 16, &tessaly::store::Migration::Version),
            without->Migrations.end());
}

// Gives the first control with the id, or null if the canvas has none. The pointer leads into the
// canvas's own vector, so it is good only while that canvas lives unchanged.
const layout::Control* controlOf(const layout::Canvas& canvas, std::string_view id) {
  auto found = std::ranges::find(canvas.controls, id, &layout::Control::id);
  return found == canvas.controls.end() ? nullptr : &*found;
}

// The order form's layout with the contract's changes; no layout for
// another entity or form.
TEST(ContractViewTest, Layout) {
  const contractView view;
  // A default session has no company in use, which is what hides COMPANY_ID in the check further
  // down.
  const app::Session session;
  auto layout = view.Layout(Context::Background(), session, "CONTRACT", "contract_services");
  ASSERT_TRUE(layout) << layout.error().message();
  auto parsed = tessaly::layout::Parse(*layout);
  ASSERT_TRUE(parsed) << parsed.error().message();
  // Parse returns a result that holds an optional form, so both layers are tested before the
  // double dereference.
  ASSERT_TRUE(parsed->has_value());
  const tessaly::layout::Form& form = **parsed;
  ASSERT_EQ(form.screens.size(), 2U);
  const tessaly::layout::Canvas& job = form.screens[0];
  EXPECT_EQ(std::ranges::count(job.controls, "button", &layout::Control::kind), 0);
  ASSERT_NE(controlOf(job, "label-16"), nullptr);
  EXPECT_EQ(controlOf(job, "label-16")->bounds.y, 104);
  EXPECT_EQ(controlOf(job, "label-18")->bounds.y, 175);
  EXPECT_EQ(controlOf(job, "column-189")->text, "Freq");
  // The control keeps its id from the order form while its bound field changes, so a lookup by id
  // has to use the old name BASE_PRICE.
  EXPECT_EQ(controlOf(job, "field-BASE_PRICE")->field, "QS_SCREEN_TOTAL");
  for (int n = 1; n <= 5; ++n) {
    const std::string field = "FREQUENCY" + std::to_string(n);
    const layout::Control* control = controlOf(job, "field-" + field);
    ASSERT_NE(control, nullptr) << field;
    // For the frequency cells both the id and the bound field are renamed, unlike the total. No
    // control may remain under the old I_TIME id.
    EXPECT_EQ(control->field, field);
    EXPECT_EQ(controlOf(job, "field-I_TIME" + std::to_string(n)), nullptr);
  }
  ASSERT_NE(controlOf(job, "service-scroll"), nullptr);
  // The status control has to be the last one on the canvas. It shares the height 175 with
  // label-18, so moving one of them calls for moving the other.
  const layout::Control& status = job.controls.back();
  EXPECT_EQ(status.id, "contract-status");
  EXPECT_EQ(status.kind, "field");
  EXPECT_EQ(status.field, "QS_JOBSTATUS");
  EXPECT_EQ(status.bounds.x, 36);
  EXPECT_EQ(status.bounds.y, 175);
  EXPECT_EQ(status.bounds.width, 236);
  EXPECT_EQ(status.bounds.height, 9);
  const tessaly::layout::Canvas& detail = form.screens[1];
  // Without this check an empty screen would pass the loop below, which then would have nothing to
  // test.
  EXPECT_FALSE(detail.controls.empty());
  for (const layout::Control& control : detail.controls) {
    EXPECT_LT(control.bounds.y, 120) << control.id;
    EXPECT_NE(control.field, "DUE_DATE");
  }
  ASSERT_NE(controlOf(detail, "tech-scroll"), nullptr);
  // Without a company in use the company field is hidden.
  EXPECT_EQ(form.hidden_fields, std::vector<std::string>{"COMPANY_ID"});

  // Each pair has one half right and the other wrong, so the entity and the form name are shown to
  // be tested separately.
  for (const auto& [entity, name] :
       std::vector<std::pair<std::string, std::string>>{{"ORDERS", "contract_services"},
                                                        {"CONTRACT", "order_services"}}) {
    auto none = view.Layout(Context::Background(), session, entity, name);
    ASSERT_TRUE(none) << none.error().message();
    // A form the view does not present is a successful result holding JSON null, not an error.
    EXPECT_TRUE(none->is_null()) << entity << " " << name;
  }
}

// The line rows of the contracts a test displays.
class contractLines : public testing::contractLinePages {
 public:
  void add(std::string_view entity, std::int64_t contract, std::int64_t position,
           std::string_view field, value::Value v) {
    rows.push_back({.Entity = std::string(entity),
                    .ID = record::ID{value::NewInteger(contract * 1000 + position)},
                    .Version = 1,
                    .Values = record::ValueMap{{"qs_contract_id", value::NewInteger(contract)},
                                               {"qs_contract_position",
                                                value::NewInteger(position)},
                                               {std::string(field), std::move(v)}}});
  }
};

value::Value text(std::string_view s) { return *value::NewText(s); }
// The amount is in cents at scale 2, so money(2500) is 25.00.
value::Value money(std::int64_t cents) { return *value::NewDecimal(cents, 2); }

// The id is a single integer, the shape Display accepts. WORK_DATE is the same day that today()
// sets as the business date, which goes with the "Today's Job" status in the expectations. The
// base price and tax are the two amounts that vary between cases.
record::Record storedContract(std::int64_t id, std::int64_t base, std::int64_t tax) {
  return {.Entity = "CONTRACT",
          .ID = record::ID{value::NewInteger(id)},
          .Version = 1,
          .Values = record::ValueMap{{"WORK_ORDER", text("C0042")},
                                     {"TYPE", text("J")},
                                     {"WORK_DATE", *value::NewDate(2024, 3, 4)},
                                     {"BILL_TO", text("ACME")},
                                     {"BILL_PHONE", text("(555)010-0001")},
                                     {"STREET", text("1 OAK ST")},
                                     {"CITY", text("ELM")},
                                     {"STATE", text("CA")},
                                     {"ZIP", text("94000")},
                                     {"BASE_PRICE", money(base)},
                                     {"TAX_TOTAL", money(tax)},
                                     {"OTHER_TAX", money(0)}}};
}

// Each value's kind and canonical text, which print.
std::map<std::string, std::string> textsOf(const record::ValueMap& values) {
  std::map<std::string, std::string> out;
  for (const auto& [name, v] : values) {
    // The kind goes in front of the text so that a decimal and a text value that print alike still
    // differ.
    out[name] = v.Kind().String() + " " + v.String();
  }
  return out;
}

app::Session today() {
  app::Session session;
  session.BusinessDate = *value::NewDate(2024, 3, 4);
  return session;
}

// A stored contract's display: its summary, the service address, the
// status with its first technician, the line counters and the screen
// total, each of its field's kind; its lines read over pages of 100.
TEST(ContractViewTest, DisplayOfAStoredContract) {
  // Amounts are in cents. Three lines of 1000 make 3000: this equals 2500 + 500, so the total is
  // 3000; against 2000 + 500 it differs, so the base price 2000 is shown. The page count covers
  // both entities: 250 lines take reads of 100, 100 and 50, plus one for the technicians, hence 4,
  // and an entity without rows still costs one read.
  struct Case {
    std::string name;
    int lines;
    std::int64_t base, tax;
    bool technician;
    std::string status;
    std::int64_t total;
    int pages;
  } cases[] = {
      {"the prices add up to the inclusive total", 3, 2500, 500, true, "Today's Job <JONES>", 3000, 2},
      {"prices that differ show the base price", 3, 2000, 500, false,
       "Today's Job <Not Dispatched Yet>", 2000, 2},
      {"250 lines over three pages", 250, 25000, 0, true, "Today's Job <JONES>", 25000, 4},
      {"no lines and nothing to pay", 0, 0, 0, false, "Today's Job <Not Dispatched Yet>", 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    contractLines reader;
    for (int n = 1; n <= c.lines; ++n) {
      reader.add("CO_LINES", 7, n, "PRICE", money(c.lines == 3 ? 1000 : 100));
      // Rows of another contract lie among those of contract 7. If they were not filtered out, the
      // three-line cases would count six used lines and their price sum would change.
      reader.add("CO_LINES", 8, n, "PRICE", money(5));
    }
    // The blanks around the name have to be trimmed, as the expected status reads <JONES>. SMITH
    // belongs to contract 8 and must never appear, not even when contract 7 has no technician.
    if (c.technician) reader.add("TE_LINES", 7, 1, "TECH", text(" JONES "));
    reader.add("TE_LINES", 8, 1, "TECH", text("SMITH"));
    auto shown = contractView().Display(Context::Background(), today(), reader,
                                        storedContract(7, c.base, c.tax));
    ASSERT_TRUE(shown) << shown.error().message();
    // The whole result is compared, so a value beyond these eight fails too. The name and phone
    // come from the billing fields, and the address joins street, city, state and zip with a comma
    // and a blank.
    const record::ValueMap expected = {
        {"QS_DETAIL_ORDER", text("C0042")},
        {"QS_DETAIL_PHONE", text("(555)010-0001")},
        {"QS_DETAIL_NAME", text("ACME")},
        {"QS_DETAIL_ADDRESS", text("1 OAK ST, ELM, CA, 94000")},
        {"QS_JOBSTATUS", text(c.status)},
        {"QS_LINE_NO", value::NewInteger(0)},
        {"QS_USED_LINES", value::NewInteger(c.lines)},
        {"QS_SCREEN_TOTAL", money(c.total)}};
    // The printable form is compared first so that a failure shows the differing values; the
    // comparison after it is on the values themselves.
    EXPECT_EQ(textsOf(*shown), textsOf(expected));
    EXPECT_EQ(*shown, expected);
    EXPECT_EQ(reader.selects.size(), static_cast<std::size_t>(c.pages));
  }
}

// Each record starts as a contract that would display and is changed in one respect. A wrong
// entity, a missing id and an id of two parts share one message; a single id part that is not a
// number gets past that test and fails as an invalid identity.
TEST(ContractViewTest, DisplayRefusesWhatIsNotOneStoredContract) {
  record::Record order = storedContract(7, 0, 0);
  order.Entity = "ORDERS";
  record::Record unnumbered = storedContract(7, 0, 0);
  unnumbered.ID.reset();
  record::Record twoKeys = storedContract(7, 0, 0);
  // The id is a list of parts, so a second part makes a composite key, which no stored contract
  // has here.
  twoKeys.ID->push_back(value::NewInteger(8));
  record::Record named = storedContract(7, 0, 0);
  named.ID = record::ID{text("x")};
  record::Record unreadable = storedContract(7, 0, 0);
  (*unreadable.Values)["BASE_PRICE"] = text("abc");
  const std::pair<record::Record, std::string> cases[] = {
      {order, "contract display requires a stored contract"},
      {unnumbered, "contract display requires a stored contract"},
      {twoKeys, "contract display requires a stored contract"},
      {named, "invalid record identity"},
  };
  for (const auto& [contract, error] : cases) {
    // The reader holds no rows, so the refusal can come from the contract record alone.
    contractLines reader;
    auto shown = contractView().Display(Context::Background(), today(), reader, contract);
    ASSERT_FALSE(shown) << error;
    EXPECT_EQ(shown.error().message(), error);
  }
  contractLines reader;
  // The identity is in order here and the fault lies in a value: a text that is no amount stands
  // in BASE_PRICE. It is kept out of the table because just the failure is required, not a
  // particular message.
  EXPECT_FALSE(contractView().Display(Context::Background(), today(), reader, unreadable));
}

// The whole definition with contracts on the legacy workspace: it checks
// clean and opens, the contract layout passes the framework's check
// against the declared form, and a stored contract of 120 service lines
// displays them all.
TEST(ContractFileTest, OnTheLegacyWorkspace) {
  legacy::Register();
  auto definition = layeredDefinition(kDollars, true);
  ASSERT_TRUE(definition) << definition.error().message();
  // Declared ahead of the driver and the database, so it is destroyed after them and its path
  // stays in place while they are in use.
  testing::WorkspaceCopy copy;
  // The definition is moved in, so from here on built->Definition is the one to read.
  auto built = zareridDefinitionFor(std::move(*definition), copy.path(), true);
  ASSERT_TRUE(built) << built.error().message();
  const tessaly::DefinitionCheck check = tessaly::CheckDefinition(built->Definition);
  EXPECT_TRUE(check.Problems) << check.Problems.error().message();
  const dict::Dictionary& dictionary = testing::dictionaryOf(built->Definition);
  const dict::Entity& contract = *std::ranges::find(dictionary.entities, "CONTRACT",
                                                    &dict::Entity::name);
  // The module alone leaves CONTRACT at "read"; the full workspace definition opens it and its
  // service lines for writing.
  EXPECT_EQ(contract.exposure, "crud");
  EXPECT_EQ(std::ranges::find(dictionary.entities, "CO_LINES", &dict::Entity::name)->exposure,
            "crud");
  auto layout = contractView().Layout(Context::Background(), {}, "CONTRACT", "contract_services");
  ASSERT_TRUE(layout) << layout.error().message();
  auto parsed = tessaly::layout::Parse(*layout);
  ASSERT_TRUE(parsed) << parsed.error().message();
  // The check runs against the dictionary of the finished workspace, so a control bound to a field
  // that the declared form lacks would be reported here.
  const tessaly::Status valid =
      tessaly::layout::Validate(dictionary, "CONTRACT", "contract_services", *parsed);
  EXPECT_TRUE(valid) << valid.error().message();

  // The database is opened through the driver returned here and not through built->Driver, so that
  // it works with the SearchUpper normalizer.
  auto driver = built->Driver.WithKeyNormalizers({std::make_shared<const SearchUpper>()});
  ASSERT_NE(driver, nullptr);
  auto db = testing::openWorkspace(*driver, copy.path(), dictionary, built->Definition.Statements);
  ASSERT_TRUE(db) << db.error().message();
  const Context ctx = Context::Background();
  {
    // The inner block ends the transaction's life before the database is closed. Everything
    // happens in one write transaction that is never committed.
    auto tx = (*db)->Begin(ctx, tessaly::store::TxMode::Write, {.Actor = "test"});
    ASSERT_TRUE(tx) << tx.error().message();
    auto id = (*tx)->Insert(ctx, "CONTRACT",
                            {{"WORK_ORDER", text("C0042")},
                             {"TYPE", text("J")},
                             {"WORK_DATE", *value::NewDate(2024, 3, 4)},
                             {"BASE_PRICE", money(12000)},
                             {"STREET", text("1 OAK ST")}});
    ASSERT_TRUE(id) << id.error().message();
    // The first part of the new id links the service and technician rows to their contract through
    // qs_contract_id.
    const value::Value owner = id->front();
    // 120 lines go past one page of 100, so the count is right only if the reading carries on. At
    // 1.00 each they add up to 120.00, the same as the base price. Positions start at 0 here,
    // whereas the in-memory rows start at 1.
    for (int n = 0; n < 120; ++n) {
      auto line = (*tx)->Insert(ctx, "CO_LINES",
                                {{"LINE_OF", text("C0042")},
                                 {"I_NAME", text("WINDOWS")},
                                 {"PRICE", money(100)},
                                 {"qs_contract_id", owner},
                                 {"qs_contract_position", value::NewInteger(n)}});
      ASSERT_TRUE(line) << line.error().message();
    }
    auto row = (*tx)->Insert(ctx, "TE_LINES",
                             {{"TECH_OF", text("C0042")},
                              {"TECH", text("JONES")},
                              {"qs_contract_id", owner},
                              {"qs_contract_position", value::NewInteger(0)}});
    ASSERT_TRUE(row) << row.error().message();
    // Read back through the store, so Display gets the record in the shape the store returns and
    // not one put together by hand.
    auto stored = (*tx)->Get(ctx, "CONTRACT", *id);
    ASSERT_TRUE(stored) << stored.error().message();
    // The transaction itself serves as the reader, which lets Display see the rows inserted above
    // although they are not committed.
    auto shown = contractView().Display(ctx, today(), **tx, *stored);
    ASSERT_TRUE(shown) << shown.error().message();
    std::map<std::string, std::string> texts = textsOf(*shown);
    // Drops the order, phone and name details from the comparison and keeps the address, the one
    // detail value checked here.
    std::erase_if(texts, [](const auto& entry) { return entry.first.starts_with("QS_DETAIL_") &&
                                                        entry.first != "QS_DETAIL_ADDRESS"; });
    // City, state and zip were not stored. Their empty places keep the separating commas, and the
    // blank after the last comma is gone from the end of the address.
    EXPECT_EQ(texts, textsOf({{"QS_USED_LINES", value::NewInteger(120)},
                              {"QS_LINE_NO", value::NewInteger(0)},
                              {"QS_SCREEN_TOTAL", money(12000)},
                              {"QS_JOBSTATUS", text("Today's Job <JONES>")},
                              {"QS_DETAIL_ADDRESS", text("1 OAK ST, , ,")}}));
    // Discards the inserted rows, and has to come before the close below.
    EXPECT_TRUE((*tx)->Rollback());
  }
  EXPECT_TRUE((*db)->Close());
}

}  // namespace
}  // namespace quillstone::tessalyqs
