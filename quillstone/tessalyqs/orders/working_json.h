// JSON state kept in a draft's working memory as a value of kind bytes.
#ifndef QUILLSTONE_TESSALYQS_ORDERS_WORKING_JSON_H_
#define QUILLSTONE_TESSALYQS_ORDERS_WORKING_JSON_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tessaly/base/error.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/record/draft.h"
#include "tessaly/value/value.h"

namespace quillstone::tessalyqs {

// The text of the bytes under `key`; none when the key is absent, the
// value's kind error when it holds something other than bytes.
inline tessaly::Result<std::optional<std::string>> workingBytes(
    const std::optional<tessaly::record::ValueMap>& working, std::string_view key) {
  if (!working) return std::nullopt;
  const auto found = working->find(std::string(key));
  if (found == working->end()) return std::nullopt;
  TY_ASSIGN_OR_RETURN(const std::vector<std::uint8_t> bytes, found->second.Bytes());
  return std::string(bytes.begin(), bytes.end());
}
inline tessaly::Result<std::optional<std::string>> workingBytes(const tessaly::record::Draft& draft,
                                                                std::string_view key) {
  return workingBytes(draft.Working, key);
}

inline void putWorkingText(tessaly::record::Draft& draft, std::string_view key,
                           std::string_view text) {
  tessaly::record::SetWorking(
      draft, std::string(key),
      tessaly::value::NewBytes(
          std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
}

// Stores the JSON of `item` under `key`; nothing is stored when it does
// not encode.
template <class T>
tessaly::Status putWorkingJSON(tessaly::record::Draft& draft, std::string_view key, const T& item) {
  TY_ASSIGN_OR_RETURN(const std::string text, tessaly::json::ToText(item));
  putWorkingText(draft, key, text);
  return {};
}

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERS_WORKING_JSON_H_
