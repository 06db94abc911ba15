// What the behaviours of the reference files (personnel, sources, routes,
// postal codes, calendars) share: the blank value of a legacy field, the
// fixed screen geometries compiled into the program, the save checks of
// record order and canonical texts, the refusal of a save at one field,
// and the storage-neutral shape of their search keys.
//
// Pure functions over their arguments; any thread may call them.
#ifndef QUILLSTONE_TESSALYQS_REFERENCE_REFERENCE_FILES_H_
#define QUILLSTONE_TESSALYQS_REFERENCE_REFERENCE_FILES_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/schema/catalog.h"
#include "quillstone/tessalyqs/reference/forwarding_entry.h"
#include "tessaly/app/hooks.h"
#include "tessaly/base/embed.h"
#include "tessaly/base/error.h"
#include "tessaly/dict/dict.h"
#include "tessaly/entry/model.h"
#include "tessaly/layout/layout.h"
#include "tessaly/record/draft.h"
#include "tessaly/store/keycodec/keycodec.h"
#include "tessaly/value/value.h"
#include "tessaly/work/decision.h"

namespace quillstone::tessalyqs {

// The framework's default field entry and save hooks, to each of which
// every operation is handed on; a reference file's behaviour derives from
// it and overrides only what is its own.
class referenceBehavior : public forwardingFieldEntry, public tessaly::app::SaveHooks {
 public:
  referenceBehavior();

  tessaly::Result<std::optional<tessaly::app::Replacement>> BeforeWrite(
      const tessaly::Context& ctx, tessaly::work::Unit& unit,
      tessaly::record::Draft& draft) const override;
  tessaly::Status AfterWrite(const tessaly::Context& ctx, tessaly::work::Unit& unit,
                             tessaly::record::Draft& draft,
                             const tessaly::record::ID& id) const override;

 private:
  std::shared_ptr<const tessaly::app::SaveHooks> save_;
};

// The geometry documents of the reference files, compiled in from
// reference/geometry: "personnel.json", "sources.json", "routes.json",
// "postal.json", "calendar.json".
std::span<const tessaly::EmbeddedFile> referenceGeometry();

// The blank value of a legacy field by its type: C an empty text, N a
// decimal zero at its decimals (an integer 0 without), D a null date, L
// false; any other type fails with "unsupported Sources field %s".
tessaly::Result<tessaly::value::Value> sourceDefaultValue(const schema::Field& field);

// Sets every field of `table` in the draft's values to its blank value.
tessaly::Status fillBlankValues(const schema::Table& table, tessaly::record::Draft& draft);

// The geometry document `name` decoded into a layout form.
tessaly::Result<tessaly::layout::Form> referenceLayout(std::string_view name);

// The draft's value of `field`, null when the draft lacks it; and the
// stored record's, null for a new record or a field it lacks.
const tessaly::value::Value* draftValue(const tessaly::record::Draft& draft,
                                        std::string_view field);
const tessaly::value::Value* storedValue(const tessaly::record::Draft& draft,
                                         std::string_view field);

// The canonical text of a value the draft may lack; absent for none or null.
std::optional<std::string> valueText(const tessaly::value::Value* v);
// `text` without the blanks at its end.
std::string_view trimTrailing(std::string_view text);

// The search GET `key` of a temporary search draft with its typed number
// written as a search identifier `width` wide: accepted unchanged when
// null, refused with `refusal` when it does not fit.
tessaly::Result<tessaly::entry::Result> paddedSearchNumber(const tessaly::record::Draft& draft,
                                                           std::string_view key, int width,
                                                           std::string refusal);

// How a file asks before it saves a name that another live record bears.
struct duplicateName {
  std::string_view Field;                  // the name field
  std::string_view Approval;               // the working key of a name accepted at entry
  std::string (*Key)(std::string_view);    // the duplicate key of a name
  // Whether a live record other than the given one bears the name.
  std::function<tessaly::Result<bool>(const tessaly::Context&, tessaly::store::Reader&,
                                      std::int64_t, std::string_view)>
      Taken;
  std::function<tessaly::work::Decision(std::string key)> Question;
};

// Lets a save go on when the name keeps the stored name's key, when its key
// was accepted at entry, or when no other live record bears it; otherwise
// asks the question through the unit and ends the save as cancelled unless
// the answer is "accept".
tessaly::Status confirmDuplicateName(const tessaly::Context& ctx, tessaly::work::Unit& unit,
                                     const tessaly::record::Draft& draft,
                                     const duplicateName& rule);

// The refusal of a save with one problem of the record itself.
tessaly::Error fieldProblem(std::string field, std::string message);

// Refuses a draft whose record-order value differs from the stored
// record's (a null integer for a new record) with "Record order is
// maintained by the application.".
tessaly::Status checkRecordOrder(const tessaly::record::Draft& draft);

// Refuses the first field of `table`, in table order, whose draft value is
// not canonical for it, with the conversion's message at the field. A
// field the draft lacks passes.
tessaly::Status checkCanonical(const schema::Table& table, const tessaly::record::Draft& draft);

// The storage-neutral form of the entity's search keys: the first part of
// each folded by the search upper case, the tie broken by the record
// order and then the identity, every key indexed.
void searchUpperKeys(tessaly::dict::Entity& entity);

// The search upper case as the one normalizer of a conversion.
std::vector<std::shared_ptr<const tessaly::store::keycodec::Normalizer>> searchUpperNormalizers();

// The one legacy table `name` of the run-time catalogue, or `missing`.
tessaly::Result<schema::Table> runtimeTable(std::string_view name, std::string_view missing);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_REFERENCE_REFERENCE_FILES_H_
