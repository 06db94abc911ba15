// Report prompts: the parameters of one report of a session's catalogue
// entered as a GetBox dialog on a temporary draft of the entity "$report."
// and the report ID, and the report request an accepted dialog gives.
//
// A prompt is made once per opening of a report's parameter dialog, for
// one session; every call repeats the access rule (same session, user,
// business date, time zone and company; "view" and "report" on the
// report's entity). It is never changed after it is made, so concurrent
// calls need no lock; the holder serialises the steps of one dialog.
#ifndef TESSALY_ENGINE_REPORT_PROMPT_H_
#define TESSALY_ENGINE_REPORT_PROMPT_H_

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/engine/engine.h"
#include "tessaly/engine/help_internal.h"
#include "tessaly/engine/report.h"
#include "tessaly/entry/runtime.h"
#include "tessaly/report/definition/definition.h"

namespace tessaly::engine {

class ReportPrompt final : public reportLookup, public std::enable_shared_from_this<ReportPrompt> {
 public:
  // A copy of the dialog: one field per parameter, in the definition's
  // order.
  dict::Dialog Dialog() const { return spec_; }
  // A copy of the decoded parameters, the day defaults applied.
  std::vector<report::definition::Parameter> Parameters() const { return body_.Parameters; }
  ReportContext Context() const { return display_; }

  Status Authorize(const tessaly::Context& ctx, const app::Session& session) const;
  // The first entry state of a fresh copy of the starting draft; without
  // parameters a state that is ready and done at once.
  Result<entry::State> Begin(const tessaly::Context& ctx, const app::Session& session) const;
  Result<entry::State> Step(const tessaly::Context& ctx, const app::Session& session,
                            const entry::State& state, const entry::Intent& intent) const;
  // The request of an accepted dialog state: the parameters resolved, no
  // answers, the prompt's actual date and the declaration's hash.
  Result<ReportRequest> Request(const tessaly::Context& ctx, const app::Session& session,
                                const entry::State& state, const work::OperationID& op,
                                std::int64_t revision) const;
  // The Help list of a parameter field, and a row chosen from it.
  Result<HelpPage> Help(const tessaly::Context& ctx, const app::Session& session,
                        std::string_view field, const HelpRequest& request,
                        const std::shared_ptr<const app::Hook>& behavior) const;
  Result<HelpChoice> SelectRecord(const tessaly::Context& ctx, const app::Session& session,
                                  std::string_view field, const record::ID& id,
                                  std::int64_t version, const value::Value& expected) const;
  Result<value::Value> Select(const tessaly::Context& ctx, const app::Session& session,
                              std::string_view field, const record::ID& id, std::int64_t version,
                              const value::Value& expected) const;

  const Engine* engine() const override { return e_; }
  std::string_view dialogName() const override { return spec_.name; }
  Status check(const tessaly::Context& ctx, const record::Draft* draft) const override;

 private:
  friend Result<std::shared_ptr<const ReportPrompt>> NewReportPrompt(
      const Engine& engine, const tessaly::Context& ctx, const app::Session& session,
      std::string_view report, const std::map<std::string, std::string>* initial,
      const std::vector<std::optional<app::ReportRecord>>& current);

  explicit ReportPrompt(const Engine& engine) : e_(&engine) {}

  Status access(const tessaly::Context& ctx, const app::Session& session) const;
  const dict::Field* field(std::string_view name) const;
  const report::definition::Parameter* parameter(std::string_view name) const;
  std::map<std::string, std::string> texts(const record::Draft& draft) const;
  std::map<std::string, std::string> resolutionTexts(const record::Draft& draft) const;
  Result<value::Value> parseDefault(const dict::Field& field,
                                    const report::definition::Parameter& parameter,
                                    std::string_view text) const;
  Result<record::ValueMap> dependentDefaults(const record::Draft& draft,
                                             std::string_view active) const;
  Result<dict::Field> parameterField(const report::definition::Parameter& parameter) const;
  tessaly::Context lookupContext(const tessaly::Context& ctx, const app::Session& session) const;
  entry::Hooks hooks() const;

  const Engine* e_;
  std::optional<app::ReportRecord> current_{};
  app::ReportDefinition definition_{};
  report::definition::Definition body_{};
  ReportContext display_{};
  app::Session session_{};
  dict::Dialog spec_{};
  record::Draft initial_{};
  std::shared_ptr<const entry::Runtime> runtime_{};
};

// A prompt of the session's report `report`: `initial` (may be null)
// holds parameter values as texts that replace the defaults, and `current`
// at most one record a document report is run for.
Result<std::shared_ptr<const ReportPrompt>> NewReportPrompt(
    const Engine& engine, const tessaly::Context& ctx, const app::Session& session,
    std::string_view report, const std::map<std::string, std::string>* initial = nullptr,
    const std::vector<std::optional<app::ReportRecord>>& current = {});

}  // namespace tessaly::engine

#endif  // TESSALY_ENGINE_REPORT_PROMPT_H_
