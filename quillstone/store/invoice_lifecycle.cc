/*
 * Settles, marks and restores the rows of an invoice, with one invoiceReversal carrying what the
 * undo needs. VoidInvoice fills it step by step: first the order's money texts, then how the
 * payment was settled, then one mark for each line, and it ends with the ORDERS row and the stock.
 * The JSON methods let that record be stored inside an event's details and read back.
 * ReinstateInvoice then chooses its money steps by Mode and walks the marks, so the mode texts and
 * the two line tables must stay the same on both sides. ImportedInvoiceReversal builds such a
 * record through the same marking code, but without a writer.
 */
#include "quillstone/store/invoice_lifecycle.h"

#include <array>
#include <utility>

#include "quillstone/orders/money.h"
#include "quillstone/orders/values.h"
#include "quillstone/store/invoice.h"
#include "tessaly/base/json_codec.h"

namespace quillstone::store {

namespace json = tessaly::json;
using tessaly::Context;

// A member that fails returns before EndObject, so after an error the writer holds an unfinished
// object and its output must be dropped.
Status invoiceChildMark::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "ID", ID));
  TY_TRY(json::WriteMember(out, "Marker", Marker));
  TY_TRY(json::WriteMember(out, "Deleted", Deleted));
  out.EndObject();
  return {};
}

Result<invoiceChildMark> invoiceChildMark::ReadJSON(const nlohmann::json& tree,
                                                    std::string_view where) {
  invoiceChildMark mark;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  // When ReadObject reports no object, the result is a mark with its default values, not an error.
  if (!present) return mark;
  TY_TRY(json::ReadMember(tree, "ID", mark.ID));
  TY_TRY(json::ReadMember(tree, "Marker", mark.Marker));
  TY_TRY(json::ReadMember(tree, "Deleted", mark.Deleted));
  return mark;
}

// The two lists are written through invoiceChildMark's own WriteJSON. Member names here and in
// ReadJSON must change together, or a stored void can no longer be undone.
Status invoiceReversal::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "Balance", Balance));
  TY_TRY(json::WriteMember(out, "Interest", Interest));
  TY_TRY(json::WriteMember(out, "InterestPaid", InterestPaid));
  TY_TRY(json::WriteMember(out, "Services", Services));
  TY_TRY(json::WriteMember(out, "Technicians", Technicians));
  TY_TRY(json::WriteMember(out, "Mode", Mode));
  TY_TRY(json::WriteMember(out, "ReceiptID", ReceiptID));
  TY_TRY(json::WriteMember(out, "ReceiptType", ReceiptType));
  TY_TRY(json::WriteMember(out, "Amount", Amount));
  out.EndObject();
  return {};
}

Result<invoiceReversal> invoiceReversal::ReadJSON(const nlohmann::json& tree,
                                                  std::string_view where) {
  invoiceReversal reversal;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  // An absent object gives a reversal with an empty Mode, which ReinstateInvoice treats like
  // "none": it moves no receipt and has no lines to change.
  if (!present) return reversal;
  TY_TRY(json::ReadMember(tree, "Balance", reversal.Balance));
  TY_TRY(json::ReadMember(tree, "Interest", reversal.Interest));
  TY_TRY(json::ReadMember(tree, "InterestPaid", reversal.InterestPaid));
  TY_TRY(json::ReadMember(tree, "Services", reversal.Services));
  TY_TRY(json::ReadMember(tree, "Technicians", reversal.Technicians));
  TY_TRY(json::ReadMember(tree, "Mode", reversal.Mode));
  TY_TRY(json::ReadMember(tree, "ReceiptID", reversal.ReceiptID));
  TY_TRY(json::ReadMember(tree, "ReceiptType", reversal.ReceiptType));
  TY_TRY(json::ReadMember(tree, "Amount", reversal.Amount));
  return reversal;
}

// Reversal is optional, so an event that voids nothing can be written without one.
Status invoiceEventDetails::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "Voided", Voided));
  TY_TRY(json::WriteMember(out, "Reversal", Reversal));
  TY_TRY(json::WriteMember(out, "ReinstatesOperation", ReinstatesOperation));
  TY_TRY(json::WriteMember(out, "RestorePayment", RestorePayment));
  out.EndObject();
  return {};
}

Result<invoiceEventDetails> invoiceEventDetails::ReadJSON(const nlohmann::json& tree,
                                                          std::string_view where) {
  invoiceEventDetails details;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return details;
  TY_TRY(json::ReadMember(tree, "Voided", details.Voided));
  TY_TRY(json::ReadMember(tree, "Reversal", details.Reversal));
  TY_TRY(json::ReadMember(tree, "ReinstatesOperation", details.ReinstatesOperation));
  TY_TRY(json::ReadMember(tree, "RestorePayment", details.RestorePayment));
  return details;
}

