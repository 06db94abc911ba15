// Value is the one typed scalar of the system: every field of a record or
// draft, every key part, statement argument and filter operand, and every
// value that crosses the web API.
//
// A Value has a kind, a null flag (SQL-style: a kind and no content) and the
// content of its kind. It is immutable and cheap to copy: text and bytes live
// in a shared buffer that is never changed after construction, so copies may
// be passed between threads freely. Values are made only by the constructors
// below, which keep these invariants:
//   - text is valid UTF-8, holds no NUL and has no trailing U+0020 space;
//   - a decimal has a scale of 0..MaxScale and any signed 64-bit units;
//   - a date is a day of the proleptic Gregorian calendar in years 1..9999;
//   - a timestamp is a UTC instant at microsecond precision in years
//     1..9999;
//   - a float is finite.
// The default-constructed Value, the zero Value, is not a valid value: it
// prints as empty text, has no JSON form and equals only another zero Value.
//
// Failures wrap one of the kinds of errors.h; a failed operation never
// changes its arguments or the value it was called on.
#ifndef TESSALY_VALUE_VALUE_H_
#define TESSALY_VALUE_VALUE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tessaly/base/error.h"
#include "tessaly/base/json.h"
#include "tessaly/base/time.h"
#include "tessaly/value/errors.h"
#include "tessaly/value/kind.h"

namespace tessaly::value {

// The largest decimal scale (digits after the point) a Value may carry.
inline constexpr int MaxScale = 9;

enum class Rounding : std::uint8_t {
  HalfAwayFromZero = 1,
};

// A decimal's content: the amount is units × 10^-scale.
struct ScaledUnits {
  std::int64_t units;
  int scale;
};

// A date's content as a proleptic Gregorian calendar date.
struct CivilDate {
  int year;
  int month;
  int day;
};

class Value {
 public:
  // The zero Value.
  Value() = default;

  value::Kind Kind() const { return kind_; }
  bool IsNull() const { return null_; }

  // Typed accessors. Each fails with ErrKind when the value is of another
  // kind or is null.
  Result<std::string> Text() const;
  Result<ScaledUnits> DecimalUnits() const;
  Result<std::int64_t> Integer() const;
  Result<CivilDate> DateParts() const;
  Result<Instant> Time() const;
  Result<bool> Bool() const;
  // A fresh copy of the bytes; changing it never changes the value.
  Result<std::vector<std::uint8_t>> Bytes() const;
  Result<double> Float() const;

  // The content of a text value without a copy: the empty view for a null
  // value and for every other kind. It stays valid as long as this value or
  // any copy of it lives, for writers that only pass the text on.
  std::string_view TextView() const {
    return kind_ == value::Text ? content() : std::string_view();
  }

  // The canonical text: what is shown, stored as text and sent to the
  // browser. Null and the zero Value give the empty text. Parse of the kind
  // and this text gives a value Equal to this one.
  std::string String() const;

  // The same decimal at `scale`. Widening is exact (or ErrOverflow);
  // narrowing rounds once, by `rounding`. A null decimal gives the null
  // decimal at the new scale.
  Result<Value> Rescale(int scale, Rounding rounding) const;

  // Same kind, same null flag and same content. Decimals must agree in scale
  // too (1.0 differs from 1.00); floats compare as numbers (0 equals -0).
  bool Equal(const Value& other) const;
  friend bool operator==(const Value& a, const Value& b) { return a.Equal(b); }

  // JSON form: {"kind":"date","value":"2024-03-05"}, with "value" null for
  // a null value. The zero Value has none (ErrInvalid).
  Result<std::string> MarshalJSON() const;
  Status WriteJSON(json::Writer& out) const;

  // Reads the JSON form; member names match without regard to case and
  // unknown members are ignored. A missing or null "value" gives the null
  // value of the kind. This value is replaced only on success.
  Status UnmarshalJSON(std::string_view text);
  // The same from an already parsed tree, for readers of larger documents.
  static Result<Value> ReadJSON(const nlohmann::json& tree);

 private:
  friend Result<Value> NewText(std::string_view text);
  friend Result<Value> NewDecimal(std::int64_t units, int scale);
  friend Value NewInteger(std::int64_t number);
  friend Result<Value> NewDate(int year, int month, int day);
  friend Result<Value> NewTimestamp(Instant instant);
  friend Result<Value> NewFloat(double number);
  friend Value NewBool(bool flag);
  friend Value NewBytes(std::span<const std::uint8_t> bytes);
  friend Value Null(value::Kind kind);

