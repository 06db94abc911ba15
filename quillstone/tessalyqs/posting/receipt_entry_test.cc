/*
 * Tests the receipt's entry steps against a register workspace holding one billing customer and
 * one open invoice of 100.00. Most tests build an evaluation by hand and call the behavior
 * directly on a draft; the job number test drives the same methods through the entry runtime. Both
 * ways start from a draft filled by Defaults, because the later steps need the memory it stores.
 * The clock is fixed and the session runs in UTC unless a test changes them, so expected dates can
 * be written out.
 */
#include "quillstone/tessalyqs/posting/receipt_entry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "quillstone/tessalyqs/posting/document_numbers.h"
#include "quillstone/tessalyqs/posting/register_tables.h"
#include "quillstone/tessalyqs/posting/register_test_util.h"
#include "tessaly/entry/runtime.h"

namespace quillstone::tessalyqs {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace)
namespace value = tessaly::value;
namespace entry = tessaly::entry;
using tessaly::Context;

// Joins the seeded customer to the invoice billed to it, and is the number the tests type to find
// that customer.
constexpr std::string_view kPhone = "(999)555-0101";

// The receipts form's GETs in entry order.
const std::vector<std::string>& receiptGets() {
  // The order matters: the runtime walks the fields as listed, and COMPANY_ID comes last, so
  // leaving RECE_DESC forward arrives there and starts the review.
  static const std::vector<std::string> names = {
      "WORK_ORDER", "CUST_ID",    "CUST_NAME",  "CUSTOMER_ADDRESS", "RECEIPT_STATUS",
      "LAST_DATE",  "RECEIPT_NO", "RECE_DATE",  "CUSTOMER_BALANCE", "AMOUNT",
      "CHECK_AMN",  "CHECK_NO",   "CHECK_DATE", "CRED_AMN",         "CRED_NO",
      "CRED_DATE",  "CASH_AMN",   "OTHER_AMN",  "EXPLAIN",          "OVER_SHORT",
      "RECE_DESC",  "COMPANY_ID"};
  return names;
}

// A reader that counts the statements it passes on, by name.
class StatementCounter final : public tessaly::store::Reader {
 public:
  // Keeps a reference only, so the wrapped reader must outlive the counter.
  explicit StatementCounter(tessaly::store::Reader& reader) : reader_(reader) {}
  // Get and Select pass through uncounted; only named statements are of interest.
  tessaly::Result<tessaly::record::Record> Get(const Context& ctx, std::string_view entity,
                                               const tessaly::record::ID& id) override {
    return reader_.Get(ctx, entity, id);
  }
  tessaly::Result<std::unique_ptr<tessaly::store::Rows>> Query(
      const Context& ctx, std::string_view name, const std::vector<value::Value>& args) override {
    // Counted before the call, so a statement that fails is counted too.
    ++asked[std::string(name)];
    return reader_.Query(ctx, name, args);
  }
  tessaly::Result<tessaly::store::Page> Select(const Context& ctx,
                                               const tessaly::store::Select& select) override {
    return reader_.Select(ctx, select);
  }
  // Reading a name with the index operator gives zero when it was never asked.
  std::map<std::string, int> asked;

 private:
  tessaly::store::Reader& reader_;
};

