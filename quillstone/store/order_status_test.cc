/*
 * Checks the status text and code of orders against a fixed business date. A table drives
 * orderStatus through posted and open orders built by two small helpers, and further tests cover
 * the picture of the invoice date, money that can't be read or added, and the trimming done by
 * JobStatus. Today is passed in, so the results do not depend on the clock.
 */
#include "quillstone/store/order_status.h"

#include <gtest/gtest.h>

namespace quillstone::store {
namespace {

// The cases turn on this day: a due date of 2026-03-09 is overdue and 2026-03-10 is due today,
// while work on 2026-03-11 is in the future.
constexpr std::string_view kToday = "2026-03-10";

// The invoice date is the same for each case, hence the [2026-03-01] that ends the posted texts.
// emplace keeps a value already there, so a case could bring its own INV_DATE.
Record posted(Values values) {
  values.emplace("POSTED", "true");
  values.emplace("INV_DATE", "2026-03-01");
  return Record{.ID = 7, .Version = 1, .Values = std::move(values)};
}

// Without POSTED the order goes to openStatus, and its text has no bracketed date.
Record open(Values values) { return Record{.ID = 7, .Version = 1, .Values = std::move(values)}; }

// Amounts left out of a case count as zero: the credit case has a total of -80.00 and no BALANCE.
// The "due later" case is posted with work dated 2026-03-10, which shows that work dated today is
// not a future invoice.
TEST(OrderStatusTest, TextAndCode) {
  Record deleted = open({{"TYPE", "J"}, {"WORK_DATE", "2026-03-01"}});
  // Set by hand because open takes only the values. The mark changes the text but leaves the code
  // at "outstanding".
  deleted.Deleted = true;
  const struct {
    std::string name;
    Record order;
    std::string tech;
    std::string text, code;
  } cases[] = {
      {"overdue with interest",
       posted({{"WORK_DATE", "2026-03-01"},
               {"WORK_TOTAL", "120.00"},
               {"BALANCE", "120.00"},
               {"INTEREST", "5.00"},
               {"DUE_DATE", "2026-03-09"}}),
       "", "Balance OverDue: 125.00 [2026-03-01]", "overdue"},
      {"due today",
       posted({{"WORK_DATE", "2026-03-01"},
               {"WORK_TOTAL", "120.00"},
               {"BALANCE", "20.00"},
               {"DUE_DATE", "2026-03-10"}}),
       "", "Balance Due: 20.00 [2026-03-01]", "due_today"},
      {"due later",
       posted({{"WORK_DATE", "2026-03-10"},
               {"WORK_TOTAL", "120.00"},
               {"BALANCE", "20.00"},
               {"DUE_DATE", "2026-04-01"}}),
       "", "Balance: 20.00 [2026-03-01]", "balance"},
      {"no due date is overdue",
       posted({{"WORK_DATE", "2026-03-01"}, {"WORK_TOTAL", "120.00"}, {"BALANCE", "20.00"}}), "",
       "Balance OverDue: 20.00 [2026-03-01]", "overdue"},
      {"balance above total",
       posted({{"WORK_DATE", "2026-03-01"}, {"WORK_TOTAL", "100.00"}, {"BALANCE", "150.00"}}), "",
       "Invalid Balance: 150.00 [2026-03-01]", "invalid_balance"},
      {"balance on a zero total",
       posted({{"WORK_DATE", "2026-03-01"}, {"WORK_TOTAL", "0.00"}, {"BALANCE", "5.00"}}), "",
       "Invalid Balance: 5.00 [2026-03-01]", "invalid_balance"},
      {"paid", posted({{"WORK_DATE", "2026-03-01"}, {"WORK_TOTAL", "80.00"}, {"BALANCE", "0.00"}}),
       "", "Paid in Full [2026-03-01]", "paid"},
      {"credit", posted({{"WORK_DATE", "2026-03-01"}, {"WORK_TOTAL", "-80.00"}}), "",
       "Credit Invoice [2026-03-01]", "credit"},
      {"no charge, blank reason",
       posted({{"TYPE", "C"}, {"WORK_DATE", "2026-03-01"}, {"CANCEL_RES", "   "}}), "",
       "No Charge- [2026-03-01]", "no_charge"},
      {"redo done", posted({{"TYPE", "R"}, {"WORK_DATE", "2026-03-01"}, {"CANCEL_RES", " RAIN "}}),
       "", "Redo Done-RAIN [2026-03-01]", "redo_done"},
      {"zero job", posted({{"TYPE", "J"}, {"WORK_DATE", "2026-03-01"}}), "",
       "Exception Odd!- [2026-03-01]", "zero_other"},
      {"voided wins", posted({{"WORK_DATE", "2026-03-01"}, {"VOIDED", "true"}, {"BALANCE", "-3"}}),
       "", "VOIDED [2026-03-01]", "voided"},
      {"future invoice", posted({{"TYPE", "J"}, {"WORK_DATE", "2026-03-11"}}), "",
       "Future Inv. [2026-03-01]", "invoice_future"},
      {"future voided", posted({{"WORK_DATE", "2026-03-11"}, {"VOIDED", "true"}}), "",
       "Voided Future Inv. [2026-03-01]", "voided_future"},
      {"future cancelled", posted({{"TYPE", "C"}, {"WORK_DATE", "2026-03-11"}}), "",
       "Exception Future Rec. [2026-03-01]", "cancelled_future"},
      {"future redo", posted({{"TYPE", "R"}, {"WORK_DATE", "2026-03-11"}}), "",
       "Closed Future Redo [2026-03-01]", "redo_future"},
      {"two letters posted in the future", posted({{"TYPE", "JX"}, {"WORK_DATE", "2026-03-11"}}),
       "", "Closed Future Odd! [2026-03-01]", "invoice_future_other"},
      {"two letters in the future", open({{"TYPE", "JX"}, {"WORK_DATE", "2026-03-11"}}), "",
       "Future Odd!", "future"},
      {"two letters in the past", open({{"TYPE", "JX"}, {"WORK_DATE", "2026-03-01"}}), "",
       "Outstanding Odd!", "outstanding"},
      {"future estimate", open({{"TYPE", "E"}, {"WORK_DATE", "2026-03-11"}}), "", "Future Estimate",
       "future"},
      {"future sale", open({{"TYPE", "S"}, {"WORK_DATE", "2026-03-11"}}), "", "Future Odd!",
       "future"},
      {"pending today", open({{"TYPE", "P"}, {"WORK_DATE", "2026-03-10"}}), "SMITH",
       "Pending - Not Called Yet <SMITH>", "pending_uncalled"},
      {"job today", open({{"TYPE", "J"}, {"WORK_DATE", "2026-03-10"}}), "",
       "Today's Job <Not Dispatched Yet>", "job_undispatched"},
      {"blank type is a job", open({{"TYPE", " "}, {"WORK_DATE", "2026-03-10"}}), "",
       "Today's Job <Not Dispatched Yet>", "job_undispatched"},
      {"estimate today", open({{"TYPE", "E"}, {"WORK_DATE", "2026-03-10"}}), "",
       "Estimate - Not Dispatched Yet", "undispatched"},
      {"estimate today with Smith", open({{"TYPE", "E"}, {"WORK_DATE", "2026-03-10"}}), "Smith",
       "Today's Estimate <Smith>", "today"},
      {"sale today", open({{"TYPE", "S"}, {"WORK_DATE", "2026-03-10"}}), "", "Today's Odd!",
       "today"},
      {"sale today with a technician", open({{"TYPE", "S"}, {"WORK_DATE", "2026-03-10"}}), "LEE",
       "Today's Odd! <LEE>", "today"},
      {"past sale", open({{"TYPE", "S"}, {"WORK_DATE", "2026-03-01"}}), "", "Outstanding Sale",
       "outstanding"},
      {"prepaid", open({{"WORK_DATE", "2026-03-01"}, {"BALANCE", "-25.00"}}), "",
       "Outstanding (PrePaid:25.00)", "outstanding"},
      {"deleted", deleted, "LEE", "DELETED! Outstanding <LEE>", "outstanding"},
  };
  for (const auto& c : cases) {
    auto status = orderStatus(c.order, c.tech, kToday, "");
    // ASSERT ends the whole test at the first order that fails, since the next line would
    // dereference a result with no value.
    ASSERT_TRUE(status) << c.name << ": " << status.error().message();
    EXPECT_EQ(*status, (OrderStatus{c.text, c.code})) << c.name;
  }
}

// One stored date gives both texts: 2026-03-01 is written month first under "@D" and day first
// under "@E".
TEST(OrderStatusTest, TheInvoiceDateInTheReadersPicture) {
  const Record future = posted({{"TYPE", "J"}, {"WORK_DATE", "2026-03-11"}});
  for (const auto& [picture, text] :
       {std::pair{"@D", "Future Inv. [03/01/2026]"}, std::pair{"@E", "Future Inv. [01/03/2026]"}}) {
    auto shown = JobStatus(future, "", kToday, picture);
    ASSERT_TRUE(shown) << picture;
    EXPECT_EQ(*shown, text) << picture;
  }
}

TEST(OrderStatusTest, UnreadableMoneyFails) {
  // An open order shows neither WORK_TOTAL nor INTEREST, yet three decimal places in either still
  // fail it, because the amounts are read before the order is sorted into its case.
  for (const char* field : {"BALANCE", "WORK_TOTAL", "INTEREST"}) {
    EXPECT_FALSE(orderStatus(open({{field, "1.234"}}), "", kToday, "")) << field;
  }
  // Here the sum is what fails. In hundredths the balance is 9223372036854775807, the largest
  // std::int64_t, so adding one more overflows.
  EXPECT_FALSE(orderStatus(open({{"BALANCE", "92233720368547758.07"}, {"INTEREST", "0.01"}}), "",
                           kToday, ""));
}

TEST(OrderStatusTest, JobStatusTrimsTheTechnician) {
  auto text =
      JobStatus(open({{"TYPE", "E"}, {"WORK_DATE", "2026-03-10"}}), "  Smith \t", kToday, "");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "Today's Estimate <Smith>");
  // A name of blanks trims to nothing: the estimate counts as undispatched and no angle brackets
  // are added.
  text = JobStatus(open({{"TYPE", "E"}, {"WORK_DATE", "2026-03-10"}}), "   ", kToday, "");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "Estimate - Not Dispatched Yet");
}

}  // namespace
}  // namespace quillstone::store
