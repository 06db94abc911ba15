// Who may set and clear the delete mark of a receipt (REGISTER) or a
// customer (CUSTOMER), judged from the user's row of SYSTEM: the mark
// statements the files' edit guard asks before it offers the action, and
// the delete and restore policies that ask again inside the unit that
// writes the mark and audit it. Beside them, the name statements of the
// advertising sources and the personnel and the future jobs of a contract.
//
// Everything runs inside the caller's store transaction and keeps no
// state; the policies are shared by every request.
#ifndef QUILLSTONE_TESSALYQS_REFERENCE_MARKS_H_
#define QUILLSTONE_TESSALYQS_REFERENCE_MARKS_H_

#include <string_view>
#include <utility>

#include "tessaly/app/application.h"
#include "tessaly/app/hooks.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/record/record.h"
#include "tessaly/store/store.h"
#include "tessaly/store/zarerid/statements.h"
#include "tessaly/work/unit.h"

namespace quillstone::tessalyqs {

// One markable file: its entity, its table as the SQL stores name it and
// the word the user reads.
struct markFile {
  std::string_view entity;
  std::string_view table;
  std::string_view label;
};

inline constexpr markFile kReceiptMarks{"REGISTER", "qs_ty_register", "Receipt"};
inline constexpr markFile kCustomerMarks{"CUSTOMER", "qs_ty_customer", "Customer"};

// The delete and restore policy of one markable file.
class zareridMark final : public tessaly::app::DeletePolicy, public tessaly::app::RestorePolicy {
 public:
  explicit zareridMark(markFile file) : file_(file) {}

  // May the user delete, may the user restore; "engine: not allowed" for
  // no name, "student", and none or several live SYSTEM rows of the name.
  tessaly::Result<std::pair<bool, bool>> rights(const tessaly::Context& ctx,
                                                tessaly::store::Reader& reader,
                                                std::string_view user) const;

  tessaly::Status OnDelete(const tessaly::Context& ctx, tessaly::work::Unit& unit,
                           const tessaly::record::Record& record) const override;
  tessaly::Status OnRestore(const tessaly::Context& ctx, tessaly::work::Unit& unit,
                            const tessaly::record::Record& record) const override;

 private:
  // Checks the unit's actor's right to the action and writes its audit.
  tessaly::Status apply(const tessaly::Context& ctx, const tessaly::record::Record& record,
                        tessaly::work::Unit& unit, bool restore) const;

  markFile file_;
};

// Puts the mark policies into the entity overrides of REGISTER and
// CUSTOMER (keeping their other hooks) and registers the mark, name and
// future-contract statements.
void zareridPolicies(tessaly::app::Custom& application, tessaly::store::zarerid::Statements& out);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_REFERENCE_MARKS_H_
