#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillstone/tessalyqs/workspace/natives_test_util.h"

namespace quillstone::tessalyqs {
namespace {

namespace value = tessaly::value;
using namespace testing;  // NOLINT(google-build-using-namespace)

class NotesTest : public NativesTest {
 public:
  void SetUp() override {
    open({
        reads("qs.notes.siblings", {value::Integer}),
        writes("qs.notes.new_order"),
        writes("qs.notes.move.NOTES001"),
        writes("qs.notes.move.NOTES008"),
        writes("qs.notes.history.NOTES011"),
    });
  }
  value::Value owner(std::string_view file, std::int64_t note) {
    return get(file, note).Values->at("qs_note_owner");
  }
};

TEST_F(NotesTest, MovesAndHistory) {
  // The first note of NOTES001 and NOTES008, each in its owner's list.
  const value::Value first = owner("NOTES001", 1), phone = owner("NOTES008", 1);
  ASSERT_FALSE(first.IsNull());
  const std::int64_t version = get("NOTES008", 1).Version;
  EXPECT_EQ(
      exec("qs.notes.move.NOTES008", {integer(0), integer(1), phone, integer(version + 1)}).value(),
      0);
  EXPECT_EQ(exec("qs.notes.history.NOTES011", {integer(1), integer(999999)}).value(), 0);
  softDelete("NOTES001", 1);
  EXPECT_EQ(exec("qs.notes.move.NOTES001",
                 {integer(0), integer(1), first, integer(get("NOTES001", 1).Version)})
                .value(),
            0);
  rollback();
  for (const std::vector<value::Value>& wrong :
       {std::vector<value::Value>{integer(0), integer(1), first},
        std::vector<value::Value>{integer(0)}}) {
    EXPECT_EQ(failure(exec("qs.notes.move.NOTES001", wrong)), kUnknown);
    rollback();
  }
  EXPECT_EQ(failure(exec("qs.notes.new_order", {})), kUnknown);
}

TEST_F(NotesTest, NewOrderWritesNothing) {
  const tessaly::record::Record before = get("ORDERS", 1);
  const value::Value own = before.Values->at("qs_note_owner");
  const std::int64_t heads = own.Equal(integer(1)) ? 1 : 0;
  EXPECT_EQ(exec("qs.notes.new_order", {integer(1)}).value(), heads);
  EXPECT_EQ(get("ORDERS", 1).Version, before.Version);
  // Siblings never list the asking order, and do list deleted ones.
  auto siblings = query("qs.notes.siblings", {own, integer(1)});
  ASSERT_TRUE(siblings) << failure(siblings);
  for (const auto& row : *siblings) EXPECT_NE(row[0], integer(1));
  EXPECT_EQ(failure(query("qs.notes.siblings", {own})), kUnknown);
}

}  // namespace
}  // namespace quillstone::tessalyqs
