/*
 * Checks the costing sheet's title, its address columns and the shortening of postal codes. The
 * cases start from one shared order, kOrder, and change a copy of it, so each differs from the
 * others in a field or two. The column tests compare character positions, which makes them
 * sensitive to any change of indent or gap.
 */
#include "quillstone/store/costing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace quillstone::store {
namespace {

// std::getline yields no last empty line after a closing line feed. The blocks are counted
// correctly because each of their lines holds at least the indent.
std::vector<std::string> lines(const std::string& block) {
  std::vector<std::string> out;
  std::istringstream in(block);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// An unposted estimate. SALUTATION and STATE are absent and BILL_FNAME and WORK_PHONE are empty,
// so the joined lines have gaps to close.
const Values kOrder = {
    {"WORK_ORDER", "1042"},      {"INVOICE_NO", "30017"},    {"ORDER_DATE", "2024-05-02"},
    {"WORK_DATE", "2024-05-09"}, {"ESTIMATE", "true"},       {"POSTED", "false"},
    {"BILL_TO", "ACME LTD"},     {"BILL_SALUT", " Mr. "},    {"BILL_FNAME", ""},
    {"BILL_LNAME", "Stone "},    {"BILL_ST", "1 Main St"},   {"BILL_CITY", "Dover"},
    {"BILL_STATE", "DE"},        {"BILL_ZIP", "19901-12  "}, {"BILL_PHONE", "(302) 555-0100"},
    {"COMPANY", "Site Co"},      {"F_NAME", "Ann"},          {"L_NAME", "Lee"},
    {"STREET", "9 Elm Rd"},      {"CITY", "Milford"},        {"ZIP", "K1A 0B1"},
    {"PHONE", "555-0101"},       {"WORK_PHONE", ""},
};

TEST(CostingHeader, TitleByKindAndChild) {
  Values posted = kOrder;
  // ESTIMATE stays "true" in this copy, so the posted case also shows that posting wins over it.
  posted["POSTED"] = "true";
  Values job = kOrder;
  job["ESTIMATE"] = "false";
  const struct {
    std::string name;
    const Values* order;
    bool current;
    std::string title;
    // Heading, party, name, street and city make five lines; the phone line of an unposted order
    // is the sixth.
    std::size_t lines;
  } cases[] = {
      {"estimate in hand", &kOrder, true,
       "Estimated Costing Sheet for Estimate # 1042 - 2024-05-02", 6},
      {"estimate by date", &kOrder, false, "Estimated Costing Sheet for Job # 1042 - 2024-05-02",
       6},
      {"job in hand", &job, true, "Estimated Costing Sheet for Job # 1042 - 2024-05-02", 6},
      {"posted", &posted, true, "Estimated Costing Sheet for Invoice # 30017 - 2024-05-09", 5},
      {"nothing", nullptr, false, "Estimated Costing Sheet for Job #  - ", 6},
  };
  const Values none;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A null order stands for one without fields: it counts as unposted, and its number and date
    // come out empty.
    const CostingHeading heading = CostingHeader(c.order ? *c.order : none, c.current);
    EXPECT_EQ(heading.Title, c.title);
    EXPECT_EQ(lines(heading.Addresses).size(), c.lines);
  }
}

TEST(CostingHeader, AddressColumns) {
  // The billing code "19901-12  " first loses its blanks and is then cut to "19901"; "K1A 0B1" has
  // no hyphen in sixth place and stays whole.
  const std::pair<std::string, std::string> columns[] = {
      {"Bill To:", "Site:"},
      {"    ACME LTD", "    Site Co"},
      {"    Mr. Stone", "    Ann Lee"},
      {"    1 Main St", "    9 Elm Rd"},
      {"    Dover  DE  19901", "    Milford  K1A 0B1"},
      {"    (302) 555-0100", "    555-0101"},
  };
  std::string want;
  for (const auto& [left, right] : columns) {
    if (!want.empty()) want += '\n';
    // These texts are plain ASCII, so their size in bytes is also their number of characters.
    want += left + std::string(39 - left.size(), ' ') + right;
  }
  EXPECT_EQ(costingAddresses(kOrder, true), want);
  Values wide = kOrder;
  wide["BILL_ST"] = std::string(41, 'x');  // 45 characters with the indent
  for (const std::string& line : lines(costingAddresses(wide, false))) {
    // Stops the test before substr(47) is asked for a position past the end of a short line, which
    // would throw.
    ASSERT_GT(line.size(), 47u);
    EXPECT_EQ(line.substr(45, 2), "  ") << line;
    // The site column at character 48.
    EXPECT_TRUE(line.substr(47).starts_with("Site:") || line.substr(47).starts_with("    "))
        << line;
    // The site side must hold more than its indent on each line.
    EXPECT_NE(line.substr(47), "    ") << line;
  }
  Values accented = kOrder;
  accented["BILL_TO"] = "Café Ünter";  // counted in characters, not bytes
  // find gives byte offsets. "é" and "Ü" take one extra byte each, so the same column lies at byte
  // 45 instead of 43.
  EXPECT_EQ(lines(costingAddresses(accented, false))[1].find("Site Co"),
            lines(costingAddresses(kOrder, false))[1].find("Site Co") + 2);
}

TEST(CostingHeader, PostalCodes) {
  // "123456-" has seven characters, within the range that may be cut, but its sixth is a digit and
  // not the hyphen.
  const std::pair<std::string, std::string> cases[] = {
      {"12345-67", "12345"},
      {"12345-", "12345"},
      {"12345-6789", "12345-6789"},
      {"K1A 0B1", "K1A 0B1"},
      {"12345   ", "12345"},
      {"123456-", "123456-"},
      {"", ""},
  };
  for (const auto& [code, want] : cases) EXPECT_EQ(costingPostal(code), want) << code;
}

}  // namespace
}  // namespace quillstone::store
