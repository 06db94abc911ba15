// What the routes that open a child session share.
#ifndef TESSALY_WEB_SESSIONS_H_
#define TESSALY_WEB_SESSIONS_H_

#include <memory>
#include <optional>

#include "tessaly/entry/model.h"
#include "tessaly/entry/runtime.h"
#include "tessaly/record/draft.h"
#include "tessaly/web/internal.h"

namespace tessaly::web {

// What a child session opens on: its draft and view, and for a lookup
// session the entry already begun on the draft.
struct childOpening {
  record::Draft draft{};
  sessionView view{};
  std::shared_ptr<const entry::Runtime> runtime{};
  std::optional<entry::State> state{};
};

}  // namespace tessaly::web

#endif  // TESSALY_WEB_SESSIONS_H_