namespace {

// Ties a line table to the relation its rows are read by and the field that voids them, so that
// voiding and reinstating use the same three names.
struct lineTable {
  std::string_view Table;
  std::string_view Relation;
  std::string_view Marker;  // the field that marks a line voided
};
constexpr lineTable kServiceLines{"OR_LINES", "services", "LINETYPE"};
constexpr lineTable kTechnicianLines{"TE_LINES", "technicians", "TE_TYPE"};

// A reversal's start: the order's money texts, nothing settled yet.
invoiceReversal startReversal(const Record& order) {
  // Copies the texts as they stand, before any write. Mode "none" is the answer when no later step
  // settles money; Amount stays empty until VoidInvoice sets it.
  return {.Balance = Text(order.Values, "BALANCE"),
          .Interest = Text(order.Values, "INTEREST"),
          .InterestPaid = Text(order.Values, "INT_PAID"),
          .Mode = "none"};
}

// Marks every line of `lines`; with a writer, also voids the live ones.
Status markLines(const Context& ctx, InvoiceReader& reader, InvoiceWriter* writer,
                 const Record& order, const lineTable& lines,
                 std::vector<invoiceChildMark>& marks) {
  // The rows are read in full before the first change, so the markers recorded below are those
  // from before this void.
  TY_ASSIGN_OR_RETURN(const std::vector<Record> rows,
                      reader.Children(ctx, order.ID, lines.Table, lines.Relation));
  for (const Record& row : rows) {
    marks.push_back(
        {.ID = row.ID, .Marker = Text(row.Values, lines.Marker), .Deleted = row.Deleted});
    // A deleted row is recorded but not written, because Change fails with ErrConflict on a
    // deleted row and that would stop the whole void. Without a writer the loop only records.
    if (writer == nullptr || row.Deleted) continue;
    TY_TRY(writer->Change(ctx, lines.Table, row.ID, {{std::string(lines.Marker), "V"}},
                          "void_invoice_detail"));
  }
  return {};
}

Status markAllLines(const Context& ctx, InvoiceReader& reader, InvoiceWriter* writer,
                    const Record& order, invoiceReversal& reversal) {
  // Services go before technicians; an error in the first leaves the second list empty.
  TY_TRY(markLines(ctx, reader, writer, order, kServiceLines, reversal.Services));
  return markLines(ctx, reader, writer, order, kTechnicianLines, reversal.Technicians);
}

// Settles `paid` (the principal and the interest paid) received on the order.
Status settlePayment(const Context& ctx, InvoiceWriter& writer, const Record& order,
                     const InvoiceLifecyclePolicy& policy, std::int64_t principal,
                     std::int64_t interest_paid, std::int64_t paid, invoiceReversal& reversal) {
  // The three outcomes are tried in order: a single matching receipt is voided, else receipts on
  // record are kept, else a refund is written. The caller comes here only with `paid` above zero.
  TY_ASSIGN_OR_RETURN(const std::optional<Record> receipt, writer.Receipt(ctx, order));
  if (receipt) {
    TY_ASSIGN_OR_RETURN(const std::int64_t amount, money(receipt->Values, "AMOUNT"));
    // The comparison is with the principal, without interest. This equality lets ReinstateInvoice
    // find the old balance as WORK_TOTAL less AMOUNT: with a total of 100.00 and a balance of
    // 20.00, a receipt of 80.00 matches, and 100.00 - 80.00 gives 20.00 again.
    if (amount == principal) {
      // One receipt paid the invoice: it is voided with it.
      reversal.Mode = "void_receipt";
      reversal.ReceiptID = receipt->ID;
      reversal.ReceiptType = Text(receipt->Values, "RECE_TYPE");
      return writer.Change(ctx, "REGISTER", receipt->ID, {{"RECE_TYPE", "V"}},
                           "void_invoice_receipt");
    }
  }
  // The order names a receipt, but no single one equals the principal, for example 50.00 against
  // 80.00. No money row is written here; the receipt found, if any, is only noted.
  if (!Text(order.Values, "RECEIPT_NO").empty()) {
    reversal.Mode = "retained_receipts";
    if (receipt) {
      reversal.ReceiptID = receipt->ID;
      reversal.ReceiptType = Text(receipt->Values, "RECE_TYPE");
    }
    return {};
  }
  // The refund is a receipt with a negative amount: 85.00 paid gives -85.00.
  const std::string refunded = moneyText(-paid);
  const Values refund = {
      {"CUST_ID", orders::ValueOf(order.Values, "BILL_PHONE")},
      {"CUST_NAME", orders::ValueOf(order.Values, "BILL_TO")},
      {"COMPANY_ID", orders::ValueOf(order.Values, "COMPANY_ID")},
      {"AMOUNT", refunded},
      {"OTHER_AMN", refunded},
      {"RECE_DATE", orders::ValueOf(order.Values, "WORK_DATE")},
      {"RECE_DESC", "* REFUND INV. # " + Text(order.Values, "INVOICE_NO")},
      {"LAST_DATE", policy.Today},
      {"LAST_TIME", businessClockText(policy.BusinessClock)},
      {"REMAINDER", "0.00"},
  };
  // The principal and interest are passed as positive amounts, since Refund itself allocates their
  // negatives. Mode is set only after this succeeds, so a failed refund leaves it at "none".
  TY_ASSIGN_OR_RETURN(reversal.ReceiptID,
                      writer.Refund(ctx, order.ID, refund, principal, interest_paid));
  reversal.Mode = "refund_receipt";
  return {};
}

}  // namespace

