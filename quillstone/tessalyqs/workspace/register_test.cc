/*
 * Runs the cash-register statements by name and compares what they return or store: record
 * identities, JSON text and error text. The lookup tests insert customers, receipts and orders
 * first, then expect the identities in a set order. The allocation tests write through exec, whose
 * changes stay pending until commit() or rollback(), and read the entry back from its bucket, so
 * the order of those calls decides what later steps see. A call with the wrong number of arguments
 * is expected to fail as an unknown statement.
 */
#include "quillstone/tessalyqs/workspace/register.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillstone/tessalyqs/workspace/natives.h"
#include "quillstone/tessalyqs/workspace/natives_test_util.h"
#include "tessaly/base/json_codec.h"

namespace quillstone::tessalyqs {
namespace {

namespace value = tessaly::value;
using namespace testing;  // NOLINT(google-build-using-namespace)

class RegisterTest : public NativesTest {
 public:
  void SetUp() override {
    // Each read is declared with a single Integer column, the record identity that the tests
    // compare through ids().
    open({
        reads("qs.register.phone", {value::Integer}),
        reads("qs.register.pair", {value::Integer}),
        reads("qs.register.job", {value::Integer}),
        reads("qs.order.receipt_opening", {value::Integer}),
        reads("qs.register.orders", {value::Integer}),
        writes("qs.register.allocate"),
    });
  }
  // Inserts an order and returns its identity. The billing phone and name are fixed because
  // qs.register.orders selects by exactly these two texts; changing them here means changing the
  // arguments in OpenJobsPostedFirstThenOldest as well.
  std::int64_t order(std::string_view number, std::string_view workDate, bool posted,
                     bool voided = false) {
    return insert("ORDERS", {{"WORK_ORDER", text(number)},
                             {"WORK_DATE", date(workDate)},
                             {"BILL_PHONE", text("(999)555-0101")},
                             {"BILL_TO", text("REGISTER TEST")},
                             {"POSTED", boolean(posted)},
                             {"VOIDED", boolean(voided)}});
  }
};

TEST_F(RegisterTest, Lookups) {
  const std::int64_t first = customer("(999)555-0101", "ZED", "B");
  const std::int64_t second = customer("(999)555-0101", "ABE", "2");
  // A third live billing record for the phone. The phone lookup stops at the two lowest record
  // numbers, so this one is left out; ZED before ABE in the result also shows that names do not
  // decide the order.
  customer("(999)555-0101", "ABE", "B");
  customer("(999)555-0101", "SITE", "S");
  softDelete("CUSTOMER", customer("(999)555-0101", "GONE", "B"));
  const std::int64_t pair = customer("(999)555-0101", "PAIRED", "2");
  const std::int64_t receipt =
      insert("REGISTER", {{"RECEIPT_NO", text("777001")}, {"CUST_ID", text("(999)555-0101")}});
  // The same receipt number under another customer, so the number alone cannot identify a receipt
  // and the lookup has to match CUST_ID too.
  insert("REGISTER", {{"RECEIPT_NO", text("777001")}, {"CUST_ID", text("(999)555-0202")}});
  const std::int64_t job = order("77701", "2024-01-05", false);
  const QueryCase cases[] = {
      {"the two lowest billing records",
       "qs.register.phone",
       {text("(999)555-0101")},
       ids({first, second}),
       ""},
      {"a pair", "qs.register.pair", {text("(999)555-0101"), text("PAIRED")}, ids({pair}), ""},
      {"a site record is no billing one",
       "qs.register.pair",
       {text("(999)555-0101"), text("SITE")},
       {},
       ""},
      {"a job", "qs.register.job", {text("77701")}, ids({job}), ""},
      {"a receipt of another customer left out",
       "qs.order.receipt_opening",
       {text("777001"), text("(999)555-0101")},
       ids({receipt}),
       ""},
      {"no receipt of that customer",
       "qs.order.receipt_opening",
       {text("777001"), text("(999)555-0303")},
       {},
       ""},
      {"a pair needs two", "qs.register.pair", {text("(999)555-0101")}, {}, std::string(kUnknown)},
      {"a job needs one", "qs.register.job", {}, {}, std::string(kUnknown)},
      {"a receipt needs two",
       "qs.order.receipt_opening",
       {text("777001")},
       {},
       std::string(kUnknown)},
  };
  expectQueries(cases);
}

// The orders are inserted in the reverse of the expected result, so record order cannot pass by
// chance. latePosted (2024-02-01) must still come before earlyUnposted (2024-01-01): posting
// outranks the date, which only sorts within each group.
TEST_F(RegisterTest, OpenJobsPostedFirstThenOldest) {
  const std::int64_t lateUnposted = order("77705", "2024-03-01", false);
  const std::int64_t earlyUnposted = order("77704", "2024-01-01", false);
  const std::int64_t latePosted = order("77703", "2024-02-01", true);
  const std::int64_t earlyPosted = order("77702", "2023-12-01", true);
  // This voided order and the deleted one below are posted and carry the earliest date, so either
  // would lead the result if it were not filtered out.
  order("77706", "2023-01-01", true, true);
  softDelete("ORDERS", order("77707", "2023-01-01", true));
  EXPECT_EQ(query("qs.register.orders", {text("(999)555-0101"), text("REGISTER TEST")}).value(),
            ids({earlyPosted, latePosted, earlyUnposted, lateUnposted}));
  EXPECT_EQ(failure(query("qs.register.orders", {text("(999)555-0101")})), kUnknown);
}

// The arguments are receipt, order, principal, interest, tax and second tax, the amounts in cents.
// A second allocation to the same pair adds to the stored entry instead of making another.
TEST_F(RegisterTest, AllocationsAccumulate) {
  const value::Value receipt = integer(1), job = integer(3);
  EXPECT_EQ(exec("qs.register.allocate",
                 {receipt, job, integer(1000), integer(5), integer(70), integer(0)})
                .value(),
            1);
  Rows first = bucket("receipt_allocations");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0][0], text("1/3"));
  // Decoded from a bucket of just this entry, mainly to learn Created, which the test cannot know
  // beforehand and needs for the exact text comparisons.
  auto stored = allocationAt({{"1/3", first[0][1].String()}}, "1/3");
  ASSERT_TRUE(stored) << failure(stored);
  EXPECT_EQ(stored->ID, 1);
  EXPECT_EQ(
      first[0][1].String(),
      fmt::format(R"({{"ID":1,"Principal":1000,"Interest":5,"Tax":70,"Tax2":0,"Created":"{}"}})",
                  tessaly::FormatRFC3339(stored->Created)));
  // Negative amounts take back part of an allocation: 1000 - 250 = 750 principal, 70 - 10 = 60
  // tax, and the second tax goes from 0 to 1.
  EXPECT_EQ(exec("qs.register.allocate",
                 {receipt, job, integer(-250), integer(0), integer(-10), integer(1)})
                .value(),
            1);
  // Without this commit the rollbacks below would also discard entry 1/3 and its sequence step,
  // and the later index [1] and ID 2 would no longer hold.
  commit();
  Rows second = bucket("receipt_allocations");
  ASSERT_EQ(second.size(), 1u);
  // ID and Created must be those of the first allocation; only the amounts change.
  EXPECT_EQ(
      second[0][1].String(),
      fmt::format(R"({{"ID":1,"Principal":750,"Interest":5,"Tax":60,"Tax2":1,"Created":"{}"}})",
                  tessaly::FormatRFC3339(stored->Created)));

