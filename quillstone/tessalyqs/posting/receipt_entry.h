// The entry of a new cash-register receipt, GET by GET, through the
// receipt rules: the memory those rules keep in the held draft between
// steps (the clock the receipt was begun at, the business date, the visits
// of the customer GETs, the rules' hidden values and the answered
// questions), the entry state rebuilt from it at every step, and the
// receipt form's GETs of the rules bound to one request's reader.
//
// The memory is owned by the held draft, so two steps of one receipt never
// run at once; the functions keep nothing and any thread may call them.
#ifndef QUILLSTONE_TESSALYQS_POSTING_RECEIPT_ENTRY_H_
#define QUILLSTONE_TESSALYQS_POSTING_RECEIPT_ENTRY_H_

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "quillstone/entry/entry.h"
#include "quillstone/store/clock.h"
#include "quillstone/tessalyqs/reference/stamp_zone.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/base/json.h"
#include "tessaly/record/draft.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs {

// The working key of the memory, a bytes value holding its JSON.
inline constexpr std::string_view kRegisterMemoryKey = "qs.register.read";
// The save-only field whose rule reviews the whole receipt.
inline constexpr std::string_view kReceiptReviewField = "_RECEIPT_REVIEW";

// The receipt rules' memory between steps. JSON members named as the
// fields.
struct registerMemory {
  // The zone the receipt is stamped in (stampZone); empty, in a memory
  // kept before the workspace's zone was read, for the machine's.
  std::string Zone{};
  // When the receipt was begun, RFC 3339 with the instant's fraction.
  std::string Clock{};
  // The business date of the entry, YYYY-MM-DD.
  std::string Today{};
  // Arrivals at CUST_ID or WORK_ORDER so far.
  std::int64_t Visit = 0;
  // The rules' hidden values ("_RECEIPT_CONTEXT" ...).
  entry::Values Private{};
  // Question ID to the facts answered; ID + "_choice" to the choice.
  std::map<std::string, std::string> Approved{};
  // Question ID to the values answered in its dialog.
  std::map<std::string, entry::Values> Details{};

  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static tessaly::Result<registerMemory> ReadJSON(const nlohmann::json& tree,
                                                  std::string_view where = "registerMemory");
};

// The memory of the draft; "receipt entry memory is missing" without one,
// the value's kind error for another kind, the JSON reader's error for
// text that does not read.
tessaly::Result<registerMemory> readRegisterMemory(const tessaly::record::Draft& draft);
// Stores `memory` in the draft.
tessaly::Status persistRegisterMemory(tessaly::record::Draft& draft, const registerMemory& memory);

// The memory's clock read in its zone; the zone's or the timestamp's
// error when either does not read.
tessaly::Result<store::ZonedTime> registerClock(const registerMemory& memory);

// The rules' entry state: the hidden values overlaid by the draft's values
// as text (a null value gives none), the memory's answers and dialog
// values, and its Visit as the calling focus.
entry::State registerState(const registerMemory& memory, const tessaly::record::Draft& draft);

// The GET `name` of the receipt form of `user`'s receipt, with its rules
// reading through `reader` and showing dates in `date_picture` (the user's,
// where the GET shows any; empty keeps the stored form); "unknown receipt
// GET %s" for a name the form lacks. The field's rules hold `reader` and
// must not outlive it.
tessaly::Result<entry::Field> registerField(const tessaly::Context& ctx, std::string_view name,
                                            std::string_view user, tessaly::store::Reader& reader,
                                            const registerMemory& memory,
                                            std::string_view date_picture);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_POSTING_RECEIPT_ENTRY_H_
