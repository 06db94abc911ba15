// The customers of the accounts that statements bill, as the history's
// bands and the receivables' ageing read them: each customer's record
// number and the texts of the few fields those read, held in one buffer
// rather than as a record of named values, so that every customer of a
// large shop takes a few megabytes.
//
// Customers are added in the order read; an account (PHONE and ACCT_NAME
// as stored) stands for the first customer added of it. Adding is not for
// concurrent use; the const methods may be called from any thread once the
// last customer is added.
#ifndef QUILLSTONE_STORE_ACCOUNT_CUSTOMERS_H_
#define QUILLSTONE_STORE_ACCOUNT_CUSTOMERS_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quillstone/store/packed_texts.h"
#include "quillstone/store/record.h"

namespace quillstone::store {

class AccountCustomers {
 public:
  // The fields kept of a customer; the statements read no other.
  static constexpr std::array<std::string_view, 10> kFields = {
      "PHONE",  "ACCT_NAME", "COMMERCIAL", "SALUTATION", "F_NAME",
      "L_NAME", "STREET",    "CITY",       "STATE",      "ZIP"};

  // Adds customer `id` with the texts of `values`' kept fields; a field it
  // lacks, or holds without a value, is kept as empty text, as Text reads it.
  void Add(std::int64_t id, const Values& values);

  std::size_t size() const { return ids_.size(); }
  std::int64_t ID(std::size_t at) const { return ids_[at]; }
  // The text of `field` of the customer at `at`; empty for a field not kept.
  std::string_view Text(std::size_t at, std::string_view field) const;
  // The kept fields of the customer at `at` as values, for the rules that
  // read a record.
  Values ValuesOf(std::size_t at) const;
  // The position of the first customer added of the account `phone` and
  // `name` (compared as stored); none when no customer has it.
  std::optional<std::size_t> Find(std::string_view phone, std::string_view name) const;

 private:
  static std::uint64_t accountHash(std::string_view phone, std::string_view name);

  std::vector<std::int64_t> ids_{};
  // The kept fields of each customer, in kFields' order.
  PackedTexts texts_{kFields.size()};
  // The first customer of each account by the account's hash; accounts
  // whose hashes collide share a hash's entries.
  std::unordered_multimap<std::uint64_t, std::size_t> accounts_{};
};

}  // namespace quillstone::store

#endif  // QUILLSTONE_STORE_ACCOUNT_CUSTOMERS_H_
