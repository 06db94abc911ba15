// The contracts between the engine, which runs units of work, and the
// application's commands and write hooks, which do the work inside them.
//
// A Unit is one pass of a durable operation over one write transaction: the
// engine makes it, hands it to a Command's Execute (or a save, delete or
// restore hook) and drops it when the pass ends. Everything the body writes
// goes through the unit's writer; its first failure ends the whole pass,
// even when the body carries on. A unit belongs to the thread that runs its
// pass and must not be kept past it.
//
// Commands are registered once and shared by every request: their
// operations may run from many threads at once.
#ifndef TESSALY_WORK_UNIT_H_
#define TESSALY_WORK_UNIT_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/auth/auth.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/base/time.h"
#include "tessaly/store/store.h"
#include "tessaly/value/value.h"
#include "tessaly/work/decision.h"
#include "tessaly/work/request.h"

namespace tessaly::work {

// One outbox message, stored with the unit's transaction.
struct Message {
  std::string Kind{};
  std::string Key{};
  std::vector<std::uint8_t> Payload{};
};

// One audit record, stored with the unit's transaction.
struct AuditEntry {
  std::string Action{};
  std::vector<Ref> Affected{};
  // Raw JSON text chosen by the body; empty for none.
  std::string Details{};
  std::map<std::string, std::string> Related{};
};

class Unit {
 public:
  virtual ~Unit() = default;

  // The writer of the unit's transaction, also usable as a reader.
  virtual store::Writer& W() = 0;
  // Who runs the unit.
  virtual auth::Principal Actor() const = 0;
  // The request's identity, with its fingerprint.
  virtual OperationID Op() const = 0;
  // The unit's clock time, fixed for the pass.
  virtual Instant Now() const = 0;
  // The session's business date (a date value, possibly null).
  virtual value::Value BusinessDate() const = 0;

  // An error when the actor may not do `action` to `target`.
  virtual Status Authorize(const Context& ctx, auth::Action action, const auth::Target& target) = 0;
  // The answer that the request carries for `decision` (same scope,
  // decision ID, facts and request revision). Without one the unit stops
  // with DecisionRequired carrying a copy of the decision.
  virtual tessaly::Result<Answer> Require(const Context& ctx, const Decision& decision) = 0;
  // The stored result of the independent operation `name` under this
  // unit's identity; nothing while it has not run.
  virtual tessaly::Result<std::optional<work::Result>> Independent(const Context& ctx,
                                                                   std::string_view name) = 0;
  virtual Status Audit(const Context& ctx, const AuditEntry& entry) = 0;
  virtual Status Outbox(const Context& ctx, const Message& message) = 0;
};

// Work a hook hands the engine to run in the unit, such as the retirement
// of a record that a save replaces.
using Operation = std::function<Status(const Context& ctx, Unit& unit)>;

// A named application command.
class Command {
 public:
  virtual ~Command() = default;

  virtual std::string Name() const = 0;
  // The questions to ask before the command runs; read-only.
  virtual tessaly::Result<std::vector<Decision>> Prepare(const Context& ctx, store::Reader& reader,
                                                         const Request& request) const = 0;
  virtual tessaly::Result<work::Result> Execute(const Context& ctx, Unit& unit,
                                                const Request& request) const = 0;
};

// The error by which a command asks the engine to run an independent save
// first: the engine runs Save as an operation of its own under the name
// Name and runs the command again, whose Independent then finds the
// result. Find it with err.As<IndependentRequired>(). Made with MakeError.
struct IndependentRequired {
  std::string Name{};
  std::string Fingerprint{};
  work::Request Request{};
  std::function<tessaly::Result<work::Result>(const Context& ctx, Unit& unit,
                                              const work::Request& request)>
      Save{};

  // "independent save required: " and the name.
  std::string Error() const;
};

}  // namespace tessaly::work

#endif  // TESSALY_WORK_UNIT_H_
