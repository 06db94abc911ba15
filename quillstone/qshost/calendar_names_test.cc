// New calendars named at an order's SCHEDULER over loopback HTTP through
// the product host, on a copy of the demo workspace: "Add as new" and
// Escape in the symbol dialog give the calendar the next letter of the
// workspace's Calendar counter; a counter whose range holds no letters is
// named with its range in the refusal, and nothing is created.
#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <map>
#include <string>

#include "quillstone/qshost/clerk_test_util.h"
#include "quillstone/qshost/host_test_util.h"
#include "tessaly/record/record.h"
#include "tessaly/store/store.h"
#include "tessaly/value/value.h"

namespace quillstone::qshost {
namespace {

using nlohmann::json;
using testing::Clerk;
using testing::LiveHost;
namespace value = tessaly::value;

// The live SCHEDULE rows and COUNTERS "Calendar" values as stored.
struct calendarFiles {
  std::map<std::string, std::string> symbols;  // by calendar name
  std::int64_t counter = -1;
  tessaly::record::ID counter_id;
};

calendarFiles readFiles(LiveHost& live) {
  calendarFiles out;
  EXPECT_TRUE(live.Write([&](tessaly::store::Tx& tx) -> tessaly::Status {
    const tessaly::Context ctx = tessaly::Context::Background();
    for (const char* entity : {"SCHEDULE", "COUNTERS"}) {
      TY_ASSIGN_OR_RETURN(const tessaly::store::Page page,
                          tx.Select(ctx, {.Entity = entity,
                                          .From = tessaly::store::Position::First,
                                          .Limit = 500}));
      for (const tessaly::record::Record& row : page.Rows) {
        if (std::string(entity) == "SCHEDULE") {
          std::string name = row.Values->at("SCHEDULER").String();
          while (name.ends_with(' ')) name.pop_back();
          out.symbols[name] = row.Values->at("SCHD_CHR").String();
        } else if (row.Values->at("NAME").String().starts_with("Calendar")) {
          out.counter = *row.Values->at("VALUE").Integer();
          out.counter_id = *row.ID;
        }
      }
    }
    return {};
  }));
  return out;
}

// Types `name` at the SCHEDULER of the stored job `id`, answers "Add as
// new" and Escape in the symbol dialog.
void addCalendar(Clerk& clerk, const std::string& id, const std::string& name) {
  const std::string draft = clerk.Edit("ORDERS", json::array({id}));
  ASSERT_TRUE(clerk.Type(draft, "SCHEDULER", name).starts_with("200 "));
  ASSERT_EQ(clerk.Entry().value("question", json())["id"], "qs.calendar.missing")
      << clerk.Entry()["issues"].dump();
  ASSERT_TRUE(clerk.Press(draft, "add").starts_with("200 "));
  const json asked = clerk.Entry().value("question", json());
  ASSERT_EQ(asked["id"], "qs_calendar_symbol") << clerk.last.dump();
  EXPECT_TRUE(clerk
                  .Act(draft, {{"action", "dialog"},
                               {"dialog",
                                {{"action", "cancel"},
                                 {"revision", asked["dialog"]["draft"]["revision"]}}}})
                  .starts_with("200 "));
}

TEST(CalendarNames, AnAutomaticSymbolOnTheDemoIsTheNextLetterOfItsCounter) {
  LiveHost live(false, "Demo", true, QS_DEMO_WORKSPACE);
  const calendarFiles before = readFiles(live);
  // The demo's counter gave E last; its calendars have A, B, C, V and W.
  ASSERT_EQ(before.counter, 69);

  Clerk supervisor(live, "SUPERVISOR", "master");
  addCalendar(supervisor, "981", " nights ");
  EXPECT_FALSE(supervisor.Entry().contains("question")) << supervisor.last.dump();
  EXPECT_EQ(supervisor.Entry()["issues"], nullptr) << supervisor.last.dump();
  EXPECT_EQ(supervisor.last["draft"]["values"]["SCHEDULER"], "NIGHTS");
  const calendarFiles after = readFiles(live);
  EXPECT_EQ(after.symbols.at("NIGHTS"), "F");
  EXPECT_EQ(after.counter, 70);

  // A counter kept as the letters' place in the alphabet gives control
  // characters: the refusal names the counter and its range.
  ASSERT_TRUE(live.Change("COUNTERS", after.counter_id,
                          {{"VALUE", value::NewInteger(6)},
                           {"MIN_VALUE", value::NewInteger(1)},
                           {"MAX_VALUE", value::NewInteger(26)}}));
  Clerk again(live, "MARY", "kitten7");
  addCalendar(again, "985", "day crew");
  EXPECT_EQ(again.Entry()["active"], "SCHEDULER");
  EXPECT_EQ(again.Entry()["issues"]["SCHEDULER"],
            "invalid record: automatic calendar symbol is not printable; enter a symbol or review "
            "Number settings (the Calendar counter runs from 1 to 26; 65 to 90 give A to Z)");
  EXPECT_FALSE(readFiles(live).symbols.contains("DAY CREW"));
  EXPECT_EQ(readFiles(live).counter, 6);
}

}  // namespace
}  // namespace quillstone::qshost
