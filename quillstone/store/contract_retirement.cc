/*
 * Writes two JSON texts from a review's pinned values: the list that its fingerprint digests and
 * the audit details of one job. Both depend on the fields and arguments alone.
 */
#include "quillstone/store/contract_retirement.h"

namespace quillstone::store {

void ContractRetirement::WriteReviewJSON(tessaly::json::Writer& out, std::string_view zone) const {
  // These elements have no keys, so position alone tells them apart, and moving one changes the
  // text of an unchanged review.
  out.BeginArray()
      .String("contract-retirement-v1")
      .Int(ContractID)
      .Int(ContractVersion)
      .String(Number)
      .String(zone)
      .String(Today)
      .BeginArray();
  for (const Record& job : Orders) {
    out.BeginObject().Key("ID").Int(job.ID).Key("Version").Int(job.Version).EndObject();
  }
  out.EndArray().EndArray();
}

std::string ContractRetirement::RetiredJobDetails(const Record& job) const {
  tessaly::json::Writer out;
  out.BeginObject()
      .Key("contract_id")
      .Int(ContractID)
      .Key("contract_version")
      .Int(ContractVersion)
      .Key("contract_number")
      .String(Number)
      .Key("actual_date")
      .String(Today)
      .Key("previous_version")
      .Int(job.Version)
      .EndObject();
  return std::move(out).Take();
}

}  // namespace quillstone::store
