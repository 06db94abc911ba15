// Simple list reports: stored fields of one entity in the order of one of
// its search keys, narrowed by fixed conditions and by optional parameters
// filled from a request's arguments, returned as rows of canonical text for
// the browser to show as a table.
//
// Validate checks the declared lists against the dictionary when the
// framework opens; Run reads one list for a user, through the engine, with
// the user's rights. Both are pure functions of their inputs and the store.
#ifndef TESSALY_REPORT_LIST_H_
#define TESSALY_REPORT_LIST_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tessaly/auth/auth.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/base/json.h"
#include "tessaly/dict/dict.h"
#include "tessaly/engine/engine.h"

namespace tessaly::report {

// The most rows a list report returns, and the most it examines.
inline constexpr std::int64_t MaxRows = 200'000;

// An optional filter filled from the argument `Name`.
struct Param {
  std::string Name{};
  // Shown to the user and named in messages.
  std::string Label{};
  std::string Field{};
  // "=", "prefix" (text fields only), ">=" or "<=".
  std::string Op{};
};

// A condition always applied; `Value` is the canonical text of the field's
// kind.
struct Fixed {
  std::string Field{};
  std::string Op{};
  std::string Value{};
};

struct List {
  std::string Name{};
  std::string Title{};
  std::string Entity{};
  // One of the entity's search keys: the order of the rows.
  std::string Key{};
  std::vector<std::string> Columns{};
  // One of the columns, by which the client groups the rows.
  std::string Group{};
  std::vector<Param> Params{};
  std::vector<report::Fixed> Fixed{};

  Status WriteJSON(json::Writer& out) const;
};

struct Column {
  std::string Name{};
  std::string Label{};
  // The field kind's name.
  std::string Type{};
};

struct Result {
  std::string Title{};
  // The columns the user may view; the rows hold one entry per column.
  std::vector<Column> Columns{};
  // Empty when the group's column is not among Columns.
  std::string Group{};
  // Canonical texts; none for a missing or null value.
  std::vector<std::vector<std::optional<std::string>>> Rows{};

  Status WriteJSON(json::Writer& out) const;
};

// Every problem of every list, each "report: ..."; empty when all are sound.
std::vector<Error> Validate(const dict::Dictionary& dictionary, const std::vector<List>& lists);

// The rows of `list` for `principal`: needs "report" on the entity (else
// engine::ErrDenied, "%w: report on <entity>"); an argument that does not
// parse for its field is engine::ErrInput, "%w: <label> is not a valid
// <kind>"; more than MaxRows matching rows is the engine's too-broad error.
tessaly::Result<Result> Run(const Context& ctx, const engine::Engine& engine,
                            const auth::Principal& principal, const List& list,
                            const std::map<std::string, std::string>& arguments);

}  // namespace tessaly::report

#endif  // TESSALY_REPORT_LIST_H_
