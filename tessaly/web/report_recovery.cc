// The ways out of a report run that did not simply finish: recovering a
// run whose reader is gone from its stored request, cancelling a run for
// good, and going back to the parameters of a run the report refused.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "tessaly/base/json_codec.h"
#include "tessaly/engine/engine.h"
#include "tessaly/engine/report_prompt.h"
#include "tessaly/report/definition/definition.h"
#include "tessaly/web/internal.h"
#include "tessaly/web/report_prompt.h"
#include "tessaly/web/report_run.h"
#include "tessaly/web/server.h"

namespace tessaly::web {
namespace {

namespace definition = report::definition;

Error staleInteraction() { return fail(409, "Use the current report interaction."); }

// The "serial" of a cancel or correction body; 400 for another member or
// a serial that is not an integer.
Result<std::optional<std::int64_t>> serialOf(const http::Request& r) {
  TY_ASSIGN_OR_RETURN(const nlohmann::json body, decodeReportBody(r, {"serial"}));
  std::optional<std::int64_t> serial;
  if (body.is_object() && !json::ReadMember(body, "serial", serial)) {
    return std::unexpected(fail(400, "Invalid report reader request."));
  }
  return serial;
}

// The parameters of the report a run executes: the prompt's when the
// reader still has it, else those of the definition stored with the
// request. None when that definition does not decode.
std::optional<std::vector<definition::Parameter>> runParameters(const heldReportPrompt& r) {
  if (r.prompt) return r.prompt->Parameters();
  const std::vector<std::uint8_t> raw = r.run->receipt->Definition().Body;
  Result<definition::Definition> decoded = [&]() -> Result<definition::Definition> {
    TY_ASSIGN_OR_RETURN(
        const nlohmann::json tree,
        json::Parse(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size())));
    return definition::Definition::ReadJSON(tree);
  }();
  if (!decoded) return std::nullopt;
  return std::move(decoded->Parameters);
}

std::string correctionWire(std::string_view run, std::string_view parameters) {
  std::string out = R"({"run":)";
  out.append(run);
  if (!parameters.empty()) out.append(R"(,"parameters":)").append(parameters);
  return out.append("}");
}

}  // namespace

bool reportParametersCorrectable(const heldReportPrompt& r) {
  if (!r.run) return false;
  const heldReportRun& run = *r.run;
  if (!run.receipt || run.failureStatus != 422 || run.interaction) return false;
  if (run.complete && run.execution.Result.Outcome != "cancelled") return false;
  const std::optional<std::vector<definition::Parameter>> parameters = runParameters(r);
  return parameters && std::ranges::any_of(*parameters, [](const definition::Parameter& p) {
           return !p.Hidden;
         });
}

Result<Reply> Server::recoverReportRun(const Context& ctx, const auth::Principal& p,
                                       const http::Request& r) const {
  TY_TRY(decodeReportBody(r, {}));
  TY_ASSIGN_OR_RETURN(const app::Session session, commandSession(ctx, p));
  TY_ASSIGN_OR_RETURN(
      std::shared_ptr<const engine::ReportReceipt> receipt,
      e_->RecoverAcceptedReportRequest(ctx, session, r.PathValue("report"),
                                       r.PathValue("operation")));
  TY_ASSIGN_OR_RETURN(app::Session bound, receipt->Bind(ctx, session));
  TY_ASSIGN_OR_RETURN(const std::string id, frameID());
  const std::shared_ptr<heldReportPrompt> reader = newReportReader(ctx, p, std::move(bound));
  auto run = std::make_shared<heldReportRun>();
  run->request = receipt->Request();
  run->receipt = std::move(receipt);
  reader->run = std::move(run);
  // The reader is locked and in flight before it is registered, so no
  // other request and no sweep can touch it during its first attempt.
  std::unique_lock<std::mutex> lock;
  TY_TRY(registerReportReader(id, reader, "Close old report windows before recovering another.",
                              &lock));
  const Status ran = runOwnedReport(ctx, *reader);
  return afterReportRun(ctx, id, *reader, ran);
}

