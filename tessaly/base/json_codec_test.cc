/*
 * Checks the codec through one self-describing record that nests itself and mixes plain, optional,
 * list and map members. Text goes through FromText into ReadJSON and comes back through ToText and
 * WriteJSON, so expected strings pin exact bytes as well as values. The remaining tests cover
 * refusals with their full messages, empty against absent containers, and the upper limit of
 * instants.
 */
#include "tessaly/base/json_codec.h"

#include <gtest/gtest.h>

namespace tessaly::json {
namespace {

using namespace std::chrono;

// A record type written the way every record type of the system is.
struct Sample {
  std::string Name{};
  std::int64_t Count = 0;
  int Small = 0;
  bool Flag = false;
  std::optional<Instant> At{};
  std::optional<std::map<std::string, std::vector<std::string>>> Tags{};
  // A vector may be declared with the still incomplete Sample as its element type, which lets the
  // record contain itself.
  std::vector<Sample> Children{};

  // The order of these calls is the order of members in the text, so moving one changes the
  // expected strings.
  Status WriteJSON(Writer& out) const {
    out.BeginObject();
    TY_TRY(WriteMember(out, "Name", Name));
    TY_TRY(WriteMemberOmitEmpty(out, "Count", Count));
    TY_TRY(WriteMember(out, "Small", Small));
    TY_TRY(WriteMember(out, "Flag", Flag));
    TY_TRY(WriteMember(out, "At", At));
    TY_TRY(WriteMemberOmitEmpty(out, "Tags", Tags));
    TY_TRY(WriteMember(out, "Children", Children));
    out.EndObject();
    return {};
  }

  // The default name serves the top-level value. A child is read with the name of its list,
  // "Children", instead.
  static Result<Sample> ReadJSON(const nlohmann::json& tree, std::string_view where = "Sample") {
    Sample out;
    TY_ASSIGN_OR_RETURN(const bool present, ReadObject(tree, where));
    if (!present) return out;
    TY_TRY(ReadMember(tree, "Name", out.Name));
    TY_TRY(ReadMember(tree, "Count", out.Count));
    TY_TRY(ReadMember(tree, "Small", out.Small));
    TY_TRY(ReadMember(tree, "Flag", out.Flag));
    TY_TRY(ReadMember(tree, "At", out.At));
    TY_TRY(ReadMember(tree, "Tags", out.Tags));
    TY_TRY(ReadMember(tree, "Children", out.Children));
    return out;
  }
};

TEST(JsonCodec, RoundTripsMemberByMember) {
  // Tags is given z before a, yet the map yields a first. Its empty inner list is a plain vector
  // and so becomes null, while 120 microseconds print as .00012.
  Sample sample{
      .Name = "a<b",
      .Count = 7,
      .Small = -3,
      .Flag = true,
      .At = Instant{sys_days{year{2024} / 3 / 5}} + microseconds{120},
      .Tags = std::map<std::string, std::vector<std::string>>{{"z", {"1"}}, {"a", {}}},
      .Children = {Sample{.Name = "kid"}},
  };
  const std::string want =
      R"({"Name":"a\u003cb","Count":7,"Small":-3,"Flag":true,"At":"2024-03-05T00:00:00.00012Z",)"
      R"("Tags":{"a":null,"z":["1"]},"Children":[{"Name":"kid","Small":0,"Flag":false,"At":null,)"
      R"("Children":null}]})";
  ASSERT_EQ(ToText(sample).value(), want);

  // Sample has no equality operator, so the value read back is compared by writing it again.
  Result<Sample> back = FromText<Sample>(want);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(ToText(*back).value(), want);
}

TEST(JsonCodec, ReadingIsLenientAboutCaseAndAbsenceAndStrictAboutTypes) {
  Result<Sample> lenient = FromText<Sample>(R"({"NAME":"x","at":null,"tags":null,"extra":1})");
  ASSERT_TRUE(lenient);
  EXPECT_EQ(lenient->Name, "x");
  EXPECT_FALSE(lenient->At);
  EXPECT_FALSE(lenient->Tags);
  EXPECT_TRUE(FromText<Sample>("null"));

  struct Case {
    std::string_view text, message;
  };
  // 4294967296 is 2^32: it fits the 64-bit read but not the int member, so the range check refuses
  // it. A bad list element is reported under the list's name, without an index.
  const Case cases[] = {
      {R"({"Count":1.5})", "json: Count: want a whole number, have 1.5"},
      {R"({"Small":4294967296})", "json: Small: want a whole number in range, have 4294967296"},
      {R"({"Name":3})", "json: Name: want a string, have 3"},
      {R"({"Children":{}})", "json: Children: want an array, have {}"},
      {R"({"Tags":[]})", "json: Tags: want an object, have []"},
      {R"({"Children":[3]})", "json: Children: want an object, have 3"},
      {R"([1])", "json: Sample: want an object, have [1]"},
  };
  for (const Case& c : cases) {
    Result<Sample> refused = FromText<Sample>(c.text);
    ASSERT_FALSE(refused) << c.text;
    EXPECT_EQ(refused.error().message(), c.message);
  }
  Result<Sample> bad_time = FromText<Sample>(R"({"At":"yesterday"})");
  ASSERT_FALSE(bad_time);
  EXPECT_EQ(bad_time.error().message(),
            R"(json: At: cannot parse "yesterday" as an RFC 3339 time)");
}

TEST(JsonCodec, OptionalContainersKeepEmptinessApartFromAbsence) {
  Sample present{.Tags = std::map<std::string, std::vector<std::string>>{}};
  EXPECT_EQ(ToText(present).value(),
            R"({"Name":"","Small":0,"Flag":false,"At":null,"Children":null})");  // omitted
  // Sample omits an empty Tags, so the member is written directly here to show the {} form.
  Writer out;
  ASSERT_TRUE(WriteMember(out.BeginObject(), "Tags", present.Tags));
  out.EndObject();
  EXPECT_EQ(out.text(), R"({"Tags":{}})");
}

TEST(JsonCodec, InstantsOutsideFourDigitYearsAreRefused) {
  // Exactly the exclusive upper bound, hence the first instant refused.
  Sample sample{.At = Instant{sys_days{year{10000} / 1 / 1}}};
  Result<std::string> text = ToText(sample);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(), "json: instant outside the years 0000..9999");
}

}  // namespace
}  // namespace tessaly::json
