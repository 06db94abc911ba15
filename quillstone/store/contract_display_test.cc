/*
 * Runs ProjectContractDisplay on small records made by the three builders below. Each test varies
 * the input of one display member and leaves the unrelated rows empty, so a failure points at that
 * member. The business date is the same in all calls and equals the builder's WORK_DATE.
 */
#include "quillstone/store/contract_display.h"

#include <gtest/gtest.h>

#include "quillstone/orders/errors.h"

namespace quillstone::store {
namespace {

// emplace keeps a TYPE or WORK_DATE the case has set itself. The default date equals the tests'
// business date, which is why the statuses below begin with "Today's Job".
Record contract(Values values) {
  values.emplace("TYPE", "J");
  values.emplace("WORK_DATE", "2024-03-04");
  return Record{.ID = 1, .Version = 1, .Values = std::move(values)};
}

Record line(std::string price, bool deleted = false) {
  return Record{.ID = 2, .Version = 1, .Deleted = deleted, .Values = {{"PRICE", std::move(price)}}};
}

Record technician(std::string name, bool deleted = false) {
  return Record{.ID = 3, .Version = 1, .Deleted = deleted, .Values = {{"TECH", std::move(name)}}};
}

TEST(ProjectContractDisplayTest, ScreenTotal) {
  const Values totals = {{"BASE_PRICE", "100.00"}, {"TAX_TOTAL", "7.00"}, {"OTHER_TAX", "3.00"}};
  struct Case {
    std::string name;
    std::vector<Record> lines;
    Values values;
    std::string want;
  };
  // The totals come to 110.00 with taxes. The third case's 100.00 differs from that, so the base
  // price is shown, which here happens to be 100.00 as well.
  const std::vector<Case> cases = {
      {"lines add up to the inclusive total", {line("60.00"), line("50.00")}, totals, "110.00"},
      {"a deleted line is passed over", {line("110.00"), line("5.00", true)}, totals, "110.00"},
      {"lines that add up to something else", {line("100.00")}, totals, "100.00"},
      {"no lines and no totals", {}, {}, "0.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto display = ProjectContractDisplay(c.lines, {}, "2024-03-04", contract(c.values));
    ASSERT_TRUE(display) << display.error().message();
    EXPECT_EQ(display->ScreenTotal, c.want);
  }
  const auto unreadable =
      ProjectContractDisplay({line("abc")}, {}, "2024-03-04", contract(totals));
  EXPECT_FALSE(unreadable);
  // The first price is the largest 64-bit count of hundredths, so adding 1.00 leaves the range and
  // must fail instead of wrapping round.
  const auto huge = ProjectContractDisplay({line("92233720368547758.07"), line("1.00")}, {},
                                           "2024-03-04", contract(totals));
  ASSERT_FALSE(huge);
  EXPECT_TRUE(huge.error().Is(orders::ErrMoneyRange)) << huge.error().message();
}

TEST(ProjectContractDisplayTest, StatusNamesTheFirstLiveTechnician) {
  const auto status = [](std::vector<Record> technicians) {
    return ProjectContractDisplay({}, technicians, "2024-03-04", contract({}))->Status;
  };
  EXPECT_EQ(status({}), "Today's Job <Not Dispatched Yet>");
  EXPECT_EQ(status({technician("SMITH", true)}), "Today's Job <Not Dispatched Yet>");
  // Comparing with a plain JONES row shows both that the deleted row is skipped and that the
  // blanks are trimmed, without fixing the status wording.
  EXPECT_EQ(status({technician("SMITH", true), technician("  JONES ")}),
            status({technician("JONES")}));
  // Without this check a status that ignored technicians would pass the comparison above.
  EXPECT_NE(status({technician("JONES")}), status({}));
}

TEST(ProjectContractDisplayTest, ServiceAddress) {
  struct Case {
    Values values;
    std::string want;
  };
  // 68 letters and ", " fill the 70 characters, and the trim then drops the blank. With 69 letters
  // the comma itself is the 70th. In the last case 60 letters, "é", ", ", "Bâle" and ", " make 69,
  // leaving room for one "Z"; counting bytes would cut earlier.
  const std::string long_street(68, 'S');
  const std::vector<Case> cases = {
      {{}, ", , ,"},
      {{{"STREET", "1 Main St  "}, {"CITY", "Springfield "}, {"STATE", "IL"}, {"ZIP", "62701"}},
       "1 Main St, Springfield, IL, 62701"},
      {{{"STREET", long_street}, {"CITY", "Town"}}, long_street + ","},
      {{{"STREET", std::string(69, 'S')}, {"CITY", "Town"}}, std::string(69, 'S') + ","},
      {{{"STREET", std::string(60, 'S') + "é"}, {"CITY", "Bâle"}, {"STATE", "ZZZZ"}},
       std::string(60, 'S') + "é, Bâle, Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(ProjectContractDisplay({}, {}, "2024-03-04", contract(c.values))->ServiceAddress,
              c.want);
  }
}

}  // namespace
}  // namespace quillstone::store
