/*
 * Drives prepareOrderInvoice as order entry would, by arriving at SOURCE, answering the question
 * and arriving again, and checks the question, the patch and the working memory. The same Draft
 * object is passed through successive calls of arrive(), because the visit count and the recorded
 * answer live in it. Whether a call counts as a new visit depends on the field it comes from:
 * PHONE, the default, starts one, and SOURCE continues the last. A separate test reads the finance
 * context directly and follows it through changes of the profile row.
 */
#include "quillstone/tessalyqs/posting/invoice_preparation.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "quillstone/tessalyqs/posting/posting_test_util.h"
#include "quillstone/tessalyqs/reference/stored_record.h"

namespace quillstone::tessalyqs {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace)
namespace value = tessaly::value;
using tessaly::Context;
using tessaly::record::Draft;

// The business date of the sessions below; the work dates in the cases are yesterday, today or
// tomorrow relative to it.
constexpr std::string_view kToday = "2026-12-28";

// Sets up four users who differ in rights, date picture and level, and helpers that build a
// one-line job, arrive at SOURCE and answer what was asked.
class InvoicePreparationTest : public PostingTest {
 public:
  void SetUp() override {
    openPosting();
    // The row's ID is kept because a later test changes this profile.
    clerk_ = profile("CLERK", "U.S.", 0, 0, false, {{"ADD_INV", boolean(true)}});
    profile("VIEWER", "U.S.", 0, 0, false, {{"ADD_INV", boolean(false)}});
    profile("BRIT", "U.K.", 0, 0, false, {{"ADD_INV", boolean(true)}});
    // The rights are stored as false on purpose of the check: with LEVEL 99 the user must be asked
    // all the same.
    profile("CHIEF", "U.S.", 0, 0, false,
            {{"ADD_INV", boolean(false)}, {"MODI_INV", boolean(false)}, {"LEVEL", text("99")}});
    commit();
  }
  static tessaly::app::Session session(std::string who) {
    tessaly::app::Session out;
    out.Principal = user(std::move(who));
    out.BusinessDate = date(kToday);
    return out;
  }
  static Draft job(std::string_view work_date, std::string line_type = "") {
    Draft draft = orderDraft("ORDERS", tessaly::record::ValueMap{{"WORK_DATE", date(work_date)}});
    // The single service line decides, together with a zero total, whether the job counts as
    // cancelled.
    tessaly::record::Line line{.Values = tessaly::record::ValueMap{{"LINETYPE", text(line_type)}}};
    draft.Lines = tessaly::record::LineMap{{"order_services", std::vector{line}}};
    return draft;
  }
  // Arrives at SOURCE (coming from `from`), resuming `answer` when given.
  tessaly::Result<tessaly::entry::Result> arrive(Draft& draft, std::string_view total,
                                                 std::string who = "CLERK", int form = 1,
                                                 std::optional<tessaly::work::Answer> answer = {},
                                                 std::string from = "PHONE") {
    // The calling field separates a new visit from a continued one, so a test that resumes or
    // answers must pass "SOURCE" for `from` to stay on the visit it was asked in.
    tessaly::entry::Eval eval{.Field = "SOURCE", .CallingField = std::move(from)};
    if (answer) eval.Resume = tessaly::entry::ResumeInput{.Answer = std::move(answer)};
    return prepareOrderInvoice(Context::Background(), session(std::move(who)), *tx_, draft, eval,
                               total, {.Form = form});
  }
  // Copies the decision's ID and facts from the question, as an answer with other facts would be
  // passed over. `asked` must hold a decision.
  static tessaly::work::Answer reply(const tessaly::entry::Result& asked, std::string button,
                                     bool cancelled = false) {
    return {.DecisionID = asked.Decision->ID,
            .Cancelled = cancelled,
            .Button = std::move(button),
            .Facts = asked.Decision->Facts};
  }
  static std::string patched(const tessaly::entry::Result& result, const std::string& field) {
    // "(none)" sets a field missing from the patch apart from one patched to null, which clears
    // the value.
    const auto found = result.Patch.find(field);
    if (found == result.Patch.end()) return "(none)";
    return found->second.IsNull() ? "null" : found->second.String();
  }
  std::int64_t clerk_ = 0;
};

