/*
 * Pins down the JSON form of a Record and the independence of its copies. Records built in memory
 * are written with ToJSON and compared as exact text; the reading tests go the other way through
 * FromJSON, with odd but accepted input and with input that must be refused. The writing and
 * cloning tests share one fully filled sample record.
 */
#include "tessaly/record/record.h"

#include <gtest/gtest.h>

#include "tessaly/value/testing.h"

namespace tessaly::record {
namespace {

using std::chrono::microseconds;

// Dereferences the parse result unchecked, so the text passed must be known to be a valid RFC 3339
// time.
Instant at(std::string_view rfc3339) { return *ParseRFC3339(rfc3339); }

// Gives every member a value other than its default. NAME is listed before AGE, yet the map sorts
// its keys, so the expected text has AGE first; AGE is a null that keeps its kind.
Record sampleRecord() {
  Record r;
  r.Entity = "customers";
  r.ID = ID{value::NewInteger(7), *value::NewText("A")};
  r.Version = 3;
  r.Values = ValueMap{{"NAME", *value::NewText("Ann")}, {"AGE", value::Null(value::Integer)}};
  r.DeletedAt = at("2024-03-05T14:07:09.00012Z");
  r.UpdatedBy = "ann";
  r.UpdatedAt = at("2024-03-05T14:07:09Z");
  return r;
}

TEST(RecordJSONTest, WritesEveryMemberInOrder) {
  const struct {
    Record record;
    std::string_view want;
  } cases[] = {
      {Record(),
       R"({"Entity":"","ID":null,"Version":0,"Values":null,"DeletedAt":null,"UpdatedBy":"",)"
       R"("UpdatedAt":"1970-01-01T00:00:00Z"})"},
      {Record{.ID = ID(), .Values = ValueMap()},
       R"({"Entity":"","ID":[],"Version":0,"Values":{},"DeletedAt":null,"UpdatedBy":"",)"
       R"("UpdatedAt":"1970-01-01T00:00:00Z"})"},
      {sampleRecord(),
       R"({"Entity":"customers","ID":[{"kind":"integer","value":"7"},{"kind":"text","value":"A"}],)"
       R"("Version":3,"Values":{"AGE":{"kind":"integer","value":null},)"
       R"("NAME":{"kind":"text","value":"Ann"}},"DeletedAt":"2024-03-05T14:07:09.00012Z",)"
       R"("UpdatedBy":"ann","UpdatedAt":"2024-03-05T14:07:09Z"})"},
  };
  for (const auto& c : cases) {
    Result<std::string> got = c.record.ToJSON();
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.want);
    // Read back, absent and empty stay what they were.
    Result<Record> back = Record::FromJSON(*got);
    ASSERT_TRUE(back) << back.error().message();
    // Writing what was read back must give the same text again, so an empty ID that turned absent
    // would show up as null instead of [].
    EXPECT_EQ(*back->ToJSON(), c.want);
  }
}

TEST(RecordJSONTest, RefusesWhatHasNoJSONForm) {
  Record zero_value;
  zero_value.Values = ValueMap{{"X", value::Value()}};
  Record far_future;
  // One second after the last second of 9999 is the first instant of year 10000.
  far_future.UpdatedAt = at("9999-12-31T23:59:59Z") + std::chrono::seconds(1);
  Record deleted_before_year_zero;
  deleted_before_year_zero.DeletedAt = at("0000-01-01T00:00:00Z") - microseconds(1);

  EXPECT_EQ(zero_value.ToJSON().error().message(), "value: invalid input: zero Value");
  EXPECT_TRUE(zero_value.ToJSON().error().Is(value::ErrInvalid));
  EXPECT_EQ(far_future.ToJSON().error().message(), "json: instant outside the years 0000..9999");
  EXPECT_EQ(deleted_before_year_zero.ToJSON().error().message(),
            "json: instant outside the years 0000..9999");
}

TEST(RecordJSONTest, ReadsLeniently) {
  Result<Record> got = Record::FromJSON(
      R"({"entity":"customers","id":[{"kind":"integer","value":"7"}],"VERSION":2,"extra":{"a":1},)"
      R"("Values":{"NAME":{"Kind":"text","Value":"Ann"}},"DeletedAt":null,)"
      R"("UpdatedAt":"2024-01-01T02:00:00.1234567+02:00"})");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->Entity, "customers");
  ASSERT_TRUE(got->ID);
  EXPECT_EQ(*got->ID, ID{value::NewInteger(7)});
  EXPECT_EQ(got->Version, 2);
  EXPECT_EQ(*got->Values, (ValueMap{{"NAME", *value::NewText("Ann")}}));
  EXPECT_FALSE(got->DeletedAt);
  EXPECT_EQ(got->UpdatedBy, "");
  // 02:00 at offset +02:00 is midnight UTC, and the seventh fractional digit is cut off, not
  // rounded: .1234567 gives .123456, where rounding would give .123457.
  EXPECT_EQ(got->UpdatedAt, at("2024-01-01T00:00:00.123456Z"));

