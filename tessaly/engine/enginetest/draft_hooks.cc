#include "tessaly/engine/enginetest/draft_hooks.h"

#include <utility>

namespace tessaly::engine::enginetest {

HookResolver HookFor(std::string owner, std::shared_ptr<const app::Hook> hook) {
  return [owner = std::move(owner),
          hook = std::move(hook)](std::string_view asked) -> std::shared_ptr<const app::Hook> {
    return asked == owner ? hook : nullptr;
  };
}

Status DefaultsFake::Defaults(const Context& /*ctx*/, const app::Session& session,
                              store::Reader& reader, record::Draft& draft) const {
  calls_.Add(
      {.session = session, .reader = &reader, .draft = record::CloneDraft(draft), .record = {}});
  if (!script_) return {};
  return script_(session, reader, draft);
}

Result<record::ValueMap> DisplayFake::Display(const Context& /*ctx*/, const app::Session& session,
                                              store::Reader& reader,
                                              const record::Record& record) const {
  calls_.Add(
      {.session = session, .reader = &reader, .draft = {}, .record = record::CloneRecord(record)});
  if (!script_) return record::ValueMap{};
  return script_(session, reader, record);
}

Status RelationControlFake::RelationControl(const Context& /*ctx*/, const app::Session& session,
                                            record::Draft& draft) const {
  calls_.Add(
      {.session = session, .reader = nullptr, .draft = record::CloneDraft(draft), .record = {}});
  if (!script_) return {};
  return script_(session, draft);
}

}  // namespace tessaly::engine::enginetest