// Who is asked, with which default, and what an accepted arrival patches.
TEST_F(InvoicePreparationTest, WhoIsAskedAndWhatIsPosted) {
  // A case with `asked` set expects the question and uses `shown`; its posted, balance and due are
  // not read. With `asked` empty the arrival must be accepted at once and those three are
  // compared.
  struct Case {
    std::string name, user;
    std::string work_date, line_type, total;
    int form;
    std::string asked;  // the default button, or empty when not asked
    std::string posted, balance, due;
    std::string shown{};  // the work date as the question gives it
  } cases[] = {
      {"no invoice right", "VIEWER", "2026-12-27", "", "150.00", 1, "", "false", "0.00", "null"},
      {"yesterday", "CLERK", "2026-12-27", "", "150.00", 1, "yes", "", "", "", "12/27/2026"},
      {"today", "CLERK", kToday.data(), "", "150.00", 1, "no", "", "", "", "12/28/2026"},
      {"a day-first picture", "BRIT", "2026-12-27", "", "150.00", 1, "yes", "", "", "",
       "27/12/2026"},
      {"tomorrow", "CLERK", "2026-12-29", "", "150.00", 1, "", "false", "0.00", "null"},
      {"the closing form", "CLERK", "2026-12-29", "", "150.00", 4, "", "true", "150.00",
       "2026-12-29"},
      {"a cancelled job", "CLERK", "2026-12-29", "V", "0.00", 1, "", "true", "0.00", "2026-12-29"},
      {"a zero total without a void line", "CLERK", "2026-12-29", "J", "0.00", 1, "", "false",
       "0.00", "null"},
      {"a supervisor level", "CHIEF", "2026-12-27", "", "150.00", 1, "yes", "", "", "",
       "12/27/2026"},
  };
  // On form 1 a past work date is asked with "yes" as default and today's with "no", while a
  // future one stays uninvoiced without a question. Form 4 and a cancelled job post even with
  // tomorrow's date, also without asking.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Draft draft = job(c.work_date, c.line_type);
    auto result = arrive(draft, c.total, c.user, c.form);
    ASSERT_TRUE(result) << result.error().message();
    if (!c.asked.empty()) {
      ASSERT_TRUE(result->Decision);
      EXPECT_EQ(result->Decision->Title, "Mark this job as invoiced?");
      EXPECT_EQ(result->Decision->Question, "Work date: " + c.shown + " \u00b7 Total: " + c.total);
      EXPECT_EQ(result->Decision->Default, c.asked);
      EXPECT_EQ(result->Decision->Cancel, "no");
      EXPECT_FALSE(result->Accept);
      // A question carries no values yet, so the patch checks below do not apply.
      continue;
    }
    EXPECT_FALSE(result->Decision);
    ASSERT_TRUE(result->Accept);
    // Exactly three fields, even when the job is not posted: POSTED is then false, the balance
    // 0.00 and the due date null.
    EXPECT_EQ(result->Patch.size(), 3u);
    EXPECT_EQ(patched(*result, "POSTED"), c.posted);
    EXPECT_EQ(patched(*result, "BALANCE"), c.balance);
    EXPECT_EQ(patched(*result, "DUE_DATE"), c.due);
  }
}

TEST_F(InvoicePreparationTest, YesPostsOnTopOfTheStoredBalance) {
  const std::int64_t stored = insert(
      "ORDERS",
      {{"WORK_ORDER", text("88001")}, {"WORK_DATE", date("2026-12-27")}, {"BALANCE", money(2000)}});
  commit();
  Draft draft = job("2026-12-27");
  // Base is the stored order, from which the opening balance of 20.00 is read; a draft without it
  // starts at 0.
  draft.Base = get("ORDERS", stored);
  auto asked = arrive(draft, "150.00");
  ASSERT_TRUE(asked && asked->Decision);
  // The answer comes from SOURCE and is resumed, so the visit stays 1 and the facts still match
  // the question's.
  auto posted = arrive(draft, "150.00", "CLERK", 1, reply(*asked, "yes"), "SOURCE");
  ASSERT_TRUE(posted) << posted.error().message();
  ASSERT_TRUE(posted->Accept);
  EXPECT_EQ(patched(*posted, "POSTED"), "true");
  // 20.00 stored plus the 150.00 total.
  EXPECT_EQ(patched(*posted, "BALANCE"), "170.00");
  EXPECT_EQ(patched(*posted, "DUE_DATE"), "2026-12-27");
  EXPECT_EQ(canonicalText(draft.Working, kInvoiceReviewedTotalMemory), "150.00");
  // Work date and business date, joined by a bar.
  EXPECT_EQ(canonicalText(draft.Working, kInvoiceReviewedDatesMemory), "2026-12-27|2026-12-28");
  EXPECT_EQ(canonicalText(draft.Working, kInvoiceContextMemory).size(), 64u);

  // Resuming without change asks nothing; a new visit, or a changed work
  // date, asks again.
  auto resumed = arrive(draft, "150.00", "CLERK", 1, std::nullopt, "SOURCE");
  ASSERT_TRUE(resumed && resumed->Accept);
  EXPECT_EQ(patched(*resumed, "POSTED"), "true");
  (*draft.Values)["WORK_DATE"] = date("2026-12-20");
  // The visit is unchanged, but the work date is part of the facts, so the recorded "yes" no
  // longer applies.
  auto again = arrive(draft, "150.00", "CLERK", 1, std::nullopt, "SOURCE");
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->Decision);
  // Comes from PHONE by default, which raises the visit from 1 to 2.
  auto revisit = arrive(draft, "150.00");
  ASSERT_TRUE(revisit);
  EXPECT_TRUE(revisit->Decision);
}

