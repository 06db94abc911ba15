// The product's own index-key functions, which the key expressions of the
// legacy tags and of the driver's search orders call by name: SMART_STREET,
// SLOTHOUR, JOBTIMEINDEX and QSUPPER. Their results are stored as keys in
// the workspace's CDX files, so every byte and every width counts.
//
// Texts are Windows-1252 bytes, one byte one character; a result keeps the
// width its function promises. The plain functions serve native code; the
// xbase::Function forms, added by AddKeyFunctions, serve expressions and
// read TIME_GROUP (the calendar's slot labels, each padded to 5) through
// the call's scope. Arguments of the wrong type are the runtime's
// "Argument error".
#ifndef QUILLSTONE_LEGACY_KEYS_H_
#define QUILLSTONE_LEGACY_KEYS_H_

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "xbase/expression.h"
#include "xbase/value.h"

namespace quillstone::legacy {

// The street with its number-like pieces (a leading "#", a "/", "\" or
// "-" inside, or a plain number without sign or leading zeros) moved
// behind its words, padded or cut to the argument's width.
std::string SmartStreet(std::string_view street);

// The start hour of the slot `work_time` on a 24-hour clock, from the
// labels of `time_group` (such as "2-4  ": the number before the first
// hyphen, 0 without one; a label whose hour is below the one before it is
// an afternoon hour): 0 for a run of asterisks (or an
// empty text), the last label's hour when none equals it, and 8 when
// there is no label or the hour found is 0. A label that is not text is
// xbase::ErrInvalid.
tessaly::Result<double> SlotHour(std::string_view work_time,
                                 std::span<const xbase::Value> time_group);

// The hour a job starts, four bytes with one decimal (" 8.0", "14.5"):
// `best_time` ("2:30", read as hours and minutes) when it is given, else
// the slot's start hour; a best time below the slot's hour is taken as an
// afternoon hour. Four asterisks from 100 on.
tessaly::Result<std::string> JobTimeIndex(std::string_view work_time, std::string_view best_time,
                                          std::span<const xbase::Value> time_group);

// The text with the letters of Windows-1252 in upper case, by a fixed
// table of 60 letters (not the runtime's UPPER): ß and every byte that is
// not a lower-case letter stay as they are.
std::string QsUpper(std::string_view text);

// The four functions as expressions call them, by their upper-case names.
struct NamedFunction {
  std::string_view name;
  xbase::Function function;
  xbase::FunctionTraits traits{};
};
std::vector<NamedFunction> KeyFunctions();

// Registers the four functions in `functions`.
void AddKeyFunctions(xbase::Functions& functions);

}  // namespace quillstone::legacy

#endif  // QUILLSTONE_LEGACY_KEYS_H_
