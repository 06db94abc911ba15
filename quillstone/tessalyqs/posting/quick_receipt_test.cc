/*
 * Runs the receipt rules on orders and receipts inserted into the posting test store, with a fixed
 * clock and session so that expected dates and times are constants. A test usually gets its draft
 * from stored(), which inserts an order and initialises the block from it, then sets values
 * straight in the draft and calls Prepare or Valid. The returned patches are inspected but not
 * applied to the draft. Valid does change the draft's working memory, so the order of calls within
 * a test matters.
 */
#include "quillstone/tessalyqs/posting/quick_receipt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillstone/tessalyqs/orders/working_json.h"
#include "quillstone/tessalyqs/posting/document_numbers.h"
#include "quillstone/tessalyqs/posting/posting_test_util.h"
#include "quillstone/tessalyqs/posting/receipt_link.h"
#include "tessaly/base/time.h"

namespace quillstone::tessalyqs {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace)
namespace value = tessaly::value;
using tessaly::Context;
using tessaly::entry::Direction;
using tessaly::entry::Eval;
using tessaly::entry::IntentKind;
using tessaly::record::Draft;

// Compared whole with the message Valid returns, so the two wordings have to change together.
constexpr std::string_view kLimit =
    "Quick receipt cannot exceed the invoice balance including recorded interest. Use Receipts "
    "for excess funds.";

// Keeps three cases apart that would otherwise look alike: a name not in the map, a null value and
// empty text.
std::string textOf(const tessaly::record::ValueMap& values, const std::string& name) {
  const auto found = values.find(name);
  if (found == values.end()) return "(none)";
  return found->second.IsNull() ? "null" : found->second.String();
}

class QuickReceiptTest : public PostingTest {
 public:
  void SetUp() override {
    std::vector<tessaly::store::Statement> statements = OrderDocumentCounterStatements();
    // The receipt lookup's two statements are added to the counter statements before the store is
    // opened with the full list.
    statements.push_back(reads(std::string(kReceiptOpeningStatement), {value::Integer}));
    statements.push_back(reads(std::string(kReceiptOpeningCompanyStatement), {value::Integer}));
    openPosting(statements);
    auto fields = NewOrderReceiptFields();
    ASSERT_TRUE(fields) << fields.error().message();
    fields_ = *fields;
    // Points into this fixture, so the clock lives as long as the fields that use it.
    fields_.Clock = &clock_;
    session_.BusinessDate = date("2026-12-28");
    session_.TimeZone = "America/New_York";
  }

  // The draft of a stored order with `values`, initialised.
  Draft stored(tessaly::record::ValueMap values, std::string_view replaced = "") {
    // A phone passed in by the caller wins, because emplace leaves an existing key alone. The
    // default equals the CUST_ID of the receipt in the first test, which is how that receipt
    // belongs to these orders.
    values.emplace("BILL_PHONE", text("(999)555-0101"));
    const std::int64_t id = insert("ORDERS", values);
    Draft draft = orderDraft("ORDERS");
    // Read back from the store rather than built by hand, so the base carries the identity and
    // version of a saved record.
    draft.Base = get("ORDERS", id);
    draft.Values = draft.Base->Values;
    // Has to be in place before Initialize, which reads the mark while deciding how much of the
    // receipt to load.
    if (!replaced.empty())
      tessaly::record::SetWorking(draft, std::string(kInvoiceReplacementReviewedMemory),
                                  text(replaced));
    EXPECT_TRUE(fields_.Initialize(Context::Background(), *tx_, draft, session_));
    return draft;
  }
  // Returns the stored bytes undecoded, so "null" and a reference with zeros can be told apart.
  std::string reference(const Draft& draft) {
    auto bytes = workingBytes(draft, kReceiptReferenceMemory);
    return bytes && *bytes ? **bytes : "(none)";
  }

  // Leaving the receipt GET `field` forward with the draft's value.
  tessaly::Result<tessaly::entry::Result> leave(Draft& draft, std::string_view field,
                                                std::optional<tessaly::work::Answer> answer = {}) {
    // Field and CallingField are the same, which makes this a departure from the field itself: the
    // case where a low amount always needs a choice.
    Eval eval{.Field = getField(field), .CallingField = getField(field)};
    eval.Direction = Direction::Forward;
    eval.Intent.Kind = IntentKind::Next;
    if (answer) eval.Resume = tessaly::entry::ResumeInput{.Answer = std::move(answer)};
    return fields_.Valid(draft, session_, eval);
  }
  static std::string getField(std::string_view field) { return "QS_RECE_" + std::string(field); }

