// What the Help routes share: the query of a request as first values and
// the Help page object that callers extend.
#ifndef TESSALY_WEB_HELP_H_
#define TESSALY_WEB_HELP_H_

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessaly/base/error.h"
#include "tessaly/engine/help.h"
#include "tessaly/entry/model.h"

namespace tessaly::web {

// The rows of one Help page.
inline constexpr std::int64_t helpPageSize = 25;
// The column a Help request leaves the engine to choose from typed text.
inline constexpr int autoHelpColumn = -1;

// The first value of each query parameter present, percent-decoded with
// "+" read as a blank; a parameter without "=" has the empty value.
using queryValues = std::map<std::string, std::string, std::less<>>;
queryValues firstValues(std::string_view raw_query);
// The parameter as a whole decimal number of 64 bits; none when it is
// absent or anything else.
std::optional<std::int64_t> queryInteger(const queryValues& query, std::string_view name);

// A JSON object of encoded members in the order they were first set;
// setting a member again replaces its value in place.
class jsonObject {
 public:
  void Set(std::string_view name, std::string encoded);
  std::string JSON() const;

 private:
  std::vector<std::pair<std::string, std::string>> members_{};
};

// Whether the state waits on a Help list selection.
inline bool lookupPending(const entry::State& state) {
  return state.Pending && !state.Pending->Lookup.empty();
}
// Whether the state or a dialog open in it waits on one.
bool helpListPending(const entry::State& state);

// A row chosen from a Help list as a selection body posts it, or the
// cancel of a pending list.
struct helpPick {
  // The texts of the row's key fields; none for a distinct list.
  std::vector<std::optional<std::string>> id{};
  std::optional<std::int64_t> version{};
  // A `value` member was sent (a null too); whether it was a text or null,
  // and the text.
  bool hasValue = false;
  bool valueIsText = true;
  std::optional<std::string> value{};
  bool cancelled = false;

  // Reads the members of the body object; a member of the wrong type
  // (but `value`) fails.
  static Result<helpPick> Read(const nlohmann::json& tree);
  // Whether it asks to cancel and carries nothing of a row.
  bool bareCancel() const { return cancelled && id.empty() && !version && !hasValue; }
};

// The refusals of a posted pick, in the order they are checked.
struct pickTexts {
  std::string_view notText{};
  std::string_view badValue{};
  std::string_view distinctIdentity{};
  std::string_view needsIdentity{};
  std::string_view badIdentity{};
};

// The Help page object of `page`: title, column, columns, returns, allow,
// distinct, positioned, selected, rows, previous and next.
jsonObject helpWire(const engine::HelpPage& page);

}  // namespace tessaly::web

#endif  // TESSALY_WEB_HELP_H_