Status VoidInvoice(const Context& ctx, InvoiceWriter& writer, const Record& order,
                   const InvoiceLifecyclePolicy& policy, invoiceReversal& reversal) {
  // Replaces whatever the caller's reversal held, so that marks from an earlier use are not mixed
  // with these.
  reversal = startReversal(order);
  TY_ASSIGN_OR_RETURN(const std::int64_t total, money(order.Values, "WORK_TOTAL"));
  TY_ASSIGN_OR_RETURN(const std::int64_t balance, money(order.Values, "BALANCE"));
  TY_ASSIGN_OR_RETURN(const std::int64_t interest_paid, money(order.Values, "INT_PAID"));
  // What was paid is derived from the order, not from receipts. A total of 100.00, a balance of
  // 20.00 and 5.00 of interest paid give a principal of 80.00 and 85.00 paid.
  TY_ASSIGN_OR_RETURN(const std::int64_t principal, orders::MoneyNet({total}, {balance}));
  TY_ASSIGN_OR_RETURN(const std::int64_t paid, orders::MoneySum({principal, interest_paid}));
  // A balance above the total makes `paid` negative when no interest offsets it; Amount then reads
  // 0.00 and no settlement is made.
  reversal.Amount = moneyText(paid > 0 ? paid : 0);
  if (paid > 0) {
    TY_TRY(settlePayment(ctx, writer, order, policy, principal, interest_paid, paid, reversal));
  }
  // The writer serves as the reader too, so the lines are read through the same object that
  // changes them.
  TY_TRY(markAllLines(ctx, writer, &writer, order, reversal));
  TY_TRY(writer.Change(ctx, "ORDERS", order.ID, {{"VOIDED", "true"}}, "void_invoice"));
  return writer.Stock(ctx, order.ID, "reverse");
}

