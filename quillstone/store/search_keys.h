// The search keys by which orders and contracts are found, as the legacy
// ORDERS indexes hold them: the key table, the normalisation of a typed
// search text per key (so that it meets the stored key), the street form
// with its house numbers behind the words, and the SQL expressions that
// compute each key over a table row, fields padded to their width and the
// work date descending.
//
// Pure functions; any thread may call them.
#ifndef QUILLSTONE_STORE_SEARCH_KEYS_H_
#define QUILLSTONE_STORE_SEARCH_KEYS_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/schema/catalog.h"
#include "quillstone/store/errors.h"
#include "tessaly/base/json.h"

namespace quillstone::store {

// One search key.
struct OrderSearchKey {
  std::string Field{};  // "field": the table field searched
  std::string Title{};  // "title"
  // The number of the legacy index order (or, for a file, of its search
  // key) the key seeks in.
  std::int64_t Index = 0;  // "index"
  // The field's width in characters; 0 in the fixed tables, filled by the
  // user of a table from the table definition.
  std::int64_t Width = 0;  // "width"

  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  friend bool operator==(const OrderSearchKey&, const OrderSearchKey&) = default;
};

// The order keys in the order they are offered. Callers copy them before
// filling in the widths.
extern const std::array<OrderSearchKey, 8> orderSearchKeys;

// What the caller knows of the user's settings.
struct OrderSearchOptions {
  bool HideVoided = false;
  std::string PhoneDefault{};
  // Telephone numbers are entered through the (999)999-9999 mask.
  bool PhoneMasked = false;
  std::vector<OrderSearchKey> Keys{};
  // The default telephone area code.
  std::string AreaCode{};
  std::string Country{};
};

// The SQL expressions of one key over a table row: '' where there is none.
struct OrderIndexExpression {
  OrderSearchKey Key{};
  std::string Primary{};
  std::string Secondary{};
  // The work date descending: eight digits of 99999999 - YYYYMMDD.
  std::string Date{};
};

// The key text to search with for `text` typed into `key`; empty for no
// criterion. `incremental`: the text is still being typed; `order_phone`:
// the order search's rules for telephone texts apply. ErrInvalid for text
// that is not UTF-8, holds NUL or is longer than the key's width, or a job
// or invoice number that cannot take the identifier's width.
Result<std::string> normalizeSearchKey(const OrderSearchOptions& options, const OrderSearchKey& key,
                                       std::string_view text, bool incremental, bool order_phone);

// The text of an order search GET: not incremental, order telephone rules.
Result<std::string> OrderSearchCriterion(const OrderSearchOptions& options,
                                         const OrderSearchKey& key, std::string_view text);

// The street with its number-like words (a leading "#", a "/", "\" or "-"
// inside, or a plain whole number of at most 10 digits) moved behind the
// others, each group in its order, joined by single blanks.
std::string smartStreet(std::string_view text);

// Whether the text holds no letter A to Z (in any case) and no digit.
bool pictureEmpty(std::string_view text);

// The SQL of the search upper case of the expression `expr`.
std::string sqlSearchUpper(std::string_view expr);

// The SQL of smartStreet over the text expression `expr`, trimmed.
std::string smartStreetSQL(std::string_view expr);

// One expression per key of orderSearchKeys, in their order, over the
// columns of `table` written as `prefix` + the quoted field name.
std::vector<OrderIndexExpression> OrderIndexExpressions(const schema::Table& table,
                                                        std::string_view prefix);

}  // namespace quillstone::store

#endif  // QUILLSTONE_STORE_SEARCH_KEYS_H_
