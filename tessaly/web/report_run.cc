// Report runs held on their reader: starting the accepted request, reading
// the run's state, answering the questions it asks, retrying a failed
// attempt and closing a finished run. Every attempt goes through
// runOwnedReport, which stores the request before it runs, so that a retry
// after a lost answer never repeats the report's writes.
#include "tessaly/web/report_run.h"

#include <malloc.h>

#include <nlohmann/json.hpp>
#include <utility>

#include "tessaly/app/report.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/engine/engine.h"
#include "tessaly/store/store.h"
#include "tessaly/web/entry.h"
#include "tessaly/web/internal.h"
#include "tessaly/web/report_prompt.h"
#include "tessaly/web/server.h"

// jemalloc's control, present when the program links it.
extern "C" int mallctl(const char* name, void* old_value, std::size_t* old_size, void* new_value,
                       std::size_t new_size) __attribute__((weak));

namespace tessaly::web {
namespace {

using entry::IntentKind;

// Replaces the mapped message whenever an attempt fails with a status of 500 or more, so the
// reader is told to retry the same run instead of being shown the internal error.
constexpr std::string_view kUnconfirmed =
    "The report outcome could not be confirmed. Retry this same report run; do not start a "
    "duplicate action.";

Error noDialog() { return fail(409, "No report dialog is open."); }

// A report over every order of a large workspace frees hundreds of
// megabytes of rows and parse trees in small blocks, which the allocator
// keeps for the process; they go back to the system once the run or its
// reader is done with them. The program links jemalloc, whose pages
// glibc's trim cannot reach: its arenas purge their own.
void releaseFreedMemory() {
  // The declaration is weak, so its address is null in a program linked without jemalloc. Calling
  // it without this test would crash there.
  if (mallctl != nullptr) {
    // Every arena's unused pages, dirty and muzzy, back to the system.
    (void)mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0);
    return;
  }
  // Reached only without jemalloc. The zero asks glibc to keep no extra padding at the top of the
  // heap.
  malloc_trim(0);
}

// Gives the text as a quoted and escaped JSON string, so that it can stand as a raw member value
// in a failure body beside bare numbers and booleans.
std::string encoded(std::string_view text) {
  json::Writer out;
  out.String(text);
  return std::move(out).Take();
}

}  // namespace

Error reportNotStarted() { return fail(409, "This report has not started."); }

Error reportRunFailure(const Error& err, std::string_view id, heldReportRun& run) {
  failure f = classify(err);
  // A run refused for what its span selects, or for a stored value that
  // cannot be read, meets the same refusal whenever it runs again.
  if (err.Is(store::ErrTooBroad) || err.Is(store::ErrDamaged)) run.retry = false;
  // Body members hold JSON text, not plain strings: an ID of abc goes in with its quotes, a
  // sequence of 3 as the bare digit and the retry flag as true or false.
  f.body["reader"] = encoded(id);
  f.body["serial"] = std::to_string(run.sequence);
  // Read after the two permanent refusals above have cleared the flag, so the client and the run
  // agree on whether a retry is open.
  f.body["retry"] = run.retry ? "true" : "false";
  if (f.status >= 500) {
    f.message = kUnconfirmed;
    f.body["error"] = encoded(f.message);
  }
  // Kept after the message was replaced, so that a later read of the run repeats the text this
  // failure was answered with, not the internal one.
  run.failureMessage = f.message;
  run.failureStatus = f.status;
  return MakeError(std::move(f));
}

reportAttempt::reportAttempt(std::mutex& mu, const Clock& clock, heldReportPrompt& r)
    : mu_(mu), clock_(clock), r_(r) {
  r_.inFlight.store(true);
}

reportAttempt::~reportAttempt() {
  // The mutex is not recursive, so an attempt must not end while its caller holds it. The time is
  // refreshed before the flag falls, both under the lock, so whoever looks under that lock never
  // finds an idle reader with its old time.
  const std::lock_guard lock(mu_);
  r_.h->used = clock_.Now();
  r_.inFlight.store(false);
}

Context reportSessionContext(const Context& ctx, const app::Session& session) {
  // The frame scope is taken over from the incoming context; only the session is new. Call this
  // after a receipt has been bound, or the context carries the session from before the binding.
  return engine::WithEntrySession(WithValue(ctx, requestSession{session, frameScope(ctx)}),
                                  session);
}