// Opens the workspace afresh for each test and holds the helpers for both ways of driving a
// receipt.
class ReceiptEntryTest : public RegisterWorkspace {
 public:
  void SetUp() override {
    // The whole list has to be complete before openRegister takes it.
    std::vector<tessaly::store::Statement> statements = registerStatements();
    statements.push_back(
        registerReads("qs.customer.save.profile", {value::Integer, value::Integer, value::Text}));
    for (tessaly::store::Statement& s : OrderDocumentCounterStatements()) {
      statements.push_back(std::move(s));
    }
    // The quarter second gives the instant a fraction, which the stored clock keeps to the
    // microsecond.
    clock_.at = tessaly::ParseRFC3339("2026-12-28T15:30:45.25Z").value();
    // The behavior holds a pointer to the clock, so a test can move the time later by assigning
    // clock_.at.
    behavior_ = std::make_shared<const registerBehavior>(&clock_);
    openRegister(std::move(statements), behavior_);
    session_ = session();
    session_.TimeZone = "UTC";
    // The address parts and the work date come back in the job number test, as "1 MAIN ST, TOWN"
    // and as the receipt date 2026-12-20.
    customer_ = customer(kPhone, "ACME",
                         {{"STREET", textValue("1 MAIN ST")},
                          {"CITY", textValue("TOWN")},
                          {"WORK_DATE", value::ParseDate("2026-12-20").value()}});
    // Total and balance are both 10000 cents, so the whole 100.00 is still open. The job number is
    // stored with leading zeros, which lets a test type "42" and expect "00042".
    invoice_ = add("ORDERS", {{"WORK_ORDER", textValue("00042")},
                              {"INVOICE_NO", textValue("00777")},
                              {"BILL_PHONE", textValue(kPhone)},
                              {"BILL_TO", textValue("ACME")},
                              {"POSTED", value::NewBool(true)},
                              {"WORK_TOTAL", money(10000)},
                              {"BALANCE", money(10000)},
                              {"DUE_DATE", value::ParseDate("2026-12-01").value()}});
  }

  // Takes cents: 10000 becomes 100.00.
  static value::Value money(std::int64_t cents) { return value::NewDecimal(cents, 2).value(); }

  // A draft as entry begins it, with typed defaults and the stored memory. The check is an EXPECT
  // because an ASSERT cannot be used in a function that returns a value.
  tessaly::record::Draft fresh(const tessaly::app::Session& session) {
    tessaly::record::Draft draft = draftOf("REGISTER");
    auto filled = behavior_->Defaults(Context::Background(), session, *tables_, draft);
    EXPECT_TRUE(filled) << filled.error().message();
    return draft;
  }

  // The framework's evaluation of `field` with the receipt handler.
  static entry::Eval at(std::string field, entry::Phase phase,
                        entry::Direction direction = entry::Direction::Forward,
                        std::string_view arrived = "") {
    // The calling field is set only when departing. `arrived` stands for the value the field held
    // on arrival, which a backward departure puts back.
    return {.Field = field,
            .CallingField = phase == entry::Phase::Depart ? field : "",
            .EntryValue = textValue(arrived),
            .Handler = std::string(kRegisterGetHandler),
            .Phase = phase,
            .Direction = direction};
  }
  // Takes the reader as an argument so that a test can pass a StatementCounter in place of the
  // tables.
  tessaly::Result<entry::Result> arrive(tessaly::store::Reader& reader,
                                        tessaly::record::Draft& draft, std::string field,
                                        entry::Direction direction = entry::Direction::Forward) {
    return behavior_->Prepare(Context::Background(), session_, &reader, draft,
                              at(std::move(field), entry::Phase::Arrive, direction));
  }
  tessaly::Result<entry::Result> leave(tessaly::store::Reader& reader,
                                       tessaly::record::Draft& draft, const entry::Eval& eval) {
    return behavior_->Valid(Context::Background(), session_, &reader, draft, eval);
  }
  // Needs a draft that already has values, as one from fresh does.
  static void put(tessaly::record::Draft& draft, std::string field, std::string_view text) {
    (*draft.Values)[std::move(field)] = textValue(text);
  }
  static std::string text(const tessaly::record::Draft& draft, std::string_view field) {
    return draft.Values->at(std::string(field)).String();
  }
  // After a failed read the default memory is returned, so the test goes on with the failure
  // recorded.
  static registerMemory memory(const tessaly::record::Draft& draft) {
    auto read = readRegisterMemory(draft);
    EXPECT_TRUE(read) << read.error().message();
    return read.value_or(registerMemory{});
  }

