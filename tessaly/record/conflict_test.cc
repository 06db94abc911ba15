/*
 * Pins the message text and checks that a Conflict carried by an Error can be read back with its
 * members intact.
 */
#include "tessaly/record/conflict.h"

#include <gtest/gtest.h>

#include "tessaly/base/error.h"

namespace tessaly::record {
namespace {

TEST(ConflictTest, NamesTheChanger) {
  EXPECT_EQ(Conflict{.ChangedBy = "ann"}.Error(), "record changed by ann since it was read");
  // An empty changer is not replaced by a placeholder, so two spaces meet in the text.
  EXPECT_EQ(Conflict().Error(), "record changed by  since it was read");
}

TEST(ConflictTest, TravelsAsTheErrorPayload) {
  const Conflict conflict{
      .Entity = "orders",
      .ID = {value::NewInteger(12)},
      .Expected = 3,
      .Found = 4,
      .ChangedBy = "bob",
      .ChangedAt = Instant(std::chrono::seconds(1'700'000'000)),
  };
  // The extra Errorf layer means As must find the payload beneath added text.
  const Error err = Errorf("save orders: {}", MakeError(conflict));
  const Conflict* got = err.As<Conflict>();
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->Entity, "orders");
  EXPECT_EQ(got->ID, ID{value::NewInteger(12)});
  EXPECT_EQ(got->Expected, 3);
  EXPECT_EQ(got->Found, 4);
  EXPECT_EQ(got->ChangedBy, "bob");
  EXPECT_EQ(got->ChangedAt, conflict.ChangedAt);
  EXPECT_EQ(err.message(), "save orders: record changed by bob since it was read");
}

}  // namespace
}  // namespace tessaly::record
