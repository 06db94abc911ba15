// The entry screens of the earlier release: each table's screen as titled
// regions of rows of fields, and the release's registered forms per table.
//
// Everything here is constant data; any thread may use it.
#ifndef QUILLSTONE_SCHEMA_LAYOUT_H_
#define QUILLSTONE_SCHEMA_LAYOUT_H_

#include <string>
#include <vector>

namespace quillstone::schema {

// A titled part of a screen. Each row holds the names that stand side by
// side, left to right. A name is usually a field of the table, but may be a
// screen value that the file's behaviour supplies (AVAILABLE of CATALOG,
// UNIT_RATE of OR_LINES, WORK_ORDER, CUSTOMER_ADDRESS and CUSTOMER_BALANCE
// of REGISTER).
struct Region {
  // A short lower-case identifier.
  std::string Name{};
  std::string Title{};
  std::vector<std::vector<std::string>> Rows{};

  friend bool operator==(const Region&, const Region&) = default;
};

struct Layout {
  // The earlier release's screen resource (normally the table name and
  // "_1_1"); empty when the table has no layout.
  std::string Resource{};
  // Where the earlier release defined the screen; descriptive only.
  std::string Source{};
  std::vector<Region> Regions{};

  friend bool operator==(const Layout&, const Layout&) = default;
};

struct FormScreen {
  int Number = 0;  // from 1
  std::string Title{};
  std::string Resource{};  // may be empty

  friend bool operator==(const FormScreen&, const FormScreen&) = default;
};

struct RegisteredForm {
  int ID = 0;  // from 1
  std::string Title{};
  std::vector<FormScreen> Screens{};

  friend bool operator==(const RegisteredForm&, const RegisteredForm&) = default;
};

}  // namespace quillstone::schema

#endif  // QUILLSTONE_SCHEMA_LAYOUT_H_
