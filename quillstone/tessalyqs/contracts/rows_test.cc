#include "quillstone/tessalyqs/contracts/rows.h"

#include <gtest/gtest.h>

#include "quillstone/store/errors.h"
#include "tessaly/value/value.h"

namespace quillstone::tessalyqs {
namespace {

namespace record = tessaly::record;
namespace store = tessaly::store;
namespace value = tessaly::value;

// Line rows of two contracts in by_contract order, served a page at a time.
class pagedLines : public store::Reader {
 public:
  std::vector<record::Record> rows;
  std::vector<store::Select> selects;

  tessaly::Result<record::Record> Get(const tessaly::Context&, std::string_view,
                                      const record::ID&) override {
    return std::unexpected(tessaly::Error(quillstone::store::ErrNotFound));
  }
  tessaly::Result<std::unique_ptr<store::Rows>> Query(const tessaly::Context&, std::string_view,
                                                      const std::vector<value::Value>&) override {
    return std::unexpected(tessaly::Error(quillstone::store::ErrNotFound));
  }
  tessaly::Result<store::Page> Select(const tessaly::Context&, const store::Select& select) override {
    selects.push_back(select);
    const value::Value& contract = select.Where->Conditions.at(0).Value;
    std::int64_t after = -1;
    if (select.From == store::Position::After) after = select.At.at(0).Integer().value();
    store::Page page;
    for (const record::Record& row : rows) {
      const std::int64_t position = row.Values->at("qs_contract_position").Integer().value();
      if (row.Values->at("qs_contract_id") != contract || position <= after) continue;
      if (static_cast<std::int64_t>(page.Rows.size()) == select.Limit) {
        page.HasNext = true;
        break;
      }
      page.Rows.push_back(row);
      page.Cursors.push_back({value::NewInteger(position)});
    }
    return page;
  }
};

record::Record lineRow(std::int64_t contract, std::int64_t position) {
  return record::Record{
      .Entity = "CO_LINES",
      .ID = record::ID{value::NewInteger(contract * 1000 + position)},
      .Version = 1,
      .Values = record::ValueMap{{"qs_contract_id", value::NewInteger(contract)},
                                 {"qs_contract_position", value::NewInteger(position)}}};
}

TEST(ContractRowsTest, ReadsEveryPageInKeyOrder) {
  pagedLines reader;
  for (std::int64_t position = 1; position <= 250; ++position) {
    reader.rows.push_back(lineRow(7, position));
    if (position <= 3) reader.rows.push_back(lineRow(8, position));
  }
  const record::Record contract{.Entity = "CONTRACT", .ID = record::ID{value::NewInteger(7)}};
  const auto lines = contractRows(tessaly::Context::Background(), reader, contract, "CO_LINES");
  ASSERT_TRUE(lines) << lines.error().message();
  ASSERT_EQ(lines->size(), 250U);
  for (std::size_t i = 0; i < lines->size(); ++i) {
    const record::Line& line = (*lines)[i];
    ASSERT_TRUE(line.Base);
    EXPECT_EQ(line.Base->ID, lineRow(7, static_cast<std::int64_t>(i) + 1).ID);
    EXPECT_EQ(line.Values, line.Base->Values);
  }
  ASSERT_EQ(reader.selects.size(), 3U);
  for (const store::Select& select : reader.selects) {
    EXPECT_EQ(select.Entity, "CO_LINES");
    EXPECT_EQ(select.Key, "by_contract");
    EXPECT_EQ(select.Limit, 100);
    EXPECT_TRUE(select.Fields.empty());
    EXPECT_EQ(select.Deleted, store::DeletedScope::ActiveOnly);
  }
  EXPECT_EQ(reader.selects[0].From, store::Position::First);
  EXPECT_EQ(reader.selects[2].At.at(0).Integer().value(), 200);

  const record::Record unsaved{.Entity = "CONTRACT"};
  EXPECT_FALSE(contractRows(tessaly::Context::Background(), reader, unsaved, "CO_LINES"));
}

}  // namespace
}  // namespace quillstone::tessalyqs
