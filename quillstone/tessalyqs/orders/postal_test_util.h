// The fixture of the postal entry tests: a copy of the legacy workspace
// with the profile and postal statements declared, the signed-in user's
// preferences row and the postal-code records a test writes.
#ifndef QUILLSTONE_TESSALYQS_ORDERS_POSTAL_TEST_UTIL_H_
#define QUILLSTONE_TESSALYQS_ORDERS_POSTAL_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "quillstone/tessalyqs/orders/postal_context.h"
#include "quillstone/tessalyqs/posting/posting_test_util.h"

namespace quillstone::tessalyqs::testing {

class PostalContextTest : public PostingTest {
 public:
  static constexpr std::string_view kUser = "POSTALTEST";

  void SetUp() override {
    openPosting({reads(std::string(kPostalDefinitionsStatement), {tessaly::value::Integer})});
  }

  // The user's preferences row: rates in hundredths, `more` over them.
  std::int64_t user(std::string_view country, std::int64_t first = 625, std::int64_t second = 0,
                    tessaly::record::ValueMap more = {}) {
    more.emplace("CITY", text("HOMETOWN"));
    more.emplace("STATE", text("IL"));
    return profile(kUser, country, first, second, false, std::move(more));
  }
  // A ZIP record of `code` for `city` in `district`, rates in
  // ten-thousandths.
  std::int64_t city(std::string_view code, std::string_view city, std::string_view district = "",
                    std::int64_t first = 0, std::int64_t second = 0, bool over = false) {
    const std::int64_t id = zip(code, district, first, second, over);
    update("ZIP", id, {{"CITY", text(city)}, {"STATE", text("IL")}});
    return id;
  }
  static tessaly::auth::Principal signedIn() { return {.user_id = std::string(kUser)}; }

  tessaly::Result<OrderPostalContext> context(std::string_view postal) {
    return ReadOrderPostalContext(tessaly::Context::Background(), *tx_, signedIn(), postal);
  }
  // The record numbers of a context's records.
  static std::vector<std::int64_t> numbers(const OrderPostalContext& context) {
    std::vector<std::int64_t> out;
    for (const tessaly::record::Record& record : context.Records) {
      out.push_back(record.ID->front().Integer().value_or(0));
    }
    return out;
  }
};

}  // namespace quillstone::tessalyqs::testing

#endif  // QUILLSTONE_TESSALYQS_ORDERS_POSTAL_TEST_UTIL_H_
