// The job plan of a contract save: from the contract's header and live
// service lines, the visits and billing dates the user confirmed, the order
// tax context and the user's finance context, every job the contract
// generates (an ORDERS header with its OR_LINES lines), the contract's own
// header and lines as they will be saved, and a fingerprint over all of it.
//
// All row values are legacy texts in their canonical forms. The plan reads
// and writes nothing and asks nothing; its functions are pure and any
// thread may call them.
#ifndef QUILLSTONE_STORE_CONTRACT_PLAN_H_
#define QUILLSTONE_STORE_CONTRACT_PLAN_H_

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/schema/catalog.h"
#include "quillstone/store/invoice.h"
#include "quillstone/store/record.h"
#include "quillstone/store/tax.h"
#include "tessaly/base/json.h"

namespace quillstone::store {

// The GROUP of the one line of a monthly billing job, which bills an
// instalment of the contract's visits with their taxes.
inline constexpr std::string_view kContractBillingGroup = "Monthly Billing";

// One visit: its date and the 0-based indexes of the contract's live
// service lines done on it, increasing.
struct contractJobSelection {
  std::string Date{};
  std::vector<int> Services{};

  friend bool operator==(const contractJobSelection&, const contractJobSelection&) = default;
  Status WriteJSON(tessaly::json::Writer& out) const;
  static Result<contractJobSelection> ReadJSON(const nlohmann::json& tree,
                                               std::string_view where = "job");
};

// The confirmed visits and, with monthly billing, one date per installment.
struct contractGenerationChoices {
  std::vector<contractJobSelection> Jobs{};
  bool Monthly = false;
  std::vector<std::string> BillingDates{};

  friend bool operator==(const contractGenerationChoices&,
                         const contractGenerationChoices&) = default;
  Status WriteJSON(tessaly::json::Writer& out) const;
  static Result<contractGenerationChoices> ReadJSON(const nlohmann::json& tree,
                                                    std::string_view where = "Choices");
};

// One generated job.
struct contractGeneratedInstance {
  Values Header{};                // ORDERS values
  std::vector<Values> Services{};  // OR_LINES values, in line order
  bool Billing = false;           // a monthly billing job rather than a visit

  friend bool operator==(const contractGeneratedInstance&,
                         const contractGeneratedInstance&) = default;
  Status WriteJSON(tessaly::json::Writer& out) const;
  static Result<contractGeneratedInstance> ReadJSON(const nlohmann::json& tree,
                                                    std::string_view where = "instance");
};

// The plan. Members in this order travel as JSON under these names.
struct contractGeneration {
  Values Header{};
  std::vector<Values> Services{};
  contractGenerationChoices Choices{};
  // The visit jobs in the order of Choices.Jobs, then the billing jobs.
  std::vector<contractGeneratedInstance> Instances{};
  // The contract's header and service lines as they will be saved.
  Values FinalHeader{};
  std::vector<Values> FinalServices{};
  // 64 lower-case hexadecimal digits over the inputs and the result.
  std::string Fingerprint{};

  friend bool operator==(const contractGeneration&, const contractGeneration&) = default;
  Status WriteJSON(tessaly::json::Writer& out) const;
  static Result<contractGeneration> ReadJSON(const nlohmann::json& tree,
                                             std::string_view where = "Plan");
};

// The most lines a generated job may have, its monthly offset included:
// the job's ORDERLINES has two digits.
inline constexpr std::size_t kContractJobLineLimit = 99;

// The plan of a contract save: contractGenerationInputs, then
// completeContractGeneration. `actor` is the acting user's identifier.
Result<contractGeneration> PlanContractGeneration(const schema::Catalog& catalog,
                                                  std::string_view actor, const Values& header,
                                                  const std::vector<Values>& services,
                                                  const contractGenerationChoices& choices,
                                                  const ServiceContext& tax,
                                                  const OrderFinanceContext& finance);

// The plan with its inputs checked and copied: at most 99 service lines and
// 99 billing dates, billing dates only with monthly billing, and a header
// of CONTRACT fields that validates; else "invalid record" or the
// validation error.
Result<contractGeneration> contractGenerationInputs(const schema::Catalog& catalog,
                                                    const Values& header,
                                                    const std::vector<Values>& services,
                                                    const contractGenerationChoices& choices);

// The jobs, the contract's final rows and the fingerprint of a plan whose
// inputs are filled.
Result<contractGeneration> completeContractGeneration(const schema::Catalog& catalog,
                                                      std::string_view actor,
                                                      contractGeneration plan,
                                                      const ServiceContext& tax,
                                                      const OrderFinanceContext& finance);

// The day number (tessaly/expression/civil) of a visit or billing date:
// exactly "YYYY-MM-DD", a day that exists, year 1 or later; else
// "invalid record".
Result<std::int64_t> contractGenerationDate(std::string_view text);

// The values of a generated monthly line (an offset or a billing line).
Values contractMonthlyLine(std::string_view name, std::string_view group, std::string_view price);

}  // namespace quillstone::store

#endif  // QUILLSTONE_STORE_CONTRACT_PLAN_H_
