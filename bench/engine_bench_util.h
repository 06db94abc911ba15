// The fixture of the engine benchmarks on the in-memory store: an order
// entity's lines ITEMS, each naming one of a number of PARTS by its code,
// the parts themselves, and the lines of one order.
#ifndef BENCH_ENGINE_BENCH_UTIL_H_
#define BENCH_ENGINE_BENCH_UTIL_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_util.h"
#include "tessaly/auth/auth.h"
#include "tessaly/base/time.h"
#include "tessaly/dict/dict.h"
#include "tessaly/record/draft.h"
#include "tessaly/record/record.h"
#include "tessaly/store/store.h"
#include "tessaly/store/tables.h"
#include "tessaly/value/value.h"

namespace tessaly::bench {

// Supplies the pieces an engine benchmark assembles around a store: an authorizer and a clock with
// constant answers, two entities for the caller's dictionary, stored part rows, and draft lines
// that point at them. The pieces meet in the part codes: InsertParts writes them and ItemLines
// cycles through the same series, so ItemLines must not get a larger part count than InsertParts
// if every line is to find its part. The benchmarks open the store with the finished dictionary
// and apply its migrator before they insert parts.
class AllowAll : public auth::Authorizer {
 public:
  Result<bool> Allowed(const Context&, const auth::Principal&, auth::Action,
                       const auth::Target&) const override {
    return true;
  }
};

class FixedClock : public Clock {
 public:
  // The same default Instant on each call keeps time out of the measurements; InsertParts stamps
  // its rows with that value too.
  Instant Now() const override { return Instant{}; }
};

inline dict::Field BenchField(std::string name, value::Kind kind) {
  // The name doubles as column and label. Text gets width 20 and the blank rule "empty"; another
  // kind, such as the Integer of POS, gets width 0 and "null".
  return dict::Field{.name = name,
                     .column = name,
                     .label = name,
                     .type = kind,
                     .width = kind == value::Text ? 20 : 0,
                     .blank = kind == value::Text ? "empty" : "null"};
}

// Adds to `d`, which declares the entity ORDERS keyed by NO, its lines
// ITEMS (relation ORDER_ITEMS) and the PARTS they name (relation ITEM_PART,
// with the virtual field PARTNAME).
inline void AddItemsAndParts(dict::Dictionary& d) {
  // The lines of one order share NO, so POS completes the key and also orders them in BYORDER.
  d.entities.push_back(
      dict::Entity{.name = "ITEMS",
                   .table = "items",
                   .label = "Items",
                   .key = {"NO", "POS"},
                   .fields = {BenchField("NO", value::Text), BenchField("POS", value::Integer),
                              BenchField("PART", value::Text)},
                   .search_keys = {{.name = "BYORDER",
                                    .parts = {{.field = "NO"}, {.field = "POS"}},
                                    .nulls = "last",
                                    .tie_breaker = {"NO", "POS"}}},
                   .exposure = "crud",
                   .system = {.version = "VERSION"},
                   .delete_mode = "hard"});
  d.entities.push_back(
      dict::Entity{.name = "PARTS",
                   .table = "parts",
                   .label = "Parts",
                   .key = {"CODE"},
                   .fields = {BenchField("CODE", value::Text), BenchField("NAME", value::Text)},
                   .exposure = "crud",
                   .system = {.version = "VERSION"},
                   .delete_mode = "hard"});
  // This matches NO alone, the first half of the ITEMS key, so one order reaches many lines.
  d.relations.push_back(dict::Relation{.name = "ORDER_ITEMS",
                                       .from = "ORDERS",
                                       .from_keys = {"NO"},
                                       .to = "ITEMS",
                                       .to_keys = {"NO"},
                                       .many = true,
                                       .missing = "blank"});
  // PART is matched against the whole key of PARTS, so a line has at most one target, and PARTNAME
  // shows that target's NAME.
  d.relations.push_back(dict::Relation{.name = "ITEM_PART",
                                       .from = "ITEMS",
                                       .from_keys = {"PART"},
                                       .to = "PARTS",
                                       .to_keys = {"CODE"},
                                       .many = false,
                                       .missing = "blank",
                                       .virtual_fields = {{.name = "PARTNAME", .field = "NAME"}}});
}

// Stores the parts P0 .. P<parts-1>, named "Part 0" ...
inline Status InsertParts(store::DB& db, int parts) {
  std::unique_ptr<store::Tables> tables =
      store::NewTables(&db, [] { return store::Stamp{.Actor = "setup", .Now = Instant{}}; });
  // All parts go in through one transaction, and the first value or insert that fails ends the
  // callback with its error. With `parts` zero the loop is skipped and the callback succeeds.
  return tables->Transaction(
      Context::Background(), [parts](const Context& ctx, store::Writer& writer) -> Status {
        for (int i = 0; i < parts; ++i) {
          TY_ASSIGN_OR_RETURN(value::Value code, value::NewText("P" + std::to_string(i)));
          TY_ASSIGN_OR_RETURN(value::Value name, value::NewText("Part " + std::to_string(i)));
          TY_TRY(writer.Insert(ctx, "PARTS", {{"CODE", code}, {"NAME", name}}));
        }
        return {};
      });
}

// The lines ORDER_ITEMS of an order: POS 1 .. `lines`, naming the parts in
// turn.
inline record::LineMap ItemLines(int lines, int parts) {
  std::vector<record::Line> out;
  for (int i = 0; i < lines; ++i) {
    // POS counts from 1 while the part index counts from 0: with 20 parts, i = 20 gives POS 21 and
    // wraps round to P0. `parts` must not be zero, because it is the divisor of the remainder.
    out.push_back(record::Line{
        .Working = {},
        .Virtual = {},
        .Base = {},
        .Values = record::ValueMap{{"POS", value::NewInteger(i + 1)},
                                   {"PART", must(value::NewText("P" + std::to_string(i % parts)))}},
        .Remove = false});
  }
  // The map key has to equal the relation name that AddItemsAndParts declares.
  return record::LineMap{{"ORDER_ITEMS", std::move(out)}};
}

}  // namespace tessaly::bench

#endif  // BENCH_ENGINE_BENCH_UTIL_H_
