/*
 * Decides which changes of state a posted invoice allows, asks the user to confirm one and carries
 * it out. The availability list and Execute share eligible and liveReplacement, so a button and
 * the command behind it follow the same status and rights rules; Execute adds the recall guard for
 * a deleted order. Execute gathers the order, the finance rights, the reversal to undo and the
 * lines, hashes them into the facts of its questions, and makes its own writes after the
 * confirming answer. The journal row comes after the void or reinstatement and before a soft
 * delete.
 */
#include "quillstone/tessalyqs/posting/invoice_commands.h"

#include <utility>

#include "quillstone/store/errors.h"
#include "quillstone/tessalyqs/posting/invoice_children.h"
#include "quillstone/tessalyqs/posting/invoice_preparation.h"
#include "quillstone/tessalyqs/posting/invoice_tables.h"
#include "quillstone/tessalyqs/posting/order_marks.h"
#include "quillstone/tessalyqs/posting/receipt_entry.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "tessaly/base/hash.h"
#include "tessaly/base/json.h"
#include "tessaly/base/json_codec.h"

namespace quillstone::tessalyqs {
namespace {

namespace json = tessaly::json;
namespace value = tessaly::value;
namespace work = tessaly::work;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;

Error invalid() { return Error(store::ErrInvalid); }

// Only the exact canonical text "true" counts; whatever else canonicalText gives for the field
// reads as false.
bool isTrue(const std::optional<tessaly::record::ValueMap>& values, std::string_view field) {
  return canonicalText(values, field) == "true";
}
// "restore" is left out because it brings the order back still voided.
bool reinstates(std::string_view action) {
  return action == "reinstate" || action == "restore_reinstate";
}

// Null is turned into empty text here rather than left to String(), so the facts hold a plain
// empty string for it.
std::string textOf(const value::Value& v) { return v.IsNull() ? "" : v.String(); }

work::Result outcome(std::string_view name, std::string message = {}) {
  return {.Outcome = std::string(name), .Message = std::move(message)};
}

// Each list becomes an array of its own, which keeps the border between services and technicians
// in the hashed text: a row that moved from one list to the other would change the facts.
Status writeRecords(json::Writer& out, const std::vector<store::Record>& records) {
  out.BeginArray();
  for (const store::Record& record : records) TY_TRY(record.WriteJSON(out));
  out.EndArray();
  return {};
}

// The payments of the order as the facts hold them: each row's six values
// as texts.
Status writePayments(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                     json::Writer& out, const invoiceState& state) {
  const store::Record& order = state.Order;
  // A field the order lacks and one stored as null both give empty text, so the statement gets a
  // text parameter in either case.
  const auto text = [&order](std::string_view field) {
    const auto found = order.Values.find(std::string(field));
    return found == order.Values.end() ? std::string() : found->second.value_or("");
  };
  TY_ASSIGN_OR_RETURN(const value::Value receipt, value::NewText(text("RECEIPT_NO")));
  TY_ASSIGN_OR_RETURN(const value::Value phone, value::NewText(text("BILL_PHONE")));
  // The last parameter is the receipt of the reversal to undo. Execute fills that reversal only
  // for the two reinstating actions; for the others it is the default value.
  TY_ASSIGN_OR_RETURN(auto rows, reader.Query(ctx, kInvoicePaymentsStatement,
                                              {value::NewInteger(order.ID), receipt, phone,
                                               value::NewInteger(state.Reversal.ReceiptID)}));
  out.BeginArray();
  while (rows->Next()) {
    out.BeginArray();
    for (const value::Value& v : rows->Values()) out.String(textOf(v));
    out.EndArray();
  }
  out.EndArray();
  // The loop also ends when reading fails, so Err has to be asked before the payments written so
  // far count as complete.
  TY_TRY(rows->Err());
  return rows->Close();
}

// The order's identity from a request naming exactly one ORDERS record.
Result<tessaly::record::ID> requestedOrder(const work::Request& request) {
  // The tests run from left to right, so the record and its identity are known to be present
  // before the size is read. An identity of two parts is as invalid as an empty one.
  if (request.Entity != "ORDERS" || !request.Record || !request.Record->ID ||
      request.Record->ID->size() != 1) {
    return std::unexpected(invalid());
  }
  return *request.Record->ID;
}

// Splits the pair the tables find: the operation's text is returned and its reversal moves into
// the out parameter, which stays untouched if the lookup fails.
Result<std::string> reversalBefore(const tessaly::Context& ctx, invoiceTables& tables,
                                   const store::Record& order, store::invoiceReversal& reversal) {
  TY_ASSIGN_OR_RETURN(auto found, tables.previous(ctx, order));
  reversal = std::move(found.second);
  return std::move(found.first);
}

}  // namespace

// An action without a line of its own gets the last label, so a new action needs a test here or it
// will be offered as a reinstatement.
std::string invoiceLabel(std::string_view action) {
  if (action == "void") return "Void invoice";
  if (action == "delete") return "Delete invoice";
  if (action == "restore") return "Undelete as void";
  if (action == "restore_reinstate") return "Undelete and reinstate invoice";
  return "Reinstate invoice";
}

// An empty entity passes as ORDERS, and an order that is not posted allows nothing. For example, a
// live record that is voided, with DeleteInvoice held and ModifyInvoice not, allows "reinstate"
// but neither "void" nor "delete".
bool eligible(std::string_view action, const tessaly::record::Record& record,
              const store::OrderFinanceContext& finance) {
  if ((!record.Entity.empty() && record.Entity != "ORDERS") || !isTrue(record.Values, "POSTED")) {
    return false;
  }
  const bool voided = isTrue(record.Values, "VOIDED");
  // A deleted order can only be brought back, and only while voided. This branch returns for every
  // deleted order, so the tests below it deal with orders that are not deleted.
  if (record.DeletedAt) {
    return (action == "restore" || action == "restore_reinstate") && voided &&
           finance.DeleteInvoice;
  }
  if (action == "void") return !voided && finance.ModifyInvoice;
  // A delete may include a void, and it asks for both rights even when the invoice is voided
  // already.
  if (action == "delete") return finance.ModifyInvoice && finance.DeleteInvoice;
  if (action == "reinstate") return voided && finance.DeleteInvoice;
  return false;
}

// Follows a chain: the order leads to an operation, the operation to the replacing order, and that
// order's present state decides. A chain that ends early means the order was not replaced; a
// failed read is an error, not a false.
Result<bool> liveReplacement(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                             std::int64_t order) {
  std::string operation;
  {
    // Each query has a block of its own, so its rows are closed and gone before the next statement
    // runs on the same reader.
    TY_ASSIGN_OR_RETURN(auto rows,
                        reader.Query(ctx, kInvoicePreviousStatement, {value::NewInteger(order)}));
    if (rows->Next()) {
      const std::vector<value::Value> row = rows->Values();
      // Only the first value of the first row is used; no row leaves the operation empty, which
      // ends the search below.
      if (!row.empty()) operation = row.front().String();
    }
    TY_TRY(rows->Err());
    TY_TRY(rows->Close());
  }
  if (operation.empty()) return false;
  std::optional<std::int64_t> replacement;
  {
    TY_ASSIGN_OR_RETURN(const value::Value key, value::NewText(operation));
    TY_ASSIGN_OR_RETURN(auto rows, reader.Query(ctx, kInvoiceReplacementStatement, {key}));
    if (rows->Next()) {
      const std::vector<value::Value> row = rows->Values();
      // A null or a value that is no integer leaves the replacement unset, which counts as not
      // replaced.
      if (row.size() == 1 && row.front().Integer()) replacement = *row.front().Integer();
    }
    TY_TRY(rows->Err());
    TY_TRY(rows->Close());
  }
  if (!replacement) return false;
  TY_ASSIGN_OR_RETURN(const tessaly::record::Record replacing,
                      reader.Get(ctx, "ORDERS", {value::NewInteger(*replacement)}));
  return !replacing.DeletedAt && !isTrue(replacing.Values, "VOIDED");
}

// If either list fails the call fails, so facts are never computed over half of the lines.
Result<invoiceLines> readInvoiceLines(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                                      std::int64_t order) {
  invoiceLines out;
  TY_ASSIGN_OR_RETURN(out.Services, invoiceChildren(ctx, reader, order, "OR_LINES", "services"));
  TY_ASSIGN_OR_RETURN(out.Technicians,
                      invoiceChildren(ctx, reader, order, "TE_LINES", "technicians"));
  return out;
}

Result<std::string> invoiceFacts(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                                 std::string_view operation,
                                 const std::vector<store::Record>& services,
                                 const invoiceState& state) {
  json::Writer out;
  // The order enters by its identity and version; its field values are not written out themselves.
  out.BeginArray()
      .String(state.User)
      .String(state.Today)
      .Int(state.Order.ID)
      .Int(state.Order.Version)
      .String(state.Finance.Fingerprint);
  TY_TRY(writeRecords(out, services));
  TY_TRY(writeRecords(out, state.Technicians));
  TY_TRY(writePayments(ctx, reader, out, state));
  out.String(operation);
  TY_TRY(state.Reversal.WriteJSON(out));
  out.EndArray();
  return tessaly::Sha256Hex(std::move(out).Take());
}

// For "void" this gives "qs.invoice.void". The confirming question takes the same text as its ID,
// so an answer is matched to the command by it.
std::string invoiceCommand::Name() const { return std::string(kInvoiceCommandPrefix) + action; }

Result<std::vector<work::Decision>> invoiceCommand::Prepare(const tessaly::Context&,
                                                            tessaly::store::Reader&,
                                                            const work::Request&) const {
  return std::vector<work::Decision>{};
}

// Runs in a fixed order: rights and state, the facts, the confirmation, then the undelete, the
// void or reinstatement, the journal row and last the soft delete. A refusal by the rules is a
// "denied" result with a message, while a failed call is returned as an error.
Result<work::Result> invoiceCommand::Execute(const tessaly::Context& ctx, work::Unit& unit,
                                             const work::Request& request) const {
  TY_ASSIGN_OR_RETURN(const tessaly::record::ID id, requestedOrder(request));
  // Asked before the order is read, so a user without the edit right gets the unit's error and not
  // a "denied" result.
  TY_TRY(unit.Authorize(ctx, tessaly::auth::ActionEdit, {.entity = "ORDERS"}));
  tessaly::store::Writer& writer = unit.W();
  TY_ASSIGN_OR_RETURN(tessaly::record::Record order, writer.Get(ctx, "ORDERS", id));
  if (order.Entity.empty()) order.Entity = "ORDERS";
  const tessaly::app::Session session{.Principal = unit.Actor(),
                                      .BusinessDate = unit.BusinessDate()};
  TY_ASSIGN_OR_RETURN(const store::OrderFinanceContext finance,
                      ReadOrderFinanceContext(ctx, writer, session, false));
  // The rules are applied again at this point because the order or the rights may have changed
  // since the command was offered.
  if (!eligible(action, order, finance)) return outcome("denied", std::string(kInvoiceDenied));
  const bool reinstating = reinstates(action);
  TY_ASSIGN_OR_RETURN(const store::Record product, legacyStoredRecord(&order));
  if (reinstating) {
    TY_ASSIGN_OR_RETURN(const bool replaced, liveReplacement(ctx, writer, product.ID));
    if (replaced) return outcome("denied", std::string(kInvoiceDenied));
  }
  const bool deleted = order.DeletedAt.has_value();
  if (deleted) {
    // An undelete must also pass the recall guard. A verdict other than Continue ends the command
    // with the guard's own message instead of the general one.
    TY_ASSIGN_OR_RETURN(const tessaly::app::Verdict verdict,
                        recallGuard(ctx, writer, order, "qs_ty_orders"));
    if (verdict.Outcome != tessaly::app::Outcome::Continue) {
      return outcome("denied", verdict.Message);
    }
  }

  invoiceTables tables(unit, inventory, order);
  // Reversal and Technicians start out empty and must be filled before the facts are computed
  // below, or the digest would not cover them.
  invoiceState state{.User = unit.Actor().user_id,
                     .Today = textOf(unit.BusinessDate()),
                     .Order = product,
                     .Finance = finance};
  std::string previous;
  // For the other actions the operation stays empty and the reversal keeps its defaults; both
  // still go into the facts.
  if (reinstating) {
    TY_ASSIGN_OR_RETURN(previous, reversalBefore(ctx, tables, product, state.Reversal));
  }
  TY_ASSIGN_OR_RETURN(invoiceLines lines, readInvoiceLines(ctx, writer, product.ID));
  state.Technicians = std::move(lines.Technicians);
  // Computed once, ahead of the command's own writes, and used for both questions. Computed again
  // after an undelete it would cover a changed order and no longer match the first question.
  TY_ASSIGN_OR_RETURN(const std::string facts,
                      invoiceFacts(ctx, writer, previous, lines.Services, state));

  const std::string label = invoiceLabel(action);
  const std::string number = canonicalText(order.Values, "INVOICE_NO");
  // Tells the state at the start of the command and is not refreshed. When a live invoice is
  // deleted it stays false even after the void below, and both the question and the journaled
  // action rely on that.
  const bool voided = isTrue(order.Values, "VOIDED");
  // Default and Cancel both name the cancel button, so only an explicit "yes" goes on.
  work::Decision confirm{
      .ID = Name(),
      .Title = label,
      .Question = label + " " + number + "?",
      .Severity = work::Severity::Warning,
      .Buttons = {{.ID = "yes", .Label = label}, {.ID = "cancel", .Label = "Cancel"}},
      .Default = "cancel",
      .Cancel = "cancel",
      .Facts = facts,
  };
  if (action == "delete" && !voided) {
    confirm.Question =
        "Void and delete invoice " + number + "? This also reverses its financial effects.";
  }
  // The command's own writes all come after this answer, so cancelling here leaves no audit and no
  // journal row.
  TY_ASSIGN_OR_RETURN(const work::Answer answer, unit.Require(ctx, confirm));
  if (answer.Cancelled || answer.Button != "yes") return outcome("cancelled");

  const tessaly::work::Ref self{.Entity = "ORDERS", .ID = id};
  // Only the two undelete actions get here with a deleted order, as eligible refuses the others.
  // The order has to be back before a reinstatement works on it, and the version read at the start
  // ties the restore to the order that was judged.
  if (deleted) {
    TY_TRY(writer.Restore(ctx, "ORDERS", id, order.Version));
    TY_TRY(unit.Audit(ctx, {.Action = "restore_voided_invoice", .Affected = {self}}));
  }
  // "restore" and the delete of a voided invoice change neither of these, so their journal row has
  // default details and a null receipt.
  store::invoiceEventDetails details;
  value::Value receipt = value::Null(value::Integer);
  // Deleting a live invoice runs the same void first, so its financial effects are reversed before
  // the order goes.
  if (action == "void" || (action == "delete" && !voided)) {
    TY_ASSIGN_OR_RETURN(const store::ZonedTime clock, stampedAt(ctx, writer, unit.Now()));
    store::invoiceReversal reversal;
    TY_TRY(store::VoidInvoice(ctx, tables, product, {.Today = state.Today, .BusinessClock = clock},
                              reversal));
    // A void that touched no receipt leaves the identity at 0, and the journal then gets null
    // instead.
    if (reversal.ReceiptID > 0) receipt = value::NewInteger(reversal.ReceiptID);
    details.Voided = true;
    details.Reversal = std::move(reversal);
  } else if (reinstating) {
    // Stays false for the other reversal modes, where the payment question is not asked.
    bool restore = false;
    // A voided receipt, or a refund, can be the invoice's payment again.
    if (state.Reversal.Mode == "void_receipt" || state.Reversal.Mode == "refund_receipt") {
      const work::Decision payment{
          .ID = "qs.invoice.payment",
          .Title = "Reinstate payment",
          .Question = "Reinstate the payment for this invoice?",
          .Buttons = {{.ID = "yes", .Label = "Yes"},
                      {.ID = "no", .Label = "No"},
                      {.ID = "cancel", .Label = "Cancel"}},
          .Default = "no",
          .Cancel = "cancel",
          .Facts = facts,
      };
      TY_ASSIGN_OR_RETURN(const work::Answer chosen, unit.Require(ctx, payment));
      // Cancelling ends the command, while "no" goes on and reinstates the invoice without its
      // payment.
      if (chosen.Cancelled || chosen.Button == "cancel") return outcome("cancelled");
      restore = chosen.Button == "yes";
    }
    // Takes the operation and reversal found before the facts were hashed, so what is undone is
    // what the user confirmed.
    TY_ASSIGN_OR_RETURN(details.ReinstatesOperation,
                        store::ReinstateInvoice(ctx, tables, product, restore, previous,
                                                state.Reversal));
    details.RestorePayment = restore;
  }

  // Keeps two kinds of delete apart in the journal: a live invoice gives "delete" with the void's
  // reversal in the details, one voided earlier gives "delete_voided" with none.
  const std::string journaled = action == "delete" && voided ? "delete_voided" : action;
  const work::OperationID op = unit.Op();
  TY_ASSIGN_OR_RETURN(const std::string details_text, json::ToText(details));
  TY_ASSIGN_OR_RETURN(const value::Value operation, value::NewText(operationText(op)));
  TY_ASSIGN_OR_RETURN(const value::Value act, value::NewText(journaled));
  // This is the operation's own fingerprint, not the digest of the invoice facts.
  TY_ASSIGN_OR_RETURN(const value::Value hash, value::NewText(op.Fingerprint));
  TY_ASSIGN_OR_RETURN(const value::Value actor, value::NewText(unit.Actor().user_id));
  TY_ASSIGN_OR_RETURN(const value::Value text, value::NewText(details_text));
  // The journal takes rows of live orders only, so a delete is journaled
  // just before the order goes; both stand or fall with the unit.
  TY_TRY(writer.Exec(ctx, kInvoiceEventStatement,
                     {operation, value::NewInteger(product.ID), act, receipt, hash, actor, text}));
  if (action == "delete") {
    // The void reversed the stock the invoice consumed and nothing of it
    // is frozen, so the delete moves none.
    TY_ASSIGN_OR_RETURN(const tessaly::record::Record current, writer.Get(ctx, "ORDERS", id));
    // Uses the version just read, because a void in this same unit may have written the order
    // since it was first loaded.
    TY_TRY(writer.SoftDelete(ctx, "ORDERS", id, current.Version));
    TY_TRY(unit.Audit(ctx, {.Action = "delete_invoice", .Affected = {self}}));
  }
  work::Result done = outcome("done");
  done.Navigation = self;
  return done;
}

// The entity and the posted flag are tested before the tables are needed, so a record that gets no
// commands gives an empty list even in a session without tables.
Result<std::vector<tessaly::app::CommandState>> invoiceCommands::Available(
    const tessaly::Context& ctx, const tessaly::app::Session& session, std::string_view entity,
    const tessaly::record::Record& record) const {
  if (entity != "ORDERS" || !isTrue(record.Values, "POSTED")) {
    return std::vector<tessaly::app::CommandState>{};
  }
  if (!session.Tables) return std::unexpected(invalid());
  return invoiceAvailability(ctx, *session.Tables, session, entity, record);
}

Result<std::vector<tessaly::app::CommandState>> invoiceAvailability(
    const tessaly::Context& ctx, tessaly::store::Reader& reader,
    const tessaly::app::Session& session, std::string_view entity,
    const tessaly::record::Record& record) {
  if (entity != "ORDERS" || !isTrue(record.Values, "POSTED")) {
    return std::vector<tessaly::app::CommandState>{};
  }
  TY_ASSIGN_OR_RETURN(const store::OrderFinanceContext finance,
                      ReadOrderFinanceContext(ctx, reader, session, false));
  // Holds the actions that fit the record's state, whether allowed or not; those refused by the
  // rules are still listed, but disabled.
  std::vector<std::string_view> offered;
  if (record.DeletedAt) {
    offered = {"restore", "restore_reinstate"};
  } else {
    offered = {isTrue(record.Values, "VOIDED") ? "reinstate" : "void", "delete"};
  }
  std::vector<tessaly::app::CommandState> out;
  for (const std::string_view action : offered) {
    bool enabled = eligible(action, record, finance);
    // The replacement is looked up only for a reinstating action the rules already allow, which
    // spares the other entries the extra queries. A record without a single integer identity skips
    // the lookup.
    if (enabled && reinstates(action) && record.ID && record.ID->size() == 1 &&
        record.ID->front().Integer()) {
      TY_ASSIGN_OR_RETURN(const bool replaced,
                          liveReplacement(ctx, reader, *record.ID->front().Integer()));
      enabled = !replaced;
    }
    out.push_back({.Name = std::string(kInvoiceCommandPrefix) + std::string(action),
                   .Label = invoiceLabel(action),
                   .Enabled = enabled});
  }
  return out;
}

// The inventory flag is fixed in each command when it is registered. Commands are appended to the
// application's list, while the hook is assigned and takes the place of one set before.
void declareInvoiceCommands(tessaly::app::Custom& application, bool inventory) {
  for (const std::string_view action : kInvoiceActions) {
    application.RegisteredCommands.push_back(
        std::make_shared<const invoiceCommand>(std::string(action), inventory));
  }
  application.Hooks.CommandAvailability = std::make_shared<const invoiceCommands>();
}

}  // namespace quillstone::tessalyqs