  // Null and missing members stay empty, as does a null record.
  for (std::string_view text : {"null", "{}", R"({"Entity":null,"ID":null,"UpdatedAt":null})"}) {
    Result<Record> empty = Record::FromJSON(text);
    ASSERT_TRUE(empty) << text << ": " << empty.error().message();
    EXPECT_EQ(*empty->ToJSON(), *Record().ToJSON()) << text;
  }
}

// Refusals by the JSON reader name the member at fault, while those raised inside a nested value
// arrive with the value's own message and no member name. 2023-02-29 is refused because 2023 is
// not a leap year.
TEST(RecordJSONTest, ReadingRefusals) {
  const struct {
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {"5", "json: Record: want an object, have 5"},
      {R"({"Version":1.5})", "json: Version: want a whole number, have 1.5"},
      {R"({"Entity":7})", "json: Entity: want a string, have 7"},
      {R"({"ID":{}})", "json: ID: want an array, have {}"},
      {R"({"ID":[null]})", "value: invalid input: missing kind"},
      {R"({"Values":[]})", "json: Values: want an object, have []"},
      {R"({"Values":{"A":{"kind":"date","value":"2023-02-29"}}})",
       "value: invalid input: date 2023-02-29"},
      {R"({"UpdatedAt":"yesterday"})",
       R"(json: UpdatedAt: cannot parse "yesterday" as an RFC 3339 time)"},
      {R"({"DeletedAt":5})", "json: DeletedAt: want a string, have 5"},
  };
  for (const auto& c : cases) {
    Result<Record> got = Record::FromJSON(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().message(), c.message);
  }
  EXPECT_FALSE(Record::FromJSON("{"));
}

TEST(CloneRecordTest, CopySharesNothingWithItsSource) {
  const Record source = sampleRecord();
  const std::string before = *source.ToJSON();
  Record copy = CloneRecord(source);
  EXPECT_EQ(*copy.ToJSON(), before);
  (*copy.ID)[0] = value::NewInteger(8);
  copy.ID->push_back(value::NewBool(true));
  (*copy.Values)["NAME"] = *value::NewText("Bob");
  *copy.DeletedAt += microseconds(1);
  // The copy had an ID element replaced, its ID grown, a map entry overwritten and an instant
  // moved; sharing any of these would have changed the source's text.
  EXPECT_EQ(*source.ToJSON(), before);

  // Nothing stays nothing, while a present default Record stays present with its optional members
  // absent.
  EXPECT_EQ(CloneRecord(std::optional<Record>()), std::nullopt);
  const std::optional<Record> bare = CloneRecord(std::optional<Record>(Record()));
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->ID);
  EXPECT_FALSE(bare->Values);
  EXPECT_FALSE(bare->DeletedAt);
}

}  // namespace
}  // namespace tessaly::record
