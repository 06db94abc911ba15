// The fixture of the order account tests: a copy of the legacy workspace
// with the customer statements of the order save declared.
#ifndef QUILLSTONE_TESSALYQS_ORDERS_ACCOUNTS_TEST_UTIL_H_
#define QUILLSTONE_TESSALYQS_ORDERS_ACCOUNTS_TEST_UTIL_H_

#include <string>

#include "quillstone/tessalyqs/workspace/natives_test_util.h"

namespace quillstone::tessalyqs::testing {

class AccountsTest : public NativesTest {
 public:
  void SetUp() override {
    open({
        reads("qs.customer.save.exact", {tessaly::value::Integer}),
        reads("qs.customer.save.profile",
              {tessaly::value::Integer, tessaly::value::Integer, tessaly::value::Text}),
        reads("qs.contract.billingMatches", {tessaly::value::Integer, tessaly::value::Integer}),
        reads("qs.order.customers.links", {tessaly::value::Integer, tessaly::value::Integer}),
        writes("qs.order.customers.link"),
    });
  }
  // The "order_accounts" entry of the order: "site,billing"; empty for none.
  std::string accounts(std::int64_t order) {
    for (const auto& row : bucket("order_accounts")) {
      if (row[0].String() == std::to_string(order)) return row[1].String();
    }
    return "";
  }
};

}  // namespace quillstone::tessalyqs::testing

#endif  // QUILLSTONE_TESSALYQS_ORDERS_ACCOUNTS_TEST_UTIL_H_
