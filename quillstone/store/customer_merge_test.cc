/*
 * Checks that decoding a saved merge and counting its rows agree with each other. One test pins
 * the cells of a decoded row and the version hash of two texts that differ by a single blank. The
 * other runs one table of texts through both functions, so a shape that only one of them accepts
 * fails the test.
 */
#include "quillstone/store/customer_merge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillstone::store {
namespace {

TEST(CustomerMergeTest, DecodesRowsAndVersionsTheExactText) {
  auto merge = DecodeCustomerMerge(R"({"rows":[{"F_NAME":"Ann","ZIP":"02139"}]})");
  ASSERT_TRUE(merge) << merge.error().message();
  ASSERT_EQ(merge->Snapshot.Rows.size(), 1u);
  EXPECT_EQ(merge->Snapshot.Rows[0].at("F_NAME"), "Ann");
  EXPECT_EQ(merge->Snapshot.Rows[0].at("ZIP"), "02139");
  // The hash is taken over the raw text, so respacing the literal above changes this value
  // although the decoded row stays the same.
  EXPECT_EQ(merge->Version, "fee684e86805b3281ea11a65fcf94085847ea20153d27fcba192ad2abf489f81");
  // A blank more is another saved text.
  EXPECT_EQ(DecodeCustomerMerge(R"({"rows": [{"F_NAME":"Ann","ZIP":"02139"}]})")->Version,
            "6ce0b441f1ff125bf8003e01a34de264e7fe034516bb86729b99bf64418397d2");
}

TEST(CustomerMergeTest, Shapes) {
  struct Case {
    std::string text;
    std::size_t rows;  // when it decodes
    bool valid;
  };
  // The last case closes as many brackets as it opens, 1001 of each, so it is not rejected for
  // being cut short.
  const std::vector<Case> cases = {
      {R"({"ROWS":[{"A":"1"},{"A":"2"}]})", 2, true},
      {R"({"rows":[null,{"A":null}],"extra":5})", 2, true},
      {"null", 0, true},
      {"{}", 0, true},
      {R"({"rows":null})", 0, true},
      {"", 0, false},
      {"{", 0, false},
      {"[]", 0, false},
      {R"({"rows":{}})", 0, false},
      {R"({"rows":["x"]})", 0, false},
      {R"({"rows":[{"A":1}]})", 0, false},
      {R"({"rows":[{"A":["x"]}]})", 0, false},
      {R"({"rows":[{"A":{}}]})", 0, false},
      {R"({"rows":[[]]})", 0, false},
      {R"({"rows":5})", 0, false},
      {R"({"rows":[{"A":"1"}]} x)", 0, false},
      // The exact name wins over another letter case, and of two members
      // of one name the last.
      {R"({"ROWS":[1],"rows":[{},{},null]})", 3, true},
      {R"({"rows":[1],"rows":[{}]})", 1, true},
      {R"({"Rows":[{}],"other":{"rows":[1]}})", 1, true},
      {"[" + std::string(1000, '[') + std::string(1001, ']'), 0, false},
  };
  for (const Case& c : cases) {
    // Names the text in each failure below, since the asserts themselves show only flags and
    // counts.
    SCOPED_TRACE(c.text);
    auto merge = DecodeCustomerMerge(c.text);
    // A mismatch ends the whole test, so later cases do not run until this one agrees.
    ASSERT_EQ(merge.has_value(), c.valid);
    // Counting the rows reads the text the same way.
    auto rows = CustomerMergeRows(c.text);
    ASSERT_EQ(rows.has_value(), c.valid);
    if (rows) {
      EXPECT_EQ(*rows, c.rows);
    } else {
      EXPECT_TRUE(rows.error().Is(ErrInvalid));
    }
    if (merge) {
      EXPECT_EQ(merge->Snapshot.Rows.size(), c.rows);
    } else {
      EXPECT_EQ(merge.error().message(), "invalid record: invalid saved mail merge");
      EXPECT_TRUE(merge.error().Is(ErrInvalid));
    }
  }
}

}  // namespace
}  // namespace quillstone::store
