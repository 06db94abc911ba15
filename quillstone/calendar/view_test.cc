#include "quillstone/calendar/view.h"

#include <gtest/gtest.h>

#include <string>

#include "tessaly/base/json_codec.h"

namespace quillstone::calendar {
namespace {

TEST(ViewTest, CheckRefusesTheFirstBrokenRange) {
  const View fine{.Days = 7, .Start = 7, .Hours = 12};
  struct Case {
    std::string name;
    View view;
    std::string error;  // empty: accepted
  } cases[] = {
      {"the defaults", fine, ""},
      {"the edges, start and hours passing a day together",
       {.Days = 30, .Start = 24, .Hours = 24, .Version = 9},
       ""},
      {"one day, no grid", {.Days = 1, .Start = 0, .Hours = 0}, ""},
      {"no days", {.Days = 0, .Start = 7, .Hours = 12}, "Days has to be between 1 and 30"},
      {"31 days before a bad start",
       {.Days = 31, .Start = -1, .Hours = 12},
       "Days has to be between 1 and 30"},
      {"start before the day",
       {.Days = 7, .Start = -1, .Hours = 12},
       "Start has to be between 0 and 24"},
      {"start 25 before bad hours",
       {.Days = 7, .Start = 25, .Hours = 25},
       "Start has to be between 0 and 24"},
      {"hours 25", {.Days = 7, .Start = 7, .Hours = 25}, "Hours has to be between 0 and 24"},
      {"hours below 0", {.Days = 7, .Start = 7, .Hours = -1}, "Hours has to be between 0 and 24"},
      {"a negative version",
       {.Days = 7, .Start = 7, .Hours = 12, .Version = -1},
       "invalid calendar display version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tessaly::Status checked = c.view.Check();
    EXPECT_EQ(checked ? "" : checked.error().message(), c.error);
  }
}

TEST(ViewTest, JSONMembersAndTheirReading) {
  const View saved{
      .Days = 5, .Start = 8, .Hours = 10, .Version = 3, .Source = "Calendar display settings"};
  EXPECT_EQ(tessaly::json::ToText(saved).value(),
            R"({"days":5,"start":8,"hours":10,"version":3,"source":"Calendar display settings"})");
  View issued = saved;
  issued.Issue = "review";
  const std::string text = tessaly::json::ToText(issued).value();
  EXPECT_EQ(text, R"({"days":5,"start":8,"hours":10,"version":3,)"
                  R"("source":"Calendar display settings","issue":"review"})");
  EXPECT_EQ(View::ReadJSON(tessaly::json::Parse(text).value()).value(), issued);
  EXPECT_EQ(View::ReadJSON(tessaly::json::Parse(R"({"DAYS":2,"other":true})").value()).value(),
            View{.Days = 2});
  for (const char* bad : {R"({"days":1.5})", R"({"days":"7"})", "[]"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(View::ReadJSON(tessaly::json::Parse(bad).value()));
  }
}

}  // namespace
}  // namespace quillstone::calendar
