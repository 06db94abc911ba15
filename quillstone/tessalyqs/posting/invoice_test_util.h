// The fixture of the invoice posting and payment tests: the order save
// chain on the legacy workspace with the invoice, register, posting and
// customer-link statements, a still clock for the natives' stamps, a
// billing and a site customer, the counters of orders, invoices and
// receipts, and a write that stands in for the framework's between the two
// halves of a save. The steps that need what order entry keeps in a draft
// it opened (totals, calculation, tax, account review, booking and pricing
// bases) are replaced: the totals are the fixture's, and the reviewed
// accounts are linked by the write.
#ifndef QUILLSTONE_TESSALYQS_POSTING_INVOICE_TEST_UTIL_H_
#define QUILLSTONE_TESSALYQS_POSTING_INVOICE_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/orders/money.h"
#include "quillstone/tessalyqs/application/layer_declarations.h"
#include "quillstone/tessalyqs/orders/stored_record.h"
#include "quillstone/tessalyqs/orderform/service_basis.h"
#include "quillstone/tessalyqs/posting/invoice_posting.h"
#include "quillstone/tessalyqs/posting/invoice_preparation.h"
#include "quillstone/tessalyqs/posting/invoice_tables.h"
#include "quillstone/tessalyqs/posting/manifest.h"
#include "quillstone/tessalyqs/posting/order_save.h"
#include "quillstone/tessalyqs/posting/order_save_test_util.h"
#include "quillstone/tessalyqs/posting/quick_receipt.h"
#include "quillstone/tessalyqs/posting/receipt_link.h"
#include "quillstone/tessalyqs/posting/register_tables.h"
#include "quillstone/tessalyqs/posting/stock_movement.h"

namespace quillstone::tessalyqs::testing {

inline constexpr std::string_view kBillingPhone = "(999)555-0101";

// Order totals of one tax.
inline orders::Totals figures(std::string subtotal, std::string tax, std::string total) {
  orders::Totals out;
  out.Subtotal = std::move(subtotal);
  out.Tax1 = std::move(tax);
  out.Tax2 = "0.00";
  out.Total = std::move(total);
  return out;
}

class InvoiceSaveTest : public OrderSaveTest {
 public:
  void SetUp() override {
    namespace value = tessaly::value;
    std::vector<tessaly::store::Statement> statements = inventoryStatements();
    const auto append = [&statements](std::vector<tessaly::store::Statement> more) {
      for (auto& statement : more) statements.push_back(std::move(statement));
    };
    append(ServiceBasisStatements());
    append(invoiceEventsStatements());
    append(registerStatements());
    append(postingStatements());
    append(orderCustomerLinkStatements());
    statements.push_back(reads(std::string(kReceiptOpeningStatement), {value::Integer}));
    statements.push_back(reads(std::string(kReceiptOpeningCompanyStatement), {value::Integer}));
    openSave(statements, [this](tessaly::store::zarerid::Statements& out) {
      zareridInventory(out, clock_);
      zareridInvoices(out, clock_);
      zareridRegisterWrites(out, clock_);
    });
    mary({{"ADD_INV", boolean(true)}, {"MODI_INV", boolean(true)}, {"DEF_COMP", text("")}});
    counter("ORDER NO", 62000);
    counter("INVOICE NO", 7000);
    counter("RECEIPT NO", 3000);
    billing_ = insert("CUSTOMER", {{"PHONE", text(kBillingPhone)},
                                   {"ACCT_NAME", text("ACME")},
                                   {"SITE_BILL", text("B")},
                                   {"TIMES", integer(0)},
                                   {"CREDIT_BAL", money(0)}});
    site_ = insert("CUSTOMER", {{"PHONE", text("(999)555-0199")},
                                {"ACCT_NAME", text("ACME YARD")},
                                {"SITE_BILL", text("S")},
                                {"TIMES", integer(2)},
                                {"AVG_TOTAL", money(5000)},
                                {"WORK_DATE", date("2026-12-18")}});

    orderSaveSteps steps = OrderSaveSteps();
    const orderSaveStep none = [](orderSaveRun&) -> tessaly::Status { return {}; };
    for (orderSaveStep* step :
         {&steps.checkCalculation, &steps.checkTaxScope, &steps.reviewAccounts,
          &steps.validateOpeningReceipt, &steps.recheckBooking, &steps.prepareServicePositions,
          &steps.prepareBooking, &steps.initializeNotes, &steps.writeServiceBases,
          &steps.writeBooking}) {
      *step = none;
    }
    steps.previewTotals = [this](orderSaveRun& run) -> tessaly::Status {
      run.totals = totals;
      return {};
    };
    steps.finishAccounts = [](orderSaveRun& run) -> tessaly::Status {
      return finishInitialPosting(run.ctx, run.unit, run.draft, *run.written.front().Integer());
    };
    hooks_ = std::make_shared<const orderSaveWithChoices>(
        false, std::make_shared<const orderSaveSteps>(std::move(steps)));
    // Each case of a test rolls back to here.
    commit();
  }

