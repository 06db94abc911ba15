// The postal codes file: the legacy table ZIP, one record per postal code
// with its city, state, district, the two tax rates that orders at the
// code use, tax over tax, route and company. The declaration gives the ZIP
// entity its labels, pictures, search and form; the behaviour fills a new
// record from the user's profile, keeps the company number out of the
// hands of a user without an active company and serves the form's fixed
// geometry.
//
// The behaviour keeps no state; one object serves every request from any
// thread.
#ifndef QUILLSTONE_TESSALYQS_REFERENCE_POSTAL_H_
#define QUILLSTONE_TESSALYQS_REFERENCE_POSTAL_H_

#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/schema/catalog.h"
#include "quillstone/tessalyqs/reference/reference_files.h"
#include "tessaly/app/application.h"
#include "tessaly/app/hooks.h"
#include "tessaly/dict/dict.h"
#include "tessaly/entry/model.h"

namespace quillstone::tessalyqs {

class postalFile final : public referenceBehavior,
                         public tessaly::app::DefaultsHook,
                         public tessaly::app::EntryHandlersHook,
                         public tessaly::app::FormPresentation {
 public:
  explicit postalFile(schema::Table source);

  std::vector<std::string> EntryHandlers() const override;
  // The table's new-record defaults; COMPANY_ID empty without an active
  // company; TAX1 and TAX2 from the profile's TAX_RATE and TAX_RATE2 when
  // they hold a rate.
  tessaly::Status Defaults(const tessaly::Context& ctx, const tessaly::app::Session& session,
                           tessaly::store::Reader& reader,
                           tessaly::record::Draft& draft) const override;
  // COMPANY_ID only with an active company; every other field.
  tessaly::Result<bool> When(const tessaly::Context& ctx, const tessaly::app::Session& session,
                             tessaly::record::Draft& draft,
                             const tessaly::entry::Eval& eval) const override;
  tessaly::Result<std::optional<tessaly::app::Replacement>> BeforeWrite(
      const tessaly::Context& ctx, tessaly::work::Unit& unit,
      tessaly::record::Draft& draft) const override;
  tessaly::Result<nlohmann::json> Layout(const tessaly::Context& ctx,
                                         const tessaly::app::Session& session,
                                         std::string_view entity,
                                         std::string_view form) const override;

 private:
  schema::Table source_;
};

// Declares the ZIP entity for entry and registers a postalFile for it in
// `application`. "missing ZIP" without the table in the run-time
// catalogue, whose load errors come back as they are.
tessaly::Status declarePostal(tessaly::dict::Entity& entity, tessaly::app::Custom& application);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_REFERENCE_POSTAL_H_