  // The entry runtime over the receipts form with this file's hooks.
  void start(const tessaly::record::Draft& draft) {
    entry::Hooks hooks;
    // The runtime's fields are declared by name alone, so the handler is added here. Without it
    // When and Prepare would accept each GET at once and no receipt rule would run.
    auto bound = [](entry::Eval eval) {
      eval.Handler = std::string(kRegisterGetHandler);
      return eval;
    };
    hooks.Prepare = [this, bound](const Context& ctx, tessaly::record::Draft& d,
                                  const entry::Eval& eval) {
      return behavior_->Prepare(ctx, session_, tables_.get(), d, bound(eval));
    };
    hooks.When = [this, bound](const Context& ctx, tessaly::record::Draft& d,
                               const entry::Eval& eval) {
      return behavior_->When(ctx, session_, d, bound(eval));
    };
    hooks.Valid = [this, bound](const Context& ctx, tessaly::record::Draft& d,
                                const entry::Eval& eval) {
      return behavior_->Valid(ctx, session_, tables_.get(), d, bound(eval));
    };
    hooks.Parse = [](const Context&, const std::string& field,
                     const std::string& typed) -> tessaly::Result<value::Value> {
      // Covers AMOUNT and the four tender amounts such as CHECK_AMN. Leaving one empty means 0.00,
      // so a tender can be passed over without typing.
      if (field == "AMOUNT" || field.ends_with("_AMN")) {
        if (typed.empty()) return value::NewDecimal(0, 2);
        return value::ParseDecimal(typed, 2);
      }
      // An empty date becomes a null that still has the date kind.
      if (field.ends_with("_DATE")) {
        if (typed.empty()) return value::Null(value::Date);
        return value::ParseDate(typed);
      }
      return value::NewText(typed);
    };
    std::vector<entry::Field> fields;
    for (const std::string& name : receiptGets()) fields.push_back({.Name = name});
    auto runtime = entry::NewRuntime(std::move(fields), std::move(hooks));
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(runtime) << runtime.error().message();
    runtime_ = *runtime;
    auto state = runtime_->Begin(Context::Background(), draft, "receipts");
    ASSERT_TRUE(state) << state.error().message();
    state_ = *state;
  }
  // Replaces the buffer of the active field and moves on. The buffer is always marked edited, so
  // an empty string counts as typed and is parsed.
  void type(std::string_view typed) {
    auto next = runtime_->Step(
        Context::Background(), state_,
        {.Kind = entry::IntentKind::Next, .Buffer = std::string(typed), .Edited = true});
    ASSERT_TRUE(next) << next.error().message();
    state_ = *next;
  }

  std::shared_ptr<const registerBehavior> behavior_;
  tessaly::app::Session session_;
  std::int64_t customer_ = 0;
  std::int64_t invoice_ = 0;
  std::shared_ptr<const entry::Runtime> runtime_;
  // The state after the latest step; each call of type starts from it and replaces it.
  entry::State state_;
};