  tessaly::app::Session session() const {
    return {.Principal = {.user_id = "MARY", .roles = {"*"}},
            .BusinessDate = date("2026-12-28"),
            .TimeZone = "UTC"};
  }
  std::string fingerprint() {
    auto finance = ReadOrderFinanceContext(tessaly::Context::Background(), *tx_, session(), false);
    EXPECT_TRUE(finance) << finance.error().message();
    return finance ? finance->Fingerprint : "";
  }
  ScriptedUnit saving(std::string id) {
    ScriptedUnit u = unit();
    u.answers["save_as"] = button("J");
    u.op = {.Principal = "MARY", .Command = "save", .ID = std::move(id), .Fingerprint = "hash"};
    u.now = clock_.at;
    return u;
  }

  // A draft marked as invoiced in entry, reviewed for the fixture's
  // totals, with a quick receipt of `amount` cents in cash.
  void markInvoiced(tessaly::record::Draft& draft, std::int64_t amount) {
    if (!draft.Values) draft.Values.emplace();
    auto& values = *draft.Values;
    values["POSTED"] = boolean(true);
    values["BASE_PRICE"] = tessaly::value::NewDecimal(*orders::Money(totals.Total), 2).value();
    values["QS_RECE_AMOUNT"] = money(amount);
    values["QS_RECE_CASH_AMN"] = money(amount);
    values["QS_RECE_RECE_DATE"] = date("2026-12-28");
    const std::string work_date = canonicalText(draft.Values, "WORK_DATE");
    for (const auto& [key, kept] :
         {std::pair{kInvoiceReviewedTotalMemory, totals.Total},
          std::pair{kInvoiceReviewedDatesMemory, work_date + "|2026-12-28"},
          std::pair{kInvoiceContextMemory, fingerprint()}}) {
      tessaly::record::SetWorking(draft, std::string(key), text(kept));
    }
  }
  // A new job of the billing customer with one service line of group G1.
  tessaly::record::Draft newJob(std::int64_t amount) {
    tessaly::record::Draft draft = orderDraft(
        "ORDERS", tessaly::record::ValueMap{{"WORK_DATE", date("2026-12-28")},
                                            {"DUE_DATE", date("2027-01-27")},
                                            {"BILL_PHONE", text(kBillingPhone)},
                                            {"BILL_TO", text("ACME")},
                                            {"TAX_TOTAL", money(700)}});
    draft.Lines = tessaly::record::LineMap{
        {"order_services",
         std::vector<tessaly::record::Line>{{.Values = tessaly::record::ValueMap{
                                                 {"I_NAME", text("SPRAY")},
                                                 {"GROUP", text("G1")},
                                                 {"PRICE", money(10000)}}}}}};
    markInvoiced(draft, amount);
    return draft;
  }

  // Writes the draft's order fields as the framework would, links the
  // reviewed accounts and runs the after-write steps.
  tessaly::Result<std::int64_t> write(ScriptedUnit& u, tessaly::record::Draft& draft,
                                      std::int64_t site = 0) {
    const schema::Table* orders = postingTable("ORDERS").value();
    tessaly::record::ValueMap values;
    for (const auto& [name, v] : *draft.Values) {
      if (orders->Field(name) != nullptr || name.starts_with("qs_")) values[name] = v;
    }
    values.erase("ESTIMATE");
    std::int64_t id = 0;
    if (draft.Base) {
      id = *draft.Base->ID->front().Integer();
      TY_TRY(tx_->Update(tessaly::Context::Background(), "ORDERS", *draft.Base->ID,
                         draft.Base->Version, values));
    } else {
      TY_ASSIGN_OR_RETURN(const tessaly::record::ID written,
                          tx_->Insert(tessaly::Context::Background(), "ORDERS", values));
      id = *written.front().Integer();
      std::int64_t position = 0;
      if (draft.Lines && draft.Lines->contains("order_services")) {
        for (const auto& line : *draft.Lines->at("order_services")) {
          tessaly::record::ValueMap row = *line.Values;
          row["qs_order_id"] = integer(id);
          row["qs_line_position"] = integer(position++);
          TY_TRY(tx_->Insert(tessaly::Context::Background(), "OR_LINES", row));
        }
      }
    }
    TY_TRY(exec("qs.order.customers.link",
                {integer(id), integer(site == 0 ? site_ : site), integer(billing_)}));
    TY_TRY(hooks_->AfterWrite(tessaly::Context::Background(), u, draft, {integer(id)}));
    return id;
  }
  // Both halves of a save.
  tessaly::Result<std::int64_t> save(ScriptedUnit& u, tessaly::record::Draft& draft,
                                     std::int64_t site = 0) {
    TY_TRY(hooks_->BeforeWrite(tessaly::Context::Background(), u, draft));
    return write(u, draft, site);
  }

  // The entry of `bucket` under `key`.
  std::string entry(std::string_view name, std::string_view key) {
    for (const auto& row : bucket(name)) {
      if (row[0].String() == key) return row[1].String();
    }
    return "";
  }

  orders::Totals totals = figures("100.00", "7.00", "107.00");
  StillClock clock_{tessaly::ParseRFC3339("2026-12-28T15:30:00Z").value()};
  std::int64_t billing_ = 0;
  std::int64_t site_ = 0;
  std::shared_ptr<const orderSaveWithChoices> hooks_;
};

}  // namespace quillstone::tessalyqs::testing

#endif  // QUILLSTONE_TESSALYQS_POSTING_INVOICE_TEST_UTIL_H_
