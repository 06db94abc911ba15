// The index-key codec: the storage-neutral model of the ordered keys that a
// dictionary declares.
//
// Bind turns every entity's search keys (and its record order, under the
// empty key name) into a Model: per key, the ordered physical columns to sort
// and seek on. A key part that compares values after a transformation (a
// normalizer, or the "nocase" collation) reads a derived column instead of
// the field's own: its contents are the transformed value of the field, and
// its name is "__tyk_" and 32 lower-case hexadecimal digits of a SHA-256
// digest of the column's identity (codec version with the Unicode version,
// entity, table, field, column, kind, scale, normalizer and collation).
// Stores persist those names, so the recipe below is a file format: any
// change to an identity gives a different column, and the recipe itself must
// never change.
//
// Two normalizers are built in: "fold" (case folding to the smallest code
// point of each simple case-folding orbit) and "digits" (keep the decimal
// digits). An application registers further ones by name.
//
// A Model is immutable once bound; any number of threads may read it at
// once. It calls registered normalizers without taking a lock.
#ifndef TESSALY_STORE_KEYCODEC_KEYCODEC_H_
#define TESSALY_STORE_KEYCODEC_KEYCODEC_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/error.h"
#include "tessaly/dict/dict.h"
#include "tessaly/value/kind.h"
#include "tessaly/value/value.h"

namespace tessaly::store::keycodec {

class binder;

// Every definition error of Bind, and the lookup errors of a Model.
inline constexpr ErrorKind ErrDefinition{"keycodec: invalid key definition"};

// The codec version every column carries.
inline constexpr std::string_view Version = "keycodec-v1";
// Appended to Version when a column's contents depend on the Unicode tables
// ("fold", "digits", "nocase").
inline constexpr std::string_view UnicodeSuffix = "/unicode-17.0.0";
// The start of every derived column name.
inline constexpr std::string_view DerivedPrefix = "__tyk_";

inline constexpr std::string_view CollationBinary = "binary";
inline constexpr std::string_view CollationNocase = "nocase";

// The built-in normalizers; no registered one may take these names.
inline constexpr std::string_view NormalizeFold = "fold";
inline constexpr std::string_view NormalizeDigits = "digits";

// A named transformation of key values. Key is called only with non-null
// values of the source field's kind (decimals already at the column's scale)
// and must return a non-null value of the same kind. A Model calls Key from
// any thread without a lock, so implementations must be safe for concurrent
// use.
class Normalizer {
 public:
  virtual ~Normalizer() = default;

  virtual Result<value::Value> Key(const value::Value& v) const = 0;
  // The name by which key parts refer to the normalizer.
  virtual std::string Name() const = 0;
};

// One bound key column.
class Column {
 public:
  std::string entity{};  // the entity the key belongs to
  std::string field{};   // the source field, a stored field of the entity
  // The physical column to read: the field's own column for a plain part,
  // the derived name for a derived one.
  std::string name{};
  // "keycodec-v1", followed by UnicodeSuffix when the part uses "fold",
  // "digits" or the collation "nocase".
  std::string version{};
  value::Kind type{};       // the source field's kind
  std::int64_t scale = 0;   // the source field's declared scale
  std::string normalize{};  // the normalizer named by the key part; empty for none
  std::string collation{};  // "binary" or "nocase"

  // The key value of `v` for this column: `v` must be of the column's kind
  // (null included, which gives null at once); a decimal is brought to the
  // column's scale, the transformation runs, and its result must be a
  // non-null value of the column's kind. A Column made by hand rather than
  // by Bind has no transformation.
  Result<value::Value> Value(const value::Value& v) const;

 private:
  friend class binder;

  using Transform = std::function<Result<value::Value>(const value::Value&)>;
  // The normalizer, if any, then folding for "nocase"; empty for none.
  Transform apply_;
};

// One entry of a key order.
struct Part : Column {
  bool derived = false;     // the part reads a derived column
  bool descending = false;  // the part sorts in descending order
};

// The bound codec of a dictionary.
class Model {
 public:
  // The entity's derived columns, each once, by name in ascending byte
  // order; empty for an unknown entity or one without derived columns.
  std::vector<Column> Columns(std::string_view entity) const;

  // The parts of a key in sort order: the declared parts, then its
  // tie-breaker parts. The empty key name is the record order.
  Result<std::vector<Part>> Order(std::string_view entity, std::string_view key) const;

  // The seek values of a cursor over a key: exactly one raw value per part
  // (tie-breaker parts included), each turned into its part's key value.
  Result<std::vector<value::Value>> CursorValues(std::string_view entity, std::string_view key,
                                                 std::span<const value::Value> raw) const;

  // The derived-column values to write beside a record's fields: for each
  // derived column of the entity whose source field is in `fields`, its key
  // value under the column's name. Plain columns never appear.
  Result<std::map<std::string, value::Value>> Changes(
      std::string_view entity, const std::map<std::string, value::Value>& fields) const;

 private:
  friend class binder;
  Model() = default;

  // Entity -> its derived columns, sorted by name; no entry for an entity
  // without any.
  std::map<std::string, std::vector<Column>, std::less<>> columns_;
  // Entity -> key name -> parts; an entry for every bound entity.
  std::map<std::string, std::map<std::string, std::vector<Part>, std::less<>>, std::less<>> orders_;
};

// Binds the keys of every entity of `dictionary` with the registered
// `normalizers` (captured in the model's columns), stopping at the first
// definition error. Every error wraps ErrDefinition.
Result<Model> Bind(const dict::Dictionary& dictionary,
                   std::span<const std::shared_ptr<const Normalizer>> normalizers);

// Replaces every code point by the smallest code point of its simple
// case-folding orbit (Unicode 17.0.0); code points without one stay. The
// number of code points never changes: "Straße" gives "STRAßE", and the
// Kelvin sign gives "K". Invalid bytes are kept as they are.
std::string Fold(std::string_view text);

}  // namespace tessaly::store::keycodec

#endif  // TESSALY_STORE_KEYCODEC_KEYCODEC_H_
