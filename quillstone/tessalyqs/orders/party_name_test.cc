#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillstone/tessalyqs/orders/customer_reads.h"
#include "quillstone/tessalyqs/orders/header_checks.h"
#include "quillstone/tessalyqs/orders/header_test_util.h"
#include "quillstone/tessalyqs/orders/party_entry.h"
#include "quillstone/tessalyqs/orders/party_numbers.h"
#include "quillstone/tessalyqs/orders/party_reads.h"
#include "quillstone/tessalyqs/orders/party_test_util.h"
#include "quillstone/tessalyqs/orders/stored_record.h"
#include "quillstone/tessalyqs/reference/personnel.h"

namespace quillstone::tessalyqs {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace)
namespace entry = tessaly::entry;
namespace record = tessaly::record;
namespace work = tessaly::work;
using tessaly::Context;

constexpr std::string_view kDefined =
    "Reference saved, but it changed or became unavailable. Review the reference or select "
    "another item.";

// The header of the Order form over the workspace, whose SOURCES hold
// fifteen records (REFERRAL, 2, at 5 %; REALTOR, REFERRAL and REPEAT
// CUSTOMER begin with RE) and whose PERSON holds technicians such as TOM
// BAKER (1, 20 %, minimum 15.00) and JAMAL WRIGHT (4, no rate, minimum
// 15.00).
class PartyEntryTest : public HeaderTest {
 public:
  void SetUp() override {
    auto declared = OrderCustomerReadStatements();
    ASSERT_TRUE(declared) << declared.error().message();
    auto parties = OrderPartyReadStatements();
    ASSERT_TRUE(parties) << parties.error().message();
    declared->insert(declared->end(), parties->begin(), parties->end());
    for (auto make : {&NewSources, &NewPersonnel}) {
      auto behavior = make();
      ASSERT_TRUE(behavior) << behavior.error().message();
      for (auto& statement : (*behavior)->Statements()) declared->push_back(statement);
    }
    declared->push_back(reads("qs.order.profile_owner", {tessaly::value::Integer}));
    declared->push_back(reads("qs.counter.find", {tessaly::value::Integer}));
    open(*declared);
    tables_ = tessaly::store::JoinTables(*tx_);
    session_.Tables = std::shared_ptr<tessaly::store::Tables>(tables_.get(),
                                                              [](tessaly::store::Tables*) {});
    session_.Principal = {.user_id = std::string(kUser), .roles = {"*"}};
    session_.BusinessDate = date("2024-03-01");
    postal_ = std::make_shared<FakePostal>();
    finance_ = std::make_shared<FakeFinance>();
    auto made = NewOrderParties("ORDERS", [this] { return "token" + std::to_string(++tokens_); });
    ASSERT_TRUE(made) << made.error().message();
    auto header = jobHeaderFields("AREA1", "ORDERS", "OR_LINES",
                                  {.Postal = postal_, .Parties = *made, .Finance = finance_});
    ASSERT_TRUE(header) << header.error().message();
    header_ = *header;
  }

  // A new order with one service line of 100.00, fully commissionable.
  record::Draft order(std::map<std::string, std::string> texts = {}) {
    record::Draft draft = draftOf("ORDERS", texts);
    std::vector<record::Line> lines = {record::Line{
        .Values = record::ValueMap{{"PRICE", money(10000)}, {"PAY_COMM", text("1.0")}}}};
    draft.Lines = record::LineMap{{"order_services", std::move(lines)}};
    return draft;
  }

  // Arrives at `field` and types `typed` into it.
  entry::Eval arrive(record::Draft& draft, std::string field, std::string_view typed) {
    entry::Eval arriving{.Field = field, .Phase = entry::Phase::Arrive,
                         .Direction = entry::Direction::Forward};
    auto prepared = header_->Prepare(Context::Background(), session_, tx_.get(), draft, arriving);
    EXPECT_TRUE(prepared) << prepared.error().message();
    (*draft.Values)[field] = text(typed);
    return leaving(field);
  }

  tessaly::Result<entry::Result> leave(record::Draft& draft, const entry::Eval& eval,
                                       tessaly::store::Reader* reader = nullptr) {
    return header_->Valid(Context::Background(), session_, reader ? reader : tx_.get(), draft,
                          eval);
  }
  // The same departure with `record` picked from the Help list.
  static entry::Eval picked(entry::Eval eval, record::Record record) {
    eval.Resume = entry::ResumeInput{.Selection = std::move(record)};
    return eval;
  }
  static entry::Eval defined(entry::Eval eval, const work::Decision& question,
                             record::ValueMap values) {
    eval = answered(std::move(eval), question, "");
    eval.Resume->Answer->Cancelled = false;
    eval.Resume->Answer->Values = std::move(values);
    eval.Resume->Dialog = question.Dialog ? question.Dialog->Name : "";
    return eval;
  }

  static std::string value(const record::Draft& draft, std::string_view field) {
    return draftText(draft, field);
  }

  std::int64_t tokens_ = 0;
};

