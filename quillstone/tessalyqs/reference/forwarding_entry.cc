/*
 * Each operation here is a single call to the same operation of the held `fallback_` with the
 * arguments unchanged, and its Result, value or error, comes back as it is. The constructor
 * settles once which entry that is, so the operations make no choice of their own.
 */
#include "quillstone/tessalyqs/reference/forwarding_entry.h"

#include <utility>

#include "tessaly/app/contract.h"

namespace quillstone::tessalyqs {

using tessaly::Result;

// A null `fallback` is replaced by the field entry that ResolveEntity gives for a null argument.
// The condition is complete before either branch runs, so moving the pointer in the first branch
// cannot disturb the test.
forwardingFieldEntry::forwardingFieldEntry(std::shared_ptr<const tessaly::app::FieldEntry> fallback)
    : fallback_(fallback ? std::move(fallback) : tessaly::app::ResolveEntity(nullptr).FieldEntry) {}

Result<tessaly::dict::Picture> forwardingFieldEntry::Picture(const tessaly::Context& ctx,
                                                             const tessaly::app::Session& session,
                                                             tessaly::store::Reader* reader,
                                                             std::string_view field) const {
  return fallback_->Picture(ctx, session, reader, field);
}

// The fallback gets the caller's own draft by reference, so a change it makes there is seen by the
// caller. A derived class that overrides Prepare and still wants the fallback's work has to call
// this version itself; locateMatches does not, and so replaces it whole.
Result<tessaly::entry::Result> forwardingFieldEntry::Prepare(
    const tessaly::Context& ctx, const tessaly::app::Session& session,
    tessaly::store::Reader* reader, tessaly::record::Draft& draft,
    const tessaly::entry::Eval& eval) const {
  return fallback_->Prepare(ctx, session, reader, draft, eval);
}

Result<bool> forwardingFieldEntry::When(const tessaly::Context& ctx,
                                        const tessaly::app::Session& session,
                                        tessaly::record::Draft& draft,
                                        const tessaly::entry::Eval& eval) const {
  return fallback_->When(ctx, session, draft, eval);
}

Result<tessaly::entry::Result> forwardingFieldEntry::Valid(const tessaly::Context& ctx,
                                                           const tessaly::app::Session& session,
                                                           tessaly::store::Reader* reader,
                                                           tessaly::record::Draft& draft,
                                                           const tessaly::entry::Eval& eval) const {
  return fallback_->Valid(ctx, session, reader, draft, eval);
}

Result<std::vector<tessaly::app::Shortcut>> forwardingFieldEntry::Shortcuts(
    const tessaly::Context& ctx, const tessaly::app::Session& session,
    tessaly::record::Draft& draft, std::string_view form) const {
  return fallback_->Shortcuts(ctx, session, draft, form);
}

Result<tessaly::entry::Result> forwardingFieldEntry::RunShortcut(
    const tessaly::Context& ctx, const tessaly::app::Session& session,
    tessaly::store::Reader& reader, tessaly::record::Draft& draft, const tessaly::entry::Eval& eval,
    std::string_view name, const std::map<std::string, std::string>& args) const {
  return fallback_->RunShortcut(ctx, session, reader, draft, eval, name, args);
}

}  // namespace quillstone::tessalyqs