Status rebindReportRun(const Context& ctx, const engine::Engine& e, heldReportRun& run,
                       app::Session& session) {
  // Looks the request up but never stores it, unlike runOwnedReport. A receipt found here stays on
  // the run, which spares the next attempt its own lookup.
  if (!run.receipt) {
    Result<std::shared_ptr<const engine::ReportReceipt>> found =
        e.RecoverAcceptedReportRequest(ctx, session, run.request.ID, run.request.Op.ID);
    if (!found) {
      // Not stored yet: the next attempt stores it.
      if (found.error().Is(store::ErrNotFound)) return {};
      return std::unexpected(found.error());
    }
    run.receipt = *std::move(found);
  }
  TY_ASSIGN_OR_RETURN(session, run.receipt->Bind(ctx, session));
  return {};
}

Status Server::runOwnedReport(const Context& ctx, heldReportPrompt& r) const {
  heldReportRun& run = *r.run;
  // A finished run is never executed again; asking for it succeeds and leaves the execution and
  // its files as they are.
  if (run.complete) return {};
  // Placed before the first engine call so that each return below, early or late, clears the
  // in-flight flag.
  const reportAttempt end(mu_, *clock_, r);
  run.retry = false;
  run.failureMessage.clear();
  run.failureStatus = 0;
  // For failures before the engine runs the report. It raises the sequence just as a real
  // execution does, so an attempt moves it exactly once: the first takes it from 1 to 2 whether it
  // is refused here or runs.
  const auto refused = [&](const Error& err) -> Status {
    run.retry = true;
    ++run.sequence;
    return std::unexpected(err);
  };
  if (!run.receipt) {
    Result<std::shared_ptr<const engine::ReportReceipt>> got =
        e_->RecoverAcceptedReportRequest(ctx, r.h->session, run.request.ID, run.request.Op.ID);
    // Only a definite "not found" leads to storing. Any other lookup error refuses the attempt,
    // because the request may already be stored and its state is unknown.
    if (!got && got.error().Is(store::ErrNotFound)) {
      got = e_->PersistAcceptedReportRequest(ctx, r.h->session, run.request);
    }
    if (!got) return refused(got.error());
    run.receipt = *std::move(got);
  }
  Result<app::Session> bound = run.receipt->Bind(ctx, r.h->session);
  if (!bound) return refused(bound.error());
  // The bound session replaces the reader's own, so the context built next, the engine call and
  // the question's callback all work with the same one.
  r.h->session = *std::move(bound);
  const Context session_ctx = reportSessionContext(ctx, r.h->session);

  // What the last attempt left is dropped before the new one runs, so a failure below cannot leave
  // an old question or old files on show.
  run.interaction.reset();
  run.artifacts.reset();
  // Filled by the renderer through a reference and assigned whole each time, so a second rendering
  // replaces the first. The files reach the run only after the outcome and the output rights are
  // checked.
  std::vector<ReportArtifact> made;
  const ReportOutput output = report_output_ ? report_output_ : ReportOutput(DeclaredReportOutput);
  // The engine renders again when a sealed result differs from the fresh
  // one; the last rendering is the run's.
  const engine::ReportRenderer renderer =
      [&](const Context& c, const app::ReportDefinition& definition, const app::Result& rows,
          const engine::ReportRenderContext& context) -> Status {
    app::ReportProgress(c, "Preparing the report's pages");
    // What the read freed, and then what the pages freed, goes back before
    // the next step takes more: the allocator keeps freed pages that it
    // does not reuse for what the next step asks, and they would stand
    // beside it at the run's peak.
    releaseFreedMemory();
    TY_ASSIGN_OR_RETURN(std::vector<ReportArtifact> files, output(c, definition, rows, context));
    TY_ASSIGN_OR_RETURN(made, privateReportArtifacts(std::move(files)));
    releaseFreedMemory();
    return {};
  };
  engine::ReportExecution next;
  const Status ran = e_->RunAcceptedReport(session_ctx, r.h->session, run.receipt.get(),
                                           run.request.Answers, renderer, next);
  // Runs before the result is looked at, so memory goes back after a failed execution too.
  releaseFreedMemory();
  // Moved out before it is overwritten, because mounting a question needs the execution that came
  // before as well as the new one.
  const engine::CommandExecution previous = std::move(run.execution);
  run.execution = std::move(next);
  ++run.sequence;
  if (!ran) {
    run.retry = true;
    return ran;
  }
  if (run.execution.Decision) {
    // An answer left from an earlier question must not be applied to this one.
    run.answer.reset();
    held* h = r.h.get();
    heldReportRun* self = &run;
    // The session is read when the callback is called, not copied here, so a later binding is
    // seen. Both callbacks hold plain pointers and rely on the reader's held state and the run
    // outliving the question.
    questionOwner owner{.session = [h] { return h->session; },
                        .answers = run.request.Answers,
                        .serial = run.sequence,
                        .onAnswer = [self](work::Answer a) { self->answer = std::move(a); }};
    Result<std::shared_ptr<held>> q =
        mountQuestion(session_ctx, std::move(owner), run.execution, previous);
    if (!q) {
      run.retry = true;
      return std::unexpected(q.error());
    }
    run.interaction = *std::move(q);
    return {};
  }
  const std::string& outcome = run.execution.Result.Outcome;
  if (outcome == "done") {
    // Output rights are checked before the files are published. A refusal leaves the run
    // incomplete, without files and open to retry.
    if (Status rights = e_->AuthorizeReportOutput(session_ctx, r.h->session, run.execution);
        !rights) {
      run.retry = true;
      return rights;
    }
    run.artifacts = std::make_shared<const std::vector<ReportArtifact>>(std::move(made));
  } else if (outcome != "cancelled") {
    // A run that asks nothing and is neither done nor cancelled is a state error. A cancelled one
    // falls through and completes with no files.
    run.retry = true;
    return std::unexpected(Error(engine::ErrState));
  }
  run.complete = true;
  return {};
}

