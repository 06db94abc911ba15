// Held drafts: the server-side edit buffer of one open form record, kept
// between requests under a random id, and the JSON forms in which drafts,
// lines and list rows travel to the shell.
//
// Lock order, outermost first: a session frame's mu, a held command's mu, a
// held draft's mu, the Server's mu. The Server's mu is held only for map
// work (and the release of edit locks under it) and never while another
// lock is awaited.
#ifndef TESSALY_WEB_HELD_H_
#define TESSALY_WEB_HELD_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tessaly/app/hooks.h"
#include "tessaly/base/context.h"
#include "tessaly/base/json.h"
#include "tessaly/base/time.h"
#include "tessaly/entry/model.h"
#include "tessaly/entry/runtime.h"
#include "tessaly/record/draft.h"
#include "tessaly/record/record.h"
#include "tessaly/store/store.h"

namespace tessaly::engine {
class LineEntry;
}

namespace tessaly::web {

// Idle for longer than this, an unparked held draft is expired.
inline constexpr std::chrono::hours draftIdle{12};
// Idle for longer than this, a held reader that is not in flight is
// expired.
inline constexpr std::chrono::minutes searchIdle{15};
// The most unparked, unexpired held drafts one user keeps, and the most
// live report readers.
inline constexpr std::size_t draftsPerUser = 50;

// The virtual order a record was reached through: the virtual key, its
// relation, the deleted scope it was opened in and the source row's
// identity. Copied, never shared, when a held draft keeps it.
struct virtualPointer {
  std::string Key{};
  std::string Relation{};
  store::DeletedScope Scope = store::DeletedScope::ActiveOnly;
  record::ID SourceID{};
};

// The held work of later features, declared where they live.
struct deletionPrompt;
struct heldNotes;

// The child row being entered inside its parent's entry.
struct heldLine {
  // The row's entry: its runtime, parent, owner and mode. Shared only so
  // that a staged row change can keep the same row to reopen it.
  std::shared_ptr<engine::LineEntry> editor{};
  // The row's current entry state; its draft is the row draft.
  entry::State state{};
  std::string relation{};
  // The row's position among the parent draft's rows of the relation; -1
  // for a new row not yet applied.
  std::int64_t index = -1;
  // Opened by the walk over a collection's rows.
  bool ordered = false;
  // An ordered row of a collection not shown as tabs: entered composed but
  // shown as a row dialog.
  bool modal = false;
};

// A row to open or remove once the parent's entry settles.
struct lineRequest {
  std::string relation{};
  // -1 asks for a new row.
  std::int64_t index = -1;
  // The parent's field that must still be active when the request resumes.
  std::string field{};
  entry::Direction direction = entry::Direction::Forward;
  // Present for a removal: the removal mark to set or clear.
  std::optional<bool> remove{};
  // A copy of the requested row from before the current row change was
  // applied, to find the row again afterwards.
  std::optional<record::Line> snapshot{};
};

// What to do once the current row change is accepted: open a row, or step
// the parent.
struct lineAfter {
  std::optional<lineRequest> Row{};
  std::optional<entry::Intent> Root{};
};

// A row change the parent's entry is deciding on; `row` is null for a
// removal.
struct heldLineChange {
  std::shared_ptr<heldLine> row{};
  // The parent's scroll-window values shown again over the changed rows,
  // put into the parent once it has accepted the change.
  record::ValueMap windows{};
};

// One held draft, shared by pointer between the registry and the requests
// that use it. `mu` guards every field but `parked` (atomic) and `used`
// (guarded by the Server's mu); a request holds `mu` from its lookup until
// it lets the draft go, so requests on one draft are serialized.
struct held {
  std::shared_ptr<deletionPrompt> confirmation{};
  std::shared_ptr<heldNotes> notes{};
  bool notesReader = false;
  // The session frame that held it; empty outside any frame.
  std::string frame{};
  std::atomic<bool> parked{false};
  std::shared_ptr<entry::Checkpoint> checkpoint{};
  bool checkpointLine = false;
  std::string childScope{};
  std::string suspendNonce{};
  std::int64_t suspendRevision = 0;
  std::int64_t suspendSerial = 0;
  // The record current when this new draft was started from it.
  std::optional<record::Record> duplicateSource{};
  // Where to go back to when this new draft is cancelled.
  std::optional<virtualPointer> returnOrder{};
  // Stands for its file with no record; only closing is allowed.
  bool noRecord = false;
  std::optional<virtualPointer> order{};
  std::mutex mu;
  bool closed = false;
  // The durable save in progress; empty when none.
  std::string saving{};
  std::shared_ptr<heldLine> line{};
  std::optional<lineRequest> lineRequestPending{};
  std::optional<lineAfter> lineAfterPending{};
  std::optional<heldLineChange> lineChange{};
  std::optional<entry::Intent> collectionAfter{};
  std::map<std::string, std::map<std::int64_t, record::Line>> orderedRows{};
  bool flowRunning = false;
  std::shared_ptr<const entry::Runtime> runtime{};
  std::optional<entry::State> entry{};
  std::optional<record::Draft> entryOrigin{};
  app::Session session{};
  std::int64_t serial = 0;
  record::Draft d{};
  std::string user{};
  Instant used{};  // guarded by the Server's mu
};

// A held draft found for a request, with its mu held until the guard is
// released or destroyed.
struct heldGuard {
  std::shared_ptr<held> h{};
  std::unique_lock<std::mutex> lock{};

  held* operator->() const { return h.get(); }
};

// What hold answers: the new id and the draft's wire form under it.
struct heldAnswer {
  std::string id{};
  std::string json{};
};

// A context whose held-draft lookups admit the pending save `lease` (its
// command id, or "*").
Context withSaveLease(const Context& ctx, std::string lease);
// A context in which the id `id` resolves to `h`, the reader draft of a
// Notes window, and every other id is refused.
Context withNotesReader(const Context& ctx, std::string id, std::shared_ptr<held> h);

// The deleted scope a query's "deleted" asks for: "1" deleted only, "all"
// both, anything else active only.
store::DeletedScope deletedScope(std::string_view deleted);

// ---- Wire forms.

// The texts of a list of values: the canonical text of each, null for a
// null value; [] for none.
void texts(json::Writer& out, const std::vector<value::Value>& values);
// A map of field name to text or null; {} for none.
void valuesText(json::Writer& out, const std::optional<record::ValueMap>& values);
// The wire form of a draft under `id`, with `order` when given.
void wireDraft(json::Writer& out, std::string_view id, const record::Draft& d,
               const virtualPointer* order = nullptr);
// One row of a record list: id (null when `id` is null), values, cursor
// and version.
void wireRow(json::Writer& out, const record::Record& r, const store::Cursor& cursor,
             std::int64_t version, bool with_id = true);

}  // namespace tessaly::web

#endif  // TESSALY_WEB_HELD_H_
