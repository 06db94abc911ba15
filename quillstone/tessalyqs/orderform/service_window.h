// The scroll window of service lines on the Orders and Contract forms: a
// fixed number of visible rows of GETs (AREA1 … PRICE5), each row showing
// one live service line of the draft, and the row machinery that turns the
// departure of one window GET into a check of the line behind it.
//
// A window is built once per form and shared read-only (through a
// std::shared_ptr<const ServiceDetailWindow>) by every draft of that form;
// any thread may call its const methods. All per-draft state lives in the
// draft: its service lines, each line's working memory and the GET values.
// The form keeps the window offset and passes it to every operation.
#ifndef QUILLSTONE_TESSALYQS_ORDERFORM_SERVICE_WINDOW_H_
#define QUILLSTONE_TESSALYQS_ORDERFORM_SERVICE_WINDOW_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "quillstone/schema/catalog.h"
#include "tessaly/app/hooks.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/dict/dict.h"
#include "tessaly/entry/model.h"
#include "tessaly/entry/scroll/scroll.h"
#include "tessaly/record/draft.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs {

class CatalogBehavior;

// The check of one service line: the line draft (a copy of the line with
// the GET's value merged in), the line's index in its relation counting
// every line, and the evaluation whose Field is the line field's name.
using ServiceLineCheck = std::function<tessaly::Result<tessaly::entry::Result>(
    tessaly::record::Draft& line, std::int64_t index, const tessaly::entry::Eval& eval)>;

// What a description resolution answers: whether it settled the GET, and
// its result.
struct ServiceResolution {
  bool Handled = false;
  tessaly::entry::Result Result{};
};

class ServiceDetailWindow;

// The GET of a scroll window's `row` (from 1) for the line field
// `stored`: named after the field and the row, entry-only, with no
// column, physical name or import description, and `picture`.
tessaly::dict::Field windowGETField(tessaly::dict::Field stored, std::int64_t row,
                                    std::string_view picture);

// A window of `visible` rows (1 to 99, else "service window must show
// 1..99 lines") over `source`, with the I_NAME column when `descriptions`
// is set; FREQUENCY takes the place of I_TIME over CO_LINES. A field
// missing from `source` fails with "service field %s is missing".
tessaly::Result<std::shared_ptr<const ServiceDetailWindow>> newServiceWindow(
    std::int64_t visible, bool descriptions, const schema::Table& source,
    std::shared_ptr<const CatalogBehavior> catalog = nullptr);

// The window both forms build: with descriptions.
tessaly::Result<std::shared_ptr<const ServiceDetailWindow>> NewServiceWindow(
    std::int64_t visible, const schema::Table& source,
    std::shared_ptr<const CatalogBehavior> catalog = nullptr);

class ServiceDetailWindow {
 public:
  // The lines table (OR_LINES or CO_LINES), the scroll columns in window
  // order, and the GET field definitions column by column, row by row.
  const schema::Table& Source() const { return source_; }
  std::span<const tessaly::entry::scroll::Column> Columns() const { return columns_; }
  // A copy of the GET field definitions.
  std::vector<tessaly::dict::Field> Fields() const { return fields_; }
  // The behaviour that defines new catalog items from a line; null on the
  // Contract form.
  const CatalogBehavior* Catalog() const { return catalog_.get(); }
  // The number of visible rows.
  std::int64_t Rows() const;

  // The column showing the GET `get` and the GET's row from 0; null when
  // no column holds it.
  const tessaly::entry::scroll::Column* ColumnOf(std::string_view get, std::int64_t* row) const;

  // Every window GET's value at `offset`: the line field of the live line
  // shown by its row, or the column's blank.
  tessaly::Result<tessaly::entry::Result> Prepare(const tessaly::record::Draft& draft,
                                                  std::int64_t offset) const;

  // Leaving a window GET other than a description: the line check of the
  // service detail values.
  tessaly::Result<tessaly::entry::Result> Valid(tessaly::record::Draft& draft, std::int64_t offset,
                                                const tessaly::entry::Eval& eval) const;

  // Leaving a description GET: the catalog selection, priced against the
  // net of the draft's other live lines.
  tessaly::Result<tessaly::entry::Result> ValidDescription(const tessaly::Context& ctx,
                                                           tessaly::store::Reader& reader,
                                                           tessaly::record::Draft& draft,
                                                           std::int64_t offset,
                                                           const tessaly::app::Session& session,
                                                           const tessaly::entry::Eval& eval) const;

  // The description resolution alone (no question is asked); Handled is
  // true when the row machinery ended before the resolution ran.
  tessaly::Result<ServiceResolution> ResolveDescription(const tessaly::Context& ctx,
                                                        tessaly::store::Reader& reader,
                                                        tessaly::record::Draft& draft,
                                                        std::int64_t offset,
                                                        const tessaly::entry::Eval& eval) const;

  // The row machinery with any line check: merges the visible GETs into a
  // copy of the lines, runs `check` on the edited line and, on acceptance,
  // writes the line back and answers the window GETs' values (a Focus on
  // a line field becomes that column's GET of the same row). A refusal or
  // an error leaves the draft as it was.
  tessaly::Result<tessaly::entry::Result> validate(tessaly::record::Draft& draft,
                                                   std::int64_t offset,
                                                   const ServiceLineCheck& check,
                                                   const tessaly::entry::Eval& eval) const;

 private:
  friend tessaly::Result<std::shared_ptr<const ServiceDetailWindow>> newServiceWindow(
      std::int64_t, bool, const schema::Table&, std::shared_ptr<const CatalogBehavior>);

  ServiceDetailWindow() = default;

  std::shared_ptr<const CatalogBehavior> catalog_;
  schema::Table source_;
  std::vector<tessaly::entry::scroll::Column> columns_;
  std::vector<tessaly::dict::Field> fields_;
};

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERFORM_SERVICE_WINDOW_H_