Status Server::advanceReportRun(const Context& ctx, heldReportPrompt& r,
                                const entry::Intent& in) const {
  heldReportRun& run = *r.run;
  // The caller must have checked that a question is open, since it is dereferenced here.
  TY_ASSIGN_OR_RETURN(const bool answered,
                      answerQuestion(ctx, r.h->session, *run.interaction, in, run.sequence,
                                     run.answer, run.execution, run.request.Answers));
  // The step did not settle the question, for example a move within its dialog. It stays open and
  // the sequence does not change, so the client goes on with the same serial.
  if (!answered) return {};
  // Dropped before the attempt, not left to it: the attempt can be refused before it clears the
  // question itself, and stepReportRun accepts a retry only when no question is open.
  run.interaction.reset();
  return runOwnedReport(ctx, r);
}

Result<std::string> Server::reportRunWire(const Context& ctx, std::string_view id,
                                          const heldReportPrompt& r) const {
  if (!r.run) return std::unexpected(reportNotStarted());
  const heldReportRun& run = *r.run;
  const bool done = run.complete && run.execution.Result.Outcome == "done";
  // Rights are checked again on each read of a done run, so someone who has lost them since the
  // run finished gets the refusal instead of the file list.
  if (done) {
    TY_TRY(e_->AuthorizeReportOutput(reportSessionContext(ctx, r.h->session), r.h->session,
                                     run.execution));
  }
  json::Writer out;
  out.BeginObject();
  out.Key("reader").String(id);
  out.Key("serial").Int(run.sequence);
  out.Key("complete").Bool(run.complete);
  out.Key("retry").Bool(run.retry);
  out.Key("report").String(run.request.ID);
  out.Key("operation").String(run.request.Op.ID);
  // The kept failure is shown only while the run is unfinished. It is empty after an attempt that
  // ended in a question.
  if (!run.complete && !run.failureMessage.empty()) out.Key("error").String(run.failureMessage);
  out.Key("correct_parameters").Bool(reportParametersCorrectable(r));
  if (!run.parameterReader.empty()) out.Key("parameters_reader").String(run.parameterReader);
  if (run.interaction) {
    // Already encoded JSON, hence written raw; as a string it would be quoted a second time.
    out.Key("draft").Raw(heldWire(id, *run.interaction));
    out.Key("entry");
    writeHeldEntry(out, *run.interaction);
  }
  if (run.complete) {
    out.Key("outcome").String(run.execution.Result.Outcome);
    out.Key("message").String(run.execution.Result.Message);
    out.Key("title").String(run.execution.Definition.Title);
    out.Key("artifacts").BeginArray();
    // A cancelled run still gets the array, but empty.
    if (done && run.artifacts) {
      for (std::size_t i = 0; i < run.artifacts->size(); ++i) {
        const ReportArtifact& a = (*run.artifacts)[i];
        out.BeginObject();
        out.Key("index").Int(static_cast<std::int64_t>(i));
        out.Key("name").String(a.Name);
        out.Key("type").String(a.MediaType);
        out.Key("preview").Bool(a.Preview);
        out.Key("size").Int(static_cast<std::int64_t>(ReportArtifactSize(a)));
        if (a.Preview) out.Key("pages").Int(static_cast<std::int64_t>(reportPreviewPages(a)));
        out.EndObject();
      }
    }
    out.EndArray();
  }
  out.EndObject();
  return std::move(out).Take();
}

