#include "quillstone/store/customer_merge.h"

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "tessaly/base/hash.h"
#include "tessaly/base/json.h"
#include "tessaly/base/unicode.h"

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

// Reads a snapshot text event by event, as readRows reads its tree,
// keeping only how many rows each member named "rows" in any letter case
// holds, or that it is no list of rows.
class rowCounter {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  bool null() { return value(true); }
  bool boolean(bool) { return value(false); }
  bool number_integer(number_integer_t) { return value(false); }
  bool number_unsigned(number_unsigned_t) { return value(false); }
  bool number_float(number_float_t, const string_t&) { return value(false); }
  bool string(string_t&) { return value(false, true); }
  bool binary(binary_t&) { return value(false); }
  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(string_t& name) {
    if (depth_ == 1) {
      member_ = tessaly::unicode::EqualFold(name, "rows") ? &members_[name] : nullptr;
      if (member_ != nullptr) *member_ = 0;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

  // The rows of the snapshot; none when its shape is not a snapshot.
  std::optional<std::size_t> rows() const {
    if (top_ == kind::null) return 0;
    if (top_ != kind::object) return std::nullopt;
    // The member as Member finds it: by its exact name, else the first
    // name that folds to it.
    auto found = members_.find("rows");
    if (found == members_.end()) found = members_.begin();
    if (found == members_.end()) return 0;
    return found->second;
  }

 private:
  enum class kind { none, null, object, other };

  // A value that is no object or list, at the current depth.
  bool value(bool null, bool text = false) {
    if (depth_ == 0) top_ = null ? kind::null : kind::other;
    if (member_ == nullptr) return true;
    // The member itself: null is no rows, anything else but a list is no
    // snapshot. A row is null or an object; a cell null or a text.
    if (depth_ == 1 && !null) *member_ = std::nullopt;
    if (depth_ == 2 && *member_) *member_ = null ? std::optional(**member_ + 1) : std::nullopt;
    if (depth_ == 3 && !null && !text) *member_ = std::nullopt;
    return true;
  }

  bool open(bool object) {
    if (depth_ == tessaly::json::kMaxTreeDepth) return false;
    if (depth_ == 0) top_ = object ? kind::object : kind::other;
    if (member_ != nullptr) {
      if (depth_ == 1 && object) *member_ = std::nullopt;
      if (depth_ == 2 && *member_) *member_ = object ? std::optional(**member_ + 1) : std::nullopt;
      if (depth_ == 3) *member_ = std::nullopt;
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    if (depth_ == 1 && member_ != nullptr) member_ = nullptr;
    return true;
  }

  int depth_ = 0;
  kind top_ = kind::none;
  // The members named "rows" in any case, each as its last value left it.
  std::map<std::string, std::optional<std::size_t>> members_;
  std::optional<std::size_t>* member_ = nullptr;
};

}  // namespace

Result<std::size_t> CustomerMergeRows(std::string_view text) {
  rowCounter counter;
  bool read = false;
  try {
    read = nlohmann::json::sax_parse(text, &counter);
  } catch (const nlohmann::json::exception&) {
    read = false;
  }
  const std::optional<std::size_t> rows = counter.rows();
  if (!read || !rows) return std::unexpected(invalidMerge());
  return *rows;
}

Result<DecodedCustomerMerge> DecodeCustomerMerge(std::string_view text) {
  Result<nlohmann::json> tree = tessaly::json::Parse(text);
  DecodedCustomerMerge out;
  if (!tree || !readRows(*tree, out.Snapshot)) return std::unexpected(invalidMerge());
  out.Version = tessaly::Sha256Hex(text);
  return out;
}

}  // namespace quillstone::store
