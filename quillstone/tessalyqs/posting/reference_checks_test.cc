/*
 * Exercises both save-time checks against a real save opened by the fixture. One table of cases
 * builds drafts whose working values carry references, edits the referenced records and compares
 * the error text, where an empty string means the check passed. The other keeps the tables still
 * and varies only the remembered receipt, the order and the replacing flag. References are plain
 * JSON text, so the expected results depend on records starting at version 1 and on each case
 * finding them that way.
 */
#include "quillstone/tessalyqs/posting/reference_checks.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "quillstone/tessalyqs/orders/party_reads.h"
#include "quillstone/tessalyqs/orders/technician_memory.h"
#include "quillstone/tessalyqs/orders/working_json.h"
#include "quillstone/tessalyqs/posting/order_save_test_util.h"
#include "quillstone/tessalyqs/posting/quick_receipt.h"
#include "quillstone/tessalyqs/posting/receipt_link.h"

namespace quillstone::tessalyqs {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace)
namespace value = tessaly::value;
using tessaly::Context;
using tessaly::record::Draft;

// Compared with the whole error text, so a change of wording in the check must be repeated here.
constexpr std::string_view kChanged = "the record changed; reload it before saving";

// A technician row's rule memory as the technician rule keeps it, holding
// the row's opening reference.
std::string ruleMemory(const std::string& reference) {
  // The reference is itself JSON text and goes in as a string, so dump escapes its quotes and a
  // reader has to parse twice: first the memory, then the value of _TECH_OPENING_REF.
  return nlohmann::json{{"Identity", "T"},
                        {"Values", {{"_TECH_OPENING_REF", reference}, {"_TECH_CONTEXT", nullptr}}},
                        {"Approved", nlohmann::json::object()}}
      .dump();
}

// The JSON text of a captured reference. For example, ref("SOURCE", "TV", 5, 2) gives
// {"Field":"SOURCE","Name":"TV","ID":5,"Version":2}. The name is inserted without escaping, so it
// must hold no quote or backslash.
std::string ref(std::string_view field, std::string_view name, std::int64_t id,
                std::int64_t version, bool seek = false) {
  return fmt::format(R"({{{}"Field":"{}","Name":"{}","ID":{},"Version":{}}})",
                     seek ? R"("NameSeek":true,)" : "", field, name, id, version);
}