TEST_F(PartyEntryTest, ClearingDropsTheRatesAndTheirMemory) {
  record::Draft draft = order({{"SOURCE_PRC", "5.00"}, {"SOURCE_COM", "12.00"}});
  entry::Eval eval = arrive(draft, "SOURCE", "");
  for (const char* key : {"_COMMISSION_RATE_SOURCE_PRC", "_COMMISSION_AMOUNT_SOURCE_COM",
                          "_INPUT_EDIT_SOURCE_COM", "_PARTY_REF_SOURCE"}) {
    ASSERT_TRUE(setWorkingText(draft, key, "x"));
  }
  auto asked = leave(draft, eval);
  ASSERT_TRUE(asked && asked->Decision) << failure(asked);
  auto cleared = leave(draft, answered(eval, *asked->Decision, "yes"));
  ASSERT_TRUE(cleared) << cleared.error().message();
  EXPECT_TRUE(cleared->Accept);
  EXPECT_EQ(patched(*cleared, "SOURCE_PRC"), "0.00");
  EXPECT_EQ(patched(*cleared, "SOURCE_COM"), "0.00");
  for (const char* key : {"_COMMISSION_RATE_SOURCE_PRC", "_COMMISSION_AMOUNT_SOURCE_COM",
                          "_INPUT_EDIT_SOURCE_COM", "_PARTY_REF_SOURCE"}) {
    EXPECT_EQ(workingText(draft, key), "") << key;
  }
}

TEST_F(PartyEntryTest, SourceFoundByNameNumberOrHelpTakesItsRateWithoutReview) {
  const record::Record referral = get("SOURCES", 2);
  struct Case {
    const char* name;
    std::string typed;
    bool help;
  };
  for (const Case& c : {Case{"by name", "REF", false}, Case{"by number", "2", false},
                        Case{"from Help", "x", true}}) {
    SCOPED_TRACE(c.name);
    record::Draft draft = order({{"SOURCE_COM", "7.00"}});
    entry::Eval eval = arrive(draft, "SOURCE", c.typed);
    if (c.help) eval = picked(eval, referral);
    auto got = leave(draft, eval);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_TRUE(got->Accept);
    EXPECT_EQ(patched(*got, "SOURCE"), "REFERRAL");
    EXPECT_EQ(value(draft, "SOURCE_PRC"), "5.00");
    EXPECT_EQ(value(draft, "SOURCE_COM"), "7.00");
    EXPECT_EQ(workingText(draft, "_PARTY_REF_SOURCE"),
              fmt::format(R"({{"Field":"SOURCE","Name":"REFERRAL","ID":2,"Version":{}}})",
                          referral.Version));
    EXPECT_FALSE(draft.Working->contains("qs.order.compensation")) << "no review ran";

    // The same text again in the same visit reads nothing.
    PartyReader counting(*tx_);
    auto again = leave(draft, leaving("SOURCE"), &counting);
    ASSERT_TRUE(again && again->Accept);
    EXPECT_EQ(counting.gets + counting.queries, 0);
  }
}

TEST_F(PartyEntryTest, AgentIsReviewedFromItsRateOrItsMinimum) {
  for (auto [typed, amount] : {std::pair{"TOM", "20.00"}, std::pair{"JAMAL", "15.00"}}) {
    SCOPED_TRACE(typed);
    record::Draft draft = order();
    auto got = leave(draft, arrive(draft, "AGENT", typed));
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_TRUE(got->Accept) << got->Message;
    EXPECT_EQ(value(draft, "AGENT_COM"), amount);
    EXPECT_EQ(workingText(draft, "_AGENT_MIN"), "15.00");
    EXPECT_EQ(workingText(draft, "_OPENING_AGENT_REF"), workingText(draft, "_PARTY_REF_AGENT"));
  }
}

TEST_F(PartyEntryTest, HelpPicksAndClosing) {
  record::Draft draft = order();
  entry::Eval eval = arrive(draft, "AGENT", "TOM");
  EXPECT_EQ(failure(leave(draft, picked(eval, get("PERSON", 1)))), "choose an Agent from Help");

  // Two sources begin with RE: the user is asked, opens the list and
  // closes it, and the text stays as typed.
  eval = arrive(draft, "SOURCE", "RE");
  auto asked = leave(draft, eval);
  ASSERT_TRUE(asked && asked->Decision) << failure(asked);
  const work::Decision question = *asked->Decision;
  EXPECT_EQ(question.ID, "qs.order.party.name.SOURCE.missing");
  EXPECT_EQ(question.Title, "Name not found");
  std::vector<std::string> buttons;
  for (const auto& b : question.Buttons) buttons.push_back(b.ID + " " + b.Label);
  EXPECT_EQ(buttons, (std::vector<std::string>{"select Select from list", "add Add as new",
                                               "accept Accept as is", "review Keep editing"}));
  EXPECT_EQ(question.Facts, fmt::format(R"(["SOURCE","RE",{}])",
                                        workingInteger(draft, "qs.order.party.visit.SOURCE")));

  work::Decision stale = question;
  stale.Facts = R"(["SOURCE","R",1])";
  EXPECT_EQ(failure(leave(draft, answered(eval, stale, "accept"))),
            "missing-reference choice no longer matches this field");

  auto listed = leave(draft, answered(eval, question, "select"));
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_EQ(listed->Lookup, "qs.order.party.name.SOURCE.lookup");
  auto closed = leave(draft, answered(eval, work::Decision{.ID = listed->Lookup, .Cancel = "x"}, "x"));
  ASSERT_TRUE(closed) << closed.error().message();
  EXPECT_TRUE(closed->Accept);
  EXPECT_EQ(value(draft, "SOURCE"), "RE");
}

