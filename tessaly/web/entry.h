// Ordered entry on the wire: the body of an entry action and its
// translation into an entry intent, and the JSON forms of an entry state,
// its question and a child row, which every handler that shows a held
// draft in entry answers with.
#ifndef TESSALY_WEB_ENTRY_H_
#define TESSALY_WEB_ENTRY_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tessaly/base/error.h"
#include "tessaly/base/json.h"
#include "tessaly/entry/model.h"

namespace tessaly::web {

// The answer to a pending question, as the client sends it back.
struct entryAnswer {
  std::string id{};
  std::string facts{};
  std::string button{};
  bool cancelled = false;
};

// One entry action. Every member is optional; absent and null are the same.
struct entryRequest {
  // "shortcut" only.
  std::string name{};
  // "shortcut" only; an empty object counts as present.
  std::optional<std::map<std::string, std::string>> args{};
  // "dialog" only: the step of the pending GetBox.
  std::shared_ptr<const entryRequest> dialog{};
  std::string action{};
  std::optional<std::int64_t> revision{};
  std::optional<std::int64_t> serial{};
  std::optional<std::string> text{};
  std::optional<bool> edited{};
  std::string field{};
  std::int64_t page = 0;
  std::optional<entryAnswer> answer{};

  // Reads the members of an object (nested "dialog" requests too); a
  // member of the wrong type fails.
  static Result<entryRequest> Read(const nlohmann::json& tree);

  // The intent kind of the action word; 400 for an unknown word and for
  // "input" without text.
  Result<entry::IntentKind> kind() const;
  // The intent for `state`, answers stamped with `revision`; 400 or 409
  // for what the action may not carry.
  Result<entry::Intent> intent(entry::IntentKind kind, std::int64_t revision,
                               const entry::State& state) const;
};

// The entry state object of `state`, whose runtime has `fields`, at the
// held `serial`; `extra` writes further members before the object closes.
void entryStateWire(json::Writer& out, const entry::State& state,
                    const std::vector<entry::Field>& fields, std::int64_t serial,
                    const std::function<void(json::Writer&)>& extra = {});

}  // namespace tessaly::web

#endif  // TESSALY_WEB_ENTRY_H_
