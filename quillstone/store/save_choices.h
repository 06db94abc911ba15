// What an order is saved as, and the header prompts an order clears.
//
// Save choices: the TYPE a saved order really takes (a posted order of no
// charge becomes "C"), the sealed company-number context of the signed-in
// user and the document numbering mode, and the check of a staged choice
// against that context. The cash register seals the same context for its
// allocations.
//
// Header prompts: a header field still holding its prompt text is cleared
// when left, and a salutation without names goes with them.
//
// Pure functions; any thread may call them.
#ifndef QUILLSTONE_STORE_SAVE_CHOICES_H_
#define QUILLSTONE_STORE_SAVE_CHOICES_H_

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "quillstone/store/errors.h"
#include "quillstone/store/record.h"
#include "tessaly/base/json.h"

namespace quillstone::store {

// Why a document cannot be numbered when counters are kept per company and
// the user has no default company to number it under.
inline constexpr std::string_view kNoDefaultCompany =
    "Set a default company from 01 to 99 in Legacy preferences before using per-company "
    "counters.";

// The company-number context sealed when the save choices are offered. Its
// JSON members are named as the fields, in this order.
struct OrderSaveChoicesContext {
  // The user's default company is a number from 1 to 99.
  bool Enabled = false;
  // That number as two zero-padded digits; empty when not Enabled.
  std::string DefaultCompany{};
  // The document numbering mode; "company" means per-company counters.
  std::string Numbering{};
  // 64 lower-case hexadecimal digits.
  std::string Fingerprint{};

  friend bool operator==(const OrderSaveChoicesContext&, const OrderSaveChoicesContext&) = default;
  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static Result<OrderSaveChoicesContext> ReadJSON(
      const nlohmann::json& tree, std::string_view where = "OrderSaveChoicesContext");
};

// A staged save choice.
struct OrderSaveChoicesPolicy {
  // The context fingerprint the choice was made against.
  std::string Context{};
  std::string Company{};
  // "J" job, "E" estimate, "R" redo, "P" pending or "A" adjustment.
  std::string ChosenType{};
  // The order's total as money text.
  std::string Total{};
};

// The chosen type, except that a posted order whose total reads as exactly
// zero chosen as "J", "P" or "E" is "C" (no charge).
std::string FinalOrderType(std::string_view chosen_type, bool posted, std::string_view total);

// The context of the user's profile (identity, version, default company as
// stored) and the numbering mode.
OrderSaveChoicesContext BuildOrderSaveChoices(std::string_view actor, std::int64_t profile_id,
                                              std::int64_t profile_version,
                                              std::string_view default_company,
                                              std::string_view numbering);

// Checks a staged choice against the current context and the TYPE and
// COMPANY_ID `order` will be written with: ErrConflict for another
// context, ErrInvalid for an inconsistent staging, validation errors on
// COMPANY_ID for a company number that is not two digits and for
// per-company counters without a default company.
Status CheckOrderSaveChoices(const OrderSaveChoicesContext& current, const Values& order,
                             const OrderSaveChoicesPolicy& policy, bool posted);

// The patch of leaving header `field` with `input`: a field whose input,
// without trailing blanks, is still its prompt (or the Contract's
// placeholder) is cleared, and leaving L_NAME or BILL_LNAME with both names
// blank clears the salutation. `current` holds F_NAME and BILL_FNAME.
Values OrderHeaderDependencies(const Values& current, std::string_view field,
                               std::string_view input);

}  // namespace quillstone::store

#endif  // QUILLSTONE_STORE_SAVE_CHOICES_H_
