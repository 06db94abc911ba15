/*
 * Tests the calendars file both through a real save and by calling the behaviour directly. The
 * fixture converts the SCHEDULE table, opens a workspace with that one entity and its behaviour,
 * and offers truck to load a stored calendar and save to reduce the outcome to one comparable
 * string. The tests cover which changes a save accepts, which actions and fields are refused, and
 * the entity's keys and form geometry. They rely on a record named TRUCK 1 being in the
 * workspace's data.
 */
#include "quillstone/tessalyqs/reference/calendars.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "quillstone/tessalyqs/reference/reference_test_util.h"
#include "tessaly/app/test_stubs.h"
#include "tessaly/engine/errors.h"

namespace quillstone::tessalyqs {
namespace {

namespace engine = tessaly::engine;
namespace value = tessaly::value;
using tessaly::Context;
using tessaly::record::Draft;
using testing::textValue;

class ScheduleFileTest : public testing::ReferenceWorkspace {
 protected:
  void SetUp() override {
    // The entity is kept from the conversion so that the last test can look at the same
    // declaration the workspace was opened with.
    auto conversion = scheduleConversion(14);
    ASSERT_TRUE(conversion) << conversion.error().message();
    entity_ = conversion->Entity;
    file_ = std::make_shared<const scheduleFile>();
    // The behaviour is registered under the entity's name, which is how a save of a SCHEDULE draft
    // reaches its BeforeWrite.
    open({.Entities = {entity_}, .Hooks = {{"SCHEDULE", file_}}, .Empty = {}});
  }

  // The stored calendar TRUCK 1 as a draft loaded through the driver.
  Draft truck() {
    for (const auto& record : records("SCHEDULE")) {
      if (valueOf(record, "SCHEDULER").String() != "TRUCK 1") continue;
      auto draft = engine_->Load(Context::Background(), session().Principal, "SCHEDULE",
                                 *record.ID);
      EXPECT_TRUE(draft) << draft.error().message();
      return draft ? *draft : Draft{};
    }
    // Reached when no record matches. The failure is recorded here and an empty draft returned, so
    // the test goes on to fail with this message in its output.
    ADD_FAILURE() << "no TRUCK 1";
    return {};
  }

  // "done", or the problems of the refusal as "FIELD: message".
  std::string save(const Draft& draft) {
    // The counter gives each save its own operation ID, cal-1, then cal-2 and so on, so that no
    // save in a test repeats an earlier one's ID.
    auto run = engine_->SaveSession(Context::Background(), session(),
                                    {.Op = {.ID = "cal-" + std::to_string(++saves_)},
                                     .Draft = draft});
    if (run) return run->Result.Outcome;
    // An error of another kind, or one with several problems, comes back as its plain message. It
    // then fails to match the expected "FIELD: message" text and shows the real cause in the test
    // output.
    const auto* invalid = run.error().As<engine::Invalid>();
    if (invalid == nullptr || invalid->Problems.size() != 1) return run.error().message();
    return invalid->Problems[0].Field + ": " + invalid->Problems[0].Message;
  }

