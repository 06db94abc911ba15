// The framework root's private parts: the behaviour map that the checks of
// a definition build and from which the engine and the web server later
// take every hook.
#ifndef TESSALY_INTERNAL_H_
#define TESSALY_INTERNAL_H_

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tessaly/app/contract.h"
#include "tessaly/app/hooks.h"
#include "tessaly/base/error.h"
#include "tessaly/definition.h"
#include "tessaly/dict/dict.h"
#include "tessaly/work/unit.h"

namespace tessaly {

using commandList = std::vector<std::shared_ptr<const work::Command>>;
using normalizerList = std::vector<std::shared_ptr<const app::Normalizer>>;

// One entry of the behaviour map: an entity's or dialog's contract, the
// command list, the application's contract or the key normalizers.
using behavior =
    std::variant<app::EntityContract, commandList, app::ApplicationContract, normalizerList>;

// Keyed by entity name, by dialogPrefix and a dialog name, and by the three
// keys below. Built once by definitions and only read afterwards, so any
// number of threads may read it.
using behaviorMap = std::map<std::string, behavior, std::less<>>;

inline constexpr std::string_view dialogPrefix = "$dialog.";
inline constexpr std::string_view commandsKey = "$commands";
inline constexpr std::string_view applicationKey = "$application";
inline constexpr std::string_view normalizersKey = "$normalizers";

// What definitions gives: the dictionary copy (empty when the check ended
// early), the map only when there is no problem, and the problems.
struct checkedDefinition {
  dict::Dictionary dictionary{};
  std::optional<behaviorMap> behaviors{};
  Status status{};
};

// "%w: App is required" with ErrDefinition when the definition has no
// application.
Status requireApp(const Definition& definition);

// Validates the definition and resolves one contract per entity, per
// dialog and for the application; every problem is collected and the
// returned error wraps ErrDefinition.
checkedDefinition definitions(const Definition& definition);

// The problems of the entry bindings of `fields` under `label`: handler
// names the contract's supplied EntryHandlers list twice or empty, and
// When or Valid names that the supplied FieldEntry hook does not answer.
std::vector<Error> entryBindings(std::string_view label, const std::vector<dict::Field>& fields,
                                 const app::EntityContract& contract);

// The problem of slots an entity may not supply yet (DialogAccept,
// RelatedRecords, Search), given the slots it supplies; none when clear.
std::optional<Error> unsupportedEntity(std::string_view label,
                                       const app::EntityOverrides& supplied);

}  // namespace tessaly

#endif  // TESSALY_INTERNAL_H_
