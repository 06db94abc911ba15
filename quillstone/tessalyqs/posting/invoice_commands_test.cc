/*
 * Drives the invoice commands through scripted units and checks what they ask, store, audit and
 * journal. The fixture posts an order, runs a command on it with prepared answers and hands back
 * both the result and the unit. Tests commit a state that several steps start from and roll back
 * after each step, so the order of commits and rollbacks is part of what they check.
 */
#include "quillstone/tessalyqs/posting/invoice_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillstone/tessalyqs/posting/invoice_test_util.h"
#include "tessaly/base/json_codec.h"

namespace quillstone::tessalyqs {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace)
using tessaly::Context;

// Adds to the invoice saving fixture a user who may delete invoices, along with helpers that run a
// command and read back its journal row.
class InvoiceCommandsTest : public InvoiceSaveTest {
 public:
  void SetUp() override {
    InvoiceSaveTest::SetUp();
    mary({{"DEL_INV", boolean(true)}});
    // Committed so that a rollback inside a test does not take the delete right away again.
    commit();
  }

  // The job of 107.00 posted with a quick receipt of `paid` cents.
  std::int64_t posted(std::int64_t paid) {
    tessaly::record::Draft draft = newJob(paid);
    // Posting and commands draw on one counter, so a first posting is "post-1" and the command
    // after it "cmd-2"; no two units of a test share a text.
    ScriptedUnit u = saving("post-" + std::to_string(++saves_));
    auto order = save(u, draft);
    EXPECT_TRUE(order) << order.error().message();
    // A failed save is recorded above and gives 0, so the helper does not read a missing value.
    return order ? *order : 0;
  }

  // Runs `action` on `order` as the operation `id`, answering each
  // question by the button `answers` gives for its ID.
  struct run {
    // The unit is kept beside the result because the questions asked, the audits and the operation
    // are read from it after the command has ended.
    tessaly::Result<tessaly::work::Result> result;
    ScriptedUnit unit;
  };
  // The entity goes into both the record and the request, so passing another name tests the
  // refusal of a request that is not for ORDERS.
  run command(std::string_view action, std::int64_t order,
              std::map<std::string, std::string> answers = {}, std::string entity = "ORDERS") {
    ScriptedUnit u = saving("cmd-" + std::to_string(++saves_));
    u.op.Command = std::string(kInvoiceCommandPrefix) + std::string(action);
    for (auto& [id, pressed] : answers) u.answers[id] = button(pressed);
    // Designated initializers are evaluated in the order written, so the record copies the entity
    // before the request moves it away.
    const tessaly::work::Request request{
        .Record = tessaly::record::Record{.Entity = entity, .ID = {{integer(order)}}},
        .Op = u.op,
        .Entity = std::move(entity)};
    // Calls Execute directly on the scripted unit, with the inventory flag off.
    auto result = invoiceCommand(std::string(action), false).Execute(Context::Background(), u,
                                                                      request);
    return {std::move(result), std::move(u)};
  }
  // Confirms `action` ("yes" to its question) and expects it done.
  ScriptedUnit done(std::string_view action, std::int64_t order,
                    std::map<std::string, std::string> answers = {}) {
    // An answer the caller already gave for this question is kept, since emplace does not
    // overwrite.
    answers.emplace(std::string(kInvoiceCommandPrefix) + std::string(action), "yes");
    run r = command(action, order, std::move(answers));
    EXPECT_TRUE(r.result) << r.result.error().message();
    if (r.result) {
      EXPECT_EQ(r.result->Outcome, "done");
    }
    return std::move(r.unit);
  }

  // The journal row of an operation, parsed.
  nlohmann::json journal(const ScriptedUnit& u) {
    // The row is found by the unit's own operation, so a test with several commands reads the
    // right one.
    auto parsed = tessaly::json::Parse(entry("invoice_events", operationText(u.op)));
    EXPECT_TRUE(parsed) << "no journal row";
    return parsed ? *parsed : nlohmann::json();
  }
  // Uses the same payments statement as the facts, with empty receipt number and phone and no
  // reversed receipt, so the order alone must lead to the payment. It expects exactly one row and
  // takes its first value as the receipt's identity.
  std::int64_t receiptOf(std::int64_t order) {
    auto rows = query("qs.invoice.payments",
                      {integer(order), text(""), text(""), integer(0)});
    EXPECT_TRUE(rows && rows->size() == 1);
    return rows && !rows->empty() ? *rows->front().front().Integer() : 0;
  }

  // Counts the units of a test, postings and commands together.
  int saves_ = 0;
};

