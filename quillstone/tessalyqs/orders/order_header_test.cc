/*
 * Exercises the header hooks through the HeaderTest fixture, with a session, a store transaction
 * and a replaceable postal service. Most cases build a draft, leave one field through `valid` or
 * call a hook on header_, and then look at the result, its patch and the draft. The question tests
 * are sequences: a first call yields a Decision, a second call answers it, and later calls on the
 * same draft show whether the answer was remembered, so their steps cannot be reordered.
 */
#include "quillstone/tessalyqs/orders/order_header.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillstone/tessalyqs/orders/header_test_util.h"
#include "quillstone/tessalyqs/reference/header_checks.h"

namespace quillstone::tessalyqs {
namespace {

namespace entry = tessaly::entry;
namespace record = tessaly::record;
namespace work = tessaly::work;
using namespace testing;  // NOLINT(google-build-using-namespace)
using tessaly::Context;

// An answer whose facts do not fit the draft is a hard failure with this text, unlike an outdated
// phone answer, which comes back as a message.
constexpr std::string_view kStale = "missing-information answer no longer matches this GET";

TEST_F(HeaderTest, WhenSkipsFieldsNeverEnteredOnTheHeader) {
  // No POSTED value is set, which is why DUE_DATE is refused below; it becomes enterable only on a
  // posted order with a total.
  record::Draft draft = draftOf("ORDERS", {{"BASE_PRICE", "0.00"}});
  struct Case {
    std::string field;
    bool entered;
  } cases[] = {
      {"TYPE", false},       {"DISTRICT", false},   {"LAST_DATE", false},  {"LAST_TIME", false},
      {"OTHER_TAX", false},  {"TAX_TOTAL", false},  {"WORK_TIME", false},  {"BASE_PRICE", false},
      {"COMPANY_ID", false}, {"ORDER_DATE", false}, {"PROC_STAMP", false}, {"TIME_TOTAL", false},
      {"WORK_TOTAL", false}, {"QS_SCREEN_TOTAL", false}, {"QS_JOBSTATUS", false},
      {"POSTED", false},     {"DUE_DATE", false},   {"CONFIRMED", false},  {"STREET", true},
      {"PO_NO", true},
  };
  // POSTED and CONFIRMED are not in the read-only list, so their refusal comes from another of the
  // checks in When. STREET and PO_NO show that ordinary fields pass them all.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    auto when = header_->When(Context::Background(), session_, draft, leaving(c.field));
    ASSERT_TRUE(when) << when.error().message();
    EXPECT_EQ(*when, c.entered);
  }
  // The entity is checked first, so a field that was enterable a moment ago now gives an error and
  // not a plain false.
  record::Draft other = draftOf("CUSTOMER", {});
  EXPECT_EQ(failure(header_->When(Context::Background(), session_, other, leaving("STREET"))),
            "Order header context requires Order draft");
  // The tables are removed from a copy, which leaves the fixture's session usable. STREET needs no
  // profile, yet it still fails, because the tables are required for any field not settled
  // earlier.
  tessaly::app::Session bare = session_;
  bare.Tables.reset();
  EXPECT_EQ(failure(header_->When(Context::Background(), bare, draft, leaving("STREET"))),
            "Order entry requires application tables");
}

TEST_F(HeaderTest, PictureReadsTheProfileOnlyForPostalAndPhoneFields) {
  profile({{"COUNTRY", text("U.K.")}});
  struct Case {
    std::string field, picture;
  } cases[] = {
      {"PHONE", "@K!"}, {"STATE", "@K !!!"}, {"ZIP", "@K!"}, {"BILL_STATE", "@K !!!"},
      {"STREET", "@K!"}, {"BEST_TIME", "99:99"}, {"MAP", ""},
  };
  // MAP has an empty picture, which is a valid answer and not an error.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    auto picture = header_->Picture(Context::Background(), session_, tx_.get(), c.field);
    ASSERT_TRUE(picture) << picture.error().message();
    EXPECT_EQ(*picture, c.picture);
  }
  // Without any store the other fields still have their picture.
  tessaly::app::Session bare = session_;
  // With a null reader as well, there is nowhere to read a profile from. STATE_X and CITY are
  // outside kProfilePicture and still answer, even though STATE_X gives nothing; ZIP needs the
  // country and fails.
  bare.Tables.reset();
  EXPECT_EQ(*header_->Picture(Context::Background(), bare, nullptr, "STATE_X"), "");
  EXPECT_EQ(*header_->Picture(Context::Background(), bare, nullptr, "CITY"), "@K!");
  EXPECT_EQ(failure(header_->Picture(Context::Background(), bare, nullptr, "ZIP")),
            "Order entry requires application tables");
}

