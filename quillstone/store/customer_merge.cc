#include "quillstone/store/customer_merge.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "tessaly/base/hash.h"
#include "tessaly/base/json.h"

namespace quillstone::store {
namespace {

Error invalidMerge() { return tessaly::Errorf("{}: invalid saved mail merge", ErrInvalid); }

// The rows of the parsed snapshot; false when its shape is not a snapshot.
bool readRows(const nlohmann::json& tree, CustomerMergeSnapshot& out) {
  if (tree.is_null()) return true;
  if (!tree.is_object()) return false;
  const nlohmann::json* rows = tessaly::json::Member(tree, "rows");
  if (rows == nullptr || rows->is_null()) return true;
  if (!rows->is_array()) return false;
  for (const nlohmann::json& row : *rows) {
    std::map<std::string, std::string>& cells = out.Rows.emplace_back();
    if (row.is_null()) continue;
    if (!row.is_object()) return false;
    for (const auto& [column, cell] : row.items()) {
      if (cell.is_null()) {
        cells[column];
      } else if (cell.is_string()) {
        cells[column] = cell.get<std::string>();
      } else {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

Result<DecodedCustomerMerge> DecodeCustomerMerge(std::string_view text) {
  Result<nlohmann::json> tree = tessaly::json::Parse(text);
  DecodedCustomerMerge out;
  if (!tree || !readRows(*tree, out.Snapshot)) return std::unexpected(invalidMerge());
  out.Version = tessaly::Sha256Hex(text);
  return out;
}

}  // namespace quillstone::store
