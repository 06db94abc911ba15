// Recording fakes of the hooks that make and finish drafts: Defaults,
// Display and RelationControl. Each answers with a script the test gives
// and records every call. Safe for concurrent use.
#ifndef TESSALY_ENGINE_ENGINETEST_DRAFT_HOOKS_H_
#define TESSALY_ENGINE_ENGINETEST_DRAFT_HOOKS_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tessaly/app/hooks.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/engine/engine.h"
#include "tessaly/engine/enginetest/call_log.h"
#include "tessaly/engine/enginetest/enginetest.h"
#include "tessaly/record/draft.h"
#include "tessaly/record/record.h"
#include "tessaly/store/store.h"

namespace tessaly::engine::enginetest {

// A resolver that gives `hook` for `owner` and nothing for every other
// owner.
HookResolver HookFor(std::string owner, std::shared_ptr<const app::Hook> hook);

// What one hook call was given.
struct HookCall {
  app::Session session{};
  // The reader the hook was handed; null for a hook that gets none.
  const store::Reader* reader = nullptr;
  // The draft as the hook received it (Defaults, RelationControl).
  record::Draft draft{};
  // The record the hook received (Display).
  record::Record record{};
};

// Fills a new draft by its script; without one it leaves the draft alone.
class DefaultsFake : public app::DefaultsHook {
 public:
  using Script = std::function<Status(const app::Session&, store::Reader&, record::Draft&)>;

  explicit DefaultsFake(Script script = {}) : script_(std::move(script)) {}

  Status Defaults(const Context& ctx, const app::Session& session, store::Reader& reader,
                  record::Draft& draft) const override;
  std::vector<HookCall> Calls() const { return calls_.Calls(); }

 private:
  Script script_;
  CallLog<HookCall> calls_;
};

// Answers with its script's values; without one with no values.
class DisplayFake : public app::DisplayHook {
 public:
  using Script = std::function<Result<record::ValueMap>(const app::Session&, store::Reader&,
                                                        const record::Record&)>;

  explicit DisplayFake(Script script = {}) : script_(std::move(script)) {}

  Result<record::ValueMap> Display(const Context& ctx, const app::Session& session,
                                   store::Reader& reader,
                                   const record::Record& record) const override;
  std::vector<HookCall> Calls() const { return calls_.Calls(); }

 private:
  Script script_;
  CallLog<HookCall> calls_;
};

// Changes the loaded draft by its script; without one it leaves it alone.
class RelationControlFake : public app::RelationControlHook {
 public:
  using Script = std::function<Status(const app::Session&, record::Draft&)>;

  explicit RelationControlFake(Script script = {}) : script_(std::move(script)) {}

  Status RelationControl(const Context& ctx, const app::Session& session,
                         record::Draft& draft) const override;
  std::vector<HookCall> Calls() const { return calls_.Calls(); }

 private:
  Script script_;
  CallLog<HookCall> calls_;
};

}  // namespace tessaly::engine::enginetest

#endif  // TESSALY_ENGINE_ENGINETEST_DRAFT_HOOKS_H_
