// What a named command or durable save is asked to do (Request), under which
// identity (OperationID), and what it reports back (Result).
//
// A durable operation is identified by its principal, command and a
// client-chosen identifier, and pinned to what it was asked by the request
// fingerprint: the same identity with a different fingerprint is another
// request and is refused, the same identity with the same fingerprint is a
// retry and gets the stored result.
//
// Plain values: a copy shares nothing that can change with its source.
#ifndef TESSALY_WORK_REQUEST_H_
#define TESSALY_WORK_REQUEST_H_

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/error.h"
#include "tessaly/base/json.h"
#include "tessaly/record/draft.h"
#include "tessaly/record/record.h"
#include "tessaly/value/value.h"
#include "tessaly/work/decision.h"

namespace tessaly::work {

// A record by entity and identity. JSON members "Entity" and "ID" (null or
// an array of values).
struct Ref {
  std::string Entity{};
  std::optional<record::ID> ID{};

  Status WriteJSON(json::Writer& out) const;
  static tessaly::Result<Ref> ReadJSON(const nlohmann::json& tree, std::string_view where = "Ref");
};

// A stored record that a save replaced by a new one.
struct ReplacementResult {
  Ref Original{};
  Ref Replacement{};

  Status WriteJSON(json::Writer& out) const;
  static tessaly::Result<ReplacementResult> ReadJSON(const nlohmann::json& tree,
                                                     std::string_view where = "ReplacementResult");
};

// Who runs which command under which client-chosen identifier, and the
// request fingerprint.
// JSON members "Principal", "Command", "ID" and "Fingerprint", always
// written.
struct OperationID {
  std::string Principal{};
  std::string Command{};
  std::string ID{};
  std::string Fingerprint{};

  Status WriteJSON(json::Writer& out) const;
  static tessaly::Result<OperationID> ReadJSON(const nlohmann::json& tree,
                                               std::string_view where = "OperationID");
};

struct Request {
  std::optional<record::Record> Record{};
  // Lines by relation name, as a draft holds them.
  record::LineMap Lines{};
  OperationID Op{};
  std::string Entity{};
  std::map<std::string, std::string> Args{};
  // The answers to the questions an earlier run of the same request asked.
  std::vector<Answer> Answers{};
  std::int64_t Revision = 0;
};

// How a command or durable save ended: "done" (what an empty outcome
// counts as), "cancelled", "decision_required", or an outcome of the
// command's own.
using Outcome = std::string;

// What a command or durable save reports.
struct Result {
  // The owning record's version after the operation; left out of the JSON
  // form when 0.
  std::int64_t OwnerVersion = 0;
  work::Outcome Outcome{};
  std::string Message{};
  // The record to show next.
  std::optional<Ref> Navigation{};
  std::vector<Ref> Created{};
  std::vector<ReplacementResult> Replacements{};
  std::map<std::string, std::string> Data{};

  tessaly::Result<std::string> ToJSON() const;
  Status WriteJSON(json::Writer& out) const;
  static tessaly::Result<Result> FromJSON(std::string_view text);
  static tessaly::Result<Result> ReadJSON(const nlohmann::json& tree,
                                          std::string_view where = "Result");
};

// The fingerprint of what `request` asks on `business_date`: 64 lower-case
// hexadecimal digits of the SHA-256 of a canonical JSON text of its command,
// entity, record, arguments, revision, the business date and its lines.
// Equal requests give equal fingerprints whatever the order in which their
// maps were filled, an empty argument map counts as none, and the
// principal, the operation identifier and the answers do not count. An
// absent business date (the zero Value) is written as null. A request that
// has no JSON form (a zero Value inside it) gets the fingerprint of the
// empty text.
std::string RequestFingerprint(const Request& request, const value::Value& business_date);

// Success for a name an application may give its command. Refused with a
// plain error: the empty name, and names beginning "tessaly.report." or
// "tessaly.save.", which belong to report runs and durable saves.
Status ValidateCommandName(std::string_view name);

}  // namespace tessaly::work

#endif  // TESSALY_WORK_REQUEST_H_
