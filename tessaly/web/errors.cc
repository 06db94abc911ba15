// The mapping of every error to its answer.
#include "tessaly/engine/errors.h"

#include <fmt/format.h>
#include <time.h>

#include <ctime>
#include <utility>

#include "tessaly/base/context.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/engine/guard_errors.h"
#include "tessaly/entry/model.h"
#include "tessaly/record/conflict.h"
#include "tessaly/store/store.h"
#include "tessaly/web/http/unexpected.h"
#include "tessaly/web/internal.h"
#include "tessaly/web/server.h"

namespace tessaly::web {
namespace {

// The body of a failure maps member names to JSON that is already encoded, and failure::JSON
// writes those values out raw. Plain text therefore has to pass through here before it is stored
// in a body.
std::string Quoted(std::string_view text) {
  std::string out;
  json::AppendQuoted(out, text);
  return out;
}

// The text is encoded into the body before it is moved into message. The other order would encode
// a string that has been moved from.
failure Make(int status, std::string message) {
  failure f;
  f.status = status;
  f.body["error"] = Quoted(message);
  f.message = std::move(message);
  return f;
}

// "Mar 5 14:07" in the machine's local time zone.
std::string LocalStamp(Instant at) {
  const std::time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(at));
  std::tm local{};
  localtime_r(&seconds, &local);
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // tm_mon runs from 0 to 11 and so indexes kMonths directly. Hour and minute are padded to two
  // digits and the day is not: 14:07 UTC on 5 March 2024 reads "Mar 5 09:07" in New York.
  return fmt::format("{} {} {:02}:{:02}", kMonths[local.tm_mon], local.tm_mday, local.tm_hour,
                     local.tm_min);
}

// The rows matched by an error kind anywhere in the chain, in order.
struct kindRow {
  // Points at the global kind itself, which lets ByKind recognise the ErrInput row by comparing
  // addresses.
  const ErrorKind* kind;
  int status;
  const char* message;  // null: the error's own text
};

// These rows are asked before the guard errors and kLaterRows after them. For an error that
// carries several kinds, the split and the order of the rows decide the answer.
const kindRow kRows[] = {
    {&engine::ErrInput, 422, nullptr},
    {&entry::ErrStale, 409, "The entry state changed. Use its current revision and sequence."},
    {&entry::ErrIntent, 400, nullptr},
    {&engine::ErrState, 409, "This record was deleted or restored meanwhile. Reopen it."},
};

const kindRow kLaterRows[] = {
    {&engine::ErrDenied, 403, "You do not have the right to do that."},
    {&store::ErrUnknown, 404, "Not found."},
    {&store::ErrNotFound, 404, "That record no longer exists."},
    {&store::ErrOperationReuse, 409,
     "This operation ID belongs to different inputs. Start a new action."},
    {&store::ErrUnique, 409, "Another record already has that value."},
    {&store::ErrTooBroad, 422, "That search is too broad; type more of it."},
    {&store::ErrDamaged, 422, nullptr},
    {&store::ErrRetry, 503, "The database was busy; please save again."},
    {&store::ErrRecordBusy, 409, "This record is in use or changed. Reopen it and try again."},
    {&store::ErrMaintenance, 503, "The application is being updated; try again in a minute."},
    // A request's context ends with the program's stop, before the request
    // has written anything: what has begun to write is carried through.
    {&ErrCanceled, 503, "The program is stopping."},
};

// The rows form the outer loop, so the first row that matches wins, wherever its kind sits in the
// error's chain.
std::optional<failure> ByKind(const Error& err, std::span<const kindRow> rows) {
  for (const kindRow& row : rows) {
    if (!err.Is(*row.kind)) continue;
    if (row.message != nullptr) return Make(row.status, row.message);
    std::string text = err.message();
    if (row.kind == &engine::ErrInput) {
      // "engine: invalid input: no such page" becomes "no such page". The bare kind, "engine:
      // invalid input", lacks the closing colon and space and is kept whole.
      constexpr std::string_view kPrefix = "engine: invalid input: ";
      if (text.starts_with(kPrefix)) text.erase(0, kPrefix.size());
    }
    return Make(row.status, std::move(text));
  }
  return std::nullopt;
}

// The error's own text goes to the log, and the answer carries only the reference that finds it
// there. Each call logs, which is why this stays out of explained: applicationRefusal can then ask
// whether an error is known without writing a log line.
failure Unexpected(const Error& err) { return Make(500, http::UnexpectedMessage(err.message())); }

// The answer of every error the framework explains itself; none for the
// rest (a question that cannot be written is unexpected too).
std::optional<failure> explained(const Error& err) {
  // An explicit failure comes before the kinds: one made with status 409 and wrapped together with
  // ErrNotFound still answers 409, not 404.
  if (const failure* f = err.As<failure>()) return *f;
  if (const engine::Invalid* invalid = err.As<engine::Invalid>()) {
    failure f = Make(422, "Please correct the highlighted fields.");
    f.body["problems"] = problemsJSON(invalid->Problems);
    return f;
  }
  if (const record::Conflict* conflict = err.As<record::Conflict>()) {
    return Make(409, fmt::format("{} changed this record at {} since you opened it. Reopen it to "
                                 "see the changes; your edits were not saved.",
                                 conflict->ChangedBy, LocalStamp(conflict->ChangedAt)));
  }
  if (std::optional<failure> f = ByKind(err, kRows)) return f;
  if (const engine::GuardRefused* refused = err.As<engine::GuardRefused>()) {
    failure f = Make(403, refused->Error());
    // Raw JSON, so the client receives the boolean true and not a string.
    f.body["guard_refused"] = "true";
    return f;
  }
  if (const engine::GuardQuestion* question = err.As<engine::GuardQuestion>()) {
    failure f = Make(409, "Confirm the pending action before continuing.");
    json::Writer out;
    // Returning nothing here skips kLaterRows as well, and classify then answers 500.
    if (!question->Decision.WriteJSON(out)) return std::nullopt;
    f.body["guard_question"] = std::move(out).Take();
    return f;
  }
  return ByKind(err, kLaterRows);
}

}  // namespace