  // 15:04 UTC, which is 10:04 in the session's New York zone on that December day.
  StillClock clock_{
      tessaly::Instant(std::chrono::sys_days(std::chrono::year(2026) / std::chrono::December / 28) +
                       std::chrono::hours(15) + std::chrono::minutes(4))};
  tessaly::app::Session session_;
  OrderReceiptFields fields_;
};

TEST_F(QuickReceiptTest, InitializesFromTheOpeningReceipt) {
  const std::int64_t voided = insert("REGISTER", {{"RECEIPT_NO", text("777201")},
                                                  {"CUST_ID", text("(999)555-0101")},
                                                  {"AMOUNT", money(2500)},
                                                  {"RECE_TYPE", text("V")},
                                                  {"LAST_TIME", text("09:15")}});
  // Read from the store so the expected reference does not assume what version an insert gives.
  const std::int64_t version = get("REGISTER", voided).Version;
  // The second case has a number but no matching receipt, so its reference holds zeros instead of
  // "null". The last one does find the voided receipt, yet takes only the type "V" and leaves the
  // amount, status and number empty.
  struct Case {
    std::string name;
    Draft draft;
    std::string amount, type, status, receipt_no, reference;
  } cases[] = {
      {"no receipt number", stored({{"RECEIPT_NO", text("")}}), "0.00", "null", "", "", "null"},
      {"a number of no receipt of this phone", stored({{"RECEIPT_NO", text("777299")}}), "0.00",
       "null", "", "", R"({"ID":0,"Version":0})"},
      {"a voided receipt", stored({{"RECEIPT_NO", text("777201")}}), "25.00", "V", "*** Voided ***",
       "777201", fmt::format(R"({{"ID":{},"Version":{}}})", voided, version)},
      {"after a reviewed replacement", stored({{"RECEIPT_NO", text("777201")}}, "reviewed"), "0.00",
       "V", "", "", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const tessaly::record::ValueMap& values = *c.draft.Values;
    EXPECT_EQ(textOf(values, "QS_RECE_AMOUNT"), c.amount);
    EXPECT_EQ(textOf(values, "QS_RECE_RECE_TYPE"), c.type);
    EXPECT_EQ(textOf(values, "QS_DETAIL_RECE_STATUS"), c.status);
    EXPECT_EQ(textOf(values, "RECEIPT_NO"), c.receipt_no);
    EXPECT_EQ(reference(c.draft), c.reference);
    EXPECT_EQ(textOf(*c.draft.Working, std::string(kReceiptClockMemory)), "10:04");
  }
  // Comes from the receipt itself; the block's clock of 10:04 must not replace it.
  EXPECT_EQ(textOf(*cases[2].draft.Values, "LAST_TIME"), "09:15");

  // A new order keeps its own receipt fields, and the block fills once.
  Draft fresh = orderDraft("ORDERS", tessaly::record::ValueMap{{"RECEIPT_NO", text("000009")}});
  // This draft has no base, so Initialize must leave its receipt number alone and record no
  // reference.
  ASSERT_TRUE(fields_.Initialize(Context::Background(), *tx_, fresh, session_));
  EXPECT_EQ(textOf(*fresh.Values, "RECEIPT_NO"), "000009");
  EXPECT_EQ(reference(fresh), "null");
  (*fresh.Values)["QS_RECE_AMOUNT"] = money(100);
  // The second call finds the prepared mark and returns at once, so the 1.00 set in between is not
  // reset to 0.00.
  ASSERT_TRUE(fields_.Initialize(Context::Background(), *tx_, fresh, session_));
  EXPECT_EQ(textOf(*fresh.Values, "QS_RECE_AMOUNT"), "1.00");
}

TEST_F(QuickReceiptTest, DatesAndOverShort) {
  Draft draft = stored({{"POSTED", boolean(true)}, {"DUE_DATE", date("2027-01-15")}});
  // Only the field is set, so this is a plain arrival and not a jump.
  Eval arrival{.Field = "QS_RECE_RECE_DATE"};
  auto defaults = fields_.Prepare(draft, session_, arrival);
  ASSERT_TRUE(defaults && defaults->Accept);
  EXPECT_EQ(textOf(defaults->Patch, "QS_RECE_RECE_DATE"), "2027-01-15");
  EXPECT_EQ(textOf(defaults->Patch, "LAST_DATE"), "2026-12-28");
  EXPECT_EQ(textOf(defaults->Patch, "LAST_TIME"), "10:04");
  (*draft.Values)["QS_RECE_RECE_DATE"] = date("2027-01-02");
  // With a receipt date present, arrival accepts but proposes nothing, although the order is still
  // posted.
  defaults = fields_.Prepare(draft, session_, arrival);
  ASSERT_TRUE(defaults);
  EXPECT_TRUE(defaults->Patch.empty());

  // In cents: 10000 - 6000 - 3000 = 1000 leaves 10.00 untendered, while 10000 - 6000 - 5000 =
  // -1000 is 10.00 too much. The other two tenders stay at their initial zero.
  struct Case {
    std::int64_t amount, check, cash;
    std::string over;
  } cases[] = {{10000, 6000, 3000, "10.00"}, {10000, 6000, 5000, "-10.00"}, {0, 0, 0, "0.00"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.over);
    (*draft.Values)["QS_RECE_AMOUNT"] = money(c.amount);
    (*draft.Values)["QS_RECE_CHECK_AMN"] = money(c.check);
    (*draft.Values)["QS_RECE_CASH_AMN"] = money(c.cash);
    auto over = fields_.Prepare(draft, session_, {.Field = "QS_RECE_OVER_SHORT"});
    ASSERT_TRUE(over && over->Accept);
    EXPECT_EQ(textOf(over->Patch, "QS_RECE_OVER_SHORT"), c.over);
  }
}

// A balance of 90.00 with 10.00 of recorded interest takes at most 100.00.
TEST_F(QuickReceiptTest, PaymentLimitAndPartialQuestion) {
  Draft draft = stored({{"BALANCE", money(9000)}, {"INTEREST", money(1000)}});
  // The cases sit on both sides of the limit of 10000 cents: the exact limit passes without a
  // question, one cent more is refused, and 0 is asked about because the limit is above it. A
  // negative amount is refused before the limit is looked at.
  struct Case {
    std::int64_t amount;
    std::string message, facts;  // facts: the question's, when asked
  } cases[] = {
      {10000, "", ""},
      {10001, std::string(kLimit), ""},
      {0, "", "0/10000"},
      {2500, "", "2500/10000"},
      {-500, "Enter a payment amount of 0.00 or more.", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.amount);
    (*draft.Values)["QS_RECE_AMOUNT"] = money(c.amount);
    auto result = leave(draft, "AMOUNT");
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->Message, c.message);
    EXPECT_EQ(result->Decision ? result->Decision->Facts : "", c.facts);
    // A question has an empty message too, so acceptance needs both the message and the facts to
    // be empty.
    EXPECT_EQ(result->Accept, c.message.empty() && c.facts.empty());
  }

  (*draft.Values)["QS_RECE_AMOUNT"] = money(2500);
  // Asks again for 25.00, since the loop above never answered and nothing was remembered.
  auto asked = leave(draft, "AMOUNT");
  ASSERT_TRUE(asked && asked->Decision);
  EXPECT_EQ(asked->Decision->Title, "Payment below invoice balance");
  auto answer = [&](std::string button) {
    // Sends back the facts of the question just asked; with different ones Valid would ignore the
    // answer.
    return tessaly::work::Answer{.DecisionID = std::string(kReceiptPartialDecision),
                                 .Button = std::move(button),
                                 .Facts = asked->Decision->Facts};
  };
  auto go_on = leave(draft, "AMOUNT", answer("continue"));
  ASSERT_TRUE(go_on);
  EXPECT_TRUE(go_on->Accept);
  // No answer is passed this time: the "continue" kept in working memory for 2500/10000 is enough.
  EXPECT_TRUE(leave(draft, "AMOUNT")->Accept);
  // A new answer for the same facts replaces the remembered "continue", and the refusal then holds
  // on the next call without an answer.
  auto review = leave(draft, "AMOUNT", answer("review"));
  ASSERT_TRUE(review);
  EXPECT_EQ(review->Message, "Review the payment amount.");
  EXPECT_EQ(leave(draft, "AMOUNT")->Message, "Review the payment amount.");
  (*draft.Values)["QS_RECE_AMOUNT"] = money(3000);
  // The kept choice was for 2500/10000; the facts are now 3000/10000, so the question returns.
  EXPECT_TRUE(leave(draft, "AMOUNT")->Decision);
  // The ID and facts match, so the button is examined. An unknown one is an error, not a refusal
  // the user could correct.
  EXPECT_EQ(failure(leave(draft, "AMOUNT",
                          tessaly::work::Answer{.DecisionID = std::string(kReceiptPartialDecision),
                                                .Button = "later",
                                                .Facts = "3000/10000"})),
            "invalid partial receipt answer");

  // For another field's sake the opening amount is not questioned.
  (*draft.Values)["QS_RECE_AMOUNT"] = money(0);
  // The calling field is another one and 0.00 equals the recorded opening amount, so nothing is
  // asked although 0 is below 10000.
  Eval other{.Field = "QS_RECE_AMOUNT", .CallingField = "QS_RECE_CASH_AMN"};
  other.Direction = Direction::Forward;
  auto behalf = fields_.Valid(draft, session_, other);
  ASSERT_TRUE(behalf);
  EXPECT_TRUE(behalf->Accept);
}

