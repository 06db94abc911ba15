/*
 * Keeps each customer's fixed set of fields as consecutive texts in one packed buffer, so a
 * customer is just a position that indexes both ids_ and the rows of texts_. Add appends to both,
 * and Find goes from an account's hash to such a position.
 */
#include "quillstone/store/account_customers.h"

#include <algorithm>
#include <functional>

namespace quillstone::store {

namespace {

constexpr std::size_t kPhone = 0;
constexpr std::size_t kName = 1;
// Add and Find reach the two key texts by these constants, so a reordering of kFields that moves
// either one stops the build.
static_assert(AccountCustomers::kFields[kPhone] == "PHONE" &&
              AccountCustomers::kFields[kName] == "ACCT_NAME");

}  // namespace

std::uint64_t AccountCustomers::accountHash(std::string_view phone, std::string_view name) {
  const std::hash<std::string_view> hash;
  const std::uint64_t first = hash(phone);
  return first ^ (hash(name) + 0x9e3779b97f4a7c15ULL + (first << 6) + (first >> 2));
}

void AccountCustomers::Add(std::int64_t id, const Values& values) {
  // Each kept field appends one text, even an empty one: a skipped field would shift the texts of
  // this customer and of those added later.
  for (const std::string_view field : kFields) {
    const auto found = values.find(std::string(field));
    texts_.Append(found != values.end() && found->second ? std::string_view(*found->second)
                                                         : std::string_view());
  }
  const std::size_t at = ids_.size();
  ids_.push_back(id);
  const std::string_view phone = texts_.At(at, kPhone);
  const std::string_view name = texts_.At(at, kName);
  if (!Find(phone, name)) accounts_.emplace(accountHash(phone, name), at);
}

std::string_view AccountCustomers::Text(std::size_t at, std::string_view field) const {
  const auto found = std::ranges::find(kFields, field);
  if (found == kFields.end()) return {};
  return texts_.At(at, static_cast<std::size_t>(found - kFields.begin()));
}

Values AccountCustomers::ValuesOf(std::size_t at) const {
  Values values;
  for (std::size_t field = 0; field < kFields.size(); ++field) {
    values.emplace(std::string(kFields[field]), std::string(texts_.At(at, field)));
  }
  return values;
}

std::optional<std::size_t> AccountCustomers::Find(std::string_view phone,
                                                  std::string_view name) const {
  const auto [first, last] = accounts_.equal_range(accountHash(phone, name));
  for (auto entry = first; entry != last; ++entry) {
    // Equal hashes do not prove equal accounts, so the stored texts decide.
    if (texts_.At(entry->second, kPhone) == phone && texts_.At(entry->second, kName) == name) {
      return entry->second;
    }
  }
  return std::nullopt;
}

}  // namespace quillstone::store
