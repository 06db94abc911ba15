// The keys these functions give for the legacy workspace's records against
// the keys the earlier release stored for the same records in its CDX
// files.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quillstone/legacy/keys.h"
#include "quillstone/legacy/test_util.h"
#include "xbase/session.h"
#include "xbase/value.h"

namespace quillstone::legacy {
namespace {

// Evaluates each expression record by record and compares the bytes with the key read from the CDX
// file, so a difference points at the functions and not at how a bag is built.
TEST(WorkspaceKeysTest, EveryRecordHasTheKeyTheEarlierReleaseStored) {
  // The calendar's slot labels, as TIME_GRP.DBF holds them.
  const std::vector<std::string> slots = {"08-10", "10-12", "12-02", "02-04", "04-06"};
  // A search over the raw bytes: it proves that each label occurs in the file, not that the labels
  // stand there in this order.
  const std::string time_grp =
      tessaly::store::zarerid::testing::ReadBytes(std::string(QS_WORKSPACE) + "/TIME_GRP.DBF");
  std::vector<xbase::Value> labels;
  for (const std::string& slot : slots) {
    EXPECT_NE(time_grp.find(slot), std::string::npos) << slot;
    labels.push_back(xbase::Value::Character(slot));
  }

  // The second key joins three parts; dtos writes a date as eight digits, 2026-03-10 as 20260310,
  // so its text order is the order of the days.
  struct Case {
    std::string table, tag, expression;
  } cases[] = {
      {"ORDERS", "OR_01_14", "smart_street(STREET)"},
      {"ORDERS", "OR_01_17", "dtos(WORK_DATE) + SCHEDULER + JobTimeIndex( Work_Time, Best_Time )"},
      {"CUSTOMER", "CU_08_05", "smart_street(STREET)"},
      {"CONTRACT", "CO_11_14", "smart_street(STREET)"},
  };
  xbase::Functions functions = xbase::Functions::Standard();
  AddKeyFunctions(functions);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table + " " + c.tag);
    const std::string base = std::string(QS_WORKSPACE) + "/" + c.table;
    auto tags = testing::CdxEntries(tessaly::store::zarerid::testing::ReadBytes(base + ".CDX"));
    ASSERT_TRUE(tags) << tags.error().message();
    // Entries come in key order, so they are filed by record number for the walk below. A tag that
    // is absent gives an empty list, which the size check then reports.
    std::map<std::uint32_t, std::string> stored;
    for (const xbase::cdx::Entry& entry : (*tags)[c.tag]) stored[entry.recno] = entry.key;
    xbase::Session session(xbase::Env::Default(), functions);
    session.variables().Set("TIME_GROUP", xbase::Value::Array(labels));
    ASSERT_TRUE(session.UseArea(base + ".DBF", c.table, {.shared = true, .read_only = true}));
    auto expression = session.Compile(c.expression);
    ASSERT_TRUE(expression) << expression.error().message();
    xbase::WorkArea& area = *session.Current();
    auto records = area.LastRec();
    ASSERT_TRUE(records);
    // Without a record the loop would check nothing and the test would pass.
    ASSERT_GT(*records, 0u);
    // LastRec counts deleted records too, so these tags must hold a key for them as well.
    EXPECT_EQ(stored.size(), *records);
    int differ = 0;
    for (std::uint32_t n = 1; n <= *records; ++n) {
      ASSERT_TRUE(area.GoTo(n));
      auto key = session.Eval(*expression);
      ASSERT_TRUE(key) << key.error().message();
      auto want = stored.find(n);
      ASSERT_NE(want, stored.end()) << n;
      // `differ` goes up for each mismatch, but only the first five are printed: with eight, five
      // are shown and the final check reports 8.
      if (key->bytes() != want->second && ++differ <= 5) {
        ADD_FAILURE() << "record " << n << ": '" << key->bytes() << "', stored '" << want->second
                      << "'";
      }
    }
    EXPECT_EQ(differ, 0);
  }
}

}  // namespace
}  // namespace quillstone::legacy
