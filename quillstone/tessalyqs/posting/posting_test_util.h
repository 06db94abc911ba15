// The fixture of the posting tests: a copy of the legacy workspace with
// the profile and postal-code statements declared, and makers of users'
// preferences rows, postal tax rows and order drafts.
#ifndef QUILLSTONE_TESSALYQS_POSTING_POSTING_TEST_UTIL_H_
#define QUILLSTONE_TESSALYQS_POSTING_POSTING_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/tessalyqs/orders/order_test_util.h"
#include "quillstone/tessalyqs/orders/tax_scope.h"
#include "quillstone/tessalyqs/workspace/natives_test_util.h"

namespace quillstone::tessalyqs::testing {

class PostingTest : public NativesTest {
 public:
  // Opens the workspace with the tax statements and `more`.
  void openPosting(std::vector<tessaly::store::Statement> more = {}) {
    more.push_back(reads("qs.order.profile_owner", {tessaly::value::Integer}));
    more.push_back(OrderTaxPostalStatement());
    open(std::move(more));
  }

  // A SYSTEM row of `user` in `country` with rates in hundredths and
  // `more` values.
  std::int64_t profile(std::string_view user, std::string_view country, std::int64_t first,
                       std::int64_t second, bool over = false,
                       tessaly::record::ValueMap more = {}) {
    more.emplace("USER_NAME", text(user));
    more.emplace("COUNTRY", text(country));
    more.emplace("TAX_RATE", tessaly::value::NewDecimal(first, 2).value());
    more.emplace("TAX_RATE2", tessaly::value::NewDecimal(second, 2).value());
    more.emplace("TAXOVERTAX", boolean(over));
    return insert("SYSTEM", std::move(more));
  }
  // A ZIP row with rates in ten-thousandths.
  std::int64_t zip(std::string_view code, std::string_view district, std::int64_t first,
                   std::int64_t second, bool over = false) {
    return insert("ZIP", {{"ZIP", text(code)},
                          {"DISTRICT", text(district)},
                          {"TAX1", tessaly::value::NewDecimal(first, 4).value()},
                          {"TAX2", tessaly::value::NewDecimal(second, 4).value()},
                          {"TAXOVERTAX", boolean(over)}});
  }
  static tessaly::auth::Principal user(std::string name) { return {.user_id = std::move(name)}; }
};

// A reader that counts what it passes on.
class CountingReader : public tessaly::store::Reader {
 public:
  explicit CountingReader(tessaly::store::Reader& reader) : reader_(reader) {}
  tessaly::Result<tessaly::record::Record> Get(const tessaly::Context& ctx, std::string_view entity,
                                               const tessaly::record::ID& id) override {
    ++reads;
    return reader_.Get(ctx, entity, id);
  }
  tessaly::Result<std::unique_ptr<tessaly::store::Rows>> Query(
      const tessaly::Context& ctx, std::string_view name,
      const std::vector<tessaly::value::Value>& args) override {
    ++reads;
    return reader_.Query(ctx, name, args);
  }
  tessaly::Result<tessaly::store::Page> Select(const tessaly::Context& ctx,
                                               const tessaly::store::Select& select) override {
    ++reads;
    return reader_.Select(ctx, select);
  }
  int reads = 0;

 private:
  tessaly::store::Reader& reader_;
};

}  // namespace quillstone::tessalyqs::testing

#endif  // QUILLSTONE_TESSALYQS_POSTING_POSTING_TEST_UTIL_H_