// Calls Entry().Valid directly, since the outer Valid would send SOURCE, AGENT and their _PRC
// fields elsewhere and the shared restore list would go untested for them.
TEST_F(HeaderTest, BackwardMovesRestoreTheArrivalValue) {
  for (const std::string field :
       {"CITY", "STATE", "STREET", "F_NAME", "L_NAME", "COMPANY", "PHONE", "SOURCE", "SOURCE_PRC",
        "AGENT", "AGENT_PRC", "BILL_TO", "BILL_PHONE", "BILL_LNAME", "BILL_ST", "BILL_CITY",
        "BILL_STATE"}) {
    SCOPED_TRACE(field);
    // The draft holds "TYPED" while the arrival value is empty, so an empty patch can only come
    // from the restore.
    record::Draft draft = draftOf("ORDERS", {{field, "TYPED"}});
    auto result = header_->Entry().Valid(Context::Background(), session_, tx_.get(), draft,
                                         backward(field, ""));
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_TRUE(result->Accept);
    EXPECT_FALSE(result->Decision);
    EXPECT_EQ(patched(*result, field), "");
  }
  // BILL_FNAME is checked as forwards: its prompt is cleared, nothing put back.
  record::Draft draft = draftOf("ORDERS", {{"BILL_FNAME", "TYPED"}});
  auto result = valid(draft, backward("BILL_FNAME", "ARRIVED"));
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_TRUE(result->Accept);
  EXPECT_EQ(patched(*result, "BILL_FNAME"), "<none>");
}

TEST_F(HeaderTest, PromptDependenciesApplyOnAnOrderOnly) {
  for (const std::string entity : {"ORDERS", "CONTRACT"}) {
    SCOPED_TRACE(entity);
    // The header is rebuilt for the entity because the contract flag is fixed when jobHeaderFields
    // makes the entry, not read from the draft.
    build(entity);
    record::Draft draft = draftOf(entity, {{"COMPANY", "Company Name"}, {"L_NAME", "Last Name"}});
    ASSERT_TRUE(valid(draft, leaving("COMPANY", "Company Name", false)));
    ASSERT_TRUE(valid(draft, leaving("L_NAME", "Last Name", false)));
    // The same two prompt texts are cleared on ORDERS and kept on CONTRACT.
    const bool order = entity == "ORDERS";
    EXPECT_EQ(draftText(draft, "COMPANY"), order ? "" : "Company Name");
    EXPECT_EQ(draftText(draft, "L_NAME"), order ? "" : "Last Name");
  }
}

