/*
 * Plans a small contract through previewContractJobs against the posting fixture's store and
 * checks the jobs, the totals and two refusals. The contexts depend on the session's user, so the
 * same draft succeeds for a user with a profile and fails for one without.
 */
#include "quillstone/tessalyqs/contracts/preview.h"

#include <gtest/gtest.h>

#include "quillstone/orders/errors.h"
#include "quillstone/store/errors.h"
#include "quillstone/tessalyqs/orders/order_test_util.h"
#include "quillstone/tessalyqs/posting/posting_test_util.h"

namespace quillstone::tessalyqs {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace)
namespace value = tessaly::value;
using tessaly::Context;

class ContractPreviewTest : public PostingTest {
 public:
  // Only CLERK gets a profile, which leaves any other name, such as NOBODY below, without a tax
  // context.
  void SetUp() override {
    openPosting();
    profile("CLERK", "U.S.", 1000, 0);
    commit();
  }
  static tessaly::app::Session session(std::string who) {
    tessaly::app::Session out;
    out.Principal = user(std::move(who));
    return out;
  }
  static tessaly::record::Draft contract() {
    tessaly::record::Draft draft = orderDraft(
        "CONTRACT", tessaly::record::ValueMap{{"ZIP", text("99999")}, {"L_NAME", text("Smith")}});
    // The values are scaled integers: 10000 with two decimals is 100.00 and 120 with one decimal
    // is 12.0. The line is taxed, so planning it depends on the user's tax context.
    tessaly::record::Line line{
        .Values = tessaly::record::ValueMap{{"I_NAME", text("Clean")},
                                            {"PRICE", value::NewDecimal(10000, 2).value()},
                                            {"I_TAX", text("1")},
                                            {"FREQUENCY", value::NewDecimal(120, 1).value()}}};
    draft.Lines = tessaly::record::LineMap{{"contract_services", std::vector{line}}};
    return draft;
  }
};

TEST_F(ContractPreviewTest, PlansWithTheUsersTaxAndFinanceContexts) {
  const store::contractGenerationChoices choices{.Jobs = {{"2024-01-08", {0}}}};
  auto plan = previewContractJobs(Context::Background(), *tx_, session("CLERK"), contract(), choices);
  ASSERT_TRUE(plan) << plan.error().message();
  // The one job chosen gives one instance, which takes its header and its service from the draft.
  ASSERT_EQ(plan->Instances.size(), 1U);
  EXPECT_EQ(store::Text(plan->Instances[0].Header, "L_NAME"), "Smith");
  EXPECT_EQ(store::Text(plan->Instances[0].Services[0], "I_NAME"), "Clean");
  // 100.00 at the profile's 10% tax.
  EXPECT_EQ(store::Text(plan->FinalHeader, "BASE_PRICE"), "110.00");
  EXPECT_EQ(store::Text(plan->FinalHeader, "TAX_TOTAL"), "10.00");
  EXPECT_EQ(plan->Fingerprint.size(), 64U);

  // A user without a profile has no tax context for the taxed line.
  auto untaxed =
      previewContractJobs(Context::Background(), *tx_, session("NOBODY"), contract(), choices);
  ASSERT_FALSE(untaxed);
  EXPECT_TRUE(untaxed.error().Is(orders::ErrTaxContext)) << untaxed.error().message();

  // CLERK's profile is in place, so this refusal comes from the draft being an order and not a
  // contract.
  auto order = previewContractJobs(Context::Background(), *tx_, session("CLERK"),
                                   orderDraft("ORDERS"), choices);
  ASSERT_FALSE(order);
  EXPECT_TRUE(order.error().Is(store::ErrInvalid)) << order.error().message();
}

}  // namespace
}  // namespace quillstone::tessalyqs
