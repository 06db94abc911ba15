// The edit guard of a file whose records are marked deleted instead of
// erased (customers and cash-register receipts): who may add, edit, delete
// or restore one, asked of the file's mark statement before the engine
// offers the action. The delete and restore policies of the workspace ask
// the same rights again inside the unit that writes the mark.
//
// A guard holds only its file's names; one object serves every request
// from any thread.
#ifndef QUILLSTONE_TESSALYQS_REFERENCE_RECORD_MARKS_H_
#define QUILLSTONE_TESSALYQS_REFERENCE_RECORD_MARKS_H_

#include <cstdint>
#include <string>

#include "quillstone/tessalyqs/reference/marks.h"
#include "tessaly/app/hooks.h"
#include "tessaly/store/store.h"
#include "tessaly/work/decision.h"

namespace quillstone::tessalyqs {

class markGuard final : public tessaly::app::EditGuard {
 public:
  explicit markGuard(markFile file) : file_(file) {}

  // "add" continues; "edit" continues except for a receipt, which is
  // cancelled with "Existing receipts cannot be edited."; "delete" and
  // "restore" need the user's right from the mark statement ("engine: not
  // allowed" without it), a receipt's delete asks "register.delete" first
  // and the restore of a freed slot is cancelled. A record of another file
  // or of a composite identity is "invalid record"; the statement's rows
  // are closed on every way out.
  tessaly::Result<tessaly::app::Verdict> Guard(const tessaly::Context& ctx,
                                               const tessaly::app::Session& session,
                                               tessaly::store::Reader& reader,
                                               tessaly::auth::Action action,
                                               const tessaly::record::Record* record) const override;

  // "qs.<entity in lower case>.mark": the user name and the record's
  // identity in; one row of three bools out: may delete, may restore, the
  // record's slot was freed. No row for an unknown user, a user named
  // STUDENT or a name held twice.
  tessaly::store::Statement statement() const;

  // The schema change "QS <label> marking" of the SQL store at `version`:
  // a per-user rights view of the file and a trigger that refuses a change
  // of the deletion stamp by a user without the matching right ("<label>
  // permission changed") and records each delete and restore in
  // qs_ty_mark_events.
  tessaly::store::Migration migration(std::int64_t version) const;

 private:
  tessaly::Result<tessaly::app::Verdict> judge(tessaly::store::Rows& rows,
                                               tessaly::auth::Action action) const;

  markFile file_;
};

// The question put before a receipt is deleted.
tessaly::work::Decision receiptDeleteQuestion();

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_REFERENCE_RECORD_MARKS_H_