Result<Reply> Server::afterReportRun(const Context& ctx, std::string_view id,
                                     const heldReportPrompt& r, const Status& run) const {
  // A failed status needs a run to record it on. Callers with no attempt to report pass an empty,
  // successful status, and a reader without a run is then refused by reportRunWire.
  if (!run) return std::unexpected(reportRunFailure(run.error(), id, *r.run));
  TY_ASSIGN_OR_RETURN(std::string body, reportRunWire(ctx, id, r));
  return Reply{std::move(body)};
}

Result<Reply> Server::beginReportRun(const Context& ctx, const auth::Principal& p,
                                     const http::Request& r) const {
  TY_ASSIGN_OR_RETURN(const nlohmann::json body, decodeReportBody(r, {"revision", "serial"}));
  std::optional<std::int64_t> revision, serial;
  // A member of the wrong type is a 400. A missing one stays empty and is refused below with a
  // 409, unless the run already exists.
  if (body.is_object() && (!json::ReadMember(body, "revision", revision) ||
                           !json::ReadMember(body, "serial", serial))) {
    return std::unexpected(fail(400, "Invalid report reader request."));
  }
  const std::string id = r.PathValue("reader");
  TY_ASSIGN_OR_RETURN(const reportPromptGuard g, lockedReportPrompt(ctx, p, false, id));
  // Comes before the revision and serial checks, so a start repeated after a lost answer gets the
  // present state of the run and starts nothing.
  if (g->run) return afterReportRun(ctx, id, *g.r, {});
  held& h = *g->h;
  if (!revision || !serial || *revision != h.d.Revision || *serial != h.serial || !h.entry) {
    return std::unexpected(fail(409, "Use the current accepted report parameters."));
  }
  // The reader's ID serves as the operation ID, which is the key each attempt uses to look for the
  // stored request.
  Result<engine::ReportRequest> request =
      g->prompt->Request(ctx, h.session, *h.entry, work::OperationID{.ID = id}, h.d.Revision);
  if (!request)
    return std::unexpected(fail(409, "Accept the report parameters before running it."));
  auto run = std::make_shared<heldReportRun>();
  run->request = *std::move(request);
  // Attached before the first attempt and kept if that fails, so the client can retry through
  // stepReportRun with the same request.
  g->run = std::move(run);
  return afterReportRun(ctx, id, *g.r, runOwnedReport(ctx, *g.r));
}

Result<Reply> Server::currentReportRun(const Context& ctx, const auth::Principal& p,
                                       const http::Request& r) const {
  const std::string id = r.PathValue("reader");
  TY_ASSIGN_OR_RETURN(const reportPromptGuard g, lockedReportPrompt(ctx, p, false, id));
  return afterReportRun(ctx, id, *g.r, {});
}

Result<Reply> Server::stepReportRun(const Context& ctx, const auth::Principal& p,
                                    const http::Request& r) const {
  TY_ASSIGN_OR_RETURN(const nlohmann::json body,
                      decodeReportBody(r, {"name", "args", "dialog", "action", "revision", "serial",
                                           "text", "edited", "field", "page", "answer"}));
  const Result<entryRequest> req = entryRequest::Read(body);
  if (!req) return std::unexpected(fail(400, "Invalid report reader request."));
  const std::string id = r.PathValue("reader");
  TY_ASSIGN_OR_RETURN(const reportPromptGuard g, lockedReportPrompt(ctx, p, false, id));
  if (!g->run) return std::unexpected(reportNotStarted());
  heldReportRun& run = *g->run;
  // A finished run answers any step with its state, whatever serial the step carries.
  if (run.complete) return afterReportRun(ctx, id, *g.r, {});
  // Stops a step sent twice. If a retry sent with serial 2 runs and moves the sequence to 3, its
  // repeat still carries 2 and is refused.
  if (!req->serial || *req->serial != run.sequence) {
    return std::unexpected(fail(409, "Use the current report interaction."));
  }
  if (req->action == "retry" && run.retry && !run.interaction) {
    return afterReportRun(ctx, id, *g.r, runOwnedReport(ctx, *g.r));
  }
  // The serial names the attempt and the revision names the state of the question's draft; a step
  // has to match both. A stale revision falls through to the 409 at the end.
  if (run.interaction && req->revision && *req->revision == run.interaction->d.Revision) {
    const Error other = fail(400, "Only the report question or its GetBox may be answered.");
    // Refused before the action is parsed as an intent, since retry is a command to the run and
    // not an answer to its question.
    if (req->action == "retry") return std::unexpected(other);
    TY_ASSIGN_OR_RETURN(const IntentKind kind, req->kind());
    if (kind != IntentKind::Answer && kind != IntentKind::DialogStep) {
      return std::unexpected(other);
    }
    TY_ASSIGN_OR_RETURN(const entry::Intent in,
                        req->intent(kind, *req->revision, *run.interaction->entry));
    return afterReportRun(ctx, id, *g.r, advanceReportRun(ctx, *g.r, in));
  }
  return std::unexpected(fail(409, "Answer the current report question first."));
}

