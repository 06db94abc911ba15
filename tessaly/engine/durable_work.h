// The results of the engine's durable work: how a durable run ended, the
// offer to print a report after a save, and the request of a durable save.
#ifndef TESSALY_ENGINE_DURABLE_WORK_H_
#define TESSALY_ENGINE_DURABLE_WORK_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tessaly/record/draft.h"
#include "tessaly/work/decision.h"
#include "tessaly/work/request.h"
#include "tessaly/work/unit.h"

namespace tessaly::engine {

// How a durable run ended. With Result.Outcome "decision_required" it
// carries the question to put to the user, with the scope and revision the
// answer must echo; with "cancelled" only the outcome is set.
struct CommandExecution {
  work::Result Result{};
  std::optional<work::Decision> Decision{};
  // Empty for a question of the root operation; the name of the
  // independent sub-operation that asked it otherwise.
  std::string Scope{};
  std::int64_t Revision = 0;
};

// The offer to print a report after a save, attached by a save hook.
struct ReportOffer {
  std::string Report{};
  std::string Question{};
  // The report's field to preset, and the value to preset in it.
  std::string Field{};
  std::string Selection{};
};

// Attaches a copy of `offer` to the running unit when it is one of the
// engine's (a later offer replaces it); any other unit is left alone.
void OfferReport(work::Unit& unit, const ReportOffer& offer);

// A durable save of a stored draft: the identity under which it runs once
// (an empty principal or command is filled in), the draft and the user's
// answers to the questions an earlier run of it asked.
struct SaveRequest {
  work::OperationID Op{};
  std::optional<record::Draft> Draft{};
  std::vector<work::Answer> Answers{};
};

}  // namespace tessaly::engine

#endif  // TESSALY_ENGINE_DURABLE_WORK_H_
