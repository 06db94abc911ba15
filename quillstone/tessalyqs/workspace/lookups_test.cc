#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "quillstone/tessalyqs/workspace/natives_test_util.h"

namespace quillstone::tessalyqs {
namespace {

namespace value = tessaly::value;
using namespace testing;  // NOLINT(google-build-using-namespace)

class LookupsTest : public NativesTest {
 public:
  void SetUp() override {
    open({
        reads("qs.catalog.profile", {value::Integer, value::Integer, value::Text}),
        reads("qs.order.profile_owner", {value::Integer}),
        reads("qs.party.match.SOURCE.ACCT_NAME", {value::Integer}),
        reads("qs.party.match.AGENT.ACCT_ID", {value::Integer}),
        reads("qs.party.opening.SOURCE", {value::Integer}),
        reads("qs.postal.definitions", {value::Integer}),
        reads("qs.order.tax.postal", {value::Integer}),
    });
  }
};

TEST_F(LookupsTest, Statements) {
  const std::int64_t admin = insert("SYSTEM", {{"USER_NAME", text("Admin")}});
  const std::int64_t shouted = insert("SYSTEM", {{"USER_NAME", text(" ADMIN")}});
  insert("SYSTEM", {{"USER_NAME", text("admin")}});
  const std::int64_t abbott = insert("SOURCES", {{"ACCT_NAME", text("Abbott")}});
  insert("SOURCES", {{"ACCT_NAME", text("abbott")}});
  const std::int64_t canadian = insert("ZIP", {{"ZIP", text("k1a 0b6")}});
  insert("ZIP", {{"ZIP", text("99901")}, {"DISTRICT", text("NORTH")}});
  const std::int64_t north = insert("ZIP", {{"ZIP", text("99901")}, {"DISTRICT", text("NORTH")}});
  const std::int64_t south =
      insert("ZIP", {{"ZIP", text("99901")}, {"DISTRICT", text("SOUTH   ")}});
  insert("ZIP", {{"ZIP", text("99901")}, {"DISTRICT", text("EAST")}});
  const tessaly::record::Record adminRecord = get("SYSTEM", admin);
  const QueryCase cases[] = {
      {"a user by a folded, trimmed name: the first two",
       "qs.order.profile_owner",
       {text(" admin ")},
       ids({admin, shouted}),
       ""},
      {"a profile as stored",
       "qs.catalog.profile",
       {text("ADMIN")},
       {{integer(admin), integer(adminRecord.Version), adminRecord.Values->at("COUNTRY")},
        {integer(shouted), integer(get("SYSTEM", shouted).Version),
         adminRecord.Values->at("COUNTRY")}},
       ""},
      {"a user name must be text",
       "qs.order.profile_owner",
       {integer(1)},
       {},
       std::string(kUnknown)},
      {"a null user name", "qs.order.profile_owner", {nullText()}, {}, std::string(kUnknown)},
      {"a party name prefix keeps its case",
       "qs.party.match.SOURCE.ACCT_NAME",
       {text("Ab"), text("Ab")},
       ids({abbott}),
       ""},
      {"unequal party arguments",
       "qs.party.match.SOURCE.ACCT_NAME",
       {text("Ab"), text("ab")},
       {},
       std::string(kUnknown)},
      {"an agent by number", "qs.party.match.AGENT.ACCT_ID", {text("zz"), text("zz")}, {}, ""},
      {"a party opening", "qs.party.opening.SOURCE", {text("YELLOW PAGES")}, ids({1}), ""},
      {"a postal key without letters", "qs.postal.definitions", {text("62701")}, ids({1}), ""},
      {"a postal key with letters ignores their case",
       "qs.postal.definitions",
       {text("K1A 0B6")},
       ids({canadian}),
       ""},
      {"a null postal key", "qs.postal.definitions", {nullText()}, {}, std::string(kUnknown)},
      {"the tax record of the higher record number",
       "qs.order.tax.postal",
       {text("99901"), text("NORTH")},
       ids({north}),
       ""},
      {"a district stored with trailing blanks",
       "qs.order.tax.postal",
       {text("99901"), text("SOUTH")},
       ids({south}),
       ""},
      {"no such district", "qs.order.tax.postal", {text("99901"), text("WEST")}, {}, ""},
  };
  expectQueries(cases);
}

}  // namespace
}  // namespace quillstone::tessalyqs
