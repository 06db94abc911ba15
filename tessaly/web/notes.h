// The Notes window of a held draft: the rows of its file's notes relation,
// read into a reader draft of their own and saved apart from the form,
// while the form stays parked with its entry suspended.
#ifndef TESSALY_WEB_NOTES_H_
#define TESSALY_WEB_NOTES_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/dict/dict.h"
#include "tessaly/engine/related_collection.h"
#include "tessaly/entry/runtime.h"
#include "tessaly/record/draft.h"
#include "tessaly/web/held.h"

namespace tessaly::web {

// The form of a Notes window's reader, under which the notes declaration
// of the entity's files-menu entry shows the rows.
inline constexpr std::string_view notesForm = "$tessaly.notes";

// The entity of the notes rows: the `to` of the parent's one-to-many
// relation that the notes name (the last, when several match); empty when
// none does.
std::string notesEntity(const dict::Dictionary& d, const dict::Lines& notes,
                        std::string_view parent);

// The members of an open or close request; null members read as absent.
struct notesBody {
  std::optional<std::int64_t> revision{};
  std::optional<std::int64_t> serial{};
  std::optional<std::int64_t> line_revision{};
  // The parent's active field's unfinished input, and whether it was typed.
  std::optional<std::string> text{};
  std::optional<bool> edited{};
  bool save = false;
};

// An open Notes window, kept on the parent held draft under its lock.
struct heldNotes {
  // The reader: a held draft of the notes rows, never registered, reached
  // only through the parent's id.
  std::shared_ptr<held> h{};
  // The owner as read at open (none for an unstored parent), the relation
  // and its rows.
  engine::RelatedCollection collection{};
  bool stored = true;  // false when the parent had no stored record at open
  // The parent's entry, or its open child row's, suspended at open.
  std::shared_ptr<entry::Checkpoint> checkpoint{};
  bool checkpointLine = false;
  // The parent draft's rows of the relation at open, and whether it had an
  // entry for the relation at all.
  std::vector<record::Line> openingRows{};
  bool openingPresent = false;
  bool saved = false;
  // The application command that stores the notes, or empty, and the one
  // operation id every attempt of this window runs under.
  std::string command{};
  std::string operation{};
  // The parent's version after the store command; 0 until then.
  std::int64_t ownerVersion = 0;
  // The declared notes columns the user may view.
  std::vector<std::string> columns{};
};

}  // namespace tessaly::web

#endif  // TESSALY_WEB_NOTES_H_