  tessaly::dict::Entity entity_;
  std::shared_ptr<const scheduleFile> file_;
  int saves_ = 0;
};

TEST_F(ScheduleFileTest, OnlyTheSymbolAndNotesChange) {
  Draft symbol = truck();
  (*symbol.Values)["SCHD_CHR"] = textValue("Z");
  EXPECT_EQ(save(symbol), "done");
  // Loaded afresh, so that finding Z below proves the first save reached the store and did not
  // just change the draft in memory.
  Draft notes = truck();
  EXPECT_EQ(notes.Values->at("SCHD_CHR").String(), "Z");
  (*notes.Values)["NOTES"] = textValue("NIGHT CREW");
  EXPECT_EQ(save(notes), "done");

  // TIME_GRP1 is not on the form, yet a draft can still carry a change to it; the save has to
  // refuse it all the same.
  Draft retired = truck();
  (*retired.Values)["TIME_GRP1"] = value::NewInteger(5);
  EXPECT_EQ(save(retired), "TIME_GRP1: Only the symbol and notes can be edited here.");
  (*retired.Values)["ESTIMATE1"] = value::NewInteger(3);
  // The draft now changes two protected fields. ESTIMATE1 comes before TIME_GRP1 by name, so the
  // expected answer shows that the table's order decides and not the alphabet.
  EXPECT_EQ(save(retired), "TIME_GRP1: Only the symbol and notes can be edited here.")
      << "the first field in the table's order is named";
  Draft renamed = truck();
  (*renamed.Values)["SCHEDULER"] = textValue("TRUCK 9");
  EXPECT_EQ(save(renamed), "SCHEDULER: Only the symbol and notes can be edited here.");
  // The note alone would be accepted, but the cleared date blocks the save. The message also shows
  // that the missing date is tested before the comparison, which would otherwise have named
  // SCHD_DATE as a field that cannot be edited.
  Draft undated = truck();
  (*undated.Values)["SCHD_DATE"] = value::Null(value::Date);
  (*undated.Values)["NOTES"] = textValue("ONLY THE NOTE");
  EXPECT_EQ(save(undated), "SCHD_DATE: The calendar opening date is missing.");

  tessaly::app::NoUnit unit;
  Draft fresh = testing::draftOf("SCHEDULE");
  auto made = file_->BeforeWrite(Context::Background(), unit, fresh);
  ASSERT_FALSE(made);
  const auto* invalid = made.error().As<engine::Invalid>();
  ASSERT_TRUE(invalid);
  EXPECT_EQ(invalid->Problems.at(0).Message, "Create calendars from the Orders calendar window.");
}

TEST_F(ScheduleFileTest, GuardAndEntry) {
  // Edit, restore and view stand for the actions that must pass, with an empty message; add and
  // delete must be cancelled with the full text.
  for (const char* action : {"add", "delete", "edit", "restore", "view"}) {
    SCOPED_TRACE(action);
    tessaly::app::NoReader reader;
    auto verdict = file_->Guard(Context::Background(), session(), reader, action, nullptr);
    ASSERT_TRUE(verdict);
    const bool refused = std::string(action) == "add" || std::string(action) == "delete";
    EXPECT_EQ(verdict->Outcome, refused ? tessaly::app::Outcome::Cancel : tessaly::app::Outcome::Continue);
    EXPECT_EQ(verdict->Message, refused ? std::string(kCalendarGuardMessage) : "");
  }
  // The wording is spelled out a second time on purpose: the loop above compares with the constant
  // itself and would not notice a change to it.
  EXPECT_EQ(kCalendarGuardMessage,
            "This file allows changes to the symbol and notes only. Enter a new calendar name in "
            "Orders to add it. Use F9 in Classic mode to remove a calendar.");
  Draft draft = truck();
  // When is asked about the two open fields as well, although the entity binds the handler to the
  // identity fields alone, so the rule is checked apart from the binding.
  for (auto [field, entered] : {std::pair{"SCHEDULER", false}, std::pair{"SCHD_DATE", false},
                                std::pair{"SCHD_CHR", true}, std::pair{"NOTES", true}}) {
    auto when = file_->When(Context::Background(), session(), draft, {.Field = field});
    ASSERT_TRUE(when);
    EXPECT_EQ(*when, entered) << field;
  }
}

TEST_F(ScheduleFileTest, EntityAndLayout) {
  EXPECT_EQ(entity_.name, "SCHEDULE");
  EXPECT_EQ(entity_.label, "Calendars");
  EXPECT_EQ(entity_.list, (std::vector<std::string>{"SCHEDULER", "SCHD_DATE"}));
  ASSERT_EQ(entity_.search_keys.size(), 2u);
  // The date part comes first and unfolded, the calendar name second and folded to upper case,
  // which makes by_date list calendars by opening date and then by name.
  EXPECT_EQ(entity_.search_keys[0].parts.at(0).field, "SCHD_DATE");
  EXPECT_EQ(entity_.search_keys[0].parts.at(0).normalize, "");
  EXPECT_EQ(entity_.search_keys[0].parts.at(1).normalize, "quillstone.search-upper.v1");
  EXPECT_EQ(entity_.search_keys[1].tie_breaker, (std::vector<std::string>{"qs_physical_tie", "id"}));
  // Labels and fields pair up by row: the second numbers run 70, 93, 116, 139 for labels and 69,
  // 92, 115, 138 for fields, so rows are 23 apart.
  const std::vector<testing::ExpectedControl> expected = {
      {"rc-8", "frame", {69, 54, 186, 112}, "", ""},
      {"rc-0", "label", {83, 70, 36, 8}, "", "Calendar  :"},
      {"rc-1", "label", {83, 93, 38, 8}, "", "Symbol    :"},
      {"rc-2", "label", {83, 116, 36, 8}, "", "Opened   :"},
      {"rc-3", "label", {83, 139, 38, 8}, "", "Notes      :"},
      {"rc-4", "field", {126, 69, 42, 10}, "SCHEDULER", ""},
      {"rc-5", "field", {126, 92, 16, 10}, "SCHD_CHR", ""},
      {"rc-6", "field", {126, 115, 42, 10}, "SCHD_DATE", ""},
      {"rc-7", "field", {126, 138, 117, 10}, "NOTES", ""},
  };
  auto layout = file_->Layout(Context::Background(), session(), "SCHEDULE", "calendar");
  ASSERT_TRUE(layout) << layout.error().message();
  auto form = tessaly::layout::Parse(*layout);
  ASSERT_TRUE(form && *form);
  testing::expectGeometry(**form, expected);
  // An unknown form name is no error: the call succeeds and yields a JSON null.
  auto none = file_->Layout(Context::Background(), session(), "SCHEDULE", "other");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->is_null());
}

}  // namespace
}  // namespace quillstone::tessalyqs
