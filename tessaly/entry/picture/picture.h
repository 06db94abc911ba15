// Package picture turns an xBase-style PICTURE mask into the input
// specification of one value kind and checks typed text against it. It is the
// one place that decides which text a pictured GET accepts and how that text
// is normalised before it becomes a typed value.
//
// A mask that begins with "@" is a function part and an optional template,
// split at the first blank: "@K! (999)999-9999". Any other mask is all
// template. Characters are Unicode code points throughout; a blank is
// U+0020.
//
// The package is pure. A compiled InputSpec is never changed, so one spec may
// be shared by any number of threads.
#ifndef TESSALY_ENTRY_PICTURE_PICTURE_H_
#define TESSALY_ENTRY_PICTURE_PICTURE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "tessaly/base/error.h"
#include "tessaly/value/kind.h"

namespace tessaly::entry::picture {

// The package's results are the shared Result, not entry::Result (the
// outcome of a field callback), which an includer may also see.
using tessaly::Result;

// A mask compiled for one value kind. Only CompileScaledInput makes a real
// one; a default-constructed InputSpec stands for "no mask at all" and every
// Assign on it fails.
class InputSpec {
 public:
  InputSpec() = default;

  // The kind the mask was compiled for: text, decimal, integer, date or bool.
  value::Kind Kind() const { return kind_; }
  // The PICTURE exactly as given.
  const std::string& Mask() const { return mask_; }
  // The compiled template of a text or numeric mask. Empty for date and bool
  // masks and for a text mask without a template.
  std::u32string_view Template() const { return template_; }
  // "!": typed characters are upper-cased.
  bool Upper() const { return upper_; }
  // "R": the template's literals are not part of the typed text.
  bool Remove() const { return remove_; }
  // "X" without "(" or ")": a leading minus sign takes no whole position.
  bool Debit() const { return debit_; }
  // The field width the mask was compiled with.
  int Width() const { return width_; }
  // Fraction positions of a numeric template.
  int Scale() const { return scale_; }
  // Whole-digit positions of a numeric template.
  int Whole() const { return whole_; }

  // Checks typed text and returns its normalised form: a text with the
  // upper-casing applied and trailing blanks removed, a number in canonical
  // form at the template's scale, a date or bool unchanged, or the empty
  // text when nothing was entered. A failure's message is meant for the
  // user ("Expected '(' at position 1.") and names no field.
  Result<std::string> Assign(std::string_view text) const;

 private:
  friend Result<InputSpec> CompileScaledInput(std::string_view mask, value::Kind kind, int width,
                                              int field_scale);

  Result<std::string> assignText(std::u32string_view typed) const;
  Result<std::string> assignTemplated(std::u32string_view typed) const;
  Result<std::string> assignNumber(std::string_view text) const;

  value::Kind kind_;
  std::string mask_;
  std::u32string template_;
  bool upper_ = false;
  bool remove_ = false;
  bool debit_ = false;
  int width_ = 0;
  int scale_ = 0;
  int whole_ = 0;
};

// Compiles `mask` for a field of `kind`, `width` and `field_scale` (the
// dictionary field's type, Width and Scale; a decimal's width counts digits,
// not characters). A refusal is meant for the author of the mask; the first
// one met is reported.
Result<InputSpec> CompileScaledInput(std::string_view mask, value::Kind kind, int width,
                                     int field_scale);

struct NumericLimits {
  int scale;           // fraction positions
  std::int64_t limit;  // the largest amount, in units of the last position
};

// The scale and limit of a numeric template: "999,999.99" gives scale 2 and
// limit 99999999 (999999.99). Digit positions are "9", "#", "$" and "*";
// "," groups whole digits; one "." may be followed by 1 to 8 fraction
// positions; at most 18 positions in all.
Result<NumericLimits> NumericBounds(std::string_view numeric_template);

// The empty message when `text` is a plain number within the bounds of
// `numeric_template`; otherwise the message to show, such as
// "Enter -999999.99 to 999999.99 (2 decimal places).".
std::string CheckNumeric(std::string_view numeric_template, std::string_view text);

// True when `text` holds nothing but blanks and characters of `literals`:
// an untouched masked field such as a phone number "(   )   -" with "()-".
bool Empty(std::string_view text, std::string_view literals);

}  // namespace tessaly::entry::picture

#endif  // TESSALY_ENTRY_PICTURE_PICTURE_H_
