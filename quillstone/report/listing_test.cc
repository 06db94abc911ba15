// The reference lists, the cash register reports and the customer reports
// of the catalogue, run over small hand-written rows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quillstone/report/testing.h"

namespace quillstone::report {
namespace {

using ::testing::ElementsAre;

// The quantity to order is the optimum less the free stock, which is the stock on hand less the
// frozen part. BOLT needs 10 - (8 - 1) = 3, ACME needs 10 - (12 - 2) = 0 and is left out, and the
// row without a vendor has a free stock of -1 and so needs 6.
TEST(ItemsToOrder, ListsTheItemsShortOfFreeStockByVendor) {
  auto item = [](std::string vendor, std::string optimum, std::string on_hand, std::string frozen) {
    return Values{{"VENDOR", text(std::move(vendor))},
                  {"OPTIMUM", number(optimum)},
                  {"ON_HAND", number(on_hand)},
                  {"FROZEN", number(frozen)},
                  {"I_MATERIAL", number("2.5")}};
  };
  const std::vector<Values> rows = {
      item("BOLT", "10", "8", "1"),   // 3 to order
      item("ACME", "10", "12", "2"),  // free stock 10: nothing
      item("", "5", "3", "4"),        // frozen beyond stock: 6
      item("ZINC", "4", "0", "0"),    // 4
  };
  // The expected numbers are row positions counted from 1, in the order of the report. The blank
  // vendor sorts first and falls away as soon as FROM is given, and ZINC lies beyond C.
  expectRecords(rows,
                {
                    {"every vendor by default", "CATALOG_REORDER", {}, {3, 1, 4}},
                    {"vendors from B", "CATALOG_REORDER", {{"FROM", "B"}}, {1, 4}},
                    {"vendors from B to C", "CATALOG_REORDER", {{"FROM", "B"}, {"TO", "C"}}, {1}},
                });
  auto document = runReport("CATALOG_REORDER", {}, rows);
  ASSERT_TRUE(document);
  // The texts follow the sorted vendors, not the rows as written: blank, BOLT, ZINC. The cost is
  // the quantity times I_MATERIAL, such as 6 x 2.5 = 15.0000, shown with four decimals.
  EXPECT_THAT(columnTexts(*document, "QUANTITY"), ElementsAre("6", "3", "4"));
  EXPECT_THAT(columnTexts(*document, "TOTAL_COST"), ElementsAre("15.0000", "7.5000", "10.0000"));
  // Each vendor gets a section, and a blank one is given words for its title. ACME has none,
  // because its only row was not selected.
  std::vector<std::string> titles;
  for (const auto& section : document->Root.Children) titles.push_back(section.Title);
  EXPECT_THAT(titles, ElementsAre("Vendor: Not specified", "Vendor: BOLT", "Vendor: ZINC"));
}

// Each row has just one of its two dates on 2024-03-15, the day the reports cover by default, so
// reading the wrong date selects a different row. Type V marks a void.
TEST(Register, SelectsReceiptsByEntryOrTransactionDate) {
  auto receipt = [](std::string type, std::string entered, std::string paid) {
    return Values{{"RECE_TYPE", text(std::move(type))},
                  {"LAST_DATE", date(std::move(entered))},
                  {"RECE_DATE", date(std::move(paid))}};
  };
  const std::vector<Values> rows = {
      receipt("", "2024-03-15", "2024-03-10"),
      receipt("V", "2024-03-15", "2024-03-10"),
      receipt("", "2024-03-10", "2024-03-15"),
      receipt("V", "2024-03-10", "2024-03-15"),
  };
  // The defaults differ: the listings go by entry date unless MODE is T, while the voids go by
  // transaction date unless MODE is E. Voids stay out of the listings, and plain receipts out of
  // the voids.
  expectRecords(
      rows, {
                {"listing by entry date", "REGISTER_LIST", {}, {1}},
                {"listing by transaction date", "REGISTER_LIST", {{"MODE", "T"}}, {3}},
                {"order file listing by entry date", "ORDERS_REGISTER", {}, {1}},
                {"order file listing by transaction date", "ORDERS_REGISTER", {{"MODE", "T"}}, {3}},
                {"voids by transaction date", "REGISTER_VOIDS", {}, {4}},
                {"voids by entry date", "REGISTER_VOIDS", {{"MODE", "E"}}, {2}},
            });
  // The section title has to name the same date that the rows were selected by, otherwise a reader
  // would take one listing for the other.
  for (const auto& [report, mode, title] :
       {std::tuple{"REGISTER_LIST", "T", "Transaction Date: 2024-03-15"},
        std::tuple{"REGISTER_LIST", "E", "Entry Date: 2024-03-15"},
        std::tuple{"REGISTER_SUMMARY", "T", "Transaction Date: 2024-03-15"}}) {
    auto document = runReport(report, {{"MODE", mode}}, rows);
    ASSERT_TRUE(document) << report << ": " << document.error().message();
    // This has to stop the test on failure, as the next line reads the first section.
    ASSERT_EQ(document->Root.Children.size(), 1) << report << " " << mode;
    EXPECT_EQ(document->Root.Children[0].Title, title) << report << " " << mode;
    EXPECT_EQ(document->Count, 1) << report << " " << mode;
  }
}

// Zero is treated by column: the receipt's AMOUNT prints as 0.00, while a payment kind that was
// not used prints as blank. The entry time is joined to its date and loses its seconds, so
// 09:41:07 reads 09:41.
TEST(Register, ReprintsAReceiptWithBlankZeroPayments) {
  auto document = runReport("REGISTER_RECEIPT", {},
                            {{{"AMOUNT", number("0")},
                              {"CASH_AMN", number("0")},
                              {"CHECK_AMN", number("12.5")},
                              {"LAST_DATE", date("2024-03-15")},
                              {"LAST_TIME", text("09:41:07")},
                              {"H.LOGO", text("Acme Services")}}});
  ASSERT_TRUE(document) << document.error().message();
  EXPECT_THAT(columnTexts(*document, "AMOUNT"), ElementsAre("0.00"));
  EXPECT_THAT(columnTexts(*document, "CASH"), ElementsAre(""));
  EXPECT_THAT(columnTexts(*document, "CHECK"), ElementsAre("12.50"));
  EXPECT_THAT(columnTexts(*document, "ENTERED"), ElementsAre("2024-03-15 09:41"));
  EXPECT_THAT(columnTexts(*document, "THANKS"), ElementsAre("T H A N K   Y O U!!"));
}

TEST(CustomerSelection, FiltersByTheSharedCriteria) {
  auto customer = [](std::string phone, bool mail_ok, bool commercial, std::string site_bill,
                     std::string zip) {
    return Values{{"PHONE", text(std::move(phone))}, {"MAIL_OK", flag(mail_ok)},
                  {"COMMERCIAL", flag(commercial)},  {"SITE_BILL", text(std::move(site_bill))},
                  {"ZIP", text(std::move(zip))},     {"R.NAME_KEY", text(phone)}};
  };
  // Row 2 is the only one closed to mail, and SITE_BILL takes the values S, B and 2, where 2
  // stands for both kinds.
  const std::vector<Values> rows = {
      customer("444-1000", true, false, "S", "10001"),
      customer("555-2000", false, false, "B", "10002"),
      customer("555-3000", true, true, "2", "90210"),
      customer("999-4000", true, true, "B", "90211"),
  };
  // The mail criterion holds in each case that does not change it, which is why row 2 is missing
  // from the residential customers and from the phones from 555. An upper bound takes in whatever
  // starts with it: 555-3000 passes a MAX_PHONE of 555, and 10001 passes a ZIP_TO of 1. Switching
  // APPLY_SELECTION off lifts the mail criterion as well.
  expectRecords(
      rows,
      {
          {"defaults ask for mail", "CUSTOMER_LIST", {}, {1, 3, 4}},
          {"customers closed to mail", "CUSTOMER_LIST", {{"MAIL", "false"}}, {2}},
          {"no selection at all", "CUSTOMER_LIST", {{"APPLY_SELECTION", "false"}}, {1, 2, 3, 4}},
          {"commercial ones", "CUSTOMER_LIST", {{"CUSTOMERS", "C"}}, {3, 4}},
          {"residential ones", "CUSTOMER_LIST", {{"CUSTOMERS", "R"}}, {1}},
          {"phones from 555", "CUSTOMER_LIST", {{"MIN_PHONE", "555"}}, {3, 4}},
          {"phones up to 555", "CUSTOMER_LIST", {{"MAX_PHONE", "555"}}, {1, 3}},
          {"billing parties and both", "CUSTOMER_LIST", {{"SITE_BILL", "B"}}, {3, 4}},
          {"billing parties alone",
           "CUSTOMER_LIST",
           {{"SITE_BILL", "B"}, {"INCLUDE_BOTH", "N"}},
           {4}},
          {"postal range applied", "CUSTOMER_LIST", {{"ZIP_FROM", "1"}, {"ZIP_TO", "1"}}, {1}},
          {"postal range switched off",
           "CUSTOMER_LIST",
           {{"ZIP_APPLY", "false"}, {"ZIP_FROM", "1"}, {"ZIP_TO", "1"}},
           {1, 3, 4}},
      });
}

TEST(CustomerLabels, MatchTheLastMergeInTheOrderRowsCome) {
  auto customer = [](std::string zip_key) {
    return Values{{"MAIL_OK", flag(false)}, {"R.ZIP_KEY", text(std::move(zip_key))}};
  };
  // The codes are written in descending order, so that a sorted result (2, 1) can be told from the
  // order the rows come in (1, 2).
  const std::vector<Values> rows = {customer("90210"), customer("10001")};
  // Both customers are closed to mail, so a new selection with its defaults finds nobody. With
  // MATCH set to Y the same rows are printed unsorted and without the mail criterion.
  expectRecords(
      rows, {
                {"a new selection asks for mail", "CUSTOMER_LABELS", {}, {}},
                {"a new selection by postal code", "CUSTOMER_LABELS", {{"MAIL", "false"}}, {2, 1}},
                {"the last merge", "CUSTOMER_LABELS", {{"MATCH", "Y"}}, {1, 2}},
                {"mail merge", "CUSTOMER_MERGE", {{"MAIL", "false"}}, {2, 1}},
            });
}

TEST(CustomerCalls, ListOutstandingContactsBeforeToday) {
  auto customer = [](std::optional<std::string> next) {
    // A customer without a next contact gets an empty value here, not a date, and must appear in
    // neither list.
    return Values{{"NEXT_DATE", next ? date(*next) : expression::Value()},
                  {"R.TODAY", date(std::string(kToday))}};
  };
  const std::vector<Values> rows = {customer("2024-03-14"), customer(std::nullopt),
                                    customer("2024-03-15"), customer("2024-01-02")};
  // The two lists do not overlap: a date before today is outstanding and today's own date is
  // current. The older dates come out in row order here, 2024-03-14 before 2024-01-02.
  expectRecords(rows, {
                          {"outstanding", "CUSTOMER_OUTSTANDING_CALLS", {}, {1, 4}},
                          {"current today", "CUSTOMER_CURRENT_CALLS", {}, {3}},
                      });
}

}  // namespace
}  // namespace quillstone::report
