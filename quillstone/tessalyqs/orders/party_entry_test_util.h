// The fixture of the party entry tests: the Order header over the legacy
// workspace with the party, counter and profile statements declared, a
// signed-in user who may do everything, and the steps of field entry.
#ifndef QUILLSTONE_TESSALYQS_ORDERS_PARTY_ENTRY_TEST_UTIL_H_
#define QUILLSTONE_TESSALYQS_ORDERS_PARTY_ENTRY_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "quillstone/tessalyqs/orders/customer_reads.h"
#include "quillstone/tessalyqs/orders/header_test_util.h"
#include "quillstone/tessalyqs/orders/party_entry.h"
#include "quillstone/tessalyqs/orders/party_reads.h"
#include "quillstone/tessalyqs/reference/header_checks.h"
#include "quillstone/tessalyqs/reference/personnel.h"

namespace quillstone::tessalyqs::testing {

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
  tessaly::record::Draft order(std::map<std::string, std::string> texts = {}) {
    tessaly::record::Draft draft = draftOf("ORDERS", texts);
    std::vector<tessaly::record::Line> lines = {tessaly::record::Line{
        .Values = tessaly::record::ValueMap{{"PRICE", money(10000)}, {"PAY_COMM", text("1.0")}}}};
    draft.Lines = tessaly::record::LineMap{{"order_services", std::move(lines)}};
    return draft;
  }

  // Arrives at `field` and types `typed` into it.
  tessaly::entry::Eval arrive(tessaly::record::Draft& draft, std::string field, std::string_view typed) {
    tessaly::entry::Eval arriving{.Field = field, .Phase = tessaly::entry::Phase::Arrive,
                         .Direction = tessaly::entry::Direction::Forward};
    auto prepared = header_->Prepare(tessaly::Context::Background(), session_, tx_.get(), draft, arriving);
    EXPECT_TRUE(prepared) << prepared.error().message();
    (*draft.Values)[field] = text(typed);
    return leaving(field);
  }

  tessaly::Result<tessaly::entry::Result> leave(tessaly::record::Draft& draft, const tessaly::entry::Eval& eval,
                                       tessaly::store::Reader* reader = nullptr) {
    return header_->Valid(tessaly::Context::Background(), session_, reader ? reader : tx_.get(), draft,
                          eval);
  }
  // The same departure with `record` picked from the Help list.
  static tessaly::entry::Eval picked(tessaly::entry::Eval eval, tessaly::record::Record record) {
    eval.Resume = tessaly::entry::ResumeInput{.Selection = std::move(record)};
    return eval;
  }
  static tessaly::entry::Eval defined(tessaly::entry::Eval eval, const tessaly::work::Decision& question,
                             tessaly::record::ValueMap values) {
    eval = answered(std::move(eval), question, "");
    eval.Resume->Answer->Cancelled = false;
    eval.Resume->Answer->Values = std::move(values);
    eval.Resume->Dialog = question.Dialog ? question.Dialog->Name : "";
    return eval;
  }

  static std::string value(const tessaly::record::Draft& draft, std::string_view field) {
    return draftText(draft, field);
  }

  std::int64_t tokens_ = 0;
};

}  // namespace quillstone::tessalyqs::testing

#endif  // QUILLSTONE_TESSALYQS_ORDERS_PARTY_ENTRY_TEST_UTIL_H_
