// The rows of one line relation of a stored record, the unit in which a
// reader loads and saves them apart from their owner.
#ifndef TESSALY_ENGINE_RELATED_COLLECTION_H_
#define TESSALY_ENGINE_RELATED_COLLECTION_H_

#include <string>
#include <vector>

#include "tessaly/record/draft.h"
#include "tessaly/record/record.h"

namespace tessaly::engine {

// The rows of one line relation of a stored record, read and saved apart
// from the record itself.
struct RelatedCollection {
  // The owner as read, less the fields the reader may not view; its
  // entity, identity and version name it when the collection is saved.
  record::Record Owner{};
  std::string Relation{};
  // Loaded rows carry their stored row as Base; a caller may change
  // values, add rows without a Base and mark rows Remove.
  std::vector<record::Line> Rows{};
};

}  // namespace tessaly::engine

#endif  // TESSALY_ENGINE_RELATED_COLLECTION_H_
