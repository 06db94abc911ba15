// Typed input: the one conversion of text that a user typed, or that the
// dictionary or an application declares, into the value of a dictionary
// field.
#ifndef TESSALY_ENGINE_INPUT_H_
#define TESSALY_ENGINE_INPUT_H_

#include <string_view>

#include "tessaly/base/error.h"
#include "tessaly/dict/dict.h"
#include "tessaly/value/value.h"

namespace tessaly::engine {

// The value of `text` for `field`: parsed by the field's kind, within its
// width (code points of a text, digits of a decimal at the field's scale),
// at its scale, and, for a non-null value of a field with listed items,
// one of them by canonical text. Empty text gives the field's empty value:
// null with the blank policy "null", else empty text, zero at the scale,
// integer 0 or false.
//
// A failure is a plain error whose message is a short phrase written to
// follow the field's label: "ends with a space", "longer than 3
// characters", "allows at most 2 decimal places", "more than 5 digits",
// "is too large", "is not a valid date", "choose a listed value", "date has
// no empty value; leave it blank only if it may be null". Pure; safe from
// any thread.
Result<value::Value> Input(const dict::Field& field, std::string_view text);

}  // namespace tessaly::engine

#endif  // TESSALY_ENGINE_INPUT_H_