TEST_F(InvoicePreparationTest, AnswersThatKeepTheJobOpen) {
  Draft draft = job(kToday);
  auto asked = arrive(draft, "150.00");
  ASSERT_TRUE(asked && asked->Decision);
  // Escaping gives the "no" button with the cancelled mark. The arrival is still accepted, only
  // with POSTED false.
  auto escaped = arrive(draft, "150.00", "CLERK", 1, reply(*asked, "no", true), "SOURCE");
  ASSERT_TRUE(escaped && escaped->Accept);
  EXPECT_EQ(patched(*escaped, "POSTED"), "false");
  // The reviewed total is written only for a posted job, and a missing entry reads as empty text.
  EXPECT_EQ(canonicalText(draft.Working, kInvoiceReviewedTotalMemory), "");
  // The facts still match, so the unknown button is examined and refused instead of being passed
  // over.
  EXPECT_EQ(failure(arrive(draft, "150.00", "CLERK", 1, reply(*asked, "maybe"), "SOURCE")),
            "invalid invoice choice");

  tessaly::app::Session undated = session("CLERK");
  // The kind is still Date, so this reaches the null part of the check and not the kind part.
  undated.BusinessDate = value::Null(value::Date);
  EXPECT_EQ(failure(prepareOrderInvoice(Context::Background(), undated, *tx_, draft,
                                        {.Field = "SOURCE"}, "1.00", {})),
            "invoice preparation requires Order SOURCE and a business date");
}

TEST_F(InvoicePreparationTest, FinanceContextFollowsTheProfileRow) {
  auto chief = ReadOrderFinanceContext(Context::Background(), *tx_, session("CHIEF"), false);
  ASSERT_TRUE(chief) << chief.error().message();
  // The supervisor level adds the rights to post and replace that the row itself denies.
  EXPECT_TRUE(chief->AllowInvoice && chief->ModifyInvoice && chief->DeleteInvoice);
  // A user without a profile gets a context with no invoice right and ID 0, not an error.
  auto none = ReadOrderFinanceContext(Context::Background(), *tx_, session("NOBODY"), false);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->AllowInvoice);
  EXPECT_EQ(none->ProfileID, 0);

  const auto closing = NewOrderFinanceReader();
  // The fallback is the opposite of the expected value here and two lines below, so a failed read
  // cannot pass as the right answer.
  EXPECT_EQ(closing->TestDate(Context::Background(), *tx_, session("CLERK")).value_or(true), false);
  update("SYSTEM", clerk_, {{"TEST_DATE", boolean(true)}});
  EXPECT_EQ(closing->TestDate(Context::Background(), *tx_, session("CLERK")).value_or(false), true);

  auto before = ReadOrderFinanceContext(Context::Background(), *tx_, session("CLERK"), false);
  ASSERT_TRUE(before);
  EXPECT_TRUE(before->AllowInvoice);
  update("SYSTEM", clerk_, {{"DEF_COMP", text("07")}});
  commit();
  auto after = ReadOrderFinanceContext(Context::Background(), *tx_, session("CLERK"), false);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->DefaultCompany, "07");
  // A changed default company gives another fingerprint. As this is part of the facts, an answer
  // given before the change would be asked for again.
  EXPECT_NE(after->Fingerprint, before->Fingerprint);
}

}  // namespace
}  // namespace quillstone::tessalyqs
