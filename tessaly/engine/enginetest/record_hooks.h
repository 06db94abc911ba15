// Recording fakes of the hooks a record's entry reaches besides field
// entry: LineItems, AbortControl, Suspension and SaveDecision. Each answers
// with a script the test gives (the framework's answer without one) and
// records the calls. Safe for concurrent use.
#ifndef TESSALY_ENGINE_ENGINETEST_RECORD_HOOKS_H_
#define TESSALY_ENGINE_ENGINETEST_RECORD_HOOKS_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/app/hooks.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/engine/enginetest/call_log.h"
#include "tessaly/entry/model.h"
#include "tessaly/record/draft.h"

namespace tessaly::engine::enginetest {

// One call of a fake below: the hook, the session's user and what the
// hook was told.
struct RecordHookCall {
  // "LineChanged", "Abort", "Suspend", "Resume" or "SaveChoice".
  std::string hook{};
  std::string user{};
  std::string relation{};
  std::int64_t line = 0;
  app::Choice choice{};
};

// The calls the fakes have received, shared by the fakes a test makes.
class HookLog : public CallLog<RecordHookCall> {
 public:
  // The hooks called, in order.
  std::vector<std::string> Hooks() const;
};

// Accepts each line change, or answers by its script.
class LineItemsFake : public app::LineItems {
 public:
  using Script =
      std::function<tessaly::Result<entry::Result>(record::Draft&, std::string_view, std::int64_t)>;
  LineItemsFake(HookLog& log, Script script = {}) : log_(log), script_(std::move(script)) {}

  tessaly::Result<entry::Result> LineChanged(const Context& ctx, const app::Session& session,
                                             record::Draft& draft, std::string_view relation,
                                             std::int64_t line,
                                             const entry::Eval& eval) const override;

 private:
  HookLog& log_;
  Script script_;
};

// Accepts each cancellation, or answers by its script.
class AbortControlFake : public app::AbortControl {
 public:
  using Script = std::function<tessaly::Result<entry::Result>(record::Draft&)>;
  AbortControlFake(HookLog& log, Script script = {}) : log_(log), script_(std::move(script)) {}

  tessaly::Result<entry::Result> Abort(const Context& ctx, const app::Session& session,
                                       record::Draft& draft,
                                       const entry::Eval& eval) const override;

 private:
  HookLog& log_;
  Script script_;
};

// Runs its script on the draft it is given when suspending or resuming;
// without one does nothing.
class SuspensionFake : public app::Suspension {
 public:
  using Script = std::function<Status(record::Draft&, bool resuming)>;
  SuspensionFake(HookLog& log, Script script = {}) : log_(log), script_(std::move(script)) {}

  Status Suspend(const Context& ctx, const app::Session& session,
                 record::Draft& draft) const override;
  Status Resume(const Context& ctx, const app::Session& session,
                record::Draft& draft) const override;

 private:
  HookLog& log_;
  Script script_;
};

// Answers the save question with the choice it received, or by its script.
class SaveDecisionFake : public app::SaveDecision {
 public:
  using Script = std::function<tessaly::Result<app::Choice>(app::Choice)>;
  SaveDecisionFake(HookLog& log, Script script = {}) : log_(log), script_(std::move(script)) {}

  tessaly::Result<app::Choice> SaveChoice(const Context& ctx, const app::Session& session,
                                          record::Draft& draft, app::Choice choice) const override;

 private:
  HookLog& log_;
  Script script_;
};

}  // namespace tessaly::engine::enginetest

#endif  // TESSALY_ENGINE_ENGINETEST_RECORD_HOOKS_H_
