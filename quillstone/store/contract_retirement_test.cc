/*
 * Checks both JSON texts of one review with two pinned jobs, comparing them as exact strings so
 * that the order of elements and keys counts.
 */
#include "quillstone/store/contract_retirement.h"

#include <gtest/gtest.h>

namespace quillstone::store {
namespace {

TEST(ContractRetirement, ReviewListAndAuditDetails) {
  const ContractRetirement review{.ContractID = 7,
                                  .ContractVersion = 3,
                                  .Today = "2027-01-05",
                                  .Number = "00012",
                                  .Orders = {{.ID = 40, .Version = 2}, {.ID = 41, .Version = 1}}};
  tessaly::json::Writer out;
  review.WriteReviewJSON(out, "Pacific/Auckland");
  EXPECT_EQ(out.text(),
            "[\"contract-retirement-v1\",7,3,\"00012\",\"Pacific/Auckland\",\"2027-01-05\","
            "[{\"ID\":40,\"Version\":2},{\"ID\":41,\"Version\":1}]]");
  // The previous version is 2, from the job with ID 40, while 3 is the contract's; the job's own
  // ID does not appear in the details.
  EXPECT_EQ(review.RetiredJobDetails(review.Orders[0]),
            "{\"contract_id\":7,\"contract_version\":3,\"contract_number\":\"00012\","
            "\"actual_date\":\"2027-01-05\",\"previous_version\":2}");
}

}  // namespace
}  // namespace quillstone::store
