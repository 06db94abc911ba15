// The DBF field codec: the one place that fixes how a typed value is stored
// in a fixed-width DBF field and read back from a row of the request module.
//
//   Kind      Type  Stored form in a field of width w
//   text      C     Windows-1252 bytes, padded with blanks on the right
//   decimal   N     the canonical text with exactly the column's decimals,
//                   padded with blanks on the left
//   integer   N     decimal digits, padded with blanks on the left
//   date      D     YYYYMMDD (w is 8); eight blanks for the null date
//   bool      L     T or F (w is 1); ? for the null logical
//
// Other kinds have no DBF type. Windows-1252 here is the table of xbase/,
// whose five undefined bytes map to the C1 controls of the same value, so
// every stored byte reads back and writes again unchanged.
//
// Everything here is a pure function of its arguments and may be called
// from any thread.
#ifndef TESSALY_STORE_ZARERID_CODEC_H_
#define TESSALY_STORE_ZARERID_CODEC_H_

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/error.h"
#include "tessaly/dict/dict.h"
#include "tessaly/record/record.h"
#include "tessaly/value/value.h"

namespace tessaly::store::zarerid {

struct binding;

// One projected field of a binding: the physical column that the request
// module checks when it opens the table, or a derived column that it
// evaluates instead of reading one.
struct column {
  // The xBase expression of a derived column; empty for a physical one.
  std::string Expression{};
  // The DBF field name: the dictionary field's column in upper case.
  std::string Name{};
  // "C", "N", "D" or "L".
  std::string Type{};
  // The field's length in bytes when declared; 0 leaves it unchecked.
  int Width = 0;
  // The decimals the table keeps.
  int Scale = 0;

  friend bool operator==(const column&, const column&) = default;
};

// The lower-case hexadecimal of `bytes`, as the requests carry raw bytes.
std::string hexLower(std::string_view bytes);

// One field change of a "change" request: the field's 1-based position
// among the binding's projected fields and the lower-case hexadecimal of its
// new bytes, exactly as long as the field.
struct Patch {
  int position = 0;
  std::string hex{};

  friend bool operator==(const Patch&, const Patch&) = default;
};

// The physical column of a stored dictionary field. A kind without a DBF
// type gives ErrUnsupported; a scale outside 0..9, or on a kind other than
// decimal, ErrSchema; a declared physical representation (the field's
// import) must agree with the field (a decimal's table may keep fewer
// decimals, never more), else ErrSchema, and then gives the column's width
// and scale.
Result<column> bindColumn(const dict::Field& field);

// The value of a field from its text in a read row: character fields
// arrive as UTF-8 without trailing blanks, the others as their stored
// characters without blanks. A blank number reads as 0; a blank date and
// "00000000" as the null date; a blank logical as false and "?" as the null
// logical.
Result<value::Value> decodeField(const dict::Field& field, std::string_view text);

// The exact `width` bytes that store `v` in the field. Nothing is ever cut:
// a value too long for the width fails with ErrOverflow. A null is stored
// only where the field can tell it from a value: blanks for a date, "?" for
// a logical, and blanks for a text or number whose blank policy is "empty".
Result<std::string> encodeField(const dict::Field& field, int width, const value::Value& v);

// The patches that write `values` (field name to value) into a record of
// the bound table, whose area reported `widths` (one per projected field)
// when it opened. Values of derived columns are dropped: they are never
// written. A value for any other field without a column (the identity, a
// link field, an unknown name) fails with ErrUnknown and gives no patches.
Result<std::vector<Patch>> patches(const binding& bound, std::span<const int> widths,
                                   const record::ValueMap& values);

}  // namespace tessaly::store::zarerid

#endif  // TESSALY_STORE_ZARERID_CODEC_H_
