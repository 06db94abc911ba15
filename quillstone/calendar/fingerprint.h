// The fingerprint that seals the facts behind a review question of the
// calendar and of the rules that schedule technicians: when an answer comes
// back, a fingerprint made afresh from what storage now holds must equal
// the one the question was asked with.
//
// Pure functions; any thread may call them.
#ifndef QUILLSTONE_CALENDAR_FINGERPRINT_H_
#define QUILLSTONE_CALENDAR_FINGERPRINT_H_

#include <concepts>
#include <string>
#include <string_view>

#include "tessaly/base/error.h"
#include "tessaly/base/json.h"

namespace quillstone::calendar {

// The lower-case hexadecimal SHA-256 (64 digits) of compact JSON text.
std::string calendarFingerprintOfJSON(std::string_view json);

// The fingerprint of a value that writes itself by the system's JSON rules
// (members in field order, map keys sorted), so that the same value always
// gives the same digits. Only the value's own writing error is answered.
template <class T>
requires requires(const T& value, tessaly::json::Writer& out) {
  { value.WriteJSON(out) } -> std::same_as<tessaly::Status>;
}
tessaly::Result<std::string> calendarFingerprint(const T& value) {
  tessaly::json::Writer out;
  TY_TRY(value.WriteJSON(out));
  return calendarFingerprintOfJSON(out.text());
}

}  // namespace quillstone::calendar

#endif  // QUILLSTONE_CALENDAR_FINGERPRINT_H_
