// The catalog's conversions into an SQL store: the catalog's canonical
// entity and table conversion, its search indexes alone, and the groups
// that convert it with the tables its hooks read (counters, the users'
// SYSTEM rows, and the orders with their service lines). The application
// definition's first migration is the catalog-with-orders group.
//
// Pure builders over the catalog behaviour; each call makes new records.
#ifndef QUILLSTONE_TESSALYQS_APPLICATION_CATALOG_CONVERSION_H_
#define QUILLSTONE_TESSALYQS_APPLICATION_CATALOG_CONVERSION_H_

#include <cstdint>

#include "quillstone/conversion/conversion.h"
#include "quillstone/conversion/group.h"
#include "quillstone/tessalyqs/reference/catalog_entity.h"
#include "tessaly/base/error.h"
#include "tessaly/dict/dict.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs {

// The catalog's entity on "qs_ty_catalog", every key upper-cased on its
// first part, ordered physically then by id, and indexed.
tessaly::dict::Entity catalogCanonicalEntity(const CatalogBehavior& catalog);

// The catalog's table conversion at `version`, its statements read from
// the canonical tables of the catalog and the counters.
tessaly::Result<conversion::TableConversion> catalogConversion(const CatalogBehavior& catalog,
                                                               std::int64_t version);

// "QS Catalog search indexes v1": only the catalog's search indexes.
tessaly::Result<tessaly::store::Migration> catalogSearchIndexMigration(
    const CatalogBehavior& catalog, std::int64_t version);

// "QS Catalog counters and profiles canonical copy v1": the catalog, the
// counters and SYSTEM, the profile statement reading qs_ty_system.
tessaly::Result<conversion::ConversionGroup> CatalogWithProfilesConversion(
    const CatalogBehavior& catalog, std::int64_t version);

// "QS Catalog profiles and Orders canonical copy v1": the profiles group
// joined with the orders and their service lines.
tessaly::Result<conversion::ConversionGroup> CatalogWithOrdersConversion(
    const CatalogBehavior& catalog, std::int64_t version);

// "QS Catalog and counters canonical copy v1": the catalog and the
// counters.
tessaly::Result<conversion::ConversionGroup> CatalogWithCountersConversion(
    const CatalogBehavior& catalog, std::int64_t version);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_APPLICATION_CATALOG_CONVERSION_H_
