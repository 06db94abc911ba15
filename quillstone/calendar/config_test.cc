#include "quillstone/calendar/config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessaly/base/json_codec.h"

namespace quillstone::calendar {
namespace {

// A TIME_GRP array of `labels`, each element as the earlier release saved
// it: its length in three blank-padded digits, "C", its bytes.
std::string timeGroup(const std::vector<std::string>& labels, std::string count = "  5") {
  std::string out = "TIME_GROUP" + count;
  for (const std::string& label : labels) out += fmt::format("{:>3}C{}", label.size(), label);
  return out;
}

const std::vector<std::string> kReleased = {"08-10", "10-12", "12-02", "02-04", "04-06"};

Result<std::string> asText(std::string_view bytes) { return std::string(bytes); }

TEST(ConfigTest, LegacyLabelsGiveTheirHours) {
  struct Case {
    std::string name;
    std::vector<std::string> labels;
    std::vector<Slot> slots;
  } cases[] = {
      {"the released labels", kReleased, Defaults().Slots},
      {"a first label without hyphen starts at 08:00, a fractional start rounds to tenths",
       {"12", "8.25-", "1-2  ", "*****", "11-9"},
       {{"12", "08:00", "12:00"},
        {"8.25-", "08:18", "12:00"},
        {"1-2", "13:00", "14:00"},
        {"*****", "12:00", "12:00"},
        {"11-9", "23:00", "21:00"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config base = Defaults();
    base.Timezone = "Europe/London";
    base.Source = "mine";
    base.Version = 3;
    Outcome got = base.WithLegacyLabels(c.labels);
    ASSERT_TRUE(got.status) << got.status.error().message();
    Config want = base;
    want.Slots = c.slots;
    EXPECT_EQ(got.config, want);
  }
}

TEST(ConfigTest, LegacyLabelsRefused) {
  struct Case {
    std::string name;
    std::vector<std::string> labels;
    std::string zone;
    std::string error;
    bool built;
  } cases[] = {
      {"four labels", {"1", "2", "3", "4"}, "Local", "define the five time groups", false},
      {"six characters",
       {"08-10", "10-12", "12-02", "02-04", "04-06x"},
       "Local",
       "time-group labels may contain up to five characters",
       false},
      {"a line feed",
       {"08-10", "10\n12", "12-02", "02-04", "04-06"},
       "Local",
       "time-group labels may contain up to five characters",
       false},
      {"a zone the database lacks", kReleased, "Mars/Olympus",
       "choose a valid IANA timezone, or Local", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config base{.Slots = {{"x", "01:00", "02:00"}}, .Timezone = c.zone, .Source = "mine"};
    Outcome got = base.WithLegacyLabels(c.labels);
    ASSERT_FALSE(got.status);
    EXPECT_EQ(got.status.error().message(), c.error);
    if (c.built) {
      EXPECT_TRUE(got.config.LegacyGroups);
      EXPECT_EQ(got.config.Slots, Defaults().Slots);
    } else {
      EXPECT_EQ(got.config, base);
    }
  }
  // Five labels of five characters, a multi-byte one among them, pass.
  Config accented = Defaults();
  Outcome five = accented.WithLegacyLabels(
      std::vector<std::string>{"\xC3\xA9t\xC3\xA9s", "10-12", "12-02", "02-04", "04-06"});
  EXPECT_TRUE(five.status);
}

TEST(ConfigTest, DecodesTheLegacyArray) {
  Config imported = Defaults();
  imported.Source = "Imported TIME_GRP.DBF";
  struct Case {
    std::string name;
    std::string bytes;
    std::string error;  // empty: decodes to `imported`
  } cases[] = {
      {"the saved array", timeGroup(kReleased), ""},
      {"a lower-case name and trailing line breaks and blanks",
       "time_group" + timeGroup(kReleased).substr(10) + "\r\n  \n", ""},
      {"twelve bytes", "TIME_GROUP 5", "invalid TIME_GRP array header"},
      {"another name", "TIME_GRUPS" + timeGroup(kReleased).substr(10),
       "invalid TIME_GRP array header"},
      {"four elements", timeGroup({"08-10", "10-12", "12-02", "02-04"}, "  4"),
       "TIME_GRP must contain five slots"},
      {"a count that is no number", timeGroup(kReleased, " x5"),
       "TIME_GRP must contain five slots"},
      {"a numeric element", "TIME_GROUP  5  1N8" + timeGroup(kReleased).substr(22),
       "unsupported TIME_GRP element"},
      {"a label of six bytes", "TIME_GROUP  5  6C08-100" + timeGroup(kReleased).substr(22),
       "unsupported TIME_GRP element"},
      {"a length that is no number", "TIME_GROUP  5 x5C08-10" + timeGroup(kReleased).substr(22),
       "unsupported TIME_GRP element"},
      {"a label past the end", timeGroup(kReleased).substr(0, 55), "unsupported TIME_GRP element"},
      {"an element cut short", timeGroup(kReleased).substr(0, 51), "truncated TIME_GRP element"},
      {"a trailing letter", timeGroup(kReleased) + " x", "unexpected bytes after TIME_GRP array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome got = DecodeLegacySlotsText(c.bytes, asText);
    EXPECT_EQ(got.config, imported);
    if (c.error.empty()) {
      EXPECT_TRUE(got.status) << got.status.error().message();
    } else {
      ASSERT_FALSE(got.status);
      EXPECT_EQ(got.status.error().message(), c.error);
    }
  }
}

TEST(ConfigTest, DecodingHandsEachLabelToTheDecoder) {
  std::vector<std::string> seen;
  auto upper = [&](std::string_view bytes) -> Result<std::string> {
    seen.emplace_back(bytes);
    if (bytes == "02-04") return std::unexpected(tessaly::Error::New("no such code"));
    return std::string(bytes);
  };
  Outcome refused = DecodeLegacySlotsText(timeGroup(kReleased), upper);
  ASSERT_FALSE(refused.status);
  EXPECT_EQ(refused.status.error().message(), "no such code");
  EXPECT_EQ(seen, (std::vector<std::string>{"08-10", "10-12", "12-02", "02-04"}));

  auto decoded = [](std::string_view bytes) -> Result<std::string> {
    return bytes == "\xE9" ? "\xC3\xA9" : std::string(bytes);
  };
  Outcome accented =
      DecodeLegacySlotsText(timeGroup({"\xE9", "10-12", "12-02", "02-04", "04-06"}), decoded);
  ASSERT_TRUE(accented.status) << accented.status.error().message();
  EXPECT_EQ(accented.config.Slots[0].Label, "\xC3\xA9");
}

TEST(ConfigTest, JSON) {
  Config issue{.Slots = {{"a", "08:00", "09:00"}},
               .Timezone = "UTC",
               .Version = 2,
               .Source = "Saved",
               .Issue = "check"};
  struct Case {
    Config config;
    std::string text;
  } cases[] = {
      {Defaults(),
       R"({"legacy_groups":true,"slots":[{"label":"08-10","start":"08:00","end":"10:00"},)"
       R"({"label":"10-12","start":"10:00","end":"12:00"},)"
       R"({"label":"12-02","start":"12:00","end":"14:00"},)"
       R"({"label":"02-04","start":"14:00","end":"16:00"},)"
       R"({"label":"04-06","start":"16:00","end":"18:00"}],)"
       R"("timezone":"Local","version":0,"source":"Released default slots"})"},
      {issue, R"({"slots":[{"label":"a","start":"08:00","end":"09:00"}],"timezone":"UTC",)"
              R"("version":2,"source":"Saved","issue":"check"})"},
  };
  for (const Case& c : cases) {
    Result<std::string> text = tessaly::json::ToText(c.config);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, c.text);
    Result<Config> back = tessaly::json::FromText<Config>(c.text);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, c.config);
  }
}

}  // namespace
}  // namespace quillstone::calendar
