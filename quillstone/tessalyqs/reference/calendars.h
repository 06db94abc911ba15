// The calendars file: the legacy table SCHEDULE, one record per calendar
// (the name orders are booked on) with its symbol, opening date and note.
// Calendars are made and removed from the order entry; as a file of its
// own the workspace offers them for looking up and for changing the
// symbol and the note only, which the behaviour enforces.
//
// The behaviour keeps no state; one object serves every request from any
// thread. It reads no store.
#ifndef QUILLSTONE_TESSALYQS_REFERENCE_CALENDARS_H_
#define QUILLSTONE_TESSALYQS_REFERENCE_CALENDARS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/conversion/conversion.h"
#include "quillstone/tessalyqs/reference/reference_files.h"
#include "tessaly/app/hooks.h"
#include "tessaly/dict/dict.h"
#include "tessaly/entry/model.h"

namespace quillstone::tessalyqs {

// The refusal of "add" and "delete" on a calendar.
inline constexpr std::string_view kCalendarGuardMessage =
    "This file allows changes to the symbol and notes only. Enter a new calendar name in Orders "
    "to add it. Use F9 in Classic mode to remove a calendar.";

// The SCHEDULE table's conversion at `version` with its entity declared
// for entry; "missing SCHEDULE" without the table in the run-time
// catalogue, whose load errors and the conversion's come back as they are.
tessaly::Result<conversion::TableConversion> scheduleConversion(std::int64_t version);

class scheduleFile final : public referenceBehavior,
                           public tessaly::app::EntryHandlersHook,
                           public tessaly::app::EditGuard,
                           public tessaly::app::FormPresentation {
 public:
  std::vector<std::string> EntryHandlers() const override;
  // SCHEDULER and SCHD_DATE, the calendar's identity, are never entered.
  tessaly::Result<bool> When(const tessaly::Context& ctx, const tessaly::app::Session& session,
                             tessaly::record::Draft& draft,
                             const tessaly::entry::Eval& eval) const override;
  tessaly::Result<tessaly::app::Verdict> Guard(const tessaly::Context& ctx,
                                               const tessaly::app::Session& session,
                                               tessaly::store::Reader& reader,
                                               tessaly::auth::Action action,
                                               const tessaly::record::Record* record) const override;
  // Refuses a new calendar, a missing opening date and a change of any
  // field but SCHD_CHR and NOTES.
  tessaly::Result<std::optional<tessaly::app::Replacement>> BeforeWrite(
      const tessaly::Context& ctx, tessaly::work::Unit& unit,
      tessaly::record::Draft& draft) const override;
  tessaly::Result<nlohmann::json> Layout(const tessaly::Context& ctx,
                                         const tessaly::app::Session& session,
                                         std::string_view entity,
                                         std::string_view form) const override;
};

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_REFERENCE_CALENDARS_H_
