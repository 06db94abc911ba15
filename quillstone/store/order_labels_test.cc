/*
 * Checks the fixed-width text rule first, then the label columns built on it. Most label tests
 * take their widths from the loaded catalogue, file a few customers where a match matters, and
 * read single columns back. Between them they cover matching, the fallback recipient, the sort
 * query and the company key.
 */
#include "quillstone/store/order_labels.h"

#include <gtest/gtest.h>

#include <string>

namespace quillstone::store {
namespace {

TEST(ReportFixedTest, CutsAndPadsByCharacters) {
  const struct {
    // The accented letters take two bytes each in UTF-8, so "ÉÀÜ" cut to 2 must give "ÉÀ";
    // counting bytes would leave just "É".
    std::string text;
    int width;
    std::string fixed;
  } cases[] = {
      {"AB", 5, "AB   "},   {"ABCDEFG", 5, "ABCDE"}, {"ÉÀÜ", 2, "ÉÀ"},
      {"Ñé", 4, "Ñé  "},    {"ABC", 0, ""},          {"ABC", -3, ""},
      {"", 2, "  "},
  };
  for (const auto& c : cases) EXPECT_EQ(reportFixed(c.text, c.width), c.fixed) << c.text;
}

OrderLabels shipped() {
  auto catalog = schema::Load();
  // EXPECT is used because ASSERT cannot return from a function with a result. After a failed load
  // the caller gets labels with zero widths and an error already on record.
  EXPECT_TRUE(catalog) << catalog.error().message();
  return catalog ? NewOrderLabels(*catalog) : OrderLabels{};
}

TEST(OrderLabelsTest, WidthsComeFromTheCatalogue) {
  const OrderLabels labels = shipped();
  EXPECT_EQ(labels.phone, 13);
  EXPECT_EQ(labels.account, 35);
  EXPECT_EQ(labels.bill, 35);
  EXPECT_EQ(labels.first, 15);
  EXPECT_EQ(labels.last, 15);
  EXPECT_TRUE(labels.customers.empty());
  // An empty catalogue has no CUSTOMER or ORDERS table, so the widths fall back to 0 instead of
  // failing.
  const OrderLabels none = NewOrderLabels(schema::Catalog{});
  EXPECT_EQ(none.phone + none.account + none.bill + none.first + none.last, 0);
}

TEST(OrderLabelsTest, OrdersFindTheirFirstCustomer) {
  OrderLabels labels = shipped();
  // Exactly as long as the account width. The customer's extra "X" and the order's "YYY" are both
  // cut off, so the two names give the same key.
  const std::string longName(35, 'N');
  labels.Add("7", {{"PHONE", "555-0101"}, {"ACCT_NAME", "ACME"}});
  labels.Add("9", {{"PHONE", "555-0101"}, {"ACCT_NAME", "ACME"}});
  labels.Add("11", {{"PHONE", "555-0202"}, {"ACCT_NAME", longName + "X"}});
  labels.Add("12", {{"PHONE", "555-0303"}, {"ACCT_NAME", "Mr Ann Lee"}});
  labels.Add("13", {{"PHONE", "555-0404"}, {"ACCT_NAME", "LEE BILLING"}});

  // One order with different site and billing parties, so the party argument alone decides between
  // customers "12" and "13". The blanks after "Mr" and "Ann" must not spoil the match.
  const Values ann = {{"PHONE", "555-0303"}, {"SALUTATION", "Mr  "}, {"F_NAME", "Ann "},
                      {"L_NAME", "Lee"}, {"BILL_PHONE", "555-0404"}, {"BILL_TO", "LEE BILLING"},
                      {"BILL_FNAME", "Jo"}};
  const struct {
    std::string name;
    Values order;
    std::string party;
    std::string recipient;
  } cases[] = {
      {"first of equal keys wins", {{"PHONE", "555-0101"}, {"COMPANY", "ACME"}}, "S", "7"},
      {"differs after the 35th character",
       {{"PHONE", "555-0202"}, {"COMPANY", longName + "YYY"}}, "S", "11"},
      {"private name padded", ann, "S", "12"},
      {"billing looks up BILL_TO", ann, "B", "13"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(labels.Columns(c.order, c.party, "1").at("R.RECIPIENT"), c.recipient) << c.name;
  }
  EXPECT_EQ(labels.Columns(ann, "S", "1").at("R.CONTACT"), "Mr Ann Lee");
  // Without a billing salutation or last name, the blanks that separate the parts remain around
  // "Jo".
  EXPECT_EQ(labels.Columns(ann, "B", "1").at("R.CONTACT"), " Jo ");
}

TEST(OrderLabelsTest, PartyWithoutCustomerIsItsOwnRecipient) {
  OrderLabels labels = shipped();
  labels.Add("7", {{"PHONE", "555-0101"}, {"ACCT_NAME", "ACME"}});
  // "ACMF" differs from the filed "ACME" in its last letter, so the lookup fails and the key
  // itself becomes the recipient.
  const Values first = {{"PHONE", "555-0101"}, {"COMPANY", "ACMF"}, {"WORK_ORDER", "1"}};
  Values second = first;
  second["WORK_ORDER"] = "2";
  const std::string recipient = labels.Columns(first, "S", "1").at("R.RECIPIENT");
  EXPECT_EQ(recipient, "K:" + labels.key("555-0101", "ACMF"));
  // The orders differ just in WORK_ORDER, which is not part of the key, so both must name the same
  // recipient. Otherwise one party would get two labels.
  EXPECT_EQ(labels.Columns(second, "S", "1").at("R.RECIPIENT"), recipient);
  EXPECT_NE(recipient, labels.Columns({{"PHONE", "555-0101"}, {"COMPANY", "ACMG"}}, "S", "1")
                           .at("R.RECIPIENT"));
}

TEST(OrderLabelsTest, QueryAndCompanyKey) {
  const OrderLabels labels = shipped();
  const Values order = {{"PHONE", "555-0101"}, {"ZIP", "89501"}, {"COMPANY", "ACME"},
                        {"WORK_ORDER", "00042"}};
  const struct {
    // Sorts "0", "4" and "5" have no field. Sort "9" has one, AGENT, but this order carries no
    // value for it, so the result is empty as well.
    std::string sort, query;
  } cases[] = {{"0", ""}, {"4", ""}, {"5", ""}, {"7", "555-0101"},
               {"8", "89501"}, {"1", "00042"}, {"10", "ACME"}, {"9", ""}};
  for (const auto& c : cases) {
    EXPECT_EQ(labels.Columns(order, "S", c.sort).at("R.QUERY"), c.query) << c.sort;
  }
  EXPECT_EQ(labels.Columns(order, "S", "10").at("R.COMPANY_KEY"), "ACME");

  // COMPANY holds just blanks, which counts as no company, so the key is built from the names.
  const std::string key =
      labels.Columns({{"L_NAME", "Lee"}, {"F_NAME", "Ann"}, {"COMPANY", "  "}}, "S", "10")
          .at("R.COMPANY_KEY");
  EXPECT_EQ(key, "Lee" + std::string(12, ' ') + " " + "Ann" + std::string(12, ' ') + "    ");
  EXPECT_EQ(key.size(), 35u);
}

}  // namespace
}  // namespace quillstone::store
