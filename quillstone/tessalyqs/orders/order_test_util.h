// Drafts for the order-entry tests, made as an edit opens them.
#ifndef QUILLSTONE_TESSALYQS_ORDERS_ORDER_TEST_UTIL_H_
#define QUILLSTONE_TESSALYQS_ORDERS_ORDER_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessaly/record/draft.h"
#include "tessaly/store/store.h"
#include "tessaly/value/value.h"

namespace quillstone::tessalyqs::testing {

// Without `values` the draft's Values stay an unset optional, which is not the same as an empty
// map.
inline tessaly::record::Draft orderDraft(std::string entity,
                                         std::optional<tessaly::record::ValueMap> values = {}) {
  tessaly::record::Draft draft;
  draft.Entity = std::move(entity);
  draft.Values = std::move(values);
  return draft;
}

// The draft of the stored ORDERS record `order` with its live service
// lines in key order.
inline tessaly::record::Draft storedOrderDraft(tessaly::store::Reader& reader, std::int64_t order) {
  tessaly::record::Draft draft = orderDraft("ORDERS");
  // A failed read marks the test as failed and returns a draft that has only its entity, so
  // callers need no check before using it.
  auto base = reader.Get(tessaly::Context::Background(), "ORDERS",
                         {tessaly::value::NewInteger(order)});
  EXPECT_TRUE(base) << base.error().message();
  if (!base) return draft;
  draft.Base = *base;
  draft.Values = base->Values;
  // Reads through the by_order key, so lines come by position within the job. Only one page is
  // asked for: a job of more than 200 lines would give its first 200.
  auto page = reader.Select(
      tessaly::Context::Background(),
      {.Entity = "OR_LINES",
       .Where = tessaly::store::Filter{.All = true,
                                       .Conditions = {{"qs_order_id", "=",
                                                       tessaly::value::NewInteger(order)}}},
       .Key = "by_order",
       .From = tessaly::store::Position::First,
       .Limit = 200});
  EXPECT_TRUE(page) << page.error().message();
  std::vector<tessaly::record::Line> lines;
  // The conditional yields a copy of the rows, which the loop keeps alive until it ends. After a
  // failed select it is empty, and the draft gets an empty line list.
  for (const tessaly::record::Record& row : page ? page->Rows : std::vector<tessaly::record::Record>{}) {
    // Base and Values start out equal, so the line carries no edit yet.
    lines.push_back({.Base = row, .Values = row.Values});
  }
  // The lines are filed under the relation's name, the one the conversion group declares between
  // ORDERS and OR_LINES.
  draft.Lines = tessaly::record::LineMap{{"order_services", std::move(lines)}};
  return draft;
}

// Rows held in memory.
class HeldRows : public tessaly::store::Rows {
 public:
  explicit HeldRows(std::vector<std::vector<tessaly::value::Value>> rows) : rows_(std::move(rows)) {}
  // The first call wraps at_ from the largest size_t to 0, which is well defined for an unsigned
  // type. With no rows, 0 < 0 is false at once.
  bool Next() override { return ++at_ < rows_.size(); }
  // Valid only after Next has returned true; before that at_ is no index into rows_.
  std::vector<tessaly::value::Value> Values() const override { return rows_[at_]; }
  tessaly::Status Err() const override { return {}; }
  tessaly::Status Close() override { return {}; }

 private:
  std::vector<std::vector<tessaly::value::Value>> rows_;
  std::size_t at_ = static_cast<std::size_t>(-1);
};

// A reader that passes everything on, except that it repeats the last row
// of every OR_LINES page and of "qs.customer.history.lines" up to `rows`
// rows: a job longer than the legacy files can hold.
class LongJobReader : public tessaly::store::Reader {
 public:
  LongJobReader(tessaly::store::Reader& reader, std::size_t rows) : reader_(reader), rows_(rows) {}

  tessaly::Result<tessaly::record::Record> Get(const tessaly::Context& ctx,
                                               std::string_view entity,
                                               const tessaly::record::ID& id) override {
    return reader_.Get(ctx, entity, id);
  }
  tessaly::Result<std::unique_ptr<tessaly::store::Rows>> Query(
      const tessaly::Context& ctx, std::string_view name,
      const std::vector<tessaly::value::Value>& args) override {
    TY_ASSIGN_OR_RETURN(std::unique_ptr<tessaly::store::Rows> rows, reader_.Query(ctx, name, args));
    if (name != "qs.customer.history.lines") return rows;
    // An open cursor cannot be lengthened, so its rows are read out, the cursor is closed and the
    // padded copy is served from memory. An empty result stays empty, there being no last row to
    // repeat.
    std::vector<std::vector<tessaly::value::Value>> held;
    while (rows->Next()) held.push_back(rows->Values());
    TY_TRY(rows->Close());
    while (!held.empty() && held.size() < rows_) held.push_back(held.back());
    return std::make_unique<HeldRows>(std::move(held));
  }
  tessaly::Result<tessaly::store::Page> Select(const tessaly::Context& ctx,
                                               const tessaly::store::Select& select) override {
    TY_ASSIGN_OR_RETURN(tessaly::store::Page page, reader_.Select(ctx, select));
    if (select.Entity != "OR_LINES") return page;
    // Growth stops at rows_ or at the caller's Limit, whichever is smaller. With rows_ 250 and a
    // Limit of 200, a page of 3 rows grows to 200, and HasNext is then set because 200 is below
    // 250.
    while (!page.Rows.empty() && page.Rows.size() < rows_ &&
           static_cast<std::int64_t>(page.Rows.size()) < select.Limit) {
      page.Rows.push_back(page.Rows.back());
      // Rows and Cursors are parallel lists, so each repeated row takes its cursor with it.
      page.Cursors.push_back(page.Cursors.back());
    }
    page.HasNext = page.HasNext || page.Rows.size() < rows_;
    return page;
  }

 private:
  // Borrowed: the wrapped reader must outlive this one.
  tessaly::store::Reader& reader_;
  std::size_t rows_;
};

}  // namespace quillstone::tessalyqs::testing

#endif  // QUILLSTONE_TESSALYQS_ORDERS_ORDER_TEST_UTIL_H_
