/*
 * Runs contractRows against an in-memory reader that pages like the store and records each select.
 * The lines returned show that paging loses, repeats and reorders nothing, and the recorded
 * selects show how the pages were asked for.
 */
#include "quillstone/tessalyqs/contracts/rows.h"

#include <gtest/gtest.h>

#include "quillstone/tessalyqs/contracts/rows_test_util.h"
#include "tessaly/value/value.h"

namespace quillstone::tessalyqs {
namespace {

namespace record = tessaly::record;
namespace store = tessaly::store;
namespace value = tessaly::value;

using pagedLines = testing::contractLinePages;

// IDs combine contract and position, so contract 7 at position 250 gets 7250. They stay distinct
// between contracts while positions are below 1000.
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
    // Rows of contract 8 are mixed in among the first ones, so a read that ignored the contract
    // would return more than 250 lines.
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
  // 250 rows at 100 a page take three selects, of 100, 100 and 50 rows.
  ASSERT_EQ(reader.selects.size(), 3U);
  for (const store::Select& select : reader.selects) {
    EXPECT_EQ(select.Entity, "CO_LINES");
    EXPECT_EQ(select.Key, "by_contract");
    EXPECT_EQ(select.Limit, 100);
    EXPECT_TRUE(select.Fields.empty());
    EXPECT_EQ(select.Deleted, store::DeletedScope::ActiveOnly);
  }
  EXPECT_EQ(reader.selects[0].From, store::Position::First);
  // The third select continues after position 200, the last row of the second page.
  EXPECT_EQ(reader.selects[2].At.at(0).Integer().value(), 200);

  // Without an ID there is no contract to select by, so the call is refused.
  const record::Record unsaved{.Entity = "CONTRACT"};
  EXPECT_FALSE(contractRows(tessaly::Context::Background(), reader, unsaved, "CO_LINES"));
}

}  // namespace
}  // namespace quillstone::tessalyqs
