// The fixture of the invoice posting and payment tests: the order save
// chain of invoiceSaveSteps on the legacy workspace with its statements, a
// still clock for the natives' stamps, a billing and a site customer, the
// counters of orders, invoices and receipts, and a write that stands in
// for the framework's between the two halves of a save.
#ifndef QUILLSTONE_TESSALYQS_POSTING_INVOICE_TEST_UTIL_H_
#define QUILLSTONE_TESSALYQS_POSTING_INVOICE_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/calendar/config.h"
#include "quillstone/orders/money.h"
#include "quillstone/tessalyqs/application/layer_declarations.h"
#include "quillstone/tessalyqs/orders/service_basis.h"
#include "quillstone/tessalyqs/posting/invoice_posting.h"
#include "quillstone/tessalyqs/posting/invoice_preparation.h"
#include "quillstone/tessalyqs/posting/invoice_save_testing.h"
#include "quillstone/tessalyqs/posting/invoice_tables.h"
#include "quillstone/tessalyqs/posting/manifest.h"
#include "quillstone/tessalyqs/posting/order_save.h"
#include "quillstone/tessalyqs/posting/order_save_test_util.h"
#include "quillstone/tessalyqs/posting/quick_receipt.h"
#include "quillstone/tessalyqs/posting/receipt_link.h"
#include "quillstone/tessalyqs/posting/register_tables.h"
#include "quillstone/tessalyqs/posting/save_harness.h"
#include "quillstone/tessalyqs/posting/stock_movement.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "tessaly/base/json_codec.h"

namespace quillstone::tessalyqs::testing {

class InvoiceSaveTest : public OrderSaveTest {
 public:
  void SetUp() override {
    openSave(invoiceSaveStatements(), [this](tessaly::store::zarerid::Statements& out) {
      bindInvoiceSaveNatives(out, clock_);
      if (!calendarZone.empty()) {
        calendar::Config config = calendar::Defaults();
        config.Timezone = calendarZone;
        out.Reads["qs.report.calendar"] =
            [json = tessaly::json::ToText(config).value()](
                const tessaly::Context&, tessaly::store::zarerid::Reader&,
                const std::vector<tessaly::value::Value>&) -> tessaly::Result<Rows> {
          return Rows{{text(json)}};
        };
      }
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

    orderSaveSteps steps = invoiceSaveSteps([this] { return totals; }, site_, billing_);
    hooks_ = std::make_shared<const orderSaveWithChoices>(
        false, std::make_shared<const orderSaveSteps>(std::move(steps)));
    // Each case of a test rolls back to here.
    commit();
  }

  tessaly::app::Session session() const { return harnessSession(); }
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
    auto reviewed = invoiceReviewed(*tx_, totals, draft, amount);
    EXPECT_TRUE(reviewed) << reviewed.error().message();
  }
  // A new job of the billing customer with one service line of group G1.
  tessaly::record::Draft newJob(std::int64_t amount) {
    tessaly::record::Draft draft = newHarnessJob();
    markInvoiced(draft, amount);
    return draft;
  }

  // Writes the draft's order fields as the framework would, links the
  // reviewed accounts and runs the after-write steps.
  tessaly::Result<std::int64_t> write(ScriptedUnit& u, tessaly::record::Draft& draft,
                                      std::int64_t site = 0) {
    TY_ASSIGN_OR_RETURN(const tessaly::record::ID id, writeOrderDraft(*tx_, draft, false));
    TY_TRY(exec("qs.order.customers.link",
                {id.front(), integer(site == 0 ? site_ : site), integer(billing_)}));
    TY_TRY(hooks_->AfterWrite(tessaly::Context::Background(), u, draft, id));
    return *id.front().Integer();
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

  // The zone of the workspace's calendar; empty keeps the workspace's own.
  std::string calendarZone{};
  orders::Totals totals = figures("100.00", "7.00", "107.00");
  StillClock clock_{tessaly::ParseRFC3339("2026-12-28T15:30:00Z").value()};
  std::int64_t billing_ = 0;
  std::int64_t site_ = 0;
  std::shared_ptr<const orderSaveWithChoices> hooks_;
};

}  // namespace quillstone::tessalyqs::testing

#endif  // QUILLSTONE_TESSALYQS_POSTING_INVOICE_TEST_UTIL_H_
