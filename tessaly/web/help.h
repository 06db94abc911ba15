// What the Help routes share: the query of a request as first values and
// the Help page object that callers extend.
#ifndef TESSALY_WEB_HELP_H_
#define TESSALY_WEB_HELP_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessaly/engine/help.h"

namespace tessaly::web {

// The rows of one Help page.
inline constexpr std::int64_t helpPageSize = 25;
// The column a Help request leaves the engine to choose from typed text.
inline constexpr int autoHelpColumn = -1;

// The first value of each query parameter present, percent-decoded with
// "+" read as a blank; a parameter without "=" has the empty value.
using queryValues = std::map<std::string, std::string, std::less<>>;
queryValues firstValues(std::string_view raw_query);

// A JSON object of encoded members in the order they were first set;
// setting a member again replaces its value in place.
class jsonObject {
 public:
  void Set(std::string_view name, std::string encoded);
  std::string JSON() const;

 private:
  std::vector<std::pair<std::string, std::string>> members_{};
};

// The Help page object of `page`: title, column, columns, returns, allow,
// distinct, positioned, selected, rows, previous and next.
jsonObject helpWire(const engine::HelpPage& page);

}  // namespace tessaly::web

#endif  // TESSALY_WEB_HELP_H_
