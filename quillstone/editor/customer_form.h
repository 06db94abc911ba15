// The field rules of the customer form: how each field of a CUSTOMER
// record is entered (picture, case, length) and what happens when the user
// leaves it (upper case, phone and postal-code layout, job-number padding,
// the column's canonical form, duplicate questions, the billing account,
// the advertising source and the agent), and the save policy gathered from
// what entry checked and chose.
//
// The rules keep no state: what survives from one field to the next lives
// in the entry state's values and approvals, and every read goes through
// the caller's CustomerTables. Definitions are plain values; one entry
// step uses them at a time.
#ifndef QUILLSTONE_EDITOR_CUSTOMER_FORM_H_
#define QUILLSTONE_EDITOR_CUSTOMER_FORM_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/editor/editor.h"
#include "quillstone/entry/entry.h"
#include "quillstone/schema/catalog.h"
#include "quillstone/store/customer_form.h"
#include "quillstone/store/record.h"

namespace quillstone::editor {

// The reads of the customer form, supplied by the caller, which binds them
// to its request.
class CustomerTables {
 public:
  virtual ~CustomerTables() = default;

  // The canonical text of `raw` for the legacy column; an error's text is
  // meant for the user.
  virtual tessaly::Result<std::optional<std::string>> CanonicalValue(
      std::string_view table, std::string_view column, const std::optional<std::string>& raw) = 0;
  // Whether a live customer's billing key begins with `key`.
  virtual tessaly::Result<bool> CustomerFormDuplicate(std::string_view key) = 0;
  // The live customers whose billing key begins with the billing key of
  // the phone and name; at most two.
  virtual tessaly::Result<std::vector<store::Record>> CustomerFormBillingMatches(
      std::string_view phone, std::string_view name) = 0;
  // For "source" or "person": the first record matching a typed name or
  // account number, and whether it is the only one.
  struct ReferenceMatch {
    std::optional<store::Record> Record{};
    bool Unique = false;
  };
  virtual tessaly::Result<ReferenceMatch> CustomerReferenceMatch(std::string_view kind,
                                                                 std::string_view text) = 0;
  // One record of CUSTOMER, SOURCES or PERSON with its version and
  // deletion mark.
  virtual tessaly::Result<store::Record> Get(std::string_view table, std::int64_t id) = 0;
};

// The customer form's fields in order, with pictures and lengths for the
// profile's country and hooks that keep the profile, the CUSTOMER table
// description and the reads.
entry::Definition CustomerFields(const Values& profile, const schema::Table& customer,
                                 std::shared_ptr<CustomerTables> reads);

// The save policy of an entry state: the checked keys still equal to the
// current form keys, the accepted duplicates, the billing account and the
// source and agent references still naming the fields' values.
store::CustomerFormPolicy CustomerPolicy(const entry::State& state);

// The text with its words capitalised, split at `delimiter` (one
// character): initials and abbreviations get their point, Mc names, Roman
// numerals and ordinals their case.
std::string customerCapitalize(std::string_view text, char32_t delimiter);

}  // namespace quillstone::editor

#endif  // QUILLSTONE_EDITOR_CUSTOMER_FORM_H_
