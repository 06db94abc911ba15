/*
 * Implements fakes that write a call to their log first and then work out the answer, so a call
 * whose script returns an error still shows up in the log. Prepare and Valid share one path
 * through answer, while Picture and When log for themselves because they return other types.
 * Shortcuts and RunShortcut log nothing. CallsOf reads the log back for a single hook name.
 */
#include "tessaly/engine/enginetest/entry_hooks.h"

#include <utility>

namespace tessaly::engine::enginetest {

tessaly::Result<app::Verdict> EditGuardFake::Guard(const Context& /*ctx*/,
                                                   const app::Session& session,
                                                   store::Reader& reader, auth::Action action,
                                                   const record::Record* record) const {
  // The session and the record are held by value so the entry can be read after the caller's
  // objects have gone. The reader is kept as a bare address, good for checking which reader was
  // passed but not for reading through later. A null record is logged as nullopt.
  calls_.Add(
      {.session = session,
       .reader = &reader,
       .action = std::string(action),
       .record = record == nullptr ? std::nullopt : std::optional(record::CloneRecord(*record))});
  // The test must come first, as calling an empty std::function throws. The script receives the
  // caller's own pointer, so it has to cope with a null record.
  if (!script_) return app::Verdict{.Outcome = app::Outcome::Continue};
  return script_(action, record);
}

tessaly::Result<dict::Picture> FieldEntryFake::Picture(const Context& /*ctx*/,
                                                       const app::Session& session,
                                                       store::Reader* reader,
                                                       std::string_view field) const {
  calls_.Add(
      {.hook = "Picture", .session = session, .reader = reader, .field = std::string(field)});
  // The map's default ordering has no lookup by string_view, hence the temporary string.
  auto it = pictures.find(std::string(field));
  return it == pictures.end() ? dict::Picture() : it->second;
}

tessaly::Result<entry::Result> FieldEntryFake::answer(std::string hook, const Script& script,
                                                      const app::Session& session,
                                                      store::Reader* reader, record::Draft& draft,
                                                      const entry::Eval& eval) const {
  // The draft is not part of the entry; a test that cares about its contents must look at it
  // inside the script, which may also change it.
  calls_.Add({.hook = std::move(hook),
              .session = session,
              .reader = reader,
              .field = eval.Field,
              .eval = eval});
  if (!script) return entry::Result{.Accept = true};
  return script(draft, eval);
}

tessaly::Result<entry::Result> FieldEntryFake::Prepare(const Context& /*ctx*/,
                                                       const app::Session& session,
                                                       store::Reader* reader, record::Draft& draft,
                                                       const entry::Eval& eval) const {
  return answer("Prepare", prepare, session, reader, draft, eval);
}

tessaly::Result<bool> FieldEntryFake::When(const Context& /*ctx*/, const app::Session& session,
                                           record::Draft& draft, const entry::Eval& eval) const {
  // When is given no reader, so the entry holds null.
  calls_.Add(
      {.hook = "When", .session = session, .reader = nullptr, .field = eval.Field, .eval = eval});
  if (!when) return true;
  return when(draft, eval);
}

tessaly::Result<entry::Result> FieldEntryFake::Valid(const Context& /*ctx*/,
                                                     const app::Session& session,
                                                     store::Reader* reader, record::Draft& draft,
                                                     const entry::Eval& eval) const {
  return answer("Valid", valid, session, reader, draft, eval);
}

tessaly::Result<std::vector<app::Shortcut>> FieldEntryFake::Shortcuts(
    const Context& /*ctx*/, const app::Session& /*session*/, record::Draft& /*draft*/,
    std::string_view /*form*/) const {
  return std::vector<app::Shortcut>{};
}

tessaly::Result<entry::Result> FieldEntryFake::RunShortcut(
    const Context& /*ctx*/, const app::Session& /*session*/, store::Reader& /*reader*/,
    record::Draft& /*draft*/, const entry::Eval& /*eval*/, std::string_view /*name*/,
    const std::map<std::string, std::string>& /*args*/) const {
  // Fails for whatever name is given, in keeping with the empty list from Shortcuts.
  return std::unexpected(Error(store::ErrUnknown));
}

std::vector<FieldEntryFake::Call> FieldEntryFake::CallsOf(std::string_view hook) const {
  std::vector<Call> out;
  for (Call& call : Calls()) {
    // Calls returns a copy of the log, so moving entries out of it leaves the log whole. With
    // Prepare, When, Prepare logged, asking for "Prepare" yields the first and third.
    if (call.hook == hook) out.push_back(std::move(call));
  }
  return out;
}

tessaly::Result<entry::AcceptVerdict> DialogAcceptFake::Accept(const Context& /*ctx*/,
                                                               const app::Session& /*session*/,
                                                               store::Reader& /*reader*/,
                                                               record::Draft draft) const {
  // A clone is logged because the script below still needs the draft itself.
  calls_.Add(record::CloneDraft(draft));
  if (!script_) return entry::AcceptVerdict{.OK = true};
  return script_(draft);
}

}  // namespace tessaly::engine::enginetest
