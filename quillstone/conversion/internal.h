// What the conversion builders share inside the package.
#ifndef QUILLSTONE_CONVERSION_INTERNAL_H_
#define QUILLSTONE_CONVERSION_INTERNAL_H_

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/schema/catalog.h"
#include "quillstone/schema/names.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/dict/dict.h"
#include "tessaly/store/store.h"

namespace quillstone::conversion {

// `name` as an SQL identifier: in double quotes, inner ones doubled.
using schema::QuoteIdentifier;
// `text` as an SQL string literal: in single quotes, inner ones doubled.
std::string quoteLiteral(std::string_view text);

// The label a conversion's messages and migration name use.
std::string conversionLabel(const schema::Table& source);

// Everything the copy step of a conversion needs, fixed when the conversion
// is built.
struct copyPlan {
  std::string prefix;  // of the conversion statements' names
  std::string label;
  std::vector<schema::Field> fields;  // the legacy fields in record order
  bool preserveTextNulls = false;
  std::map<std::string, tessaly::dict::Field, std::less<>> entityFields;  // by name
  std::string sourceLayout;  // JSON array of the source column names
  std::string targetLayout;  // JSON array of the target column names
};

using Step = std::function<tessaly::Status(const tessaly::Context&, tessaly::store::Writer&)>;

// The migration step that copies the earlier store's snapshot into the
// canonical table row by row.
Step copyStep(copyPlan plan);

}  // namespace quillstone::conversion

#endif  // QUILLSTONE_CONVERSION_INTERNAL_H_