// A job that comes to a credit owes nothing: it takes no receipt without
// a question, and any receipt is over its limit.
TEST_F(QuickReceiptTest, ACreditBalanceTakesNoReceipt) {
  // No interest is given, so the limit is -1500 cents. An amount of 0 is let past it explicitly,
  // and even one cent is refused.
  Draft draft = stored({{"BALANCE", money(-1500)}});
  for (const auto& [amount, message] :
       std::vector<std::pair<std::int64_t, std::string>>{{0, ""}, {1, std::string(kLimit)}}) {
    SCOPED_TRACE(amount);
    (*draft.Values)["QS_RECE_AMOUNT"] = money(amount);
    auto result = leave(draft, "AMOUNT");
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->Message, message);
    // Neither amount is below -1500, so the partial-payment question cannot arise.
    EXPECT_FALSE(result->Decision);
    EXPECT_EQ(result->Accept, message.empty());
  }
}

TEST_F(QuickReceiptTest, BackwardsJumpsAndCase) {
  Draft draft = stored({{"BALANCE", money(9000)}});
  (*draft.Values)["QS_RECE_AMOUNT"] = money(4000);
  // The draft holds a typed 40.00 and the field held 90.00 on arrival. Checked forwards, 40.00
  // against a balance of 90.00 would bring up the question; going back restores 90.00 and skips
  // it.
  Eval back{.Field = "QS_RECE_AMOUNT", .CallingField = "QS_RECE_AMOUNT", .EntryValue = money(9000)};
  back.Direction = Direction::Reverse;
  auto restored = fields_.Valid(draft, session_, back);
  ASSERT_TRUE(restored && restored->Accept);
  EXPECT_EQ(textOf(restored->Patch, "QS_RECE_AMOUNT"), "90.00");
  EXPECT_FALSE(restored->Decision);

  // The first pair is unchanged since arrival and keeps its lower case; the second was edited and
  // is put in capitals.
  for (auto [entered, on_arrival, kept] : {std::tuple{"paid cash", "paid cash", "paid cash"},
                                           std::tuple{"paid cash", "paid", "PAID CASH"}}) {
    (*draft.Values)["QS_RECE_EXPLAIN"] = text(entered);
    Eval leaving{.Field = "QS_RECE_EXPLAIN",
                 .CallingField = "QS_RECE_EXPLAIN",
                 .EntryValue = text(on_arrival)};
    auto result = fields_.Valid(draft, session_, leaving);
    ASSERT_TRUE(result && result->Accept);
    EXPECT_EQ(textOf(result->Patch, "QS_RECE_EXPLAIN"), kept);
  }

  // A jump over the block lets the money and date GETs pass unchecked, not
  // the text ones.
  (*draft.Values)["QS_RECE_AMOUNT"] = money(99999999);
  (*draft.Values)["QS_RECE_CHECK_NO"] = text("123456789012");
  // The jump starts at the receipt date and ends at NOTES, so each field tested below lies between
  // the two.
  Eval jump{.CallingField = "QS_RECE_RECE_DATE"};
  jump.Intent.Kind = IntentKind::Jump;
  jump.Intent.Field = "NOTES";
  jump.Field = "QS_RECE_AMOUNT";
  auto passed = fields_.Valid(draft, session_, jump);
  ASSERT_TRUE(passed && passed->Accept);
  // An empty patch shows the amount was not even put in canonical form, let alone held against the
  // limit.
  EXPECT_TRUE(passed->Patch.empty());
  // Twelve characters, one more than the field holds, are refused although the jump only crosses
  // it.
  jump.Field = "QS_RECE_CHECK_NO";
  passed = fields_.Valid(draft, session_, jump);
  ASSERT_TRUE(passed);
  EXPECT_FALSE(passed->Accept);
  EXPECT_EQ(passed->Message, "maximum 11 characters");
  // The order's own AMOUNT lacks the prefix, so it is an error and not a refusal.
  EXPECT_EQ(failure(fields_.Valid(draft, session_, {.Field = "AMOUNT"})), "unknown receipt GET");
}

}  // namespace
}  // namespace quillstone::tessalyqs