Result<std::string> ReinstateInvoice(const Context& ctx, InvoiceWriter& writer, const Record& order,
                                     bool restore_payment, std::string_view operation,
                                     const invoiceReversal& reversal) {
  // These start as the order's present values, so a mode that recalculates none of them, such as
  // "retained_receipts", writes them back unchanged.
  std::optional<std::string> balance = orders::ValueOf(order.Values, "BALANCE");
  std::optional<std::string> interest_text = orders::ValueOf(order.Values, "INTEREST");
  std::optional<std::string> interest_paid_text = orders::ValueOf(order.Values, "INT_PAID");
  if (reversal.Mode == "void_receipt") {
    TY_ASSIGN_OR_RETURN(const Record receipt, writer.ReceiptByID(ctx, reversal.ReceiptID));
    // The receipt must still be as the void left it. Any type but "V" means that it was changed
    // since, and the conflict is returned before anything is written.
    if (receipt.Deleted || Text(receipt.Values, "RECE_TYPE") != "V") {
      return std::unexpected(Error(ErrConflict));
    }
    // Without restore_payment the receipt stays voided and the whole WORK_TOTAL becomes the
    // balance.
    TY_ASSIGN_OR_RETURN(std::int64_t remaining, money(order.Values, "WORK_TOTAL"));
    if (restore_payment) {
      // The principal balance before the void; the interest owed stays in
      // INTEREST and is not owed a second time.
      TY_ASSIGN_OR_RETURN(const std::int64_t paid, money(receipt.Values, "AMOUNT"));
      TY_ASSIGN_OR_RETURN(remaining, orders::MoneyNet({remaining}, {paid}));
      TY_TRY(writer.Change(ctx, "REGISTER", receipt.ID, {{"RECE_TYPE", "Q"}},
                           "reinstate_invoice_receipt"));
    }
    balance = moneyText(remaining);
  } else if (reversal.Mode == "refund_receipt") {
    TY_ASSIGN_OR_RETURN(const Record refund, writer.ReceiptByID(ctx, reversal.ReceiptID));
    // The refund must still be in force: once deleted or voided, it can be neither voided again
    // nor counted as money the customer keeps.
    if (refund.Deleted || Text(refund.Values, "RECE_TYPE") == "V") {
      return std::unexpected(Error(ErrConflict));
    }
    if (restore_payment) {
      // The refunded money is the invoice's payment again: the refund is
      // voided. It keeps its allocation, as a voided paying receipt does,
      // so it still reads as the refund it was; a voided receipt pays
      // nothing, and the payments it gave back count again.
      TY_TRY(writer.Change(ctx, "REGISTER", refund.ID, {{"RECE_TYPE", "V"}},
                           "reinstate_invoice_refund"));
    } else {
      // What the refunded payment had paid: the principal and the interest.
      TY_ASSIGN_OR_RETURN(const std::int64_t total, money(order.Values, "WORK_TOTAL"));
      // The balance at the void comes from the reversal, while the amounts added to below come
      // from the order as it is now. The principal is right only while WORK_TOTAL is what it was
      // at the void.
      TY_ASSIGN_OR_RETURN(const std::int64_t balance_then, orders::Money(reversal.Balance));
      TY_ASSIGN_OR_RETURN(const std::int64_t interest_paid, orders::Money(reversal.InterestPaid));
      TY_ASSIGN_OR_RETURN(const std::int64_t principal, orders::MoneyNet({total}, {balance_then}));
      // The customer keeps the refund and owes again all it had paid: the
      // principal in BALANCE and the interest in INTEREST, none of it paid.
      TY_ASSIGN_OR_RETURN(const std::int64_t owed, money(order.Values, "BALANCE"));
      TY_ASSIGN_OR_RETURN(const std::int64_t interest, money(order.Values, "INTEREST"));
      TY_ASSIGN_OR_RETURN(const std::int64_t paid_now, money(order.Values, "INT_PAID"));
      // With a total of 100.00, a balance of 20.00 and 5.00 of interest paid, both at the void and
      // now, the principal is 80.00: BALANCE becomes 100.00, INTEREST grows by 5.00 and INT_PAID
      // falls to 0.00.
      TY_ASSIGN_OR_RETURN(const std::int64_t balance_now, orders::MoneySum({owed, principal}));
      TY_ASSIGN_OR_RETURN(const std::int64_t interest_now,
                          orders::MoneySum({interest, interest_paid}));
      TY_ASSIGN_OR_RETURN(const std::int64_t interest_paid_now,
                          orders::MoneyNet({paid_now}, {interest_paid}));
      balance = moneyText(balance_now);
      interest_text = moneyText(interest_now);
      interest_paid_text = moneyText(interest_paid_now);
    }
  }
  // Holds pointers only: the tables are constants and the lists belong to the caller's reversal,
  // which outlives the loop.
  const std::array<std::pair<const lineTable*, const std::vector<invoiceChildMark>*>, 2> marked = {
      {{&kServiceLines, &reversal.Services}, {&kTechnicianLines, &reversal.Technicians}}};
  for (const auto& [lines, marks] : marked) {
    for (const invoiceChildMark& mark : *marks) {
      // The void did not write these rows, so there is nothing to undo, and a Change on a deleted
      // row would fail.
      if (mark.Deleted) continue;
      TY_TRY(writer.Change(ctx, lines->Table, mark.ID, {{std::string(lines->Marker), ""}},
                           "reinstate_invoice_detail"));
    }
  }
  // The flag and the three money fields go in one change, after every receipt and line step has
  // succeeded.
  TY_TRY(writer.Change(ctx, "ORDERS", order.ID,
                       {{"VOIDED", "false"},
                        {"BALANCE", balance},
                        {"INTEREST", interest_text},
                        {"INT_PAID", interest_paid_text}},
                       "reinstate_invoice"));
  // Takes back the "reverse" of the void, so the stock is consumed once again.
  TY_TRY(writer.Stock(ctx, order.ID, "consume"));
  return std::string(operation);
}

Result<invoiceReversal> ImportedInvoiceReversal(const Context& ctx, InvoiceReader& reader,
                                                const Record& order) {
  invoiceReversal reversal = startReversal(order);
  TY_ASSIGN_OR_RETURN(const std::optional<Record> receipt, reader.Receipt(ctx, order));
  // A voided receipt is the only settlement recognised here; anything else keeps Mode "none", and
  // a later reinstatement leaves the money fields as they are.
  if (receipt && Text(receipt->Values, "RECE_TYPE") == "V") {
    reversal.Mode = "void_receipt";
    reversal.ReceiptID = receipt->ID;
    // The row now reads "V", so its earlier type cannot be read from it; "Q" is the type that
    // ReinstateInvoice gives a restored receipt.
    reversal.ReceiptType = "Q";
  }
  // The null writer makes this a pure read. The markers are those the lines carry now, which may
  // already be the voided ones.
  TY_TRY(markAllLines(ctx, reader, nullptr, order, reversal));
  return reversal;
}

}  // namespace quillstone::store
