// A reader for the technician tests: Personnel and the other jobs empty,
// the stored technician rows of one order given by the test, and tokens
// for the rule memories that the tests can predict.
#ifndef QUILLSTONE_TESSALYQS_ORDERFORM_TECHNICIAN_TEST_UTIL_H_
#define QUILLSTONE_TESSALYQS_ORDERFORM_TECHNICIAN_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/tessalyqs/orders/technician_memory.h"
#include "quillstone/tessalyqs/reports/patched_writer_test_util.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs::testing {

// No statement rows; Get finds a record of `rows` by entity and identity,
// and Select gives the `rows` of the entity asked for, live or deleted as
// the scope asks.
class technicianReader final : public tessaly::store::Reader {
 public:
  tessaly::Result<tessaly::record::Record> Get(const tessaly::Context&, std::string_view entity,
                                               const tessaly::record::ID& id) override {
    for (const tessaly::record::Record& row : rows) {
      if (row.Entity == entity && row.ID && row.ID->size() == 1 && row.ID->front().Equal(id[0])) {
        return row;
      }
    }
    return std::unexpected(tessaly::Error(tessaly::store::ErrNotFound));
  }
  tessaly::Result<std::unique_ptr<tessaly::store::Rows>> Query(
      const tessaly::Context&, std::string_view,
      const std::vector<tessaly::value::Value>&) override {
    return std::make_unique<cannedRows>(std::vector<std::vector<tessaly::value::Value>>{});
  }
  tessaly::Result<tessaly::store::Page> Select(const tessaly::Context&,
                                               const tessaly::store::Select& select) override {
    tessaly::store::Page page;
    for (const tessaly::record::Record& row : rows) {
      const bool deleted = row.DeletedAt.has_value();
      if (row.Entity != select.Entity ||
          deleted != (select.Deleted == tessaly::store::DeletedScope::DeletedOnly)) {
        continue;
      }
      page.Rows.push_back(row);
      page.Cursors.push_back({});
    }
    return page;
  }

  std::vector<tessaly::record::Record> rows;
};

// Rule memory tokens "TOKEN1", "TOKEN2" … while the fixture lives.
class technicianTokens : public ::testing::Test {
 public:
  void SetUp() override {
    previous_ = setTechnicianTokenSource(
        [this]() -> tessaly::Result<std::string> { return "TOKEN" + std::to_string(++tokens_); });
  }
  void TearDown() override { setTechnicianTokenSource(previous_); }

 private:
  technicianTokenSource previous_;
  int tokens_ = 0;
};

}  // namespace quillstone::tessalyqs::testing

#endif  // QUILLSTONE_TESSALYQS_ORDERFORM_TECHNICIAN_TEST_UTIL_H_
