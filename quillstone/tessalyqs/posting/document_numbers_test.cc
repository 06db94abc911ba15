/*
 * Checks which number each kind of document gets under shared and company numbering, and that the
 * counter moves with the caller's transaction. Every case sets its counters, documents and mode in
 * the open transaction, allocates through the public functions and rolls back, so no case sees
 * another's numbers. Expected numbers follow from the counter's value: the next one up, or a later
 * one when that is taken.
 */
#include "quillstone/tessalyqs/posting/document_numbers.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "quillstone/tessalyqs/workspace/natives_test_util.h"

namespace quillstone::tessalyqs {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace)
namespace value = tessaly::value;
using tessaly::Context;

// Spelled out in full so that a change to the message users see fails here.
constexpr std::string_view kReview =
    "imported company-specific counters need review; choose shared or company numbering before "
    "creating documents";

class DocumentNumbersTest : public NativesTest {
 public:
  void SetUp() override {
    std::vector<tessaly::store::Statement> statements = OrderDocumentCounterStatements();
    // Declared for the fixture's own use: `counter` looks rows up with it.
    statements.push_back(reads("qs.counter.find", {value::Integer}));
    open(statements);
  }

  // The counter row `name` at `at` in the range 1 to `most`, made when
  // the workspace has none; gives its record number.
  std::int64_t counter(std::string_view name, std::int64_t at, std::int64_t most = 99999) {
    // Holds no NAME, since an existing row keeps its own; the name is added below for an insert
    // only.
    tessaly::record::ValueMap values{{"VALUE", integer(at)},
                                     {"MIN_VALUE", integer(1)},
                                     {"MAX_VALUE", integer(most)},
                                     {"HEX", boolean(false)}};
    // Looks first, because a workspace may already have the counter, and a second row of the same
    // name would leave two for one series.
    auto rows = query("qs.counter.find", {text(name)});
    EXPECT_TRUE(rows);
    if (rows && !rows->empty()) {
      const std::int64_t id = *rows->front().front().Integer();
      update("COUNTERS", id, values);
      return id;
    }
    values.emplace("NAME", text(name));
    return insert("COUNTERS", values);
  }
  // Reads the row through the fixture, so it shows the value as the current transaction sees it.
  std::int64_t counterValue(std::int64_t id) {
    return *get("COUNTERS", id).Values->at("VALUE").Integer();
  }
  std::int64_t order(std::string_view number, std::string_view company) {
    return insert("ORDERS", {{"WORK_ORDER", text(number)}, {"COMPANY_ID", text(company)}});
  }
};

TEST_F(DocumentNumbersTest, SeriesModesAndCompanies) {
  using Allocator = std::function<tessaly::Result<std::string>(
      const Context&, tessaly::store::Writer&, const store::Values&)>;
  // Stored as one function type so that a table row can name the function it tests.
  const Allocator job = OrderNumber, invoice = InvoiceNumber, receipt = ReceiptNumber;
  // `number` is expected on success and `error` on failure; the other one stays empty.
  struct Case {
    std::string name;
    std::function<void(DocumentNumbersTest&)> setup;
    Allocator allocate;
    store::Values values;
    std::string number, error;
  } cases[] = {
      {"an estimate in its own series",
       [](DocumentNumbersTest& t) {
         // Both counters exist with different values, so an estimate drawn from the wrong series
         // would show as 91001.
         t.counter("ESTIMATE NO", 90000);
         t.counter("ORDER NO", 91000);
       },
       job,
       {{"TYPE", "E"}},
       "90001",
       ""},
      {"a job in the order series",
       [](DocumentNumbersTest& t) {
         t.counter("ESTIMATE NO", 90000);
         t.counter("ORDER NO", 91000);
       },
       job,
       {{"TYPE", "J"}},
       "91001",
       ""},
      {"a deleted order's number is taken",
       [](DocumentNumbersTest& t) {
         t.counter("ORDER NO", 93000);
         // 93001 would be next, but the deleted order still holds it, so the search goes on to
         // 93002.
         t.softDelete("ORDERS", t.order("93001", ""));
       },
       job,
       {},
       "93002",
       ""},
      {"company 07 counts only its own numbers",
       [](DocumentNumbersTest& t) {
         t.annotate("settings", "numbering_mode", "company");
         t.counter("ORDER NO07", 92000);
         // Company 03 holds 92001, which does not count for company 07, so 07 still gets it. Its
         // own 92002 lies beyond the number allocated here.
         t.order("92001", "03");
         t.order("92002", "07");
       },
       job,
       {{"COMPANY_ID", "07"}},
       "92001",
       ""},
      {"company numbering needs a company",
       [](DocumentNumbersTest& t) { t.annotate("settings", "numbering_mode", "company"); },
       job,
       {{"COMPANY_ID", ""}},
       "",
       "choose a company number from 00 to 99"},
      {"a company counter without a chosen mode",
       [](DocumentNumbersTest& t) { t.counter("ORDER NO07", 1); },
       job,
       {{"COMPANY_ID", "07"}},
       "",
       std::string(kReview)},
      {"an invoice",
       [](DocumentNumbersTest& t) { t.counter("INVOICE NO", 94000); },
       invoice,
       {},
       "94001",
       ""},
      {"a receipt six digits wide",
       [](DocumentNumbersTest& t) { t.counter("RECEIPT NO", 950000, 999999); },
       receipt,
       {},
       "950001",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup(*this);
    auto number = c.allocate(Context::Background(), *tx_, c.values);
    EXPECT_EQ(failure(number), c.error);
    if (number) {
      EXPECT_EQ(*number, c.number);
    }
    // Undoes the counters and any numbering mode; a mode left behind would change the series of
    // the next case.
    rollback();
  }
}

// The counter row advances in the caller's unit and goes back with it.
TEST_F(DocumentNumbersTest, RollbackLeavesTheCounter) {
  const std::int64_t id = counter("ORDER NO", 96000);
  // Committed first so that the rollback below undoes only the allocation and not the counter row
  // itself.
  commit();
  auto number = OrderNumber(Context::Background(), *tx_, {});
  ASSERT_TRUE(number) << number.error().message();
  EXPECT_EQ(*number, "96001");
  // The counter has already advanced inside the transaction, before any order carrying the number
  // is written.
  EXPECT_EQ(counterValue(id), 96001);
  rollback();
  EXPECT_EQ(counterValue(id), 96000);
  // The same number comes out again: an allocation that was rolled back leaves no gap in the
  // series.
  number = OrderNumber(Context::Background(), *tx_, {});
  ASSERT_TRUE(number);
  EXPECT_EQ(*number, "96001");
}

}  // namespace
}  // namespace quillstone::tessalyqs