// A receipt for the whole invoice, begun from its job number: the job
// resolves the customer and jumps to the date, and the review applies the
// one open document without asking before the save question.
TEST_F(ReceiptEntryTest, AJobNumberLeadsToTheSaveOfOneApplication) {
  start(fresh(session_));
  ASSERT_EQ(state_.Active, "WORK_ORDER");
  type("42");
  ASSERT_FALSE(state_.Pending);
  // The job supplied the customer, so entry skips the fields in between and lands on the date.
  EXPECT_EQ(state_.Active, "RECE_DATE");
  const tessaly::record::Draft& resolved = *state_.Draft;
  EXPECT_EQ(text(resolved, "WORK_ORDER"), "00042");
  EXPECT_EQ(text(resolved, "CUST_ID"), kPhone);
  EXPECT_EQ(text(resolved, "CUST_NAME"), "ACME");
  EXPECT_EQ(text(resolved, "CUSTOMER_ADDRESS"), "1 MAIN ST, TOWN");
  EXPECT_EQ(text(resolved, "CUSTOMER_BALANCE"), "100.00");
  EXPECT_EQ(text(resolved, "RECE_DATE"), "2026-12-20");
  EXPECT_EQ(text(resolved, "C_BAL"), "100.00");
  const registerMemory kept = memory(resolved);
  // The customer's record number is kept as text among the hidden values.
  EXPECT_EQ(kept.Private.at("_RECEIPT_CUSTOMER"), std::to_string(customer_));
  // Hidden names stay in the memory and must not appear among the draft's values.
  EXPECT_FALSE(resolved.Values->contains("_RECEIPT_CONTEXT"));

  type("2026-12-21");
  ASSERT_EQ(state_.Active, "AMOUNT");
  type("100.00");
  EXPECT_EQ(state_.Active, "CHECK_AMN");
  // The two empty entries leave CHECK_AMN and then CRED_AMN at zero. The number and date of each
  // tender are passed over, so the next stop is CASH_AMN.
  type("");
  type("");
  EXPECT_EQ(state_.Active, "CASH_AMN");
  // Cash of 100.00 equals the amount received, so nothing is over or short. The empty entry after
  // it is for OTHER_AMN.
  type("100.00");
  type("");
  EXPECT_EQ(state_.Active, "RECE_DESC");
  // Leaving the description arrives at COMPANY_ID and runs the review. It finds nothing to ask, so
  // the save question is the first one to appear.
  type("counter");
  // On failure this prints the field where entry stopped and the first issue, if there is one.
  ASSERT_TRUE(state_.Pending) << state_.Active << " "
                              << (state_.Issues.empty() ? "" : state_.Issues.begin()->second);
  ASSERT_TRUE(state_.Pending->Decision);
  EXPECT_EQ(state_.Pending->Decision->ID, "tessaly.save");
  EXPECT_EQ(text(*state_.Draft, "OVER_SHORT"), "0.00");
  EXPECT_EQ(text(*state_.Draft, "REMAINDER"), "0.00");
  const registerMemory done = memory(*state_.Draft);
  // The applications are kept as JSON text, so the invoice is looked for by its number within that
  // text.
  EXPECT_NE(done.Private.at("_RECEIPT_APPLICATIONS")
                .value_or("")
                .find("\"order_id\":" + std::to_string(invoice_)),
            std::string::npos);
}

TEST_F(ReceiptEntryTest, LeavingACustomerGetBackwardsRestoresItsValue) {
  for (const std::string field : {"CUST_ID", "WORK_ORDER"}) {
    SCOPED_TRACE(field);
    tessaly::record::Draft draft = fresh(session_);
    // "TYPED" belongs to no seeded customer or job. Going back must still be accepted, with no
    // lookup or message, and "KEPT" must return from the evaluation's entry value.
    put(draft, field, "TYPED");
    auto left =
        leave(*tables_, draft, at(field, entry::Phase::Depart, entry::Direction::Reverse, "KEPT"));
    ASSERT_TRUE(left) << left.error().message();
    EXPECT_TRUE(left->Accept);
    EXPECT_EQ(text(draft, field), "KEPT");
  }
}

// The same phone validated twice in one visit reads the customer's
// documents once; a new arrival at the GET reads them again.
TEST_F(ReceiptEntryTest, OneVisitReusesTheContextAndTheNextReadsAfresh) {
  StatementCounter counter(*tables_);
  tessaly::record::Draft draft = fresh(session_);
  const auto validate = [&] {
    put(draft, "CUST_ID", kPhone);
    auto left = leave(counter, draft, at("CUST_ID", entry::Phase::Depart));
    ASSERT_TRUE(left) << left.error().message();
    EXPECT_TRUE(left->Accept) << left->Message;
  };
  // The first arrival raises Visit to 1. Both validations then see the same visit, so the second
  // takes the context already read and the count stays at 1.
  ASSERT_TRUE(arrive(counter, draft, "CUST_ID"));
  validate();
  validate();
  EXPECT_EQ(counter.asked["qs.register.orders"], 1);
  // Visit becomes 2, which makes the context from the first visit stale though the phone is
  // unchanged, and the count rises to 2.
  ASSERT_TRUE(arrive(counter, draft, "CUST_ID"));
  EXPECT_EQ(memory(draft).Visit, 2);
  validate();
  EXPECT_EQ(counter.asked["qs.register.orders"], 2);
}