TEST_F(PartyEntryTest, SourceDefinedOnTheSpotIsReviewedOnTheDocumentTotal) {
  record::Draft draft = order({{"TAX_TOTAL", "8.00"}});
  entry::Eval eval = arrive(draft, "SOURCE", "NEW PAPER");
  auto missing = leave(draft, eval);
  ASSERT_TRUE(missing && missing->Decision) << failure(missing);
  auto dialog = leave(draft, answered(eval, *missing->Decision, "add"));
  ASSERT_TRUE(dialog && dialog->Decision) << failure(dialog);
  const work::Decision create = *dialog->Decision;
  EXPECT_EQ(create.ID, "qs.order.party.name.SOURCE.create");
  ASSERT_TRUE(create.Dialog);
  EXPECT_EQ(create.Dialog->Name, "qs_order_define_source");
  EXPECT_EQ(create.Dialog->Initial->at("ACCT_NAME").String(), "NEW PAPER");

  auto saved = leave(draft, defined(eval, create,
                                    {{"ACCT_NAME", text("NEW PAPER")}, {"COMM_RATE", money(1000)}}));
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_TRUE(saved->Accept) << saved->Message;
  EXPECT_EQ(value(draft, "SOURCE_COM"), "10.80") << "10 % of 100.00 and 8.00 of tax";
  const auto found = ReadOrderPartyMatches(Context::Background(), *tx_, "SOURCE", "NEW PAPER");
  ASSERT_TRUE(found && found->size() == 1);
  EXPECT_EQ(canonicalText(found->front().Values, "ACCT_ID"), "000016");
}

TEST_F(PartyEntryTest, DefinedSourceChangedBeforeItsReviewEnds) {
  record::Draft draft = order();
  (*(*draft.Lines)["order_services"])[0].Values->at("PAY_COMM") = text("0.5");
  entry::Eval eval = arrive(draft, "SOURCE", "BILLBOARD");
  auto missing = leave(draft, eval);
  ASSERT_TRUE(missing && missing->Decision) << failure(missing);
  auto dialog = leave(draft, answered(eval, *missing->Decision, "add"));
  ASSERT_TRUE(dialog && dialog->Decision) << failure(dialog);
  // 90 % of the 100.00 total is more than the commissionable 50.00.
  auto asked = leave(draft, defined(eval, *dialog->Decision,
                                    {{"ACCT_NAME", text("BILLBOARD")}, {"COMM_RATE", money(9000)}}));
  ASSERT_TRUE(asked && asked->Decision) << failure(asked);
  EXPECT_TRUE(asked->Decision->ID.starts_with("qs.order.compensation."));
  const auto found = ReadOrderPartyMatches(Context::Background(), *tx_, "SOURCE", "BILLBOARD");
  ASSERT_TRUE(found && found->size() == 1);
  update("SOURCES", *found->front().ID->front().Integer(), {{"CONTACT", text("SOMEONE")}});
  auto changed =
      leave(draft, answered(leaving("SOURCE"), *asked->Decision, asked->Decision->Default));
  ASSERT_TRUE(changed) << changed.error().message();
  EXPECT_FALSE(changed->Accept);
  EXPECT_EQ(changed->Message, kDefined);
}

TEST_F(PartyEntryTest, DefiningNeedsTheRightToAdd) {
  session_.Principal.roles = {"edit:ORDERS", "add:ORDERS"};
  record::Draft draft = order();
  entry::Eval eval = arrive(draft, "AGENT", "NEWMAN");
  auto missing = leave(draft, eval);
  ASSERT_TRUE(missing && missing->Decision) << failure(missing);
  auto dialog = leave(draft, answered(eval, *missing->Decision, "add"));
  ASSERT_TRUE(dialog && dialog->Decision) << failure(dialog);
  auto refused = leave(draft, defined(eval, *dialog->Decision, {{"ACCT_NAME", text("NEWMAN")}}));
  ASSERT_TRUE(refused) << refused.error().message();
  EXPECT_FALSE(refused->Accept);
  EXPECT_EQ(refused->Message, "You are not allowed to add records to PERSON.");
  auto none = ReadOrderPartyMatches(Context::Background(), *tx_, "AGENT", "NEWMAN");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace quillstone::tessalyqs