  // The bytes of a text or bytes value, held by every copy of the value:
  // one allocation of a count of the values that hold it and the bytes after
  // it. The bytes never change once made and the count is atomic, so copies
  // may live and die on different threads. Their number is kept by the
  // value, which has room for it.
  class Shared {
   public:
    Shared() = default;
    // A copy of `bytes`, which must not be empty.
    explicit Shared(std::string_view bytes);
    Shared(const Shared& other) noexcept : block_(other.block_) { retain(); }
    Shared(Shared&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
    Shared& operator=(const Shared& other) noexcept {
      other.retain();  // first, so that assigning a value to itself keeps it
      release();
      block_ = other.block_;
      return *this;
    }
    Shared& operator=(Shared&& other) noexcept {
      if (this != &other) {
        release();
        block_ = std::exchange(other.block_, nullptr);
      }
      return *this;
    }
    ~Shared() { release(); }

    explicit operator bool() const { return block_ != nullptr; }
    const char* bytes() const { return reinterpret_cast<const char*>(block_) + sizeof(Block); }

   private:
    struct Block {
      std::atomic<std::size_t> holders;
    };

    void retain() const {
      if (block_ != nullptr) block_->holders.fetch_add(1, std::memory_order_relaxed);
    }
    // The last holder frees the block; acquire-release so that it sees every
    // other holder's reads as done.
    void release() {
      if (block_ != nullptr && block_->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        free(block_);
      }
    }
    static void free(Block* block);

    Block* block_ = nullptr;
  };

  Value(value::Kind kind, std::int64_t units) : kind_(kind), units_(units) {}

  // Fails unless this value is a non-null value of `kind`.
  Status want(value::Kind kind) const;

  // The bytes of a text or bytes value; empty for every other value.
  std::string_view content() const {
    return data_ ? std::string_view(data_.bytes(), size_) : std::string_view();
  }

  value::Kind kind_;
  bool null_ = false;
  std::uint8_t scale_ = 0;
  // The content of every kind but text and bytes, in one word: a float kind
  // uses float_, the others units_ (decimal units, integer, day number,
  // microseconds since 1970-01-01 UTC, or 1/0 for a bool). Text and bytes
  // keep their number of bytes here instead.
  union {
    std::int64_t units_ = 0;
    double float_;
    std::size_t size_;
  };
  // Text or bytes content; null when empty.
  Shared data_;
};

// A report's rows hold hundreds of thousands of values at once, so every
// byte of a value counts many times over: kind and flags, one word of
// content, one pointer to shared bytes.
static_assert(sizeof(Value) == 24);
static_assert(std::is_nothrow_move_constructible_v<Value> && std::is_nothrow_move_assignable_v<Value>,
              "vectors of values must move their values, not copy them, when they grow");

// Text with trailing U+0020 spaces removed (other white space and leading
// spaces stay). Empty text is a valid, non-null text value. Refused: invalid
// UTF-8 (checked first), then NUL.
Result<Value> NewText(std::string_view text);

// units × 10^-scale; ErrScale unless scale is 0..MaxScale.
Result<Value> NewDecimal(std::int64_t units, int scale);

// Decimal text at exactly `scale`: an optional sign, digits, and optionally a
// point followed by digits; no white space, no "5." or ".5". Fraction digits
// beyond the scale must be zeros (else ErrPrecision). The amount must fit
// 64 bits (else ErrOverflow).
Result<Value> ParseDecimal(std::string_view text, int scale);

Value NewInteger(std::int64_t number);

// ErrOverflow for a year outside 1..9999; ErrInvalid for a month or day that
// does not exist.
Result<Value> NewDate(int year, int month, int day);

// Exactly "YYYY-MM-DD", then as NewDate.
Result<Value> ParseDate(std::string_view text);

// The instant in UTC; ErrOverflow unless its UTC year is 1..9999.
Result<Value> NewTimestamp(Instant instant);

// ErrInvalid for NaN and the infinities.
Result<Value> NewFloat(double number);

Value NewBool(bool flag);

// Holds a copy of `bytes`.
Value NewBytes(std::span<const std::uint8_t> bytes);

// The null value of `kind`. A kind that is not one of the eight gives the
// zero Value, so that kind 0 stays the mark of the zero Value alone.
Value Null(Kind kind);

// Reads the canonical text of `kind` (and somewhat more): a decimal takes its
// scale from the digits written after the point (1.50 has scale 2), an
// integer may carry a "+", a timestamp is any RFC 3339 date-time with a zone,
// a float is any decimal floating-point number. ErrInvalid for a kind that is
// not one of the eight.
Result<Value> Parse(Kind kind, std::string_view text);

}  // namespace tessaly::value

#endif  // TESSALY_VALUE_VALUE_H_