// The review runs on the forward arrival at COMPANY_ID only, and its
// message becomes the "Check receipt" question whose button returns to the
// field the rules name.
TEST_F(ReceiptEntryTest, TheReviewStartsOnlyForwardAndAsksToCorrect) {
  tessaly::record::Draft draft = fresh(session_);
  // Going back through COMPANY_ID must not be held up by a review of an unfinished receipt.
  auto backward = arrive(*tables_, draft, "COMPANY_ID", entry::Direction::Reverse);
  ASSERT_TRUE(backward) << backward.error().message();
  EXPECT_TRUE(backward->Accept);
  EXPECT_FALSE(backward->Decision);

  // Nothing has been entered yet, so the missing customer is the first thing the review reports.
  auto review = arrive(*tables_, draft, "COMPANY_ID");
  ASSERT_TRUE(review) << review.error().message();
  ASSERT_TRUE(review->Decision);
  const tessaly::work::Decision& check = *review->Decision;
  EXPECT_EQ(check.ID, "receipt.correct");
  EXPECT_EQ(check.Title, "Check receipt");
  EXPECT_EQ(check.Question, "Choose a billing customer first.");
  ASSERT_EQ(check.Buttons.size(), 1u);
  EXPECT_EQ(check.Buttons[0].ID, "review");
  EXPECT_EQ(check.Buttons[0].Label, "Review receipt");
  EXPECT_EQ(check.Default, "review");
  EXPECT_EQ(check.Cancel, "review");

  entry::Eval answered = at("COMPANY_ID", entry::Phase::Arrive);
  // The answer is marked cancelled and also names the button, since both ways out lead to the same
  // field. The question's own Facts are sent back because they carry that field.
  answered.Resume = entry::ResumeInput{
      .Answer = tessaly::work::Answer{
          .DecisionID = check.ID, .Cancelled = true, .Button = "review", .Facts = check.Facts}};
  // Called directly because the arrive helper builds its own evaluation and cannot carry a resumed
  // answer.
  auto back = behavior_->Prepare(Context::Background(), session_, tables_.get(), draft, answered);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_TRUE(back->Accept);
  // The focus comes from the returned Facts. The AMOUNT fallback would appear here if they were
  // empty.
  EXPECT_EQ(back->Focus, "CUST_ID");
}

// A phone of no billing customer opens the Help list; cancelling it
// refuses the GET, choosing the customer resolves it.
TEST_F(ReceiptEntryTest, TheCustomerHelpListResolvesOrRefuses) {
  tessaly::record::Draft draft = fresh(session_);
  // Has the form of a phone number but matches no seeded customer, so the GET asks for the list
  // instead of accepting.
  put(draft, "CUST_ID", "(999)000-0000");
  auto asked = leave(*tables_, draft, at("CUST_ID", entry::Phase::Depart));
  ASSERT_TRUE(asked) << asked.error().message();
  EXPECT_EQ(asked->Lookup, "register.lookup.CUST_ID");

  // Carries the ID that the lookup result just gave, as the framework would when the list is
  // closed.
  entry::Eval cancelled = at("CUST_ID", entry::Phase::Depart);
  cancelled.Resume = entry::ResumeInput{
      .Answer = tessaly::work::Answer{.DecisionID = "register.lookup.CUST_ID", .Cancelled = true}};
  auto refused = leave(*tables_, draft, cancelled);
  ASSERT_TRUE(refused) << refused.error().message();
  EXPECT_FALSE(refused->Accept);
  EXPECT_EQ(refused->Message, "Choose a billing customer or job.");

  // The draft still holds the unknown phone; the chosen record's number decides the customer, not
  // the typed text.
  entry::Eval picked = at("CUST_ID", entry::Phase::Depart);
  picked.Resume = entry::ResumeInput{.Selection = stored("CUSTOMER", customer_)};
  auto chosen = leave(*tables_, draft, picked);
  ASSERT_TRUE(chosen) << chosen.error().message();
  EXPECT_TRUE(chosen->Accept) << chosen->Message;
  EXPECT_EQ(text(draft, "CUST_NAME"), "ACME");

  // This ID has no lookup prefix and names none of the rules' questions, so the step fails with an
  // error instead of refusing the field with a message.
  entry::Eval stranger = at("CUST_ID", entry::Phase::Depart);
  stranger.Resume = entry::ResumeInput{
      .Answer = tessaly::work::Answer{.DecisionID = "somebody.else", .Button = "x"}};
  auto invalid = leave(*tables_, draft, stranger);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message(), "invalid record");
}

