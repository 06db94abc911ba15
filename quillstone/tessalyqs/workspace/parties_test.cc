/*
 * Checks the tables of both parties and the exact message for names that are refused.
 */
#include "quillstone/tessalyqs/workspace/parties.h"

#include <gtest/gtest.h>

namespace quillstone::tessalyqs {
namespace {

TEST(PartiesTest, EachPartyHasItsTable) {
  EXPECT_EQ(orderPartyEntity("SOURCE").value(), "SOURCES");
  EXPECT_EQ(orderPartyEntity("AGENT").value(), "PERSON");
  EXPECT_EQ(orderPartyTablesOf("SOURCE")->SQL, "qs_ty_sources");
  EXPECT_EQ(orderPartyTablesOf("AGENT")->SQL, "qs_ty_person");
  EXPECT_FALSE(orderPartyTablesOf("TECH"));
  // Wrong case, a table name given as a party and empty text are all refused; the last is quoted
  // as "".
  for (const char* party : {"source", "SOURCES", ""}) {
    SCOPED_TRACE(party);
    auto got = orderPartyEntity(party);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), fmt::format("unknown Order commission party \"{}\"", party));
  }
}

}  // namespace
}  // namespace quillstone::tessalyqs
