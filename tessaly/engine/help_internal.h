// Internal to package engine: what the Help lists, the Search Help, the
// lookup bounds and the report prompts share of the Help code.
#ifndef TESSALY_ENGINE_HELP_INTERNAL_H_
#define TESSALY_ENGINE_HELP_INTERNAL_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/dict/dict.h"
#include "tessaly/engine/engine.h"
#include "tessaly/engine/help.h"
#include "tessaly/record/draft.h"
#include "tessaly/record/record.h"
#include "tessaly/store/store.h"
#include "tessaly/value/value.h"

namespace tessaly::engine {

// A typed text that a Help column's picture or Input refuses. The error
// of such a text joins ErrInput, this kind and the refusal, one a line.
inline constexpr ErrorKind errHelpLocator{"engine: invalid Help locator"};

// What the lookup bounds need of a report prompt whose dialog asks for
// Help. The prompt puts itself into the context (withReportLookup) before
// it reads a Help list or checks a prompt field.
class reportLookup {
 public:
  virtual ~reportLookup() = default;

  // The engine the prompt runs on; the bounds of another engine ignore it.
  virtual const Engine* engine() const = 0;
  // The prompt dialog's name, the owner under which its fields ask for Help.
  virtual std::string_view dialogName() const = 0;
  // The prompt's access check for the session in `ctx`, then whether
  // `draft` is the prompt's own temporary draft with exactly its fields;
  // a null draft is refused with ErrInput.
  virtual Status check(const Context& ctx, const record::Draft* draft) const = 0;
};

// A context that carries `prompt` as the report lookup.
Context withReportLookup(const Context& ctx, std::shared_ptr<const reportLookup> prompt);
// The report lookup `ctx` carries; null for none.
const reportLookup* reportLookupIn(const Context& ctx);
// The draft WithLookupDraft put into `ctx`; null for none.
const record::Draft* lookupDraftIn(const Context& ctx);

// A new filter with All set: the conditions, then those of `base` and of
// `extra` (either may be null) when they require all, each as one group
// otherwise, with their groups after. It shares nothing with its inputs.
store::Filter andLookupFilter(const store::Filter* base, const store::Filter* extra,
                              std::vector<store::Condition> conditions);
// A deep copy of `filter`.
store::Filter cloneLookupFilter(const store::Filter& filter);

// The key of `entity` named `name`; null for none.
const dict::SearchKey* findSearchKey(const dict::Entity& entity, std::string_view name);

// How a Help page is read: the store's Select or the distinct reader.
using helpReader = std::function<Result<store::Page>(const store::Select& select)>;

// Positions `page` at the first row at or beyond `needle` (the typed text
// parsed for `field`) in the order of `key`, which `select` (From First,
// no cursor) walks, reading every page through `read`. Sets the page's
// Page, Selected and Positioned and gives how many characters of the
// needle the landing row matches; text and date fields are matched by
// prefix, other kinds all or nothing. At most five reads and the prefix
// measures.
Result<std::int64_t> locate(HelpPage& page, const Context& ctx, store::Reader& reader,
                            const store::Select& select, const dict::SearchKey& key,
                            const dict::Field& field, const value::Value& needle,
                            const helpReader& read);

// How many leading characters of `display` the row's value of `field`
// matches under the key part on that field. A plain part compares the
// value's display; a normalised or case-free one asks the store, which
// must then offer store::RecordMatcher (ErrInput otherwise).
Result<std::int64_t> helpPrefixLength(const Context& ctx, store::Reader& reader,
                                      std::string_view entity, const dict::SearchKey& key,
                                      const dict::Field& field, std::string_view display,
                                      const record::Record& row);

// The text of a value as a Help list compares it: the canonical text, but
// a date as MM/DD/YYYY, or DD/MM/YYYY when the field's picture holds "E".
std::string helpDisplay(const dict::Field& field, const value::Value& v);

}  // namespace tessaly::engine

#endif  // TESSALY_ENGINE_HELP_INTERNAL_H_