// The result is an encoded array, ready to be stored in a failure's body as it is. No problems
// give an empty array.
std::string problemsJSON(const std::vector<engine::Problem>& problems) {
  json::Writer out;
  out.BeginArray();
  for (const engine::Problem& p : problems) {
    out.BeginObject();
    out.Key("Relation").String(p.Relation);
    out.Key("Line").Int(p.Line);
    out.Key("Field").String(p.Field);
    out.Key("Message").String(p.Message);
    out.EndObject();
  }
  out.EndArray();
  return std::move(out).Take();
}

// The fields keep the offsets of the C library: tm_mon counts from 0 and tm_year from 1900.
std::tm localTime(Instant at) {
  const std::time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(at));
  std::tm local{};
  localtime_r(&seconds, &local);
  return local;
}

// Names are written as keys, but values are copied unchecked, so one value that is not valid JSON
// spoils the whole answer.
std::string failure::JSON() const {
  json::Writer out;
  out.BeginObject();
  for (const auto& [name, encoded] : body) out.Key(name).Raw(encoded);
  out.EndObject();
  return std::move(out).Take();
}

Error fail(int status, std::string message) { return MakeError(Make(status, std::move(message))); }

// The extra member must arrive encoded. A member named "error" would replace the text in the body
// while message kept the old one.
Error failWith(int status, std::string message, std::string member, std::string encoded) {
  failure f = Make(status, std::move(message));
  f.body[std::move(member)] = std::move(encoded);
  return MakeError(std::move(f));
}

failure classify(const Error& err) {
  if (std::optional<failure> f = explained(err)) return *std::move(f);
  return Unexpected(err);
}

// The error comes back unchanged when no hook is set, when explained already has an answer, or
// when the hook gives no refusal or one without problems. Otherwise the failure becomes the
// outermost payload, and classify then finds it first.
Error Server::applicationRefusal(Error err) const {
  if (!refusals_ || explained(err)) return err;
  std::optional<Refusal> refusal = refusals_(err);
  if (!refusal || refusal->Problems.empty()) return err;
  // One reason is the answer's text; several are summed up, each beside
  // its own field.
  failure f = Make(refusal->Status, refusal->Problems.size() == 1
                                        ? refusal->Problems.front().Message
                                        : "Please correct the highlighted fields.");
  // Encoded here because the problems are moved into the Invalid payload below.
  f.body["problems"] = problemsJSON(refusal->Problems);
  // The problems also travel as the framework's own, which a refused save
  // reopens its form with.
  return err.Wrap(err.message())
      .WithPayload(engine::Invalid{.Problems = std::move(refusal->Problems)})
      .Wrap(err.message())
      .WithPayload(std::move(f));
}

void writeFailure(http::ResponseWriter& w, const failure& f) {
  // The status has to go out before the first byte of the body.
  w.WriteHeader(f.status);
  (void)w.Write(f.JSON() + "\n");
}

}  // namespace tessaly::web
