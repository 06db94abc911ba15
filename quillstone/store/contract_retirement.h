// The retirement review of a recurring contract: the jobs it generated
// earlier that still lie ahead and are not posted, pinned with their
// versions, which a new save of the contract or its delete soft-deletes.
//
// A review is a plain value taken afresh for every use; only its
// fingerprint is kept, as the proof that a later save compares.
#ifndef QUILLSTONE_STORE_CONTRACT_RETIREMENT_H_
#define QUILLSTONE_STORE_CONTRACT_RETIREMENT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/store/record.h"
#include "tessaly/base/json.h"

namespace quillstone::store {

struct ContractRetirement {
  // The contract's record identity and its stored version at the review.
  std::int64_t ContractID = 0;
  std::int64_t ContractVersion = 0;
  // Today as YYYY-MM-DD in the calendar's zone.
  std::string Today{};
  // The contract's WORK_ORDER without trailing blanks.
  std::string Number{};
  // The pinned jobs in the order the store found them, each with only its
  // identity and version.
  std::vector<Record> Orders{};
  std::string Fingerprint{};

  friend bool operator==(const ContractRetirement&, const ContractRetirement&) = default;

  // The list the fingerprint digests: "contract-retirement-v1", ContractID,
  // ContractVersion, Number, the name of the zone that gave Today, Today,
  // and the pinned jobs as objects of "ID" and "Version".
  void WriteReviewJSON(tessaly::json::Writer& out, std::string_view zone) const;

  // The audit details of retiring `job`: an object of "contract_id",
  // "contract_version", "contract_number", "actual_date" and
  // "previous_version" (the job's pinned version), in that order.
  std::string RetiredJobDetails(const Record& job) const;
};

}  // namespace quillstone::store

#endif  // QUILLSTONE_STORE_CONTRACT_RETIREMENT_H_
