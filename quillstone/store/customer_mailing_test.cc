/*
 * Follows a small merge document through the whole path: flattened records, snapshot, JSON text,
 * and back through DecodeCustomerMerge.
 */
#include "quillstone/store/customer_mailing.h"

#include <gtest/gtest.h>

namespace quillstone::store {
namespace {

namespace definition = tessaly::report::definition;

definition::Record record(std::int64_t id, std::string first, std::string last) {
  return {.ID = id, .Cells = {{.Text = std::move(first)}, {.Text = std::move(last)}}};
}

TEST(CustomerMailing, PrintedRowsDepthFirstAndBackAgain) {
  definition::Document merge;
  merge.Definition.ID = "CUSTOMER_MERGE";
  merge.Definition.Columns = {{.ID = "F_NAME"}, {.ID = "L_NAME"}};
  merge.Root.Records = {record(1, "Ann", "Lee")};
  definition::Section group;
  // The IDs are out of numeric order on purpose of the walk: a sorted result would give 1, 2, 3,
  // 4, while depth first gives 1, 4, 2, 3.
  group.Records = {record(4, "Bo", "Ng")};
  definition::Section inner;
  // The quotation marks have to be escaped in the JSON text and come back unchanged.
  inner.Records = {record(2, "Cy", "\"O\" Day")};
  group.Children = {inner};
  definition::Section last;
  // An empty cell still makes an entry in its row, and the comparison after decoding covers it.
  last.Records = {record(3, "Di", "")};
  merge.Root.Children = {group, last};

  std::vector<std::int64_t> ids;
  for (const definition::Record* r : customerReportRecords(merge.Root)) ids.push_back(r->ID);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 4, 2, 3}));

  const CustomerMergeSnapshot snapshot = CustomerMailingSnapshot(merge);
  ASSERT_EQ(snapshot.Rows.size(), 4u);
  EXPECT_EQ(snapshot.Rows[2].at("L_NAME"), "\"O\" Day");
  const std::string text = EncodeCustomerMerge(snapshot);
  EXPECT_EQ(text.substr(0, 44), R"({"rows":[{"F_NAME":"Ann","L_NAME":"Lee"},{"F)");
  auto decoded = DecodeCustomerMerge(text);
  // The message needs an error to read, and the lines after this one need a decoded value, so a
  // failure ends the test here.
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(decoded->Snapshot.Rows, snapshot.Rows);

  // The records stay in place; the other report ID alone empties the snapshot.
  merge.Definition.ID = "CUSTOMER_LABELS";
  EXPECT_TRUE(CustomerMailingSnapshot(merge).Rows.empty());
}

}  // namespace
}  // namespace quillstone::store