// Opens a save with one source, RADIO, and one person, ANN, already stored. The cases build their
// references from the IDs of these two records.
class ReferenceChecksTest : public OrderSaveTest {
 public:
  void SetUp() override {
    auto statements = OrderPartyReadStatements();
    ASSERT_TRUE(statements) << statements.error().message();
    // The receipt check looks up receipts with and without a company. Both statements take one
    // integer and have to be in the list before openSave receives it.
    statements->push_back(reads(std::string(kReceiptOpeningStatement), {value::Integer}));
    statements->push_back(reads(std::string(kReceiptOpeningCompanyStatement), {value::Integer}));
    openSave(*statements);
    source_ = insert("SOURCES", {{"ACCT_NAME", text("RADIO")}});
    person_ = insert("PERSON", {{"ACCT_NAME", text("ANN")}});
  }
  // A draft of ORDERS with the given field values. The working values replace whatever orderDraft
  // put there, so a case sees only the references it names.
  Draft order(tessaly::record::ValueMap values, tessaly::record::ValueMap working) {
    Draft draft = orderDraft("ORDERS", std::move(values));
    draft.Working = std::move(working);
    return draft;
  }
  // Technician rule memory is held as a bytes value, unlike the header references, which are text.
  static value::Value bytes(std::string_view text) {
    return value::NewBytes(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  std::int64_t source_ = 0, person_ = 0;
};

TEST_F(ReferenceChecksTest, PartiesAndTechnicians) {
  const std::int64_t stored = insert("ORDERS", {{"SOURCE", text("RADIO")}});
  // The draft is a function because building it may also edit the tables. The edits then happen in
  // the case's own turn, not while the array is being filled.
  struct Case {
    std::string name;
    std::function<Draft(ReferenceChecksTest&)> draft;
    std::string error;
  } cases[] = {
      {"a source as captured",
       [](ReferenceChecksTest& t) {
         return t.order({{"SOURCE", text("RADIO")}},
                        {{"_PARTY_REF_SOURCE", text(ref("SOURCE", "RADIO", t.source_, 1))}});
       },
       ""},
      {"a source renamed meanwhile",
       [](ReferenceChecksTest& t) {
         // The name ends as RADIO again, but two updates have moved the version past the captured
         // 1. The expected conflict shows that an equal name is not enough.
         t.update("SOURCES", t.source_, {{"ACCT_NAME", text("TV")}});
         t.update("SOURCES", t.source_, {{"ACCT_NAME", text("RADIO")}});
         return t.order({{"SOURCE", text("RADIO")}},
                        {{"_PARTY_REF_SOURCE", text(ref("SOURCE", "RADIO", t.source_, 1))}});
       },
       std::string(kChanged)},
      {"the renamed source chosen again after a reload",
       [](ReferenceChecksTest& t) {
         // A single update takes the version from 1 to 2, so a reference that names TV at version
         // 2 is current.
         t.update("SOURCES", t.source_, {{"ACCT_NAME", text("TV")}});
         return t.order({{"SOURCE", text("TV")}},
                        {{"_PARTY_REF_SOURCE", text(ref("SOURCE", "TV", t.source_, 2))}});
       },
       ""},
      {"a source typed over is not checked",
       [](ReferenceChecksTest& t) {
         // The reference names RADIO while the field holds FLYER, so it no longer describes the
         // field. Even the wrong version 9 must not fail the save.
         return t.order({{"SOURCE", text("FLYER")}},
                        {{"_PARTY_REF_SOURCE", text(ref("SOURCE", "RADIO", t.source_, 9))}});
       },
       ""},
      {"an opening source on a new order",
       [](ReferenceChecksTest& t) {
         return t.order({}, {{"_OPENING_SOURCE_REF", text(ref("SOURCE", "RADIO", t.source_, 1))}});
       },
       "invalid record"},
      {"the opening source of the stored order",
       [stored](ReferenceChecksTest& t) {
         // The same opening reference that is refused on a new order passes here, because this
         // draft comes from a stored one.
         Draft draft = t.stored(stored);
         draft.Working = {{{"_OPENING_SOURCE_REF", text(ref("SOURCE", "RADIO", t.source_, 1))}}};
         return draft;
       },
       ""},
      {"an opening agent deleted meanwhile",
       [](ReferenceChecksTest& t) {
         t.softDelete("PERSON", t.person_);
         return t.order({}, {{"_OPENING_AGENT_REF", text(ref("AGENT", "ANN", t.person_, 1))}});
       },
       std::string(kChanged)},
      {"a technician row as opened, and one without a reference",
       [](ReferenceChecksTest& t) {
         Draft draft = t.order({}, {});
         const std::string memory = ruleMemory(ref("T001.TECH", "ANN", t.person_, 1));
         // The second row has no working values at all and must be passed over rather than
         // refused.
         draft.Lines = tessaly::record::LineMap{
             {"order_technicians",
              std::vector<tessaly::record::Line>{
                  {.Working = tessaly::record::ValueMap{{std::string(kTechnicianRuleMemory),
                                                         bytes(memory)}}},
                  {}}}};
         return draft;
       },
       ""},
      {"a technician renamed meanwhile",
       [](ReferenceChecksTest& t) {
         Draft draft = t.order({}, {});
         t.update("PERSON", t.person_, {{"ACCT_NAME", text("ANNE")}});
         const std::string memory = ruleMemory(ref("T002.TECH", "ANN", t.person_, 1));
         draft.Lines = tessaly::record::LineMap{
             {"order_technicians",
              std::vector<tessaly::record::Line>{
                  {.Working = tessaly::record::ValueMap{
                       {std::string(kTechnicianRuleMemory), bytes(memory)}}}}}};
         return draft;
       },
       std::string(kChanged)},
  };
  // Keeps the seeded rows out of reach of the rollback that ends each case. That rollback undoes
  // only the case's own edits, so source_ is RADIO at version 1 again for the next one.
  commit();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Must come before the check, since this call also makes the case's table edits.
    const Draft draft = c.draft(*this);
    EXPECT_EQ(failure(ValidateOrderSaveReferences(Context::Background(), *tx_, draft)), c.error);
    rollback();
  }
}

TEST_F(ReferenceChecksTest, OpeningReceipt) {
  const std::int64_t paid = insert("ORDERS", {{"RECEIPT_NO", text("700001")},
                                              {"BILL_PHONE", text("555-0101")},
                                              {"COMPANY_ID", text("01")}});
  // Agrees with the paid order in number, phone and company, which links the two. The number
  // 700002 of the unpaid order has no such row.
  const std::int64_t receipt = insert(
      "REGISTER",
      {{"RECEIPT_NO", text("700001")}, {"CUST_ID", text("555-0101")}, {"COMPANY_ID", text("01")}});
  const std::int64_t unpaid =
      insert("ORDERS", {{"RECEIPT_NO", text("700002")}, {"BILL_PHONE", text("555-0101")}});
  const std::string linked = fmt::format(R"({{"ID":{},"Version":1}})", receipt);
  struct Case {
    std::string name;
    // Zero stands for a new order.
    std::int64_t stored;
    // Without a value the memory is never put into the draft, which is a different case from the
    // text "null": the first is refused, the second passes.
    std::optional<std::string> reference;
    bool replacing;
    std::string error;
  } cases[] = {
      {"the receipt linked when opened", paid, linked, false, ""},
      {"no receipt then, none now", unpaid, R"({"ID":0,"Version":0})", false, ""},
      {"a null reference passes", paid, "null", false, ""},
      {"a receipt linked by another user", paid, R"({"ID":0,"Version":0})", false,
       std::string(kChanged)},
      {"a new order with a receipt", 0, linked, false, "invalid record"},
      {"a replacement with a receipt", paid, linked, true, "invalid record"},
      {"entry never set it up", paid, std::nullopt, false,
       "initialize the opening receipt before Save"},
  };
  // No rollback is needed between cases, as they change only their own drafts and the check only
  // reads.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Draft draft = c.stored ? stored(c.stored) : order({}, {});
    if (c.reference) putWorkingText(draft, kReceiptReferenceMemory, *c.reference);
    EXPECT_EQ(failure(ValidateOrderOpeningReceipt(Context::Background(), *tx_, draft, c.replacing)),
              c.error);
  }
}

}  // namespace
}  // namespace quillstone::tessalyqs
