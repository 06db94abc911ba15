// What the keys of a workspace's tags read besides their records, as the
// earlier xBase release sets it up before it opens an index: the slot
// labels of TIME_GRP.DBF as the array TIME_GROUP, and the key functions.
#ifndef BENCH_KEY_VARIABLES_H_
#define BENCH_KEY_VARIABLES_H_

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "quillstone/calendar/config.h"
#include "quillstone/legacy/keys.h"
#include "tessaly/base/error.h"
#include "xbase/expression.h"
#include "xbase/value.h"
#include "xbase/work_area.h"

namespace quillstone::bench {

// The variables the keys of the workspace `dir` read: TIME_GROUP, the
// slot labels as TIME_GRP.DBF holds their bytes (the defaults without it).
inline tessaly::Result<xbase::Variables> KeyVariables(const std::string& dir) {
  calendar::Config slots = calendar::Defaults();
  if (std::ifstream in(dir + "/TIME_GRP.DBF", std::ios::binary); in) {
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    calendar::Outcome decoded = calendar::DecodeLegacySlotsText(
        bytes,
        [](std::string_view label) -> tessaly::Result<std::string> { return std::string(label); });
    TY_TRY(decoded.status);
    slots = std::move(decoded.config);
  }
  std::vector<xbase::Value> labels;
  for (const calendar::Slot& slot : slots.Slots) {
    std::string label = slot.Label;
    if (label.size() < 5) label.resize(5, ' ');
    labels.push_back(xbase::Value::Character(std::move(label)));
  }
  xbase::Variables variables;
  variables.Set("TIME_GROUP", xbase::Value::Array(std::move(labels)));
  return variables;
}

// The standard functions and the key functions of the workspace's tags.
inline xbase::Functions KeyFunctions() {
  xbase::Functions functions = xbase::Functions::Standard();
  legacy::AddKeyFunctions(functions);
  return functions;
}

}  // namespace quillstone::bench

#endif  // BENCH_KEY_VARIABLES_H_
