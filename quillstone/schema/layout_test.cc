/*
 * Checks the layouts and registered forms against written-out samples, with most attention to the
 * tables that depart from the usual pattern. The tables under test are made from a name alone, so
 * no catalog has to be loaded.
 */
#include "quillstone/schema/layout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quillstone/schema/catalog.h"

namespace quillstone::schema {
namespace {

using ::testing::ElementsAre;

// Sets nothing but the name, which is enough because Layout looks at no other member.
Layout layoutOf(std::string_view name) { return Table{.Name = std::string(name)}.Layout(); }

TEST(LayoutTest, Screens) {
  Layout contract = layoutOf("CONTRACT");
  EXPECT_EQ(contract.Resource, "CONTRACT_1_1");
  // With its resource set back, the contract layout must equal that of ORDERS in every region, row
  // and source text.
  contract.Resource = "ORDERS_1_1";
  EXPECT_EQ(contract, layoutOf("ORDERS"));

  const Layout customer = layoutOf("CUSTOMER");
  EXPECT_EQ(customer.Resource, "CUSTOMER_1_1");
  EXPECT_EQ(customer.Source, "brisel/QUILL.RC; STONE.FRM Get_Fields");
  ASSERT_EQ(customer.Regions.size(), 4u);
  EXPECT_EQ(customer.Regions[0].Name, "customer");
  // Fatal, because the next check indexes the tenth row, which was written as "STATE ZIP" and must
  // come out as two names.
  ASSERT_EQ(customer.Regions[0].Rows.size(), 17u);
  EXPECT_THAT(customer.Regions[0].Rows[9], ElementsAre("STATE", "ZIP"));
  EXPECT_EQ(customer.Regions[1].Title, "Next…");

  // Screen values that are not fields of the table stay in the rows.
  EXPECT_THAT(layoutOf("CATALOG").Regions[2].Rows[0], ElementsAre("ON_HAND", "AVAILABLE"));
  const Layout lines = layoutOf("OR_LINES");
  EXPECT_EQ(lines.Resource, "ORDERS_1_1 service row");
  EXPECT_THAT(lines.Regions[0].Rows.back(), ElementsAre("UNIT_RATE", "PRICE"));
  const Layout receipts = layoutOf("REGISTER");
  EXPECT_EQ(receipts.Source, "brisel/QUILL.RC; RC.PRG GET_FIELDS");
  EXPECT_THAT(receipts.Regions[0].Rows,
              ElementsAre(ElementsAre("WORK_ORDER", "CUST_ID", "CUST_NAME"),
                          ElementsAre("CUSTOMER_ADDRESS")));
  EXPECT_EQ(layoutOf("ROUTES").Source, "STONE.FRM Get_Fields; compiled QUILL.DLL ROUTES_1_1");

  // Known tables without a screen and a wholly unknown name get the same answer: just the source
  // text, with no resource and no regions.
  for (const std::string_view name : {"TE_LINES", "SYSTEM", "CO_LINES", "NOTES011", "UNKNOWN"}) {
    EXPECT_EQ(layoutOf(name), (Layout{.Source = "PRG form / framework controls"})) << name;
  }
}

TEST(LayoutTest, RegisteredForms) {
  const std::vector<RegisteredForm> orders = Table{.Name = "ORDERS"}.RegisteredForms();
  ASSERT_EQ(orders.size(), 4u);
  for (std::size_t i = 0; i < orders.size(); ++i) {
    // IDs run from 1 without gaps, in the order of the titles.
    EXPECT_EQ(orders[i].ID, static_cast<int>(i + 1));
    ASSERT_EQ(orders[i].Screens.size(), 2u);
  }
  EXPECT_EQ(orders[3].Title, "Close Jobs / Invoices");
  // The third form's second screen, so the resource ends in 3_2.
  EXPECT_EQ(orders[2].Screens[1], (FormScreen{.Number = 2,
                                              .Title = "Source / technicians / balances",
                                              .Resource = "ORDERS_3_2"}));

  // SYSTEM has no layout, yet its screen must still name a resource.
  EXPECT_EQ(Table{.Name = "SYSTEM"}.RegisteredForms(),
            (std::vector<RegisteredForm>{
                {.ID = 1,
                 .Title = "User Profile",
                 .Screens = {{.Number = 1, .Title = "Record", .Resource = "SYSTEM_1_1"}}}}));
  // TE_LINES has neither a registered title nor a layout: the title comes from its form and the
  // resource stays empty.
  EXPECT_EQ(Table{.Name = "TE_LINES"}.RegisteredForms(),
            (std::vector<RegisteredForm>{{.ID = 1,
                                          .Title = "Technician assignments",
                                          .Screens = {{.Number = 1, .Title = "Record"}}}}));
  // Built from the table's own name, and not the "ORDERS_1_1 service row" that its layout holds.
  EXPECT_EQ(Table{.Name = "OR_LINES"}.RegisteredForms()[0].Screens[0].Resource, "OR_LINES_1_1");
  EXPECT_EQ(Table{.Name = "CONTRACT"}.RegisteredForms()[0].Screens[1].Resource, "CONTRACT_1_2");
}

}  // namespace
}  // namespace quillstone::schema
