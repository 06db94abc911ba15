// The technician rows of an Order or Contract draft as the form keeps
// them between two GETs: which relation holds them, which of them are
// live, the technician rule's memory of each line (its working value
// "qs.order.technician.rule", JSON in bytes) and, per commission GET of
// the window, a copy of its line's commission values that the engine's
// GET undo restores.
//
// Pure functions over the caller's draft, except the set-up of the rule
// memories, which asks the technician rule (and so reads Personnel through
// the reader given). No state of their own; one request at a time per
// draft.
#ifndef QUILLSTONE_TESSALYQS_ORDERS_TECHNICIAN_MEMORY_H_
#define QUILLSTONE_TESSALYQS_ORDERS_TECHNICIAN_MEMORY_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/entry/entry.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/record/draft.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs {

inline constexpr std::string_view kTechnicianRuleMemory = "qs.order.technician.rule";
inline constexpr std::string_view kTechniciansOffsetField = "QS_TECHNICIANS_OFFSET";
// The TIME of the over/short debit row the quick receipt makes.
inline constexpr std::string_view kOverShortTime = "O/S";

// "contract_technicians" on a CONTRACT draft, "order_technicians" otherwise.
std::string_view technicianRelation(const tessaly::record::Draft& draft);
// The draft's technician lines, removed ones included; null when it has
// none.
std::vector<tessaly::record::Line>* technicianLines(tessaly::record::Draft& draft);
const std::vector<tessaly::record::Line>* technicianLines(const tessaly::record::Draft& draft);
// The line indices of the live technician lines, in order.
std::vector<std::size_t> liveTechnicianIndices(const tessaly::record::Draft& draft);
// Whether the line is the over/short row (TIME "O/S").
bool overShortLine(const tessaly::record::Line& line);
// "T001" for line index 0.
std::string technicianRowKey(std::size_t index);

// What the technician rule remembers of one line. A map that was absent
// (or null) when decoded stays unset, which makes the memory invalid for
// a review.
struct technicianRuleMemoryState {
  std::string Identity{};
  std::optional<entry::Values> Values{};
  std::optional<entry::Values> Original{};
  std::optional<std::map<std::string, std::string>> Approved{};
  std::optional<std::map<std::string, entry::Values>> Details{};
  // The question waiting for its answer. Its key is not part of its JSON
  // form: PendingKey carries it, and the review puts it back.
  std::optional<entry::Question> Pending{};
  std::string PendingKey{};

  tessaly::Result<std::string> ToJSON() const;
  static tessaly::Result<technicianRuleMemoryState> FromJSON(std::string_view text);
};

// A fresh token of 26 base-32 characters from the cryptographic random.
tessaly::Result<std::string> newTechnicianToken();
// Replaces the token source (tests make tokens they can predict); gives
// the previous one. An empty source restores the random one.
using technicianTokenSource = std::function<tessaly::Result<std::string>()>;
technicianTokenSource setTechnicianTokenSource(technicianTokenSource source);

// The line's rule memory: the value kind error for a missing value or one
// that is not bytes, the decoding error for bytes that are not a memory.
tessaly::Result<technicianRuleMemoryState> loadTechnicianRuleMemory(
    const tessaly::record::Line& line);
// Writes `memory` into the line's working memory.
tessaly::Status storeTechnicianRuleMemory(tessaly::record::Line& line,
                                          const technicianRuleMemoryState& memory);

// Gives every live line without a rule memory its memory, set up by the
// technician rule from the line's values. An Order holds at most nine live
// lines, a Contract two.
tessaly::Status PrepareOrderTechnicianRules(const tessaly::Context& ctx,
                                            tessaly::store::Reader& reader,
                                            tessaly::record::Draft& draft);

// The undo keys of a technician GET of `column`: for TECH_PRC and TECH_COM
// the row binding and the five commission values kept for the GET; none
// for the other columns.
std::vector<std::string> technicianGETUndoKeys(std::string_view get, std::string_view column);

// On arrival: binds the GET to `line` and copies the line's commission
// values for it. A memory without identity is "technician GET has no row
// identity".
tessaly::Status seedTechnicianGETUndo(tessaly::record::Draft& draft,
                                      const tessaly::record::Line& line, std::string_view get,
                                      std::string_view column);
// Copies the commission values of `values` for the GET; a value without
// text removes its copy.
void putTechnicianGETUndo(tessaly::record::Draft& draft, std::string_view get,
                          std::string_view column, const entry::Values& values);
// Before a review: the GET's copies back into `memory` when the GET is
// bound to its line (a missing copy becomes a null value).
void takeTechnicianGETUndo(const tessaly::record::Draft& draft, std::string_view get,
                           std::string_view column, technicianRuleMemoryState& memory);
// After a review: refreshes the copies of the slot's commission GETs still
// bound to the memory's line.
void publishTechnicianGETUndo(tessaly::record::Draft& draft, std::int64_t slot,
                              const technicianRuleMemoryState& memory);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERS_TECHNICIAN_MEMORY_H_
