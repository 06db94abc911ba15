// The rules of one item of the service catalog (the legacy CATALOG table of
// services and stock items that orders are priced from): which fields are
// entered and how they are masked, the two catalog options, the key under
// which item names are compared, the HH:MM:SS time per unit, and the
// validation of one field entry.
//
// Nothing here touches storage: the canonical form of a legacy field and
// the question whether a name is taken come in as the caller's functions.
// Pure functions; any thread may call them.
#ifndef QUILLSTONE_CATALOG_CATALOG_H_
#define QUILLSTONE_CATALOG_CATALOG_H_

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/schema/catalog.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/base/json.h"

namespace quillstone::catalog {

using tessaly::Status;

// The pound sign, two bytes of UTF-8.
inline constexpr std::string_view kPound = "\xC2\xA3";

// The catalog options. JSON members "inventory" and "currency".
struct Options {
  // The inventory fields may be entered.
  bool Inventory = false;
  // The symbol of a unit price: "$" or kPound.
  std::string Currency{};

  friend bool operator==(const Options&, const Options&) = default;

  // Refuses a currency other than exactly "$" or kPound with "Catalog
  // currency must be $ or £".
  Status Check() const;

  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static tessaly::Result<Options> ReadJSON(const nlohmann::json& tree);
};

// One enterable catalog field.
struct Field {
  std::string Name{};
  std::string Picture{};  // empty where the field has no mask
  bool Uppercase = false;
  bool Numeric = false;
  bool ReadOnly = false;       // never entered by the user
  bool InventoryOnly = false;  // entered only while Options::Inventory is on

  friend bool operator==(const Field&, const Field&) = default;
};

// A fresh copy of the 18 enterable fields in form order; every other
// legacy field is never entered. AVAILABLE is no stored field: the entity
// computes it.
std::vector<Field> Fields();

// The duplicate key of an item name: trailing blanks cut, then upper case.
std::string NameKey(std::string_view name);

// The time per unit as HH:MM:SS (six digits get their colons, an "HH",
// "MM" or "SS" placeholder becomes "00"), or the empty text for a blank
// duration or the bare mask; otherwise "use HH:MM:SS, six digits, or leave
// the duration blank". The parts are not range-checked.
tessaly::Result<std::string> NormalizeDuration(std::string_view raw);

// One field entry to validate. Texts are canonical texts; absent is null.
struct Input {
  schema::Field Field{};
  std::int64_t RecordID = 0;  // 0 for a new item
  std::optional<std::string> Value{};
  std::optional<std::string> Original{};
  std::optional<std::string> EntryValue{};  // the text when the cursor entered
  bool New = false;
  bool Reverse = false;             // leaving the field backwards
  std::string ApprovedDuplicate{};  // the name key already accepted
};

struct Ports {
  // The legacy field's canonical form of a text; its error text is shown
  // to the user.
  std::function<tessaly::Result<std::optional<std::string>>(const schema::Field&,
                                                            const std::optional<std::string>&)>
      Canonical{};
  // Whether another live item already bears the name.
  std::function<tessaly::Result<bool>(const tessaly::Context&, std::int64_t record_id,
                                      std::string_view name)>
      NameExists{};
};

// The verdict on an entry. Read an error first, then Message (refuse), then
// DuplicateKey (ask), then Set and Value (accept).
struct Result {
  bool Set = false;
  std::optional<std::string> Value{};
  std::string Message{};
  std::string DuplicateKey{};

  friend bool operator==(const Result&, const Result&) = default;
};

// Validates one field entry. An error is a fault of the program or the
// store, never a verdict on the entry.
tessaly::Result<Result> Validate(const tessaly::Context& ctx, const Input& input,
                                 const Options& options, const Ports& ports);

}  // namespace quillstone::catalog

#endif  // QUILLSTONE_CATALOG_CATALOG_H_