Result<Reply> Server::cancelReportRun(const Context& ctx, const auth::Principal& p,
                                      const http::Request& r) const {
  TY_ASSIGN_OR_RETURN(const std::optional<std::int64_t> serial, serialOf(r));
  const std::string id = r.PathValue("reader");
  TY_ASSIGN_OR_RETURN(const reportPromptGuard g, lockedReportPrompt(ctx, p, false, id));
  if (!g->run) return std::unexpected(reportNotStarted());
  const heldReportRun& run = *g->run;
  if (run.complete) return afterReportRun(ctx, id, *g.r, {});
  if (!serial || *serial != run.sequence) return std::unexpected(staleInteraction());
  if (run.interaction) {
    return std::unexpected(fail(409, "Answer or cancel the current report question first."));
  }
  if (!run.receipt) {
    return std::unexpected(
        fail(409, "Retry this report to recover its accepted request before cancelling."));
  }
  return afterReportRun(ctx, id, *g.r, cancelOwnedReport(ctx, *g.r));
}

Status Server::cancelOwnedReport(const Context& ctx, heldReportPrompt& r) const {
  heldReportRun& run = *r.run;
  Result<engine::ReportExecution> winner = [&] {
    const reportAttempt attempt(mu_, *clock_, r);
    Result<engine::ReportExecution> sealed = e_->CancelAcceptedReport(
        reportSessionContext(ctx, r.h->session), r.h->session, run.receipt.get());
    ++run.sequence;
    if (!sealed) run.retry = true;
    return sealed;
  }();
  if (!winner) return std::unexpected(winner.error());
  // The report completed first: show it as the attempt finds it sealed.
  if (winner->Result.Outcome == "done") return runOwnedReport(ctx, r);
  run.execution = *std::move(winner);
  run.complete = true;
  run.retry = false;
  run.interaction.reset();
  run.answer.reset();
  run.artifacts.reset();
  return {};
}

Result<Reply> Server::correctReportParameters(const Context& ctx, const auth::Principal& p,
                                              const http::Request& r) const {
  TY_ASSIGN_OR_RETURN(const std::optional<std::int64_t> serial, serialOf(r));
  const std::string id = r.PathValue("reader");
  TY_ASSIGN_OR_RETURN(const reportPromptGuard g, lockedReportPrompt(ctx, p, false, id));
  if (!g->run || !serial) return std::unexpected(staleInteraction());
  heldReportRun& run = *g->run;
  if (!run.parameterReader.empty()) {
    // Made by an earlier correction: the same pair again, while it lives.
    TY_ASSIGN_OR_RETURN(const reportPromptGuard parameters,
                        lockedReportPrompt(ctx, p, false, run.parameterReader));
    TY_ASSIGN_OR_RETURN(const std::string state, reportRunWire(ctx, id, *g.r));
    return Reply{correctionWire(state, reportPromptWire(run.parameterReader, *parameters.r))};
  }
  if (*serial != run.sequence || !reportParametersCorrectable(*g.r)) {
    return std::unexpected(fail(409, "This report cannot return to its parameters."));
  }
  if (!run.complete) {
    if (const Status cancelled = cancelOwnedReport(ctx, *g.r); !cancelled) {
      return std::unexpected(reportRunFailure(cancelled.error(), id, run));
    }
  }
  TY_ASSIGN_OR_RETURN(std::string state, reportRunWire(ctx, id, *g.r));
  // The report completed before the cancellation took: nothing to correct.
  if (run.execution.Result.Outcome != "cancelled") return Reply{correctionWire(state, "")};

  std::map<std::string, std::string> initial = run.request.Params;
  if (g->prompt) {
    for (auto& [name, text] : reportDraftTexts(g->h->d)) initial[name] = std::move(text);
  }
  std::vector<std::optional<app::ReportRecord>> current;
  if (run.request.Current) current.push_back(run.request.Current);
  const app::Session& session = g->h->session;
  TY_ASSIGN_OR_RETURN(
      std::shared_ptr<const engine::ReportPrompt> prompt,
      engine::NewReportPrompt(*e_, ctx, session, run.request.ID, &initial, current));
  TY_ASSIGN_OR_RETURN(entry::State first, prompt->Begin(ctx, session));
  TY_ASSIGN_OR_RETURN(auto opened,
                      holdReportPrompt(ctx, p, std::move(prompt), session, std::move(first)));
  run.parameterReader = std::move(opened.first);
  TY_ASSIGN_OR_RETURN(state, reportRunWire(ctx, id, *g.r));
  return Reply{correctionWire(state, opened.second)};
}

}  // namespace tessaly::web
