/*
 * Compares the statement table of a built workspace definition with a handwritten list of names.
 * productStatements pairs each name with a flag for read or write, and the test looks up every
 * pair in the driver's table. No statement is run, and a name that the table holds but the list
 * lacks goes unnoticed, so a new statement must be added to the list by hand to be covered.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillstone/legacy/register.h"
#include "quillstone/tessalyqs/application/workspace_definition.h"
#include "quillstone/tessalyqs/workspace/test_util.h"

namespace quillstone::tessalyqs {
namespace {

// Every statement the product runs on a legacy workspace, as a read (false)
// or a write (true); the sign-in, preference, name and mark statements of
// the administration are not in it.
std::vector<std::pair<std::string, bool>> productStatements() {
  std::vector<std::pair<std::string, bool>> out;
  // This helper and the next append to the same vector by reference, so reads and writes can
  // alternate below while the list keeps one order.
  auto reads = [&out](std::initializer_list<std::string> names) {
    for (const std::string& name : names) out.emplace_back(name, false);
  };
  auto writes = [&out](std::initializer_list<std::string> names) {
    for (const std::string& name : names) out.emplace_back(name, true);
  };
  reads({"qs.counter.find", "qs.document.numbering_mode", "qs.catalog.number_occupied",
         "qs.sources.number_occupied", "qs.personnel.number_occupied"});
  // Each field yields two reads, the plain name and one ending in ".company", such as
  // qs.document.occupied.ORDERS.WORK_ORDER.company; the four fields make eight.
  for (const char* field :
       {"ORDERS.WORK_ORDER", "ORDERS.INVOICE_NO", "CONTRACT.WORK_ORDER", "REGISTER.RECEIPT_NO"}) {
    const std::string name = std::string("qs.document.occupied.") + field;
    reads({name, name + ".company"});
  }
  reads({"qs.notes.siblings"});
  writes({"qs.notes.new_order"});
  // Each file yields two writes, such as qs.notes.move.NOTES001 and qs.notes.history.NOTES001, six
  // in all.
  for (const char* file : {"NOTES001", "NOTES008", "NOTES011"}) {
    writes({std::string("qs.notes.move.") + file, std::string("qs.notes.history.") + file});
  }
  reads({"qs.service_basis.read", "qs.service_basis.all"});
  writes({"qs.service_basis.save"});
  reads({"qs.catalog.profile", "qs.order.profile_owner", "qs.customer.save.profile",
         "qs.party.match.SOURCE.ACCT_ID", "qs.party.match.SOURCE.ACCT_NAME",
         "qs.party.match.AGENT.ACCT_ID", "qs.party.match.AGENT.ACCT_NAME",
         "qs.party.opening.SOURCE", "qs.party.opening.AGENT", "qs.postal.definitions",
         "qs.order.tax.postal", "qs.technician.context"});
  // Lookup is by the whole name, so each combination of the three trailing flags is a statement of
  // its own. Only the combinations listed are required: five for PHONE and three for ACCT_NAME.
  reads({"qs.customer.match.PHONE.false.false.false", "qs.customer.match.PHONE.true.false.false",
         "qs.customer.match.PHONE.true.false.true", "qs.customer.match.PHONE.true.true.false",
         "qs.customer.match.PHONE.true.true.true", "qs.customer.match.ACCT_NAME.false.false.false",
         "qs.customer.match.ACCT_NAME.true.false.false",
         "qs.customer.match.ACCT_NAME.true.false.true", "qs.contract.billingMatches",
         "qs.customer.save.exact", "qs.customer.form.prefix", "qs.customer.history.order",
         "qs.customer.history.lines", "qs.customer.balance", "qs.order.customers.links"});
  writes({"qs.order.customers.link"});
  reads({"qs.services.match.ITEM_ID", "qs.services.match.ITEM_NAME", "qs.catalog.names",
         "qs.stock.lines", "qs.stock.name", "qs.stock.bound"});
  writes({"qs.stock.bind", "qs.stock.event"});
  writes({"qs.register.allocate"});
  reads({"qs.register.orders", "qs.register.phone", "qs.register.pair", "qs.register.job",
         "qs.order.receipt_opening", "qs.order.receipt_opening.company"});
  // Two of these names start with "qs_ty_" and not "qs.", so the prefix cannot be used to tell
  // statements apart.
  reads({"qs.invoice.services", "qs.invoice.technicians", "qs_ty_orders.free",
         "qs_ty_contract.free", "qs.invoice.previous", "qs.invoice.payments"});
  writes({"qs.invoice.link", "qs.invoice.duration", "qs.invoice.post", "qs.payment.record",
          "qs.invoice.event"});
  reads({"qs.report.calendar", "qs.report.importedSlots", "qs.board.view", "qs.booking.duration",
         "qs.board.events", "qs.board.reaching", "qs.board.longEstimates", "qs.board.notes",
         "qs.board.profile", "qs.calendar.counter", "qs.board.routes", "qs.board.other",
         "qs.calendar.names", "qs.board.symbols", "qs.calendar.help", "qs.board.jobCalendars"});
  writes({"qs.board.saveView", "qs.booking.reserve", "qs.booking.estimate",
          "qs.booking.resetEstimate", "qs.calendar.audit"});
  reads({"qs.statement.qs_ty_customer", "qs.statement.qs_ty_person", "qs.statement.qs_ty_sources",
         "qs.statement.qs_ty_complogo", "qs.report.costs", "qs.report.sources",
         "qs.report.zipRange", "qs.report.receivableRange", "qs.report.orderDates"});
  reads({"qs.doc.company", "qs.report.sharedHeader", "qs.doc.CONTRACT", "qs.doc.ORDER_DATE",
         "qs.doc.WORK_DATE", "qs.doc.INVOICE_DATE", "qs.doc.asset", "qs.doc.saved"});
  writes({"qs.merge.save", "qs.merge.clear"});
  reads({"qs.notes.print.ORDERS", "qs.notes.print.CONTRACT", "qs.notes.calls.ORDERS",
         "qs.notes.calls.CONTRACT"});
  return out;
}

TEST(StatementIndexTest, WorkspaceAnswersEveryProductStatement) {
  legacy::Register();
  testing::WorkspaceCopy copy;
  auto built = ZareridDefinition(copy.path(), {.Currency = "$"}, true, false);
  ASSERT_TRUE(built) << built.error().message();
  // Refers into the definition held by built, which must therefore outlive the loop.
  const tessaly::store::zarerid::Statements& table = built->Driver.Statements;
  for (const auto& [name, writes] : productStatements()) {
    SCOPED_TRACE(name);
    // Checks both directions: a write must be among the writes, and a read must not be. EXPECT
    // lets the loop go on, so one run reports every mismatch, each with its name from the trace.
    EXPECT_EQ(table.Writes.contains(name), writes);
    // A read may be registered either as a plain read or as a tallied one, while a write must be
    // in neither. A name found nowhere fails in both cases: a read here, a write on the check
    // above.
    EXPECT_EQ(table.Reads.contains(name) || table.Tallied.contains(name), !writes);
  }
}

}  // namespace
}  // namespace quillstone::tessalyqs
