/*
 * Works out the status of an order as a text and a code. orderStatus reads the money, fills in a
 * blank type, then sends the order one of three ways: posted with a work date after today, posted
 * otherwise, or not posted. Within each way the tests run in a fixed order and the first match
 * wins, so moving one can change the result. Dates are compared as text, which follows the
 * calendar only while they are year first and zero padded.
 */
#include "quillstone/store/order_status.h"

#include <cstdint>

#include "quillstone/orders/header.h"
#include "quillstone/orders/money.h"
#include "quillstone/store/invoice.h"
#include "tessaly/base/unicode.h"

namespace quillstone::store {
namespace {

using tessaly::unicode::TrimSpace;

std::string typeName(std::string_view type) {
  if (type == "J") return "Job";
  if (type == "A") return "Adjustment";
  if (type == "E") return "Estimate";
  if (type == "P") return "Pending";
  if (type == "R") return "Redo";
  if (type == "S") return "Sale";
  return "Odd!";
}

// A "J" needs no entry, since openStatus returns before calling this for one.
std::string shortTypeName(std::string_view type) {
  if (type == "A") return "Adj.";
  if (type == "P") return "Pnd.";
  if (type == "E") return "Est.";
  if (type == "R") return "Redo";
  if (type == "S") return "Sale";
  return "Odd!";
}

// The tests use balance and total; owed, the balance plus interest, is only shown. A balance of
// 120.00 with interest of 5.00 on a total of 120.00 still lies within the total and reads 125.00.
struct Figures {
  std::int64_t balance = 0;
  std::int64_t total = 0;
  std::int64_t owed = 0;
};

OrderStatus postedStatus(const Values& values, std::string_view type, const Figures& figures,
                         std::string_view today) {
  if (Text(values, "VOIDED") == "true") return {"VOIDED", "voided"};
  // The hyphen stays when the reason is blank, which gives "No Charge-".
  const std::string reason = "-" + std::string(TrimSpace(Text(values, "CANCEL_RES")));
  if (figures.total == 0 && figures.balance == 0) {
    if (type == "C") return {"No Charge" + reason, "no_charge"};
    if (type == "R") return {"Redo Done" + reason, "redo_done"};
    return {"Exception Odd!" + reason, "zero_other"};
  }
  if (figures.total > 0 && figures.balance == 0) return {"Paid in Full", "paid"};
  const std::string owed = moneyText(figures.owed);
  if (figures.total > 0 && figures.balance > 0 && figures.balance <= figures.total) {
    // A blank due date sorts before every date.
    const std::string due = Text(values, "DUE_DATE");
    if (due < today) return {"Balance OverDue: " + owed, "overdue"};
    if (due == today) return {"Balance Due: " + owed, "due_today"};
    return {"Balance: " + owed, "balance"};
  }
  if (figures.total < 0 && figures.balance == 0) return {"Credit Invoice", "credit"};
  // Left here are a balance above the total (150.00 on 100.00), a negative one, and a balance
  // other than zero on a zero or negative total.
  return {"Invalid Balance: " + owed, "invalid_balance"};
}

OrderStatus futureInvoiceStatus(const Values& values, std::string_view type) {
  if (Text(values, "VOIDED") == "true") return {"Voided Future Inv.", "voided_future"};
  if (type == "C") return {"Exception Future Rec.", "cancelled_future"};
  if (type == "J") return {"Future Inv.", "invoice_future"};
  if (type == "R") return {"Closed Future Redo", "redo_future"};
  return {"Closed Future Odd!", "invoice_future_other"};
}

// A blank work date sorts before today, so the order reads as outstanding.
OrderStatus openStatus(std::string_view type, std::string_view work_date, std::string_view tech,
                       std::string_view today) {
  const bool future = work_date > today;
  const bool due_today = work_date == today;
  const std::string name = type == "S" && (future || due_today) ? "Odd!" : typeName(type);
  if (future) return {"Future " + name, "future"};
  if (due_today) {
    // Tested before the technician, so a pending order reads as uncalled even with one assigned.
    if (type == "P") return {"Pending - Not Called Yet", "pending_uncalled"};
    if (!tech.empty()) return {"Today's " + name, "today"};
    if (type == "J") return {"Today's Job <Not Dispatched Yet>", "job_undispatched"};
    if (type == "R" || type == "E") return {name + " - Not Dispatched Yet", "undispatched"};
    return {"Today's " + name, "today"};
  }
  if (type == "J") return {"Outstanding", "outstanding"};
  return {"Outstanding " + shortTypeName(type), "outstanding"};
}

}  // namespace

Result<OrderStatus> orderStatus(const Record& order, std::string_view tech, std::string_view today,
                                std::string_view date_picture) {
  const Values& values = order.Values;
  Figures figures;
  // All three amounts are read before the branch, so unreadable money fails an open order too.
  TY_ASSIGN_OR_RETURN(figures.balance, money(values, "BALANCE"));
  TY_ASSIGN_OR_RETURN(figures.total, money(values, "WORK_TOTAL"));
  TY_ASSIGN_OR_RETURN(const std::int64_t interest, money(values, "INTEREST"));
  TY_ASSIGN_OR_RETURN(figures.owed, orders::MoneySum({figures.balance, interest}));

  std::string type = Text(values, "TYPE");
  if (TrimSpace(type).empty()) type = "J";
  const std::string work_date = Text(values, "WORK_DATE");
  OrderStatus status;
  if (Text(values, "POSTED") == "true") {
    status = work_date > today ? futureInvoiceStatus(values, type)
                               : postedStatus(values, type, figures, today);
    status.Text += " [" + orders::ShownDate(Text(values, "INV_DATE"), date_picture) + "]";
  } else {
    status = openStatus(type, work_date, tech, today);
    if (figures.balance < 0) {
      // Zero less the negative balance: -25.00 shows as 25.00.
      TY_ASSIGN_OR_RETURN(const std::int64_t prepaid, orders::MoneyNet({0}, {figures.balance}));
      status.Text += " (PrePaid:" + moneyText(prepaid) + ")";
    }
  }
  if (order.Deleted) status.Text = "DELETED! " + status.Text;
  if (!tech.empty()) status.Text += " <" + std::string(tech) + ">";
  return status;
}

// Trimming comes first because openStatus tests whether tech is empty: a name of blanks must count
// as none.
Result<std::string> JobStatus(const Record& order, std::string_view tech, std::string_view today,
                              std::string_view date_picture) {
  TY_ASSIGN_OR_RETURN(OrderStatus status, orderStatus(order, TrimSpace(tech), today, date_picture));
  return std::move(status.Text);
}

}  // namespace quillstone::store
