// Posting and the invoice commands through the engine's durable
// operations: a save or command sent again answers from its stored result,
// and a confirmation given against an earlier state of the invoice does
// nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "quillstone/tessalyqs/posting/invoice_commands.h"
#include "quillstone/tessalyqs/posting/invoice_test_util.h"
#include "quillstone/tessalyqs/posting/quick_receipt.h"
#include "tessaly/engine/engine.h"

namespace quillstone::tessalyqs {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace)
using tessaly::Context;

class InvoiceDurableTest : public InvoiceSaveTest {
 public:
  void SetUp() override {
    InvoiceSaveTest::SetUp();
    mary({{"DEL_INV", boolean(true)}});
    commit();
    // The engine runs its own transactions.
    (void)tx_->Rollback();
    tx_.reset();
    auto engine = postingEngine(db_.get(), dictionaryOf(ws_.Definition), &clock_, hooks_, false);
    ASSERT_TRUE(engine) << engine.error().message();
    engine_ = std::move(*engine);
  }
  void TearDown() override {
    engine_.reset();
    InvoiceSaveTest::TearDown();
  }

  // Reads in a transaction of its own.
  template <class Fn>
  auto reading(Fn fn) {
    begin();
    auto out = fn();
    (void)tx_->Rollback();
    tx_.reset();
    return out;
  }

  // A new job posted with `paid` cents through the durable save `id`,
  // its save-as question answered.
  tessaly::Result<tessaly::engine::CommandExecution> post(std::string id, std::int64_t paid) {
    const tessaly::record::Draft job = reading([&] { return newJob(paid); });
    TY_ASSIGN_OR_RETURN(tessaly::record::Draft fresh, engineDraft(*engine_, job));
    return durableSave(*engine_, std::move(fresh), std::move(id), "J", &last_);
  }
  tessaly::work::Request command(std::string_view action, std::int64_t order, std::string id) {
    return {.Record = reading([&] { return get("ORDERS", order); }),
            .Op = {.Principal = "MARY",
                   .Command = std::string(kInvoiceCommandPrefix) + std::string(action),
                   .ID = std::move(id)},
            .Entity = "ORDERS"};
  }
  std::size_t count(std::string_view name) {
    return reading([&] { return bucket(name).size(); });
  }
  std::string stored(std::string_view entity, std::int64_t id, std::string_view name) {
    return reading([&] { return field(entity, id, name); });
  }

  std::unique_ptr<tessaly::engine::Engine> engine_;
  tessaly::engine::SaveRequest last_{};
};

// The posting's durable save sent again gives its stored result, with
// the offer to print the invoice, and writes nothing more.
TEST_F(InvoiceDurableTest, PostingSentAgainReplays) {
  auto first = post("post-once", 5000);
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_EQ(first->Result.Outcome, "done");
  EXPECT_EQ(first->Result.Data["report"], "ORDERS_DOCUMENT");
  EXPECT_EQ(first->Result.Data["report_question"], "Print Invoice?");
  ASSERT_TRUE(first->Result.Navigation && first->Result.Navigation->ID);
  const std::int64_t order = *first->Result.Navigation->ID->front().Integer();
  EXPECT_EQ(stored("ORDERS", order, "BALANCE"), "57.00");

  auto again = engine_->SaveSession(Context::Background(), session(), last_);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->Result.Outcome, "done");
  EXPECT_EQ(again->Result.Data["report_question"], "Print Invoice?");
  EXPECT_EQ(count("invoice_postings"), 1u);
  EXPECT_EQ(count("receipt_allocations"), 1u);
  EXPECT_EQ(stored("ORDERS", order, "INVOICE_NO"), "07001");

  // The order is posted once, whatever the operation.
  const std::string reused = reading([&] {
    return failure(exec("qs.invoice.post",
                        {integer(order), text("another"), text("hash"), text("MARY"), text("{}")}));
  });
  EXPECT_EQ(reused, "store: operation identity reused with different request");
}

// A void confirmed before the user's rights changed is asked again and
// writes nothing; confirmed anew it voids once, and the same command
// sent again answers from its result.
TEST_F(InvoiceDurableTest, StaleConfirmationAndReplay) {
  auto posted = post("post-void", 0);
  ASSERT_TRUE(posted && posted->Result.Outcome == "done");
  const std::int64_t order = *posted->Result.Navigation->ID->front().Integer();

  tessaly::work::Request request = command("void", order, "void-1");
  auto asked = engine_->Command(Context::Background(), session(), request);
  ASSERT_TRUE(asked) << asked.error().message();
  ASSERT_EQ(asked->Result.Outcome, "decision_required");
  ASSERT_TRUE(asked->Decision);
  const tessaly::work::Decision stale = *asked->Decision;

  // The user's invoice rights change between question and answer.
  begin();
  mary({{"TEST_DATE", boolean(true)}});
  commit();
  (void)tx_->Rollback();
  tx_.reset();

  request.Answers.push_back({.DecisionID = stale.ID, .Button = "yes", .Facts = stale.Facts});
  auto again = engine_->Command(Context::Background(), session(), request);
  ASSERT_TRUE(again) << again.error().message();
  ASSERT_EQ(again->Result.Outcome, "decision_required");
  EXPECT_NE(again->Decision->Facts, stale.Facts);
  EXPECT_EQ(stored("ORDERS", order, "VOIDED"), "false");
  EXPECT_EQ(count("invoice_events"), 0u);

  request.Answers = {
      {.DecisionID = again->Decision->ID, .Button = "yes", .Facts = again->Decision->Facts}};
  auto done = engine_->Command(Context::Background(), session(), request);
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(done->Result.Outcome, "done");
  EXPECT_EQ(stored("ORDERS", order, "VOIDED"), "true");
  auto replayed = engine_->Command(Context::Background(), session(), request);
  ASSERT_TRUE(replayed) << replayed.error().message();
  EXPECT_EQ(replayed->Result.Outcome, "done");
  EXPECT_EQ(count("invoice_events"), 1u);
}

}  // namespace
}  // namespace quillstone::tessalyqs