Result<Reply> Server::closeReportRun(const Context& ctx, const auth::Principal& p,
                                     const http::Request& r) const {
  TY_TRY(decodeReportBody(r, {}));
  const std::string id = r.PathValue("reader");
  // A run closed already, or swept once idle, has ended: its close is
  // answered as done, so that closing it again is no error.
  if (!holdsReportReader(p, id)) return Reply{R"({"closed":true})"};
  {
    TY_ASSIGN_OR_RETURN(const reportPromptGuard g, lockedReportPrompt(ctx, p, true, id));
    // A reader that never started a run is refused here too, as is one with a question or a failed
    // attempt pending.
    if (!g->run || !g->run->complete) {
      return std::unexpected(fail(409, "Finish or cancel the pending report before closing it."));
    }
    // Gives up only the run's share of the files. A download that holds its own share keeps the
    // bytes until it ends.
    g->run->artifacts.reset();
    dropReportReader(id, *g.r);
  }
  // Outside the inner block, so the guard is gone and what the reader held can be freed before the
  // pages are handed back.
  releaseFreedMemory();
  return Reply{R"({"closed":true})"};
}

Result<Reply> Server::reportRunHelp(const Context& ctx, const auth::Principal& p,
                                    const http::Request& r) const {
  const std::string id = r.PathValue("reader");
  TY_ASSIGN_OR_RETURN(const reportPromptGuard g, lockedReportPrompt(ctx, p, false, id));
  if (!g->run || !g->run->interaction) return std::unexpected(noDialog());
  TY_ASSIGN_OR_RETURN(const jsonObject page,
                      temporaryDialogHelp(reportSessionContext(ctx, g->h->session), p, r,
                                          *g->run->interaction));
  return Reply{page.JSON()};
}

Result<Reply> Server::reportRunSelect(const Context& ctx, const auth::Principal& p,
                                      const http::Request& r) const {
  const std::string id = r.PathValue("reader");
  TY_ASSIGN_OR_RETURN(const reportPromptGuard g, lockedReportPrompt(ctx, p, false, id));
  if (!g->run || !g->run->interaction) return std::unexpected(noDialog());
  TY_ASSIGN_OR_RETURN(const entry::Intent in,
                      temporaryDialogSelection(reportSessionContext(ctx, g->h->session), p, r,
                                               *g->run->interaction));
  // A selection takes the same path as a typed step, so it may settle the question and run the
  // report before this request is answered.
  return afterReportRun(ctx, id, *g.r, advanceReportRun(ctx, *g.r, in));
}

void Server::reportRunRoutes() {
  // Addressed by report and operation instead of by reader, the two values that reportRunWire
  // sends as "report" and "operation".
  routeMethod("POST /api/report-runs/{report}/{operation}/recover", &Server::recoverReportRun);
  routeMethod("POST /api/report-run/{reader}/parameters", &Server::correctReportParameters);
  routeMethod("POST /api/report-run/{reader}/cancel", &Server::cancelReportRun);
  routeMethod("POST /api/report-prompt/{reader}/run", &Server::beginReportRun);
  routeMethod("GET /api/report-run/{reader}", &Server::currentReportRun);
  routeMethod("POST /api/report-run/{reader}", &Server::stepReportRun);
  routeMethod("POST /api/report-run/{reader}/close", &Server::closeReportRun);
  routeMethod("GET /api/report-run/{reader}/dialog/help", &Server::reportRunHelp);
  routeMethod("POST /api/report-run/{reader}/dialog/select", &Server::reportRunSelect);
  routeMethod("GET /api/report-run/{reader}/artifact/{artifact}", &Server::reportArtifact);
}

}  // namespace tessaly::web
