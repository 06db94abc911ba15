// The native statements of the DBF workspace: the table that answers each
// named statement of the product with a function over the legacy tables
// and the annotation buckets beside them, the record walks most of them
// use, and the service-basis statements.
//
// Natives run inside the store transaction of the request that runs them,
// on its task, and keep no state between calls; a streamed read keeps its
// own from one of its batches to the next.
#ifndef QUILLSTONE_TESSALYQS_WORKSPACE_STATEMENTS_H_
#define QUILLSTONE_TESSALYQS_WORKSPACE_STATEMENTS_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/record/record.h"
#include "tessaly/store/store.h"
#include "tessaly/store/zarerid/statements.h"

namespace quillstone::tessalyqs {

// A fresh statement table with every native of the product that stands on
// its own; later binders add theirs to the same maps.
tessaly::store::zarerid::Statements zareridStatements();

// Called once per record of a walk; an error ends the walk with it.
using RecordVisitor = std::function<tessaly::Status(const tessaly::record::Record& record)>;
// The same, handed the record to keep.
using RecordTaker = std::function<tessaly::Status(tessaly::record::Record&& record)>;

// Walks every record of `entity` in the order of its search key `key`
// within the deleted scope, keeping those that meet all of `conditions`
// (every record when there are none), a page of 256 records at a time
// with no examination limit. With `fields`, each record carries only those
// values, and a walk without conditions reads no others. Gives the first
// error of a page read or of the visitor.
tessaly::Status visitZareridKey(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                                std::string_view entity, std::string_view key,
                                tessaly::store::DeletedScope deleted,
                                const std::vector<tessaly::store::Condition>& conditions,
                                const RecordVisitor& visit,
                                const std::vector<std::string>& fields = {});

// The same walk, handing each record over to `take`.
tessaly::Status takeZareridKey(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                               std::string_view entity, std::string_view key,
                               tessaly::store::DeletedScope deleted,
                               const std::vector<tessaly::store::Condition>& conditions,
                               const RecordTaker& take,
                               const std::vector<std::string>& fields = {});

// The walk of takeZareridKey taken a page at a time, as a streamed read
// hands its rows over, forwards or, when `backward`, from the key's last
// record to its first.
class ZareridWalk {
 public:
  ZareridWalk(std::string_view entity, std::string_view key, tessaly::store::DeletedScope deleted,
              const std::vector<tessaly::store::Condition>& conditions,
              const std::vector<std::string>& fields = {}, bool backward = false);

  // Hands the records of the next page to `take`, in the walk's order;
  // false, reading nothing, once the walk has passed its last page. Gives
  // the error of the page read or of `take`.
  tessaly::Result<bool> next(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                             const RecordTaker& take);

 private:
  tessaly::store::Select select_;
  bool backward_ = false;
  bool ended_ = false;
};

// The walk of visitZareridKey from the key's last record to its first.
tessaly::Status visitZareridKeyBackward(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                                        std::string_view entity, std::string_view key,
                                        tessaly::store::DeletedScope deleted,
                                        const std::vector<tessaly::store::Condition>& conditions,
                                        const RecordVisitor& visit,
                                        const std::vector<std::string>& fields = {});

// The same walk in record-number order ("by_recno").
tessaly::Status visitZarerid(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                             std::string_view entity, tessaly::store::DeletedScope deleted,
                             const RecordVisitor& visit,
                             const std::vector<tessaly::store::Condition>& conditions = {},
                             const std::vector<std::string>& fields = {});

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_WORKSPACE_STATEMENTS_H_
