// Record searches, navigation and virtual keys: the results of the engine
// operations through which a user finds stored records (SearchHelp,
// SearchGETHelp, Collect, Navigation, FileStatus, VirtualSearch,
// VirtualNavigation, VirtualLoad in engine.h).
//
// A virtual key finds the records of an entity (the parent) in the order
// of a search key of one of its line entities: each hit is one stored line
// record with the parent it belongs to. Every type here is plain data that
// belongs to the caller that asked for it.
#ifndef TESSALY_ENGINE_SEARCH_H_
#define TESSALY_ENGINE_SEARCH_H_

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/error.h"
#include "tessaly/base/json.h"
#include "tessaly/record/draft.h"
#include "tessaly/record/record.h"
#include "tessaly/store/store.h"
#include "tessaly/value/value.h"

namespace tessaly::engine {

// The owner of the temporary draft of a search: this prefix and the
// searched entity's name.
inline constexpr std::string_view SearchOwnerPrefix = "$search.";

// The most hits of one virtual-search page.
inline constexpr std::int64_t MaxVirtualHits = 100;

// Where a stored record stands in the order of a search key.
struct Navigation {
  // Some record lies before it in the key's order.
  bool First = false;
  // Always equal to First.
  bool Previous = false;
  // Some record lies after it.
  bool Next = false;
  // Always equal to Next.
  bool Last = false;
  // The record itself falls within the deleted scope asked for.
  bool Included = false;
  // The record's position in the key's order, to page onwards from; never
  // part of the JSON form.
  store::Cursor Cursor{};

  // {"first":B,"previous":B,"next":B,"last":B,"included":B}
  Result<std::string> ToJSON() const;
  Status WriteJSON(json::Writer& out) const;
  static Result<Navigation> FromJSON(std::string_view text);
  static Result<Navigation> ReadJSON(const nlohmann::json& tree,
                                     std::string_view where = "Navigation");
};

// A request for one page of a virtual-key search.
struct VirtualSelect {
  // The value to position the page at; absent for plain paging.
  std::optional<value::Value> Locator{};
  // The parent entity.
  std::string Entity{};
  // The name of the parent's virtual key.
  std::string Key{};
  store::Position From{};
  // The anchor for After and Before.
  store::Cursor At{};
  // A filter on the line records.
  std::optional<store::Filter> Where{};
  // Hits wanted, 1 to MaxVirtualHits.
  std::int64_t Limit = 0;
  // Passed to the store; 0 is the store's default.
  std::int64_t MaxExamined = 0;
  // Which line records count.
  store::DeletedScope Deleted = store::DeletedScope::ActiveOnly;
  // Which parents count.
  store::DeletedScope ParentDeleted = store::DeletedScope::ActiveOnly;
};

// One line record and the parent it belongs to.
struct VirtualHit {
  // The stored line record, less the fields the user may not view.
  record::Record Source{};
  // Its parent, loaded and finished for display.
  record::Draft Draft{};
};

// One page of a virtual-key search.
struct VirtualPage {
  // The row to highlight, as the positioning at the locator gives it; 0
  // without a locator.
  std::int64_t Selected = 0;
  // The locator was given and not fully found.
  bool Positioned = false;
  // One per line record of the page, in the key's order.
  std::vector<VirtualHit> Hits{};
  // One per hit, in the same order.
  std::vector<store::Cursor> Cursors{};
  bool HasPrevious = false;
  bool HasNext = false;
  // The line relation behind the virtual key.
  std::string Relation{};
};

// A record opened through a virtual key: the hit and the name of the line
// relation behind the key.
struct VirtualRecord {
  VirtualHit Hit{};
  std::string Relation{};
};

}  // namespace tessaly::engine

#endif  // TESSALY_ENGINE_SEARCH_H_
