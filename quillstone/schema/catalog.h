// The legacy table catalog: every DBF table of the earlier release with its
// fields in record order and its CDX tags in tag order, read once per
// process from the manifest compiled into the program.
//
// Load and LoadRuntime may be called from any thread; the first call parses
// and validates the manifest while concurrent first callers wait for it.
// Each call returns a copy of its own, which the caller may change freely.
#ifndef QUILLSTONE_SCHEMA_CATALOG_H_
#define QUILLSTONE_SCHEMA_CATALOG_H_

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillstone/schema/form.h"
#include "quillstone/schema/layout.h"
#include "tessaly/base/error.h"

namespace quillstone::schema {

using tessaly::Result;

struct Field {
  // Upper case, at most 10 characters.
  std::string Name{};
  // "C", "N", "D" or "L".
  std::string Type{};
  // Characters in the record; an N field's width counts sign, digits and
  // point. Always 8 for D and 1 for L.
  int Width = 0;
  // Digits after the point of an N field (0 to 8); 0 for D and L.
  int Decimals = 0;
  // The expression the earlier release filled the field with when it
  // upgraded an older file; carried as text, never evaluated.
  std::string Conversion{};

  friend bool operator==(const Field&, const Field&) = default;
};

struct Index {
  std::string Tag{};
  // The key expression and FOR condition as the CDX tag header holds them
  // (function names in any case); no FOR condition is an empty text.
  std::string Expression{};
  std::string Filter{};
  // Only the first record of each key is kept.
  bool Unique = false;

  friend bool operator==(const Index&, const Index&) = default;
};

struct Table {
  // The DBF base name, upper case: the file is Name + ".DBF".
  std::string Name{};
  // Descriptive labels; nothing depends on them.
  std::string Scope{};
  std::string Source{};
  std::vector<schema::Field> Fields{};
  std::vector<schema::Index> Indexes{};

  // The first field named exactly `name` (upper case); null when none.
  const schema::Field* Field(std::string_view name) const;

  // The table's presentation metadata by its Name; a table without its own
  // has its name as title, "record" as singular and nothing else.
  schema::Form Form() const;
  // The fields in order, without the retired ones, the password and the
  // link and stamp fields that the storage layer keeps.
  std::vector<schema::Field> VisibleFields() const;
  // True for a field that nobody enters: links and stamps, the password,
  // retired fields, the form's key, the owner links of line tables and the
  // status and posting fields of orders, contracts and receipts.
  bool ManagedField(std::string_view field) const;

  // The entry screen of the earlier release, by Name.
  schema::Layout Layout() const;
  // The earlier release's registered forms of the table, numbered from 1.
  std::vector<RegisteredForm> RegisteredForms() const;

  friend bool operator==(const Table&, const Table&) = default;
};

struct Catalog {
  std::vector<schema::Table> Tables{};

  // The first table whose Name equals `name` upper-cased; null when none.
  const schema::Table* Table(std::string_view name) const;

  friend bool operator==(const Catalog&, const Catalog&) = default;
};

// The catalog as the DBF files hold it.
Result<Catalog> Load();
// The same with the widened FREQUENCY of CO_LINES (N 5.1 instead of the
// files' N 2), which the business rules work with.
Result<Catalog> LoadRuntime();

// One manifest document, parsed and validated on the first Load; every
// later Load gives a copy of that catalog or that same error. Load above
// reads the embedded manifest through one of these; tests make their own.
class Manifest {
 public:
  explicit Manifest(std::string document) : document_(std::move(document)) {}

  Result<Catalog> Load() const;

 private:
  std::string document_;
  mutable std::once_flag parsed_once_;
  mutable Result<Catalog> parsed_;  // set once, under parsed_once_
};

}  // namespace quillstone::schema

#endif  // QUILLSTONE_SCHEMA_CATALOG_H_
