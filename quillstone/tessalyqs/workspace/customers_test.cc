#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillstone/tessalyqs/workspace/natives_test_util.h"

namespace quillstone::tessalyqs {
namespace {

namespace value = tessaly::value;
using namespace testing;  // NOLINT(google-build-using-namespace)

class CustomersTest : public NativesTest {
 public:
  void SetUp() override {
    open({
        reads("qs.customer.match.ACCT_NAME.false.false.false", {value::Integer}),
        reads("qs.customer.match.ACCT_NAME.true.false.false", {value::Integer}),
        reads("qs.customer.match.ACCT_NAME.true.false.true", {value::Integer}),
        reads("qs.customer.match.PHONE.true.true.false", {value::Integer}),
        reads("qs.customer.match.PHONE.false.false.false", {value::Integer}),
        reads("qs.contract.billingMatches", {value::Integer, value::Integer}),
        reads("qs.customer.save.exact", {value::Integer}),
        reads("qs.customer.form.prefix", {value::Integer}),
        reads("qs.customer.history.order", {value::Integer}),
        reads("qs.customer.balance", {value::Integer, value::Integer, value::Integer}),
        reads("qs.order.customers.links", {value::Integer, value::Integer}),
        writes("qs.order.customers.link"),
    });
  }
  std::int64_t owed(std::int64_t balance, std::int64_t interest, std::string_view due,
                    bool posted = true, bool voided = false) {
    return insert("ORDERS", {{"BILL_PHONE", text("(999)000-0100")},
                             {"BILL_TO", text("OWING")},
                             {"BALANCE", money(balance)},
                             {"INTEREST", money(interest)},
                             {"DUE_DATE", date(due)},
                             {"POSTED", boolean(posted)},
                             {"VOIDED", boolean(voided)}});
  }
};

TEST_F(CustomersTest, Statements) {
  const std::int64_t gamma = customer("(999)000-0001", "QQX GAMMA", "2");
  const std::int64_t beta = customer("(999)000-0002", "qqx beta", "B");
  const std::int64_t alpha = customer("(999)000-0003", "Qqx Alpha", "S");
  const std::int64_t lead = customer("  999-000-009", "LEAD", "B");
  const std::int64_t percent = customer("(999)000-0010", "%10 OFF", "2");
  softDelete("CUSTOMER", customer("(999)000-0011", "QQX DELETED", "2"));
  const std::int64_t first = insert("ORDERS", {{"WORK_ORDER", text("QQ001")},
                                               {"PHONE", text("(999)000-0001")},
                                               {"WORK_DATE", date("2024-05-01")}});
  const std::int64_t second = insert("ORDERS", {{"WORK_ORDER", text("QQ001")},
                                                {"PHONE", text("(999)000-0001")},
                                                {"WORK_DATE", date("2024-05-01")}});
  insert("ORDERS", {{"WORK_ORDER", text("QQ001")},
                    {"PHONE", text("(999)000-0001")},
                    {"WORK_DATE", date("2024-06-01")},
                    {"VOIDED", boolean(true)}});
  owed(1000, 100, "2024-01-01");
  owed(500, 50, "2024-12-01");
  owed(-300, 30, "2024-01-01");
  owed(700, 70, "2024-01-01", false);
  owed(900, 90, "2024-01-01", true, true);
  const QueryCase cases[] = {
      {"three sharing a prefix: the first two folded",
       "qs.customer.match.ACCT_NAME.false.false.false",
       {text("qqx%")},
       ids({alpha, beta}),
       ""},
      {"a site record is no billing match",
       "qs.customer.match.ACCT_NAME.true.false.false",
       {text("QQX%")},
       ids({beta, gamma}),
       ""},
      {"but may be the first",
       "qs.customer.match.ACCT_NAME.true.false.true",
       {text("qQx%")},
       ids({alpha}),
       ""},
      {"an escaped percent",
       "qs.customer.match.ACCT_NAME.false.false.false",
       {text("\\%10%")},
       ids({percent}),
       ""},
      {"a pattern without its percent",
       "qs.customer.match.ACCT_NAME.false.false.false",
       {text("qqx")},
       {},
       std::string(kUnknown)},
      {"a phone stored with leading blanks",
       "qs.customer.match.PHONE.true.true.false",
       {text("999-000-009"), text("lead")},
       ids({lead}),
       ""},
      {"a phone without letters",
       "qs.customer.match.PHONE.false.false.false",
       {text("(999)000-000%")},
       ids({gamma, beta}),
       ""},
      {"a pair needs two",
       "qs.customer.match.PHONE.true.true.false",
       {text("x")},
       {},
       std::string(kUnknown)},
      {"an exact account",
       "qs.customer.save.exact",
       {text("(999)000-0002"), text("qqx beta")},
       ids({beta}),
       ""},
      {"billing matches with versions",
       "qs.contract.billingMatches",
       {text("(999)000-0001"), text("QQX GAMMA")},
       {{integer(gamma), integer(1)}},
       ""},
      {"a form key of 49 characters",
       "qs.customer.form.prefix",
       {text(std::string(49, 'x'))},
       {},
       ""},
      {"a form key of an exact phone",
       "qs.customer.form.prefix",
       {text("(999)000-0002")},
       ids({beta}),
       ""},
      {"a form key into the name",
       "qs.customer.form.prefix",
       {text("(999)000-0001QQX G")},
       ids({gamma}),
       ""},
      {"the last of two jobs on one date, not the voided later one",
       "qs.customer.history.order",
       {text("QQ001"), text("(999)000-0001"), text("")},
       ids({std::max(first, second)}),
       ""},
      {"no job of that phone",
       "qs.customer.history.order",
       {text("QQ001"), text("(999)000-0002"), text("(999)000-0002")},
       {},
       ""},
      {"no posted orders: three zeros",
       "qs.customer.balance",
       {text("2024-06-30"), text("(999)000-0404"), text("NOBODY")},
       {{integer(0), integer(0), integer(0)}},
       ""},
      {"posted, positive balances; due by the date",
       "qs.customer.balance",
       {text("2024-06-30"), text("(999)000-0100"), text("OWING")},
       {{integer(1500), integer(150), integer(1000)}},
       ""},
      {"a balance needs three",
       "qs.customer.balance",
       {text("2024-06-30")},
       {},
       std::string(kUnknown)},
  };
  expectQueries(cases);
}

TEST_F(CustomersTest, OrderAccounts) {
  EXPECT_EQ(query("qs.order.customers.links", {integer(3)}).value(), Rows{});
  EXPECT_EQ(exec("qs.order.customers.link", {integer(3), integer(17), integer(42)}).value(), 1);
  EXPECT_EQ(bucket("order_accounts"), (Rows{{text("3"), text("17,42")}}));
  EXPECT_EQ(query("qs.order.customers.links", {integer(3)}).value(),
            (Rows{{integer(17), integer(42)}}));
  commit();
  for (const char* payload : {"17", "0,42", "17,x", "-1,2"}) {
    SCOPED_TRACE(payload);
    annotate("order_accounts", "3", payload);
    EXPECT_TRUE(failure(query("qs.order.customers.links", {integer(3)}))
                    .starts_with("store: database schema version does not match this program"));
    rollback();
  }
  softDelete("CUSTOMER", 42);
  EXPECT_EQ(failure(exec("qs.order.customers.link", {integer(3), integer(17), integer(42)})),
            "store: record not found");
  rollback();
  EXPECT_EQ(bucket("order_accounts"), (Rows{{text("3"), text("17,42")}}));
}

}  // namespace
}  // namespace quillstone::tessalyqs
