/*
 * Exercises the review and save of a contract's customer accounts against a real test transaction.
 * Each test builds a draft, opens its order customers, runs reviewContractAccounts with a scripted
 * unit, stores the contract row, and only then calls saveContractAccounts with the stored row's
 * id. The order matters, because the save relies on what the review left in the draft and compares
 * the stored contract with it. Results are read back from the CUSTOMER rows as text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillstone/tessalyqs/contracts/accounts.h"
#include "quillstone/tessalyqs/orders/account_review.h"
#include "quillstone/tessalyqs/orders/accounts_test_util.h"
#include "quillstone/tessalyqs/orders/working_json.h"
#include "quillstone/tessalyqs/posting/order_save_test_util.h"
#include "quillstone/tessalyqs/posting/register_tables.h"
#include "quillstone/tessalyqs/reference/stored_record.h"

namespace quillstone::tessalyqs {
namespace {

namespace record = tessaly::record;
using namespace testing;  // NOLINT(google-build-using-namespace)
using tessaly::Context;

constexpr std::string_view kConflict = "the record changed; reload it before saving";

class ContractAccountsWorkspaceTest : public AccountsTest {
 public:
  // The catalog is a function static, so the schema is loaded once and then shared by later calls.
  static record::ValueMap typed(const store::Values& values) {
    static const schema::Catalog catalog = schema::LoadRuntime().value();
    return registerTyped(values, *catalog.Table("CONTRACT")).value();
  }
  std::int64_t customer(store::Values values) {
    static const schema::Catalog catalog = schema::LoadRuntime().value();
    return insert("CUSTOMER", registerTyped(values, *catalog.Table("CUSTOMER")).value());
  }
  // The live customer with exactly this phone and name; 0 when none.
  std::int64_t customerNamed(std::string_view phone, std::string_view name) {
    auto rows = query("qs.customer.save.exact", {text(phone), text(name)});
    return rows && !rows->empty() ? *rows->front().front().Integer() : 0;
  }
  std::string value(std::int64_t id, std::string_view field) {
    return store::Text(legacyTexts(get("CUSTOMER", id).Values), field);
  }
  // Opens the order customers before returning, a step the review in these tests counts on. It
  // uses EXPECT rather than ASSERT because gtest's ASSERT macros can't be used in a function that
  // returns a value.
  record::Draft newContract(const store::Values& header) {
    record::Draft draft;
    draft.Entity = "CONTRACT";
    draft.Values = typed(header);
    EXPECT_TRUE(openOrderCustomers(Context::Background(), *tx_, draft));
    return draft;
  }
};

// Site and billing differ in phone, name and street, so they stand for two separate accounts.
// WORK_ORDER stays blank, as the number is filled in only when a test stores the row.
store::Values smithContract() {
  return {{"PHONE", "(999)660-0001"},
          {"COMPANY", "SMITH CO"},
          {"STREET", "1 OAK"},
          {"CITY", "NEWTOWN"},
          {"BILL_PHONE", "(999)660-0900"},
          {"BILL_TO", "SMITH BILLING"},
          {"BILL_ST", "9 ELM"},
          {"BILL_CITY", "NEWTOWN"},
          {"COMPANY_ID", "01"},
          {"WORK_DATE", "2027-01-04"},
          {"WORK_ORDER", ""}};
}

TEST_F(ContractAccountsWorkspaceTest, NewContractWritesItsAccountsAfterItIsStored) {
  // The phone, name and street match the contract, while the city differs, so a later NEWTOWN
  // proves that this row was updated.
  const std::int64_t smith = customer({{"PHONE", "(999)660-0001"},
                                       {"ACCT_NAME", "SMITH CO"},
                                       {"STREET", "1 OAK"},
                                       {"CITY", "OLDTOWN"},
                                       {"SITE_BILL", "2"},
                                       {"COMPANY_ID", "01"}});
  ScriptedUnit unit(*tx_, "MARY");
  record::Draft draft = newContract(smithContract());
  ASSERT_TRUE(reviewContractAccounts(Context::Background(), unit, draft));
  EXPECT_TRUE(unit.asked.empty());

  // Only the stored copy gets the order number; the draft keeps its blank. The save must accept
  // that difference, and it writes 00009 to LAST_JOB.
  record::ValueMap stored = *draft.Values;
  stored["WORK_ORDER"] = text("00009");
  const std::int64_t contract = insert("CONTRACT", stored);
  ASSERT_TRUE(saveContractAccounts(Context::Background(), unit, draft, contract));
  EXPECT_EQ(value(smith, "CITY"), "NEWTOWN");
  EXPECT_EQ(value(smith, "SITE_BILL"), "S");
  EXPECT_EQ(value(smith, "LAST_JOB"), "00009");
  // No billing customer was inserted by the test, so a positive id shows that the save created
  // one. The assert stops the test before a zero id is read.
  const std::int64_t billing = customerNamed("(999)660-0900", "SMITH BILLING");
  ASSERT_GT(billing, 0);
  EXPECT_EQ(value(billing, "SITE_BILL"), "B");
  EXPECT_EQ(value(billing, "COMMERCIAL"), "true");
  EXPECT_EQ(value(billing, "STREET"), "9 ELM");
  rollback();

  // A contract stored otherwise than it was reviewed writes no account.
  ScriptedUnit next(*tx_, "MARY");
  record::Draft reviewed = newContract(smithContract());
  ASSERT_TRUE(reviewContractAccounts(Context::Background(), next, reviewed));
  stored = *reviewed.Values;
  stored["WORK_ORDER"] = text("00010");
  // The street is what causes the conflict: it was reviewed as 1 OAK and is stored as 2 OAK. The
  // changed WORK_ORDER alone passes, as the first half shows.
  stored["STREET"] = text("2 OAK");
  const std::int64_t changed = insert("CONTRACT", stored);
  EXPECT_EQ(failure(saveContractAccounts(Context::Background(), next, reviewed, changed)),
            kConflict);

  // Without the reviewed policy the write is refused.
  record::Draft unreviewed = newContract(smithContract());
  // The contract row still has the wrong street, yet the error is not the conflict, so the missing
  // review is reported ahead of the comparison.
  EXPECT_EQ(failure(saveContractAccounts(Context::Background(), next, unreviewed, changed)),
            "invalid record");
}

TEST_F(ContractAccountsWorkspaceTest, BillingUpdateFollowsTheSiteWriteOnTheSameCustomer) {
  // The contract below names this one customer as both site and billing account, so both writes of
  // the save land on the same row.
  const std::int64_t known = customer({{"PHONE", "(999)670-0001"},
                                       {"ACCT_NAME", "KNOWN SITE"},
                                       {"STREET", "1 OAK"},
                                       {"SITE_BILL", "2"},
                                       {"TIMES", "0"},
                                       {"COMPANY_ID", "01"}});
  const std::int64_t contract = insert("CONTRACT", typed({{"PHONE", "(999)670-0001"},
                                                          {"COMPANY", "KNOWN SITE"},
                                                          {"STREET", "1 OAK"},
                                                          {"BILL_PHONE", "(999)670-0001"},
                                                          {"BILL_TO", "KNOWN SITE"},
                                                          {"BILL_ST", "1 OAK"},
                                                          {"COMPANY_ID", "01"},
                                                          {"WORK_ORDER", "00011"}}));
  commit();

  record::Draft draft;
  draft.Entity = "CONTRACT";
  // With Base set, the draft is an edit of a saved contract, and its values start out equal to the
  // stored ones.
  draft.Base = get("CONTRACT", contract);
  draft.Values = draft.Base->Values;
  ASSERT_TRUE(openOrderCustomers(Context::Background(), *tx_, draft));
  // The user picked the same customer as the billing account and gave it
  // a billing identity of its own, and a work phone to the site.
  ASSERT_TRUE(
      putWorkingJSON(draft, kPickedBillingCustomer,
                     store::CustomerRef{.ID = known, .Version = get("CUSTOMER", known).Version}));
  // The same map is applied to the draft here and to the stored row later, which keeps the stored
  // contract equal to the reviewed one.
  const record::ValueMap edits = {{"BILL_PHONE", text("(999)670-0900")},
                                  {"BILL_TO", text("KNOWN BILLING")},
                                  {"BILL_ST", text("9 ELM")},
                                  {"WORK_PHONE", text("(999)670-7777")}};
  for (const auto& [field, edited] : edits) (*draft.Values)[field] = edited;

  ScriptedUnit unit(*tx_, "MARY");
  // No answer is scripted yet, so the review comes back as a DecisionRequired error that carries
  // the question.
  const tessaly::Status asked = reviewContractAccounts(Context::Background(), unit, draft);
  ASSERT_FALSE(asked);
  ASSERT_NE(asked.error().As<tessaly::work::DecisionRequired>(), nullptr)
      << asked.error().message();
  EXPECT_EQ(asked.error().As<tessaly::work::DecisionRequired>()->Decision.ID,
            "cs_billing_identity");
  // Once the answer is in place, the same review is run again on the same draft and now goes
  // through.
  unit.answers["cs_billing_identity"] = button("update");
  ASSERT_TRUE(reviewContractAccounts(Context::Background(), unit, draft));

  update("CONTRACT", contract, edits);
  ASSERT_TRUE(saveContractAccounts(Context::Background(), unit, draft, contract));
  // The work phone comes from the site write, the name and the B from the billing write. Seeing
  // all three on one row shows that the second write neither lost the first nor failed on the
  // version it had changed.
  EXPECT_EQ(value(known, "WORK_PHONE"), "(999)670-7777");
  EXPECT_EQ(value(known, "ACCT_NAME"), "KNOWN BILLING");
  EXPECT_EQ(value(known, "SITE_BILL"), "B");
}

}  // namespace
}  // namespace quillstone::tessalyqs
