// The behaviour of the catalog of services and items (CATALOG): its
// entity, the defaults of a new item, the field entry of the form and of
// the search by item number, the save checks that number a new item, the
// form's fixed geometry and the four statements these read.
//
// An edit runs under the catalog settings it started with: the first
// Defaults or Prepare of a draft stores them in its working memory, and a
// save whose settings, read again, differ is refused, so the user reopens
// the item. A duplicate name is accepted only after an explicit question;
// the accepted name key stays with the draft.
//
// Built once per application definition and never changed; one object
// serves every request from any thread.
#ifndef QUILLSTONE_TESSALYQS_REFERENCE_CATALOG_ENTITY_H_
#define QUILLSTONE_TESSALYQS_REFERENCE_CATALOG_ENTITY_H_

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/schema/catalog.h"
#include "quillstone/tessalyqs/reference/profiles.h"
#include "quillstone/tessalyqs/reference/reference_files.h"
#include "tessaly/app/hooks.h"
#include "tessaly/auth/auth.h"
#include "tessaly/dict/dict.h"
#include "tessaly/entry/model.h"
#include "tessaly/layout/layout.h"
#include "tessaly/record/draft.h"
#include "tessaly/store/store.h"
#include "tessaly/work/decision.h"

namespace tessaly::app {
class Custom;
}  // namespace tessaly::app

namespace quillstone::tessalyqs {

// The working keys of a catalog draft: the settings snapshot as JSON
// {"Options": {"inventory", "currency"}, "Context"}, and the name key the
// user accepted as a duplicate.
inline constexpr std::string_view kCatalogSettingsKey = "qs.catalog.settings";
inline constexpr std::string_view kCatalogApprovalKey = "qs.catalog.approved_duplicate";

class CatalogBehavior final : public referenceBehavior,
                              public tessaly::app::DefaultsHook,
                              public tessaly::app::EntryHandlersHook,
                              public tessaly::app::FormPresentation {
 public:
  CatalogBehavior(schema::Table source, CatalogSettingsReader read_settings);

  // "catalog" for the form's fields, "catalog-search" for the search by
  // item number.
  std::vector<std::string> EntryHandlers() const override;
  // "qs.counter.find", "qs.catalog.number_occupied", "qs.catalog.profile"
  // and "qs.catalog.names", each with its SQLite text.
  std::vector<tessaly::store::Statement> Statements() const;
  // The CATALOG entity, built afresh on each call.
  tessaly::dict::Entity Entity() const;

  tessaly::Status Defaults(const tessaly::Context& ctx, const tessaly::app::Session& session,
                           tessaly::store::Reader& reader,
                           tessaly::record::Draft& draft) const override;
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
  // Re-checks the whole item inside the save's unit and numbers a new
  // one; never asks for a replacement.
  tessaly::Result<std::optional<tessaly::app::Replacement>> BeforeWrite(
      const tessaly::Context& ctx, tessaly::work::Unit& unit,
      tessaly::record::Draft& draft) const override;
  // The form's geometry as a layout map for CATALOG / "catalog"; null for
  // every other pair.
  tessaly::Result<nlohmann::json> Layout(const tessaly::Context& ctx,
                                         const tessaly::app::Session& session,
                                         std::string_view entity,
                                         std::string_view form) const override;

  // The form geometry as a layout form.
  tessaly::Result<tessaly::layout::Form> Geometry() const;

 private:
  tessaly::Status capture(const tessaly::Context& ctx, const tessaly::auth::Principal& principal,
                          tessaly::store::Reader* reader, tessaly::record::Draft& draft) const;
  tessaly::Result<CatalogSettings> current(const tessaly::Context& ctx,
                                           const tessaly::auth::Principal& principal,
                                           tessaly::store::Reader& reader) const;
  tessaly::Result<tessaly::entry::Result> validField(const tessaly::Context& ctx,
                                                     tessaly::store::Reader* reader,
                                                     tessaly::record::Draft& draft,
                                                     const tessaly::entry::Eval& eval) const;
  tessaly::Status checkManaged(const tessaly::record::Draft& draft,
                               const catalog::Options& options) const;
  tessaly::Status checkChoices(const tessaly::record::Draft& draft,
                               const catalog::Options& options) const;
  tessaly::Status checkDuplicate(const tessaly::Context& ctx, tessaly::work::Unit& unit,
                                 const tessaly::record::Draft& draft) const;

  schema::Table source_;
  std::map<std::string, schema::Field, std::less<>> fields_;
  CatalogSettingsReader read_settings_;
};

// The catalog behaviour over the run-time CATALOG table: "catalog settings
// reader is required" without a reader, "catalog structure is missing"
// without the table, and the errors of loading the legacy catalogue.
tessaly::Result<std::shared_ptr<const CatalogBehavior>> NewCatalog(
    CatalogSettingsReader read_settings);

// The catalog behaviour `application` holds for CATALOG; null when it
// holds another or none.
std::shared_ptr<const CatalogBehavior> ApplicationCatalog(const tessaly::app::Custom& application);

// The settings a catalog draft was opened under: "catalog edit has no
// settings snapshot" when none was taken, the parse error, or the options'
// own refusal.
tessaly::Result<CatalogSettings> capturedCatalogSettings(const tessaly::record::Draft& draft);

// Whether a live item other than `record_id` bears `name`: trailing blanks
// cut on both sides, compared with simple Unicode case folding. Fails with
// "catalog name reader returned an invalid shape" for a row of other than
// one value; the rows are closed on every way out.
tessaly::Result<bool> catalogNameExists(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                                        std::int64_t record_id, std::string_view name);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_REFERENCE_CATALOG_ENTITY_H_
