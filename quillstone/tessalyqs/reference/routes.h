// The behaviour of the Routes file (ROUTES, "Crews & routes"): one record
// per crew or route with a start and an end hour for each day of the week.
// It declares the entity, rounds and checks each field as the user leaves
// it (hours to their one decimal), fills a new record, checks a record
// before it is written, serves the form's fixed geometry and builds the
// storage-neutral conversion of the table.
//
// Built once per application definition and never changed; one object
// serves every request from any thread. It reads no store.
#ifndef QUILLSTONE_TESSALYQS_REFERENCE_ROUTES_H_
#define QUILLSTONE_TESSALYQS_REFERENCE_ROUTES_H_

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/conversion/conversion.h"
#include "quillstone/schema/catalog.h"
#include "quillstone/tessalyqs/reference/reference_files.h"
#include "tessaly/app/hooks.h"
#include "tessaly/dict/dict.h"
#include "tessaly/entry/model.h"

namespace quillstone::tessalyqs {

class RoutesBehavior final : public referenceBehavior,
                             public tessaly::app::DefaultsHook,
                             public tessaly::app::EntryHandlersHook,
                             public tessaly::app::FormPresentation {
 public:
  explicit RoutesBehavior(schema::Table source);

  tessaly::dict::Entity Entity() const;
  tessaly::Result<conversion::TableConversion> Conversion(std::int64_t version) const;

  std::vector<std::string> EntryHandlers() const override;
  tessaly::Status Defaults(const tessaly::Context& ctx, const tessaly::app::Session& session,
                           tessaly::store::Reader& reader,
                           tessaly::record::Draft& draft) const override;
  // Rounds an hour half away from zero to its one decimal and refuses, as
  // the field's message, what the legacy field cannot hold.
  tessaly::Result<tessaly::entry::Result> Valid(const tessaly::Context& ctx,
                                                const tessaly::app::Session& session,
                                                tessaly::store::Reader* reader,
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

// "Routes structure is missing" without the table, and the errors of
// loading the legacy catalogue.
tessaly::Result<std::shared_ptr<const RoutesBehavior>> NewRoutes();

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_REFERENCE_ROUTES_H_
