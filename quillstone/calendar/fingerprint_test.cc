/*
 * Checks that a value's fingerprint is the hash of its compact JSON, repeats for an equal value
 * and changes with a single field, using a small type that writes itself.
 */
#include "quillstone/calendar/fingerprint.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>

#include "tessaly/base/json_codec.h"

namespace quillstone::calendar {
namespace {

namespace json = tessaly::json;

struct Slot {
  std::string Name{};
  std::int64_t Minutes = 0;
  std::map<std::string, std::string> Notes{};

  // The order of these calls is part of the fingerprint; swapping two changes the digits.
  tessaly::Status WriteJSON(json::Writer& out) const {
    out.BeginObject();
    TY_TRY(json::WriteMember(out, "Name", Name));
    TY_TRY(json::WriteMember(out, "Minutes", Minutes));
    TY_TRY(json::WriteMember(out, "Notes", Notes));
    out.EndObject();
    return {};
  }
};

TEST(CalendarFingerprintTest, HashesTheCompactJSON) {
  // Notes are given as b, a, but std::map sorts them.
  const Slot slot{.Name = "AM", .Minutes = 90, .Notes = {{"b", "2"}, {"a", "1"}}};
  auto fingerprint = calendarFingerprint(slot);
  ASSERT_TRUE(fingerprint);
  // SHA-256 of {"Name":"AM","Minutes":90,"Notes":{"a":"1","b":"2"}}.
  EXPECT_EQ(*fingerprint,
            calendarFingerprintOfJSON(R"({"Name":"AM","Minutes":90,"Notes":{"a":"1","b":"2"}})"));
  // A literal digest ties the function to SHA-256; the comparison above runs it on both sides.
  EXPECT_EQ(calendarFingerprintOfJSON(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(calendarFingerprint(slot).value(), *fingerprint);

  Slot later = slot;
  later.Minutes = 91;
  EXPECT_NE(calendarFingerprint(later).value(), *fingerprint);
}

}  // namespace
}  // namespace quillstone::calendar
