// The legacy table manifest as the posting rules look fields up in it: read
// once per process, immutable afterwards, shared by every thread.
#ifndef QUILLSTONE_TESSALYQS_POSTING_MANIFEST_H_
#define QUILLSTONE_TESSALYQS_POSTING_MANIFEST_H_

#include <string_view>

#include "quillstone/schema/catalog.h"
#include "tessaly/base/error.h"

namespace quillstone::tessalyqs {

// The field `field` of the legacy table named like `table` (upper case);
// `missing` is the message when either is absent.
tessaly::Result<const schema::Field*> postingField(std::string_view table, std::string_view field,
                                                   std::string_view missing);

// The whole run-time manifest.
tessaly::Result<const schema::Catalog*> postingCatalog();

// The legacy table named like `name` (compared upper case); "invalid
// record" when the manifest has none.
tessaly::Result<const schema::Table*> postingTable(std::string_view name);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_POSTING_MANIFEST_H_
