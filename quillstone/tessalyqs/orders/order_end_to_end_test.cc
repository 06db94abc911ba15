// A new order entered end to end on a copy of the legacy workspace, opened
// with the product's whole definition and driven through the engine alone:
// entry, line entry and the durable save; then read back with the xBase
// layer alone and reopened.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// The tag check builds each table's tags afresh from the schema manifest.
#ifndef QS_DRIVER_TESTDATA
#define QS_DRIVER_TESTDATA QS_WORKSPACE "/.."
#endif
#include "quillstone/legacy/test_util.h"
#include "quillstone/tessalyqs/orders/order_entry_test_util.h"
#include "quillstone/tessalyqs/reference/header_checks.h"

namespace quillstone::tessalyqs {
namespace {

namespace entry = tessaly::entry;
namespace value = tessaly::value;
using legacy::testing::Row;

// One legacy field as text: characters without trailing blanks, numbers
// at their decimals, dates as YYYYMMDD, logicals as T or F.
std::string fieldText(const Row& row, const std::string& field) {
  auto found = row.values.find(field);
  if (found == row.values.end()) return "<none>";
  const xbase::Value& v = found->second;
  std::string out;
  if (v.IsCharacter()) {
    out = v.bytes();
  } else if (v.IsNumeric()) {
    out = fmt::format("{:.{}f}", v.numeric(), v.number().decimals);
  } else if (v.IsDate()) {
    out = xbase::DateToText(v.date());
  } else if (v.IsLogical()) {
    out = v.logical() ? "T" : "F";
  }
  return out.substr(0, out.find_last_not_of(' ') + 1);
}

// The rows of a chain that starts at record `first` and links on through
// CHAIN_LINK; the last row links to itself.
std::vector<Row> chain(const std::vector<Row>& rows, std::size_t first) {
  std::vector<Row> out;
  for (std::size_t at = first; at >= 1 && at <= rows.size() && out.size() <= rows.size();) {
    out.push_back(rows[at - 1]);
    const auto next = static_cast<std::size_t>(std::stoul(fieldText(rows[at - 1], "CHAIN_LINK")));
    if (next == at) break;
    at = next;
  }
  return out;
}

::testing::AssertionResult ok(const tessaly::Status& status) {
  if (status) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << status.error().message();
}

// The `fields` of each row, one text a row, separated by blanks.
std::vector<std::string> texts(const std::vector<Row>& rows,
                               std::initializer_list<std::string> fields) {
  std::vector<std::string> out;
  for (const Row& row : rows) {
    std::string line;
    for (const std::string& field : fields) {
      line += (line.empty() ? "" : " ") + fieldText(row, field);
    }
    out.push_back(std::move(line));
  }
  return out;
}

class OrderEndToEndTest : public testing::OrderEntryTest {
 public:
  std::string shown(const std::string& field) const {
    return draftText(*entry_.state().Draft, field);
  }
  std::vector<Row> table(const std::string& name) const {
    auto rows = legacy::testing::ReadTable(ws_.copy().File(name + ".DBF"));
    EXPECT_TRUE(rows) << name << ": " << rows.error().message();
    return rows ? *rows : std::vector<Row>{};
  }
  // Every tag of the table's CDX file holds what a rebuild from its DBF
  // file holds.
  void expectTagsAsRebuilt(const std::string& name) const {
    SCOPED_TRACE(name);
    tessaly::TempDir scratch("tessalyqs");
    auto stored = legacy::testing::CdxEntries(
        tessaly::store::zarerid::testing::ReadBytes(ws_.copy().File(name + ".CDX")));
    ASSERT_TRUE(stored) << stored.error().message();
    auto fresh = legacy::testing::FreshTags(ws_.copy().File(name + ".DBF"), name, scratch.path());
    ASSERT_TRUE(fresh) << fresh.error().message();
    EXPECT_EQ(stored->size(), fresh->size());
    for (const auto& [tag, entries] : *fresh) EXPECT_TRUE(stored->at(tag) == entries) << tag;
  }

