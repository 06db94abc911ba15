// Commission fields and the exact figures behind them.
//
// A commission is entered as a percentage field (names ending "_PRC") and
// an amount field (names ending "_COM") for the source, the agent and each
// technician row. The fields show two-decimal text, but an amount computed
// from a percentage, or a percentage from an amount, usually needs more
// places. The exact figure is kept beside the field as a hidden value and
// handed out while the field still shows the text stored with it; it is
// dropped as soon as the field shows anything else or the user types into
// it. Hidden values of a field F:
//
//   "_COMMISSION_RATE_" + F, "_COMMISSION_AMOUNT_" + F: the exact memory,
//       JSON {"Raw": the rational in lowest terms, "Display": F's text};
//   "_INPUT_EDIT_" + F: a fresh random token the entry layer writes each
//       time the user types into F;
//   "_COMMISSION_INPUT_ASSIGNED_" + F: the last token taken into account;
//   "_COMMISSION_INPUT_CHANGED_" + F: "true" when that typed input moved F
//       away from its exact figure, else "false".
//
// Writers clear an entry (an entry without text) rather than remove it; the
// owner of the map removes cleared hidden values when it writes it back.
// Texts that do not parse count as zero. Pure functions over the map.
#ifndef QUILLSTONE_COMMISSION_PERCENTAGE_H_
#define QUILLSTONE_COMMISSION_PERCENTAGE_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/orders/exact.h"
#include "tessaly/base/error.h"

namespace quillstone::commission {

using orders::Exact;
using tessaly::Result;
using tessaly::Status;

// Name to optional text; absent and cleared entries read as empty.
using Values = std::map<std::string, std::optional<std::string>>;

// The hidden values to restore with a commission field on undo: the two
// memories, the assigned token and the changed flag of the bare name, each
// with the field's row prefix ("T003." of T003.TECH_COM). Empty for a field
// that is no commission field. The input-edit token is not among them.
std::vector<std::string> UndoKeys(std::string_view field);

// Takes a pending typed input of F into account: a token not yet assigned
// ends both exact memories of F and records whether the typed figure
// differs from the exact one that stood behind the field (without memory,
// never).
void AssignInput(Values& values, std::string_view field);

// AssignInput, then whether the pending typed input changed F; false when
// no input-edit token is pending.
bool InputChanged(Values& values, std::string_view field);

// The exact percentage and amount of F: the memory while F shows the text
// stored with it, else F's own text (the memory is then cleared).
Exact Rate(Values& values, std::string_view field);
Exact Amount(Values& values, std::string_view field);

// Stores a figure: F shows it at two places and the memory keeps it
// exactly. SetRate first discards F's input-edit keys; SetAmount leaves
// them. Only the rounding range error is answered, and F is then unchanged.
Status SetRate(Values& values, std::string_view field, const Exact& rate);
Status SetAmount(Values& values, std::string_view field, const Exact& amount);

// The percentage that `amount` is of `base`, exactly; zero for a zero base.
Exact EffectiveRate(const Exact& amount, const Exact& base);

// The rate a percentage field holds for `rate`: the rate itself, or 999.99
// either way when it goes beyond. An amount well above a small base (a
// minimum commission on a job of a few cents) works back to a rate no
// percentage field shows, and the clerk could not leave the field; the
// rate then stands at the largest, while the amount stays what it is.
Exact HeldRate(const Exact& rate);

// Clears F's input-edit token, assigned token and changed flag.
void DiscardInput(Values& values, std::string_view field);

// The rational of a text, zero when it does not parse.
Exact rational(std::string_view text);

}  // namespace quillstone::commission

#endif  // QUILLSTONE_COMMISSION_PERCENTAGE_H_
