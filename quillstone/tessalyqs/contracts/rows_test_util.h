// A reader of contract line rows for the tests of what reads them: the
// rows of several contracts and line entities, served in key order a page
// at a time as the store would.
#ifndef QUILLSTONE_TESSALYQS_CONTRACTS_ROWS_TEST_UTIL_H_
#define QUILLSTONE_TESSALYQS_CONTRACTS_ROWS_TEST_UTIL_H_

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "quillstone/store/errors.h"
#include "tessaly/record/record.h"
#include "tessaly/store/store.h"
#include "tessaly/value/value.h"

namespace quillstone::tessalyqs::testing {

// Holds `rows` in by_contract order; a page gives the rows of the
// selected entity and contract after the cursor's position, and records
// every select it answers.
class contractLinePages : public tessaly::store::Reader {
 public:
  std::vector<tessaly::record::Record> rows;
  std::vector<tessaly::store::Select> selects;

  tessaly::Result<tessaly::record::Record> Get(const tessaly::Context&, std::string_view,
                                               const tessaly::record::ID&) override {
    return std::unexpected(tessaly::Error(quillstone::store::ErrNotFound));
  }
  tessaly::Result<std::unique_ptr<tessaly::store::Rows>> Query(
      const tessaly::Context&, std::string_view,
      const std::vector<tessaly::value::Value>&) override {
    return std::unexpected(tessaly::Error(quillstone::store::ErrNotFound));
  }
  tessaly::Result<tessaly::store::Page> Select(const tessaly::Context&,
                                               const tessaly::store::Select& select) override {
    selects.push_back(select);
    const tessaly::value::Value& contract = select.Where->Conditions.at(0).Value;
    std::int64_t after = -1;
    if (select.From == tessaly::store::Position::After) after = select.At.at(0).Integer().value();
    tessaly::store::Page page;
    for (const tessaly::record::Record& row : rows) {
      const std::int64_t position = row.Values->at("qs_contract_position").Integer().value();
      if (row.Entity != select.Entity || row.Values->at("qs_contract_id") != contract ||
          position <= after) {
        continue;
      }
      if (static_cast<std::int64_t>(page.Rows.size()) == select.Limit) {
        page.HasNext = true;
        break;
      }
      page.Rows.push_back(row);
      page.Cursors.push_back({tessaly::value::NewInteger(position)});
    }
    return page;
  }
};

}  // namespace quillstone::tessalyqs::testing

#endif  // QUILLSTONE_TESSALYQS_CONTRACTS_ROWS_TEST_UTIL_H_