// The list for a held order: two entries for a posted one in its state,
// enabled by the rights, none for an unposted one.
TEST_F(InvoiceCommandsTest, AvailabilityByStateAndRights) {
  // The flags modify and remove stand for the rights MODI_INV and DEL_INV. The wanted list holds
  // the labels in the order offered, with "+" for enabled and "-" for disabled.
  struct Case {
    std::string name;
    bool posted, voided, deleted, modify, remove;
    std::vector<std::string> want;
  };
  // In "live without delete right", void needs only the modify right and gets "+", while delete
  // needs both and gets "-". In "deleted, not voided" both rights are held, yet neither undelete
  // is enabled, because the order must be voided.
  const std::vector<Case> cases = {
      {"unposted", false, false, false, true, true, {}},
      {"live", true, false, false, true, true, {"Void invoice+", "Delete invoice+"}},
      {"live without delete right", true, false, false, true, false,
       {"Void invoice+", "Delete invoice-"}},
      {"voided, delete right only", true, true, false, false, true,
       {"Reinstate invoice+", "Delete invoice-"}},
      {"deleted voided", true, true, true, true, true,
       {"Undelete as void+", "Undelete and reinstate invoice+"}},
      {"deleted voided without delete right", true, true, true, true, false,
       {"Undelete as void-", "Undelete and reinstate invoice-"}},
      {"deleted, not voided", true, false, true, true, true,
       {"Undelete as void-", "Undelete and reinstate invoice-"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mary({{"MODI_INV", boolean(c.modify)}, {"DEL_INV", boolean(c.remove)}});
    // Built by hand without an identity, so the search for a replacement is skipped and only state
    // and rights decide.
    tessaly::record::Record record{
        .Entity = "ORDERS",
        .Values = tessaly::record::ValueMap{{"POSTED", boolean(c.posted)},
                                            {"VOIDED", boolean(c.voided)}}};
    if (c.deleted) record.DeletedAt = clock_.at;
    auto listed = invoiceAvailability(Context::Background(), *tx_, session(), "ORDERS", record);
    ASSERT_TRUE(listed) << listed.error().message();
    std::vector<std::string> got;
    for (const auto& state : *listed) {
      // Derives the action from the label and compares it with the name, which proves that the two
      // belong to the same command.
      EXPECT_EQ(state.Name, std::string(kInvoiceCommandPrefix) +
                                (state.Label == "Void invoice"      ? "void"
                                 : state.Label == "Delete invoice"  ? "delete"
                                 : state.Label == "Undelete as void" ? "restore"
                                 : state.Label == "Reinstate invoice"
                                     ? "reinstate"
                                     : "restore_reinstate"));
      got.push_back(state.Label + (state.Enabled ? "+" : "-"));
    }
    EXPECT_EQ(got, c.want);
    // Drops the rights set for this case before the next one sets its own.
    rollback();
  }
  // The record is posted, so the empty list can only come from its entity.
  auto other = invoiceAvailability(Context::Background(), *tx_, session(), "CONTRACT",
                                   {.Values = tessaly::record::ValueMap{{"POSTED", boolean(true)}}});
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->empty());
}

// A paid invoice voided, then reinstated with and without its payment:
// the receipt voided and back, the lines and the order marked and back,
// each step journaled with the void's reversal and the choice.
TEST_F(InvoiceCommandsTest, VoidThenReinstate) {
  // 10700 cents pay the job of 107.00 in full, which gives the void a receipt to reverse.
  const std::int64_t order = posted(10700);
  const std::int64_t receipt = receiptOf(order);
  const std::string number = field("ORDERS", order, "INVOICE_NO");
  ScriptedUnit voiding = done("void", order);
  // A void asks for confirmation only; the question about the payment belongs to reinstating.
  ASSERT_EQ(voiding.asked.size(), 1u);
  const tessaly::work::Decision& asked = voiding.asked.front();
  EXPECT_EQ(asked.ID, "qs.invoice.void");
  EXPECT_EQ(asked.Title, "Void invoice");
  EXPECT_EQ(asked.Question, "Void invoice " + number + "?");
  EXPECT_EQ(asked.Severity, tessaly::work::Severity::Warning);
  EXPECT_EQ(asked.Buttons, (std::vector<tessaly::work::Button>{{"yes", "Void invoice"},
                                                               {"cancel", "Cancel"}}));
  EXPECT_EQ(asked.Default, "cancel");
  EXPECT_EQ(asked.Facts.size(), 64u);
  EXPECT_EQ(field("REGISTER", receipt, "RECE_TYPE"), "V");
  EXPECT_EQ(field("ORDERS", order, "VOIDED"), "true");
  // The receipt is audited first, then the line, and the order itself last.
  EXPECT_EQ(voiding.actions(), (std::vector<std::string>{"void_invoice_receipt",
                                                         "void_invoice_detail", "void_invoice"}));
  const nlohmann::json voided = journal(voiding);
  EXPECT_EQ(voided["Action"], "void");
  EXPECT_EQ(voided["Receipt"], receipt);
  EXPECT_EQ(voided["Details"]["Voided"], true);
  EXPECT_EQ(voided["Details"]["Reversal"]["Mode"], "void_receipt");
  // Both passes of the loop below start from this voided invoice, each undoing its own work by the
  // rollback at its end.
  commit();

  for (const bool restore : {true, false}) {
    SCOPED_TRACE(restore ? "with the payment" : "without it");
    // With the payment back the balance is 107.00 less 107.00, so 0.00, and the receipt has its
    // type "Q" again. Without it the full 107.00 is owed and the receipt stays "V".
    ScriptedUnit u = done("reinstate", order, {{"qs.invoice.payment", restore ? "yes" : "no"}});
    ASSERT_EQ(u.asked.size(), 2u);
    EXPECT_EQ(u.asked[1].Question, "Reinstate the payment for this invoice?");
    EXPECT_EQ(u.asked[1].Default, "no");
    // Both questions carry the facts computed at the start of the command, so a single state of
    // the invoice stands behind the two answers.
    EXPECT_EQ(u.asked[1].Facts, u.asked[0].Facts);
    EXPECT_EQ(field("ORDERS", order, "VOIDED"), "false");
    EXPECT_EQ(field("ORDERS", order, "BALANCE"), restore ? "0.00" : "107.00");
    EXPECT_EQ(field("REGISTER", receipt, "RECE_TYPE"), restore ? "Q" : "V");
    const nlohmann::json row = journal(u);
    EXPECT_EQ(row["Action"], "reinstate");
    // Execute binds a null receipt for a reinstatement, and the parsed row shows it as 0.
    EXPECT_EQ(row["Receipt"], 0);
    // Points back to the void that was undone, not to the reinstatement's own operation.
    EXPECT_EQ(row["Details"]["ReinstatesOperation"], operationText(voiding.op));
    EXPECT_EQ(row["Details"]["RestorePayment"], restore);
    rollback();
  }
}

// Deleting a live invoice voids it first and says so; deleting a voided
// one asks the plain question and journals no reversal. Undeleting brings
// it back voided, or reinstated.
TEST_F(InvoiceCommandsTest, DeleteAndUndelete) {
  // Posted without payment, so no receipt is reversed here and no question about a payment comes
  // up.
  const std::int64_t order = posted(0);
  const std::string number = field("ORDERS", order, "INVOICE_NO");
  // Makes the live invoice the state that the first rollback returns to.
  commit();
  ScriptedUnit live = done("delete", order);
  EXPECT_EQ(live.asked.front().Question,
            "Void and delete invoice " + number + "? This also reverses its financial effects.");
  EXPECT_TRUE(get("ORDERS", order).DeletedAt);
  EXPECT_EQ(field("ORDERS", order, "VOIDED"), "true");
  EXPECT_EQ(live.actions().back(), "delete_invoice");
  EXPECT_EQ(journal(live)["Action"], "delete");
  // The void ran, so there is a reversal, but with nothing paid its mode is "none". The delete of
  // a voided invoice further down has no reversal at all.
  EXPECT_EQ(journal(live)["Details"]["Reversal"]["Mode"], "none");
  // Takes back the delete and its void, so the second way, voiding first and deleting after,
  // starts from the same live invoice.
  rollback();

  done("void", order);
  ScriptedUnit voided = done("delete", order);
  EXPECT_EQ(voided.asked.front().Question, "Delete invoice " + number + "?");
  // A single audit proves that no second void ran.
  EXPECT_EQ(voided.actions(), std::vector<std::string>{"delete_invoice"});
  const nlohmann::json row = journal(voided);
  EXPECT_EQ(row["Action"], "delete_voided");
  // Compares the whole of the details, so a reversal copied from the earlier void would fail the
  // test.
  EXPECT_EQ(row["Details"], nlohmann::json::parse(R"({"Voided":false,"Reversal":null,
            "ReinstatesOperation":"","RestorePayment":false})"));
  // Keeps the order deleted and voided as the start for both undeletes below.
  commit();

  ScriptedUnit as_void = done("restore", order);
  EXPECT_FALSE(get("ORDERS", order).DeletedAt);
  EXPECT_EQ(field("ORDERS", order, "VOIDED"), "true");
  // A plain undelete audits the restore and nothing more; the voided flag above is still set.
  EXPECT_EQ(as_void.actions(), std::vector<std::string>{"restore_voided_invoice"});
  EXPECT_EQ(journal(as_void)["Action"], "restore");
  rollback();

  ScriptedUnit reinstated = done("restore_reinstate", order);
  EXPECT_FALSE(get("ORDERS", order).DeletedAt);
  EXPECT_EQ(field("ORDERS", order, "VOIDED"), "false");
  // The undelete comes first in the audits because the order must be live again before the
  // reinstatement works on it.
  EXPECT_EQ(reinstated.actions().front(), "restore_voided_invoice");
  EXPECT_EQ(reinstated.actions().back(), "reinstate_invoice");
  EXPECT_EQ(journal(reinstated)["Action"], "restore_reinstate");
}

// What is refused or left: a request that names no one order, an action
// the state or rights do not allow, a cancelled question; a reinstatement
// of an invoice replaced by a live one; and a legacy void, reinstated
// from what the data shows.
TEST_F(InvoiceCommandsTest, RefusalsAndLegacyVoid) {
  const std::int64_t order = posted(0);
  // The wrong entity is an error and not a "denied" result, since it is refused before the order
  // is read.
  EXPECT_EQ(failure(command("void", order, {}, "CONTRACT").result), "invalid record");

  // Joins outcome and message with a space, so a cancelled command without a message reads
  // "cancelled " with the space at its end. It also expects that the command audited nothing.
  const auto outcome = [&](std::string_view action, std::int64_t id,
                           std::map<std::string, std::string> answers = {}) {
    run r = command(action, id, std::move(answers));
    EXPECT_TRUE(r.result) << r.result.error().message();
    EXPECT_TRUE(r.unit.audits.empty());
    return r.result ? r.result->Outcome + " " + r.result->Message : "";
  };
  const std::string denied = "denied " + std::string(kInvoiceDenied);
  EXPECT_EQ(outcome("reinstate", order), denied);
  EXPECT_EQ(outcome("restore", order), denied);
  EXPECT_EQ(outcome("void", order, {{"qs.invoice.void", "cancel"}}), "cancelled ");
  EXPECT_EQ(field("ORDERS", order, "VOIDED"), "false");
  // Neither the denials nor the cancelled question may leave a journal row.
  EXPECT_TRUE(bucket("invoice_events").empty());

  const std::int64_t unposted = insert("ORDERS", {{"WORK_ORDER", text("61700")}});
  EXPECT_EQ(outcome("void", unposted), denied);
  // Void and delete both need the modify right, so taking it away denies the two of them on a live
  // invoice.
  mary({{"MODI_INV", boolean(false)}});
  EXPECT_EQ(outcome("void", order), denied);
  EXPECT_EQ(outcome("delete", order), denied);
  mary({{"MODI_INV", boolean(true)}});
  // The rollback further down returns to this live invoice, with the modify right given back.
  commit();

  // Voided with the replacement live: reinstating would bill the job twice.
  const std::int64_t replacement = posted(0);
  // Voids the order by command, then writes by hand the journal row of a replacement with the same
  // details and links the new order to it. From the order the search then finds "replace-1", and
  // from that the replacement.
  ScriptedUnit voiding = done("void", order);
  ASSERT_TRUE(exec("qs.invoice.event",
                   {text("replace-1"), integer(order), text("replace"), nullInteger(),
                    text("hash"), text("MARY"), text(journal(voiding)["Details"].dump())}));
  // Exactly one changed row proves that the link was made; a failed statement would count as 0.
  ASSERT_EQ(exec("qs.invoice.link", {integer(replacement), text("replace-1"), integer(order)})
                .value_or(0),
            1);
  EXPECT_EQ(outcome("reinstate", order), denied);
  // The list must agree with the command: reinstate comes first for a voided order and is disabled
  // while the replacement is live.
  auto listed = invoiceAvailability(Context::Background(), *tx_, session(), "ORDERS",
                                    get("ORDERS", order));
  ASSERT_TRUE(listed);
  EXPECT_FALSE(listed->front().Enabled);
  // Once the replacement is voided too it no longer stands in the way, and the same reinstatement
  // goes through.
  done("void", replacement);
  done("reinstate", order);
  rollback();

  // Voided by the legacy program: no journal row to undo.
  update("ORDERS", order, {{"VOIDED", boolean(true)}});
  // Only the flag was set, so there is no operation to name: the command asks its one question,
  // journals an empty operation and still clears the void.
  ScriptedUnit legacy = done("reinstate", order);
  EXPECT_EQ(legacy.asked.size(), 1u);
  EXPECT_EQ(journal(legacy)["Details"]["ReinstatesOperation"], "");
  EXPECT_EQ(field("ORDERS", order, "VOIDED"), "false");
}

}  // namespace
}  // namespace quillstone::tessalyqs