TEST_F(HeaderTest, BlankCityWaitsForPostalEntry) {
  struct Case {
    std::string name;
    bool handled;
    std::string city;  // what postal entry writes; "<none>" for nothing
    bool asked;
  } cases[] = {
      {"filled from the postal code", true, "ELM", false},
      {"left blank by postal entry", true, "", true},
      {"not handled", false, "<none>", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The postal service is shared by the cases, so calls left from the one before would break the
    // exact comparison below.
    postal_->calls.clear();
    postal_->resolve = [&](record::Draft&, const entry::Eval&, const OrderPostalEntry&) {
      OrderPostalResolution out{.Result = {.Accept = true}, .Handled = c.handled};
      if (c.city != "<none>") out.Result.Patch["CITY"] = text(c.city);
      return out;
    };
    record::Draft draft = draftOf("ORDERS", {{"CITY", ""}, {"ZIP", "12345"}});
    auto result = valid(draft, leaving("CITY"));
    ASSERT_TRUE(result) << result.error().message();
    // One call in every case shows that postal entry ran before any question; if the blank check
    // came first, the step would return without reaching it.
    EXPECT_EQ(postal_->calls, std::vector<std::string>{"CITY"});
    EXPECT_EQ(result->Decision.has_value(), c.asked);
    if (c.asked) {
      EXPECT_EQ(result->Decision->ID, "qs.order.header.blank.CITY");
      EXPECT_EQ(result->Decision->Question, "The service city is empty. Continue without it?");
    } else {
      EXPECT_TRUE(result->Accept);
      EXPECT_EQ(draftText(draft, "CITY"), "ELM");
    }
  }
}

TEST_F(HeaderTest, BlankQuestionRemembersYesUntilTextIsTyped) {
  record::Draft draft = draftOf("ORDERS", {{"STREET", ""}});
  // The first call must produce the question, since its exact facts are reused in the answers
  // below.
  auto asked = valid(draft, leaving("STREET"));
  ASSERT_TRUE(asked && asked->Decision);
  const work::Decision question = *asked->Decision;
  EXPECT_EQ(question.Title, "Skip missing information?");
  EXPECT_EQ(question.Facts, R"(["STREET",""])");

  // No ends the step without accepting and without a new question. Nothing is remembered, so the
  // next attempt asks again.
  auto no = valid(draft, answered(leaving("STREET"), question, "no"));
  ASSERT_TRUE(no) << no.error().message();
  EXPECT_FALSE(no->Accept);
  EXPECT_FALSE(no->Decision);
  EXPECT_TRUE(valid(draft, leaving("STREET"))->Decision) << "asked again after No";

  auto yes = valid(draft, answered(leaving("STREET"), question, "yes"));
  ASSERT_TRUE(yes) << yes.error().message();
  EXPECT_TRUE(yes->Accept);
  // Yes is kept in the draft's working values under the question's ID, and this lets the next
  // blank exit pass silently.
  EXPECT_EQ(workingText(draft, "qs.order.header.blank.STREET"), "blank");
  EXPECT_TRUE(valid(draft, leaving("STREET"))->Accept) << "remembered";

  (*draft.Values)["STREET"] = text("1 OAK ST");
  EXPECT_TRUE(valid(draft, leaving("STREET"))->Accept);
  // Leaving the field with text erases the memory, so a Yes covers one stretch of blankness and
  // not the field for good.
  EXPECT_EQ(workingText(draft, "qs.order.header.blank.STREET"), "");
  (*draft.Values)["STREET"] = text("");
  EXPECT_TRUE(valid(draft, leaving("STREET"))->Decision) << "asked again once blank again";

  // An answer for another text of the field is refused.
  (*draft.Values)["STREET"] = text("x");
  (*draft.Values)["STREET"] = text("");
  work::Decision stale = question;
  // The facts claim the text was "OLD" while the draft is blank, and that mismatch alone causes
  // the refusal. The next check has matching facts and a choice that does not exist.
  stale.Facts = R"(["STREET","OLD"])";
  EXPECT_EQ(failure(valid(draft, answered(leaving("STREET"), stale, "yes"))), kStale);
  EXPECT_EQ(failure(valid(draft, answered(leaving("STREET"), question, "maybe"))),
            "invalid missing-information choice");
}

// The two fields exclude each other: on a posted order a total of 0.00 opens only the cancellation
// reason and 12.50 opens only the due date. Before posting, neither can be entered.
TEST_F(HeaderTest, FinancialFieldsFollowPostingAndTotal) {
  struct Case {
    std::string name, posted, total;
    bool due, reason;
  } cases[] = {
      {"posted, nothing to pay", "true", "0.00", false, true},
      {"posted with a total", "true", "12.50", true, false},
      {"not posted", "false", "12.50", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    record::Draft draft = draftOf("ORDERS", {{"BASE_PRICE", c.total}});
    (*draft.Values)["POSTED"] = boolean(c.posted == "true");
    EXPECT_EQ(*header_->When(Context::Background(), session_, draft, leaving("DUE_DATE")), c.due);
    EXPECT_EQ(*header_->When(Context::Background(), session_, draft, leaving("CANCEL_RES")),
              c.reason);
  }
}

// The work date is 2024-03-02, and the limit is inclusive: the same day passes and 2024-03-01 does
// not. An empty due date is refused with the same message, while 2024-02-30 fails earlier, when
// the text is converted, and so gets a different one.
TEST_F(HeaderTest, DueDateAndCancellationReason) {
  constexpr std::string_view kEarly = "Due date cannot be earlier than the work date.";
  struct Case {
    std::string name, field, typed, arrived, message, stored;
  } cases[] = {
      {"due on the work date", "DUE_DATE", "2024-03-02", "", "", "2024-03-02"},
      {"due a day earlier", "DUE_DATE", "2024-03-01", "", std::string(kEarly), ""},
      {"no due date", "DUE_DATE", "", "", std::string(kEarly), ""},
      {"not a date", "DUE_DATE", "2024-02-30", "", "use a valid YYYY-MM-DD date", ""},
      {"a changed reason", "CANCEL_RES", "moved away", "", "", "MOVED AWAY"},
      {"a reason left as stored", "CANCEL_RES", "moved away", "moved away", "", "moved away"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    record::Draft draft = draftOf("ORDERS", {{"WORK_DATE", "2024-03-02"}, {c.field, c.typed}});
    auto result = valid(draft, leaving(c.field, c.arrived));
    // Refused input is still a successful call; the refusal shows in Message and in Accept being
    // false.
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->Message, c.message);
    EXPECT_EQ(result->Accept, c.message.empty());
    if (result->Accept) {
      EXPECT_EQ(patched(*result, c.field), c.stored);
    }
  }
  // An empty reason is not refused like an empty due date; the user may confirm it.
  record::Draft blank = draftOf("ORDERS", {{"CANCEL_RES", ""}});
  auto asked = valid(blank, leaving("CANCEL_RES"));
  ASSERT_TRUE(asked && asked->Decision);
  EXPECT_EQ(asked->Decision->Question, "Cancellation reason is empty. Continue without it?");
}

TEST_F(HeaderTest, PhoneIsFormattedOrKeptOnlyWhenAgreed) {
  profile({{"COUNTRY", text("USA")}, {"AREA_CODE", text("415")}});
  // Seven digits are completed with the profile's area code: 5550101 with 415 becomes
  // (415)555-0101, and no question is asked.
  record::Draft draft = draftOf("ORDERS", {{"PHONE", "5550101"}});
  auto formatted = valid(draft, leaving("PHONE"));
  ASSERT_TRUE(formatted) << formatted.error().message();
  EXPECT_FALSE(formatted->Decision);
  EXPECT_EQ(draftText(draft, "PHONE"), "(415)555-0101");

  record::Draft letters = draftOf("ORDERS", {{"PHONE", "CALL ANN"}});
  auto asked = valid(letters, leaving("PHONE"));
  ASSERT_TRUE(asked && asked->Decision);
  EXPECT_EQ(asked->Decision->Title, "Use this phone information?");
  // The facts hold the phone text and two flags, both true under this profile and both false in
  // the next test, where none has been set.
  EXPECT_EQ(asked->Decision->Facts, R"(["CALL ANN",true,true])");
  const work::Decision question = *asked->Decision;
  auto yes = valid(letters, answered(leaving("PHONE"), question, "yes"));
  ASSERT_TRUE(yes) << yes.error().message();
  EXPECT_FALSE(yes->Decision);
  EXPECT_FALSE(valid(letters, leaving("PHONE", "CALL ANN", false))->Decision) << "remembered";
  (*letters.Values)["PHONE"] = text("CALL BOB");
  // The consent belongs to the text it was given for, so CALL BOB has to be agreed to separately
  // from CALL ANN.
  EXPECT_TRUE(valid(letters, leaving("PHONE"))->Decision) << "another phone";
}

TEST_F(HeaderTest, KeptPhoneIsAskedAgainWhenThePreferencesChange) {
  // No profile exists yet, so the question and the remembered Yes both belong to the state without
  // preferences.
  record::Draft draft = draftOf("ORDERS", {{"PHONE", ""}});
  auto asked = valid(draft, leaving("PHONE"));
  ASSERT_TRUE(asked && asked->Decision);
  const work::Decision question = *asked->Decision;
  EXPECT_EQ(question.Facts, R"(["",false,false])");
  ASSERT_TRUE(valid(draft, answered(leaving("PHONE"), question, "yes")));
  EXPECT_FALSE(valid(draft, leaving("PHONE"))->Decision);

  profile({{"COUNTRY", text("USA")}});
  // The phone is still empty, and only the profile has changed; that is enough to make the earlier
  // Yes lapse.
  EXPECT_TRUE(valid(draft, leaving("PHONE"))->Decision);
  // The old answer is turned down with a message the user can act on, not with an error.
  auto stale = valid(draft, answered(leaving("PHONE"), question, "yes"));
  ASSERT_TRUE(stale) << stale.error().message();
  EXPECT_EQ(stale->Message, "Phone preferences changed; review the phone information again.");
  // The inner call fetches a fresh question first, so its facts match the present preferences and
  // only the unknown choice "maybe" can cause the failure.
  EXPECT_EQ(failure(valid(draft, answered(leaving("PHONE"), *valid(draft, leaving("PHONE"))->Decision,
                                          "maybe"))),
            "invalid phone-picture choice");
}

// The rows without preferences must stay first: once a row stores a profile, nothing in the loop
// removes it again.
TEST_F(HeaderTest, PhoneQuestionByPreferences) {
  struct Case {
    std::string name, country, phone;
    bool configured, asked;
  } cases[] = {
      {"no preferences, empty phone", "", "", false, true},
      {"no preferences, any text", "", "x", false, false},
      {"U.K., empty", "U.K.", "", true, false},
      {"U.K., letters", "U.K.", "CALL ANN", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.configured) profile({{"COUNTRY", text(c.country)}});
    record::Draft draft = draftOf("ORDERS", {{"PHONE", c.phone}});
    auto result = valid(draft, leaving("PHONE"));
    ASSERT_TRUE(result) << result.error().message();
    // Without preferences only an empty phone is questioned. With the U.K. profile neither an
    // empty phone nor letters lead to a question.
    EXPECT_EQ(result->Decision.has_value(), c.asked);
  }
}

TEST_F(HeaderTest, SearchPhoneArrivalFillsTheAreaCode) {
  profile({{"COUNTRY", text("USA")}, {"AREA_CODE", text("415")}});
  record::Draft search = draftOf("$search.ORDERS", {{"by_PHONE", ""}});
  // Calls preparePhone directly, because the header's Prepare hands it only the field named PHONE
  // and a search uses by_PHONE.
  auto empty = preparePhone(Context::Background(), session_, tx_.get(), search, "by_PHONE");
  ASSERT_TRUE(empty) << empty.error().message();
  // An empty search phone starts as "(415)" with an input skip of 3. A phone that already has text
  // gets no patch and no skip, so arriving on it changes nothing.
  EXPECT_EQ(patched(*empty, "by_PHONE"), "(415)");
  EXPECT_EQ(empty->InputSkip, 3);
  record::Draft full = draftOf("$search.ORDERS", {{"by_PHONE", "(415)555-0101"}});
  auto filled = preparePhone(Context::Background(), session_, tx_.get(), full, "by_PHONE");
  ASSERT_TRUE(filled) << filled.error().message();
  EXPECT_EQ(patched(*filled, "by_PHONE"), "<none>");
  EXPECT_EQ(filled->InputSkip, 0);
}

}  // namespace
}  // namespace quillstone::tessalyqs