  testing::OrderEntryDriver entry_{ws_};
};

// MARY, who has a preferences row, enters a job for DR. ZOË ALLEN (record
// 1, LAST_JOB 10143) by her phone, copying her header; two catalog
// services; TOM BAKER typed into the first technician row, LUIS PEÑA
// added through the Multiple technicians dialog; booked on TRUCK 1 and
// saved. The files then hold what the preview showed.
TEST_F(OrderEndToEndTest, ANewOrderEnteredSavedReadBackAndReopened) {
  auto draft = ws_.engine().NewDraftSession(ws_.ctx(), ws_.session(), "ORDERS");
  ASSERT_TRUE(draft) << draft.error().message();
  ASSERT_TRUE(ok(entry_.Begin(*draft)));
  ASSERT_TRUE(ok(entry_.Step({.Kind = entry::IntentKind::Jump, .Field = "PHONE"})));
  ASSERT_TRUE(ok(
      entry_.Step({.Kind = entry::IntentKind::Next, .Buffer = "(217)432-4564", .Edited = true})));
  ASSERT_TRUE(entry_.state().Pending && entry_.state().Pending->Decision);
  EXPECT_EQ(entry_.state().Pending->Decision->ID, "qs.order.customer.PHONE.choice");
  ASSERT_TRUE(ok(entry_.Answer("header")));
  ASSERT_TRUE(ok(entry_.Settle()));
  EXPECT_EQ(shown("STREET"), "4146 MADISON BLVD STE 100");
  EXPECT_EQ(shown("BILL_TO"), "DR. ZOË ALLEN");

  ASSERT_TRUE(ok(entry_.Type("I_NAME1", "CARPET CLEANING - ROOM")));
  ASSERT_TRUE(ok(entry_.Type("QUANTITY1", "3")));
  ASSERT_TRUE(ok(entry_.Until("I_NAME2")));
  ASSERT_TRUE(ok(entry_.Type("I_NAME2", "PET ODOR TREATMENT")));
  ASSERT_TRUE(ok(entry_.Type("QUANTITY2", "2")));
  EXPECT_EQ(shown("PRICE1"), "119.85");
  EXPECT_EQ(shown("I_TIME1"), "01:00:00");
  EXPECT_EQ(shown("PRICE2"), "50.00");

  // A new job leaves SCHEDULER only once booked: the calendar's pick of
  // the first slot of TRUCK 1 on Monday.
  ASSERT_TRUE(ok(entry_.Until("SCHEDULER")));
  ASSERT_TRUE(ok(entry_.Step(
      {.Kind = entry::IntentKind::RunShortcut,
       .Name = "qs.calendar.pick",
       .Args = {{"pick", R"({"date":"2024-06-17","route":"TRUCK 1","mode":"slot","slot":0,)"
                         R"("minutes":80,"use_estimate":true,"config_version":0})"},
                {"temporary", "false"}}})));
  ASSERT_TRUE(ok(entry_.Settle()));
  ASSERT_TRUE(ok(entry_.Until("TECH1")));
  ASSERT_TRUE(ok(entry_.Type("TECH1", "TOM BAKER")));
  EXPECT_EQ(shown("TIME1"), "001:20");
  EXPECT_EQ(shown("LABOR1"), "40.00");  // raised to his minimum
  EXPECT_EQ(shown("TECH_COM1"), "33.97");

  ASSERT_TRUE(ok(entry_.Step({.Kind = entry::IntentKind::RunShortcut, .Name = "qs_multi_tech"})));
  ASSERT_TRUE(entry_.state().Pending && entry_.state().Pending->Dialog);
  ASSERT_TRUE(ok(entry_.Nested({.Kind = entry::IntentKind::Jump, .Field = "TECH2"})));
  ASSERT_TRUE(
      ok(entry_.Nested({.Kind = entry::IntentKind::Next, .Buffer = "LUIS PEÑA", .Edited = true})));
  ASSERT_TRUE(ok(entry_.Nested({.Kind = entry::IntentKind::Jump, .Field = "RATE2"})));
  ASSERT_TRUE(
      ok(entry_.Nested({.Kind = entry::IntentKind::Next, .Buffer = "2.50", .Edited = true})));
  ASSERT_TRUE(
      ok(entry_.Nested({.Kind = entry::IntentKind::Next, .Buffer = "7.50", .Edited = true})));
  ASSERT_TRUE(ok(entry_.Nested({.Kind = entry::IntentKind::Accept})));
  ASSERT_FALSE(entry_.state().Pending);
  EXPECT_EQ(shown("TECH2"), "LUIS PEÑA");
  EXPECT_EQ(shown("BONUS2"), "7.50");

  ASSERT_TRUE(ok(entry_.Step({.Kind = entry::IntentKind::Save})));
  ASSERT_TRUE(ok(entry_.Settle()));
  ASSERT_TRUE(entry_.state().Ready);
  const tessaly::record::Draft entered = *entry_.state().Draft;
  EXPECT_EQ(draftText(entered, "BASE_PRICE"), "184.71");
  EXPECT_EQ(draftText(entered, "TAX_TOTAL"), "14.86");
  auto asked = entry_.Save("new-order");
  ASSERT_TRUE(asked) << asked.error().message();
  EXPECT_EQ(*asked, (std::vector<std::string>{"save_company", "save_as", "cs_attributes"}));
  ASSERT_TRUE(ws_.Close());

  // The order, numbered from COUNTERS, with the copied header and the
  // money and time the preview showed.
  const std::vector<Row> orders = table("ORDERS");
  ASSERT_EQ(orders.size(), 986u);
  const Row& order = orders.back();
  EXPECT_EQ(fieldText(order, "WORK_ORDER"), "10911");
  EXPECT_EQ(fieldText(table("COUNTERS")[2], "VALUE"), "10911");
  const Row customer = table("CUSTOMER")[0];
  for (const std::string field :
       {"PHONE", "SALUTATION", "F_NAME", "L_NAME", "STREET", "CITY", "STATE", "ZIP"}) {
    EXPECT_EQ(fieldText(order, field), fieldText(customer, field)) << field;
  }
  EXPECT_EQ(fieldText(order, "BASE_PRICE"), "184.71");
  EXPECT_EQ(fieldText(order, "TAX_TOTAL"), "14.86");
  EXPECT_EQ(fieldText(order, "TIME_TOTAL"), draftText(entered, "TIME_TOTAL"));
  EXPECT_EQ(fieldText(order, "WORK_DATE"), "20240617");
  EXPECT_EQ(fieldText(order, "SCHEDULER"), "TRUCK 1");

  // The service lines in chain order, dated by the job.
  EXPECT_EQ(texts(chain(table("OR_LINES"), std::stoul(fieldText(order, "ORDER_LINK"))),
                  {"LINE_OF", "I_NAME", "QUANTITY", "PRICE", "I_DATE"}),
            (std::vector<std::string>{"10911 CARPET CLEANING - ROOM 3.00 119.85 20240617",
                                      "10911 PET ODOR TREATMENT 2.00 50.00 20240617"}));
  EXPECT_EQ(fieldText(order, "ORDERLINES"), "2");

  // The two technician rows, named as the personnel file names them.
  const std::vector<Row> technicians =
      chain(table("TE_LINES"), std::stoul(fieldText(order, "TECH_LINK")));
  EXPECT_EQ(
      texts(technicians, {"TECH_OF", "TIME", "LABOR", "TECH_COM", "BONUS"}),
      (std::vector<std::string>{"10911 001:20 40.00 33.97 0.00", "10911 001:20 40.00 37.37 7.50"}));
  const std::vector<Row> people = table("PERSON");
  ASSERT_EQ(technicians.size(), 2u);
  EXPECT_EQ(fieldText(technicians[0], "TECH"), fieldText(people[0], "ACCT_NAME"));
  EXPECT_EQ(fieldText(technicians[1], "TECH"), fieldText(people[1], "ACCT_NAME"));

  // The customer: the later service date, her own LAST_JOB kept, still
  // her own billing party, her attributes as confirmed.
  EXPECT_EQ(fieldText(customer, "WORK_DATE"), "20240617");
  EXPECT_EQ(fieldText(customer, "LAST_JOB"), "10143");
  EXPECT_EQ(fieldText(customer, "SITE_BILL"), "2");
  EXPECT_EQ(fieldText(customer, "BILL_TO"), "");
  EXPECT_EQ(fieldText(customer, "MAIL_OK"), "T");
  EXPECT_EQ(fieldText(customer, "NEXT_DATE"), "20241028");

  // The order's link to its site and billing customers.
  std::ifstream state(ws_.copy().File(".tessaly/state.json"));
  const nlohmann::json metadata = nlohmann::json::parse(state, nullptr, false);
  EXPECT_EQ(metadata["Annotations"]["order_accounts"], nlohmann::json({{"986", "1,1"}}));

  for (const std::string name : {"ORDERS", "OR_LINES", "TE_LINES", "CUSTOMER"}) {
    expectTagsAsRebuilt(name);
  }

  // Reopened, the order loads as it was saved, its customers bound.
  auto reopened = ws_.Open();
  ASSERT_TRUE(reopened) << reopened.error().message();
  auto loaded = ws_.engine().Load(ws_.ctx(), ws_.session().Principal, "ORDERS",
                                  {value::NewInteger(static_cast<std::int64_t>(orders.size()))});
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(draftText(*loaded, "WORK_ORDER"), "10911");
  for (const std::string field :
       {"PHONE", "BASE_PRICE", "TAX_TOTAL", "TIME_TOTAL", "WORK_DATE", "TECH1", "BONUS2"}) {
    EXPECT_EQ(draftText(*loaded, field), draftText(entered, field)) << field;
  }
  EXPECT_EQ(loaded->Lines->at("order_services")->size(), 2u);
  EXPECT_EQ(loaded->Lines->at("order_technicians")->size(), 2u);
  testing::OrderEntryDriver reentered(ws_);
  ASSERT_TRUE(ok(reentered.Begin(*loaded)));
  ASSERT_TRUE(reentered.state().Draft->Working);
  auto bound = reentered.state().Draft->Working->at("qs.order.opening_customers").Bytes();
  ASSERT_TRUE(bound) << bound.error().message();
  EXPECT_EQ(
      nlohmann::json::parse(std::string(bound->begin(), bound->end())),
      nlohmann::json::parse(R"({"Site":{"id":1,"version":2},"Billing":{"id":1,"version":2}})"));
}

// The window shows two technician rows, so the rule reviews only those
// the user reaches; a stored order's other rows keep the context they
// were opened with, and the order saves again after a header change.
TEST_F(OrderEndToEndTest, AStoredOrderWithMoreTechniciansThanTheWindowSavesAgain) {
  for (const std::size_t technicians : {std::size_t{3}, std::size_t{9}}) {
    SCOPED_TRACE(technicians);
    auto id = testing::enterOrder(ws_, {"CARPET CLEANING - ROOM"}, technicians,
                                  fmt::format("2024-06-{}", 15 + technicians),
                                  fmt::format("enter-{}", technicians));
    ASSERT_TRUE(id) << id.error().message();
    auto loaded = ws_.engine().Load(ws_.ctx(), ws_.session().Principal, "ORDERS", *id);
    ASSERT_TRUE(loaded) << loaded.error().message();
    ASSERT_EQ(loaded->Lines->at("order_technicians")->size(), technicians);
    testing::OrderEntryDriver again(ws_);
    ASSERT_TRUE(ok(again.Begin(*loaded)));
    ASSERT_TRUE(ok(again.Settle()));
    ASSERT_TRUE(ok(again.Type("PO_NO", "P1")));
    ASSERT_TRUE(ok(again.Step({.Kind = entry::IntentKind::Save})));
    ASSERT_TRUE(ok(again.Settle()));
    ASSERT_TRUE(again.state().Ready);
    auto saved = again.Save(fmt::format("again-{}", technicians));
    ASSERT_TRUE(saved) << saved.error().message();
  }
}

}  // namespace
}  // namespace quillstone::tessalyqs
