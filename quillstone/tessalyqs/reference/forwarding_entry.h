// A field entry that hands every operation on to another one, by default
// the framework's own, so that a product hook derives from it and overrides
// only the operations that are its own.
#ifndef QUILLSTONE_TESSALYQS_REFERENCE_FORWARDING_ENTRY_H_
#define QUILLSTONE_TESSALYQS_REFERENCE_FORWARDING_ENTRY_H_

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/app/hooks.h"
#include "tessaly/base/error.h"
#include "tessaly/dict/dict.h"
#include "tessaly/entry/model.h"
#include "tessaly/record/draft.h"

namespace quillstone::tessalyqs {

// Calls run one way, from this object to the fallback. If the fallback calls an operation on
// itself, it reaches its own version and not an override in a class derived from here.
// locateMatches, for one, overrides Prepare and leaves the other five operations to the fallback.
class forwardingFieldEntry : public tessaly::app::FieldEntry {
 public:
  // `fallback` receives every operation; none means the framework's default
  // field entry.
  explicit forwardingFieldEntry(std::shared_ptr<const tessaly::app::FieldEntry> fallback = nullptr);

  // `override` ties the signature to the base class: if the base changes, the build stops here
  // rather than leaving a method that is no longer reached through the base.
  tessaly::Result<tessaly::dict::Picture> Picture(const tessaly::Context& ctx,
                                                  const tessaly::app::Session& session,
                                                  tessaly::store::Reader* reader,
                                                  std::string_view field) const override;
  tessaly::Result<tessaly::entry::Result> Prepare(const tessaly::Context& ctx,
                                                  const tessaly::app::Session& session,
                                                  tessaly::store::Reader* reader,
                                                  tessaly::record::Draft& draft,
                                                  const tessaly::entry::Eval& eval) const override;
  tessaly::Result<bool> When(const tessaly::Context& ctx, const tessaly::app::Session& session,
                             tessaly::record::Draft& draft,
                             const tessaly::entry::Eval& eval) const override;
  tessaly::Result<tessaly::entry::Result> Valid(const tessaly::Context& ctx,
                                                const tessaly::app::Session& session,
                                                tessaly::store::Reader* reader,
                                                tessaly::record::Draft& draft,
                                                const tessaly::entry::Eval& eval) const override;
  tessaly::Result<std::vector<tessaly::app::Shortcut>> Shortcuts(
      const tessaly::Context& ctx, const tessaly::app::Session& session,
      tessaly::record::Draft& draft, std::string_view form) const override;
  // The reader is a reference here but a pointer in Picture, Prepare and Valid, while When and
  // Shortcuts get none; an override has to keep the form of the operation it replaces.
  tessaly::Result<tessaly::entry::Result> RunShortcut(
      const tessaly::Context& ctx, const tessaly::app::Session& session,
      tessaly::store::Reader& reader, tessaly::record::Draft& draft,
      const tessaly::entry::Eval& eval, std::string_view name,
      const std::map<std::string, std::string>& args) const override;

 private:
  // Shared ownership keeps the fallback alive at least as long as this object. The operations
  // dereference it without a test.
  std::shared_ptr<const tessaly::app::FieldEntry> fallback_;
};

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_REFERENCE_FORWARDING_ENTRY_H_