TEST_F(ReceiptEntryTest, DefaultsReadTheClockInTheSessionZone) {
  // New York is five hours behind UTC in December, so this instant is 22:10 on the 27th there. A
  // date read in UTC by mistake would show as the 28th.
  clock_.at = tessaly::ParseRFC3339("2026-12-28T03:10:00Z").value();
  tessaly::app::Session undated = session_;
  // With a null business date, Defaults has to fall back on the clock's own date.
  undated.BusinessDate = value::Null(value::Date);
  undated.TimeZone = "America/New_York";
  const tessaly::record::Draft draft = fresh(undated);
  EXPECT_EQ(text(draft, "LAST_DATE"), "2026-12-27");
  EXPECT_EQ(text(draft, "LAST_TIME"), "22:10");
  EXPECT_EQ(text(draft, "RECE_DATE"), "2026-12-27");
  EXPECT_EQ(text(draft, "COMPANY_ID"), "01");
  EXPECT_EQ(text(draft, "CUSTOMER_BALANCE"), "0.00");
  EXPECT_EQ(text(draft, "WORK_ORDER"), "");
  const registerMemory kept = memory(draft);
  EXPECT_EQ(kept.Today, "2026-12-27");
  EXPECT_EQ(kept.Zone, "America/New_York");
  // The stored clock stays in UTC with six decimals. The zone is kept beside it and applied only
  // when registerClock reads it, as the check below shows.
  EXPECT_EQ(kept.Clock, "2026-12-28T03:10:00.000000Z");
  EXPECT_EQ(kept.Visit, 0);
  auto clock = registerClock(kept);
  ASSERT_TRUE(clock);
  EXPECT_EQ(store::ClockText(*clock), "22:10");

  // The fixture's own session stays in UTC, where this instant falls on the 28th.
  EXPECT_EQ(memory(fresh(session_)).Today, "2026-12-28");

  // A zone that cannot be read fails the defaults; no other zone takes its place.
  undated.TimeZone = "Nowhere/Atlantis";
  tessaly::record::Draft lost = draftOf("REGISTER");
  EXPECT_FALSE(behavior_->Defaults(Context::Background(), undated, *tables_, lost));
}

TEST_F(ReceiptEntryTest, EntryConditionsComeFromTheReceiptRules) {
  tessaly::record::Draft draft = fresh(session_);
  const auto when = [&](std::string field) {
    return behavior_->When(Context::Background(), session_, draft,
                           at(std::move(field), entry::Phase::Arrive));
  };
  EXPECT_TRUE(*when("CUST_ID"));
  EXPECT_FALSE(*when("CUST_NAME"));
  // The check number stays closed while the check amount is zero and opens below once the amount
  // is 500 cents, that is 5.00.
  EXPECT_FALSE(*when("CHECK_NO"));
  (*draft.Values)["CHECK_AMN"] = value::NewDecimal(500, 2).value();
  EXPECT_TRUE(*when("CHECK_NO"));
  auto unknown = when("NOPE");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "unknown receipt GET NOPE");
  // A GET of another handler is open even though the receipt form has no field of this name,
  // because the handler is tested before the name is looked up.
  EXPECT_TRUE(*behavior_->When(Context::Background(), session_, draft,
                               {.Field = "phone", .Handler = "register-search"}));
}

}  // namespace
}  // namespace quillstone::tessalyqs