  // A missing order uses no sequence number: the next allocation is 2.
  EXPECT_EQ(failure(exec("qs.register.allocate", {receipt, integer(999999), integer(1), integer(0),
                                                  integer(0), integer(0)})),
            "store: record not found");
  rollback();
  ASSERT_TRUE(exec("qs.register.allocate",
                   {receipt, integer(4), integer(1), integer(0), integer(0), integer(0)}));
  // Index 1 because the committed entry 1/3 comes first.
  EXPECT_EQ(allocationAt({{"1/4", bucket("receipt_allocations")[1][1].String()}}, "1/4")->ID, 2);
  rollback();
  // After a rollback neither the entry nor the sequence step is left.
  ASSERT_TRUE(exec("qs.register.allocate",
                   {receipt, integer(4), integer(1), integer(0), integer(0), integer(0)}));
  // A sequence step that outlived the rollback would give 3 here.
  EXPECT_EQ(allocationAt({{"1/4", bucket("receipt_allocations")[1][1].String()}}, "1/4")->ID, 2);
}

// Each case gives the text its error begins with. Where `stored` is not empty, it is placed under
// 1/3, the key of the receipt 1 and order 3 in the arguments, so the call meets an existing entry.
// For the range case that entry already holds the largest 64-bit integer, and adding 1 must be
// refused rather than wrap around.
TEST_F(RegisterTest, RefusedAllocations) {
  struct Case {
    std::string name, stored;
    std::vector<value::Value> args;
    std::string error;
  } cases[] = {
      {"a missing receipt",
       "",
       {integer(999999), integer(3), integer(1), integer(0), integer(0), integer(0)},
       "store: record not found"},
      {"a null amount",
       "",
       {integer(1), integer(3), integer(1), nullInteger(), integer(0), integer(0)},
       "value: wrong kind for operation"},
      {"a decimal amount",
       "",
       {integer(1), integer(3), money(100), integer(0), integer(0), integer(0)},
       "value: wrong kind for operation"},
      {"a sum out of range",
       R"({"ID":1,"Principal":9223372036854775807})",
       {integer(1), integer(3), integer(1), integer(0), integer(0), integer(0)},
       "money total exceeds supported range"},
      {"a stored entry without its ID",
       R"({"Principal":5})",
       {integer(1), integer(3), integer(1), integer(0), integer(0), integer(0)},
       "store: database schema version does not match this program"},
      {"five arguments",
       "",
       {integer(1), integer(3), integer(1), integer(0), integer(0)},
       std::string(kUnknown)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.stored.empty()) annotate("receipt_allocations", "1/3", c.stored);
    // Compared as a prefix, so an error may carry further detail. The statement runs a second time
    // only when the check fails, to print the message.
    EXPECT_TRUE(failure(exec("qs.register.allocate", c.args)).starts_with(c.error))
        << failure(exec("qs.register.allocate", c.args));
    // Drops what the refused call left pending before the next case runs.
    rollback();
  }
}

TEST_F(RegisterTest, SavedJSONNeedsABucketAndAKey) {
  struct Case {
    std::string bucket, key, error;
  } cases[] = {{"b", "", std::string(kUnknown)}, {"", "k", std::string(kUnknown)}, {"b", "k", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bucket + "/" + c.key);
    auto saved = exec("test.save_json", {text(c.bucket), text(c.key)});
    EXPECT_TRUE(failure(saved).starts_with(c.error)) << failure(saved);
    // Every text starts with an empty prefix, so the check above passes for the successful case
    // whatever happens; this one requires an error exactly when the case names one.
    EXPECT_EQ(failure(saved).empty(), c.error.empty());
    if (saved) {
      EXPECT_EQ(*saved, 1);
      EXPECT_EQ(bucket("b"),
                (Rows{{text("k"), text(R"({"Minutes":5,"Estimate":0,"Basis":"x"})")}}));
    }
    rollback();
  }
}

}  // namespace
}  // namespace quillstone::tessalyqs
