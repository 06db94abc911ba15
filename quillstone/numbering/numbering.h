// Document and account numbers of the legacy tables: fixed-width texts of
// digits, zero-padded in their DBF fields, drawn from the counter rows of
// COUNTERS. These rules keep no state and touch no store: the caller reads
// the counter row, says through `occupied` whether a number is in use, and
// writes the allocated value back, all in one transaction of its own.
//
// Every failure is one of the error kinds below, returned as it is, so that
// callers tell them apart with Is. Safe to call from any thread.
#ifndef QUILLSTONE_NUMBERING_NUMBERING_H_
#define QUILLSTONE_NUMBERING_NUMBERING_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "tessaly/base/context.h"
#include "tessaly/base/error.h"

namespace quillstone::numbering {

inline constexpr tessaly::ErrorKind ErrRange{"invalid number range"};
inline constexpr tessaly::ErrorKind ErrWidth{"number exceeds identifier width"};
inline constexpr tessaly::ErrorKind ErrExhausted{"number range is exhausted"};
inline constexpr tessaly::ErrorKind ErrIdentifier{"invalid document identifier"};
inline constexpr tessaly::ErrorKind ErrNoCollisionReader{"numbering: collision reader is required"};

// The largest Max a counter may have, whatever the width of its field.
inline constexpr std::int64_t kMaxNumber = 9999999;
// The widest identifier there can be: the widest character field.
inline constexpr int kMaxWidth = 65535;

// One counter row as the caller read it.
struct Counter {
  std::int64_t Value = 0;  // the last number handed out
  std::int64_t Min = 0;    // the range's lowest number; a negative one counts as 1
  std::int64_t Max = 0;    // the range's highest number
  bool Hex = false;        // numbers are written in base 16
};

struct Allocation {
  std::int64_t Value = 0;  // the number handed out: the counter's new Value
  std::string Identifier;  // that number as the document field holds it
};

// Whether a document with `identifier` exists already.
using Occupied =
    std::function<tessaly::Result<bool>(const tessaly::Context& ctx, std::string_view identifier)>;

// The first free number after the counter's Value, wrapping from Max to
// Min, written in upper-case digits and left-padded with zeros to `width`.
// `occupied` is asked once per candidate, in order, after the context;
// its errors come back unchanged. ErrRange for Max below Min or above
// kMaxNumber; ErrWidth for a width outside 1..kMaxWidth or at the first
// candidate that does not fit it; ErrExhausted once every number of the
// range was found in use.
tessaly::Result<Allocation> Allocate(const tessaly::Context& ctx, Counter counter, int width,
                                     const Occupied& occupied);

// The stored form of a number a user typed: spaces cut from both ends and
// the rest left-padded with zeros to `width` characters; letters and other
// characters stay as typed. Only spaces give the empty text. ErrWidth for a
// width outside 1..kMaxWidth or a text longer than it; ErrIdentifier for
// invalid UTF-8 or a NUL.
tessaly::Result<std::string> SearchIdentifier(std::string_view raw, int width);

// The highest number of a counter made for a field `width` digits wide:
// all nines up to four digits, 99999 from five on. ErrWidth below 1.
tessaly::Result<std::int64_t> DefaultMaximum(int width);

}  // namespace quillstone::numbering

#endif  // QUILLSTONE_NUMBERING_NUMBERING_H_
