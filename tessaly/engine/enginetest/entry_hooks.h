// Recording fakes of the hooks that guard actions and drive GetBox entry:
// EditGuard, FieldEntry and DialogAccept. Each answers with a script the
// test gives (the framework's answer without one) and records every call.
// Safe for concurrent use.
#ifndef TESSALY_ENGINE_ENGINETEST_ENTRY_HOOKS_H_
#define TESSALY_ENGINE_ENGINETEST_ENTRY_HOOKS_H_

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/app/hooks.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/engine/enginetest/call_log.h"
#include "tessaly/entry/model.h"
#include "tessaly/record/draft.h"
#include "tessaly/record/record.h"
#include "tessaly/store/store.h"

namespace tessaly::engine::enginetest {

// Answers each Guard with its script; without one with Continue.
class EditGuardFake : public app::EditGuard {
 public:
  struct Call {
    app::Session session{};
    const store::Reader* reader = nullptr;
    std::string action{};
    // The stored record the guard was shown; none for "add".
    std::optional<record::Record> record{};
  };
  using Script = std::function<tessaly::Result<app::Verdict>(auth::Action, const record::Record*)>;

  explicit EditGuardFake(Script script = {}) : script_(std::move(script)) {}

  tessaly::Result<app::Verdict> Guard(const Context& ctx, const app::Session& session,
                                      store::Reader& reader, auth::Action action,
                                      const record::Record* record) const override;
  std::vector<Call> Calls() const { return calls_.Calls(); }

 private:
  Script script_;
  CallLog<Call> calls_;
};

// A field-entry behaviour whose Prepare, When and Valid answer from their
// scripts (accept, true, accept without one) and whose Picture answers
// from a table (the empty PICTURE for a field it lacks). It offers no
// shortcuts.
class FieldEntryFake : public app::FieldEntry {
 public:
  struct Call {
    // "Picture", "Prepare", "When" or "Valid".
    std::string hook{};
    app::Session session{};
    const store::Reader* reader = nullptr;
    // The field a Picture call asked for; the evaluation's field otherwise.
    std::string field{};
    entry::Eval eval{};
  };
  using Script = std::function<tessaly::Result<entry::Result>(record::Draft&, const entry::Eval&)>;

  Script prepare{};
  std::function<tessaly::Result<bool>(record::Draft&, const entry::Eval&)> when{};
  Script valid{};
  std::map<std::string, std::string> pictures{};

  tessaly::Result<dict::Picture> Picture(const Context& ctx, const app::Session& session,
                                         store::Reader* reader,
                                         std::string_view field) const override;
  tessaly::Result<entry::Result> Prepare(const Context& ctx, const app::Session& session,
                                         store::Reader* reader, record::Draft& draft,
                                         const entry::Eval& eval) const override;
  tessaly::Result<bool> When(const Context& ctx, const app::Session& session, record::Draft& draft,
                             const entry::Eval& eval) const override;
  tessaly::Result<entry::Result> Valid(const Context& ctx, const app::Session& session,
                                       store::Reader* reader, record::Draft& draft,
                                       const entry::Eval& eval) const override;
  tessaly::Result<std::vector<app::Shortcut>> Shortcuts(const Context& ctx,
                                                        const app::Session& session,
                                                        record::Draft& draft,
                                                        std::string_view form) const override;
  tessaly::Result<entry::Result> RunShortcut(
      const Context& ctx, const app::Session& session, store::Reader& reader, record::Draft& draft,
      const entry::Eval& eval, std::string_view name,
      const std::map<std::string, std::string>& args) const override;

  std::vector<Call> Calls() const { return calls_.Calls(); }
  // The calls of one hook, in order.
  std::vector<Call> CallsOf(std::string_view hook) const;

 private:
  // Records the call of `hook` and answers by `script`; without one it
  // accepts.
  tessaly::Result<entry::Result> answer(std::string hook, const Script& script,
                                        const app::Session& session, store::Reader* reader,
                                        record::Draft& draft, const entry::Eval& eval) const;

  CallLog<Call> calls_;
};

// Answers each Accept with its script; without one with OK. Records the
// drafts it was given.
class DialogAcceptFake : public app::DialogAccept {
 public:
  using Script = std::function<tessaly::Result<entry::AcceptVerdict>(const record::Draft&)>;

  explicit DialogAcceptFake(Script script = {}) : script_(std::move(script)) {}

  tessaly::Result<entry::AcceptVerdict> Accept(const Context& ctx, const app::Session& session,
                                               store::Reader& reader,
                                               record::Draft draft) const override;
  std::vector<record::Draft> Calls() const { return calls_.Calls(); }

 private:
  Script script_;
  CallLog<record::Draft> calls_;
};

}  // namespace tessaly::engine::enginetest

#endif  // TESSALY_ENGINE_ENGINETEST_ENTRY_HOOKS_H_
