/*
 * Checks that an error made from IndependentRequired keeps its message and its payload.
 */
#include "tessaly/work/unit.h"

#include <gtest/gtest.h>

namespace tessaly::work {
namespace {

TEST(IndependentRequiredTest, NamesTheSaveAndCarriesIt) {
  Error err = MakeError(IndependentRequired{
      .Name = "customer",
      .Fingerprint = "f",
      .Request = Request{.Entity = "CUSTOMERS"},
      .Save = [](const Context&, Unit&, const Request&) -> tessaly::Result<Result> {
        return Result{.Outcome = "done"};
      }});
  EXPECT_EQ(err.message(), "independent save required: customer");
  // Wrapping adds text around the error, yet As must still find the payload beneath it.
  const IndependentRequired* payload = err.Wrap("post").As<IndependentRequired>();
  ASSERT_NE(payload, nullptr);
  EXPECT_EQ(payload->Request.Entity, "CUSTOMERS");
  // True as soon as a callable is held; the save is not run.
  EXPECT_TRUE(payload->Save);
}

}  // namespace
}  // namespace tessaly::work
