// Record searches: pages of stored records for a search window, the Help of
// a form's Search GET, and every row of a select for a report.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tessaly/engine/engine.h"
#include "tessaly/engine/help_internal.h"
#include "tessaly/engine/internal.h"

namespace tessaly::engine {
namespace {

// Rows one Collect read asks for.
constexpr std::int64_t kCollectPage = 500;

// Exact match by linear scan. An empty list gives false, so a caller for whom an empty list means
// no restriction has to test for that first, as searchPage does with select.Fields.
bool listed(const std::vector<std::string>& names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

}  // namespace

// Rights come before the snapshot, so a refused search reads no rows. The page and the positioning
// at the locator read through the same tx and so see one state of the store. The fields the
// principal may not view come off each row last, and an error there gives up the whole page.
Result<HelpPage> Engine::SearchHelp(const Context& ctx, const auth::Principal& principal,
                                    const store::Select& select,
                                    const value::Value* locator) const {
  TY_TRY(searchRights(ctx, principal, select));
  TY_ASSIGN_OR_RETURN(const dict::Entity* en, entity(select.Entity));
  TY_ASSIGN_OR_RETURN(readSnapshot tx, beginRead(ctx, principal));
  TY_ASSIGN_OR_RETURN(HelpPage page,
                      searchPage(ctx, *tx, select, locator,
                                 [&](const store::Select& s) { return tx->Select(ctx, s); }));
  for (record::Record& row : page.Page.Rows) {
    if (row.Values) TY_TRY(visible(ctx, principal, *en, *row.Values));
  }
  return page;
}

Result<store::Page> Engine::Search(const Context& ctx, const auth::Principal& principal,
                                   const store::Select& select) const {
  TY_ASSIGN_OR_RETURN(HelpPage page, SearchHelp(ctx, principal, select, nullptr));
  // A member of a local is not moved implicitly on return; without std::move the rows would be
  // copied.
  return std::move(page.Page);
}

Result<HelpPage> Engine::searchPage(const Context& ctx, store::Reader& reader,
                                    const store::Select& select, const value::Value* locator,
                                    const pageReader& read) const {
  HelpPage page;
  // No locator means plain paging: the select goes to the store as it is and the rest of HelpPage
  // keeps its defaults.
  if (locator == nullptr) {
    TY_ASSIGN_OR_RETURN(page.Page, read(select));
    return page;
  }
  if (select.From != store::Position::First || !select.At.empty()) {
    return std::unexpected(Errorf("{}: a located search starts at the first row", ErrInput));
  }
  // Distinct from a null pointer: here a locator was given but holds no value to position at.
  if (locator->IsNull()) return std::unexpected(Errorf("{}: null search locator", ErrInput));
  TY_ASSIGN_OR_RETURN(const dict::Entity* en, entity(select.Entity));
  const dict::SearchKey* key = findSearchKey(*en, select.Key);
  if (key == nullptr) return std::unexpected(Error(store::ErrUnknown));
  // Only the first part of the key is matched against the locator. Its kind must equal that
  // field's type, and if the select names its fields, that field must be among them.
  const dict::Field* field = key->parts.empty() ? nullptr : findField(*en, key->parts[0].field);
  if (field == nullptr || field->type != locator->Kind() ||
      (!select.Fields.empty() && !listed(select.Fields, field->name))) {
    return std::unexpected(Errorf("{}: search locator does not fit key {}", ErrInput, key->name));
  }
  TY_TRY(locate(page, ctx, reader, select, *key, *field, *locator, read));
  return page;
}

Result<HelpPage> Engine::SearchGETHelp(const Context& ctx, const app::Session& session,
                                       std::string_view origin, const store::Select& select,
                                       const value::Value* locator) const {
  TY_ASSIGN_OR_RETURN(const dict::Entity* en, entity(select.Entity));
  // The origin must be a declared Search GET of the entity and select.Key one of its help keys.
  // Both failures give the same bare ErrInput, before any rights are asked.
  auto get = std::ranges::find(en->get_keys, origin, &dict::SearchGET::key);
  if (get == en->get_keys.end() || !listed(get->help_keys, select.Key)) {
    return std::unexpected(Error(ErrInput));
  }
  // The Help may walk another key than the form's own, so the principal also needs the view right
  // on the fields that order the origin key.
  store::Select own;
  own.Entity = en->name;
  own.Key = std::string(origin);
  TY_TRY(searchRights(ctx, session.Principal, own));

  store::Select narrowed = select;
  if (auto hook = lookups_.find(en->name); hook != lookups_.end()) {
    // SearchHelp checks rights again, but only after the hook; this check keeps the hook from
    // running for a select the principal may not make.
    TY_TRY(searchRights(ctx, session.Principal, select));
    record::ValueMap values;
    if (locator != nullptr) values.insert_or_assign(select.Key, *locator);
    record::Draft draft = record::NewTemporaryDraft(std::string(SearchOwnerPrefix) + en->name,
                                                    session.Principal.user_id, std::move(values));
    Result<app::LookupSpec> answer =
        hook->second->LookupFor(ctx, ApplicationSession(session), draft, origin);
    if (answer) {
      // The hook may only narrow the rows. An answer that names another entity, key, receiving
      // fields or commands is refused, not ignored.
      if (!answer->Entity.empty() || !answer->Key.empty() || !answer->Receive.empty() ||
          !answer->Commands.empty()) {
        return std::unexpected(Errorf("{}: Search Help supports Where only", ErrState));
      }
      narrowed.Where = andLookupFilter(select.Where ? &*select.Where : nullptr,
                                       answer->Where ? &*answer->Where : nullptr, {});
    } else if (!answer.error().Is(app::UseDeclared)) {
      return std::unexpected(std::move(answer).error());
    }
  }
  // Passing narrowed, not select, puts the fields of the hook's filter through searchRights as
  // well.
  return SearchHelp(ctx, session.Principal, narrowed, locator);
}

// Reads page after page from one snapshot until the store has no more, so writes made meanwhile
// neither repeat nor drop rows. The caller's From, At and Limit are replaced; its key, filter and
// fields stay.
Result<std::vector<record::Record>> Engine::Collect(const Context& ctx,
                                                    const auth::Principal& principal,
                                                    const store::Select& select,
                                                    std::int64_t max) const {
  TY_TRY(searchRights(ctx, principal, select));
  TY_ASSIGN_OR_RETURN(const dict::Entity* en, entity(select.Entity));
  TY_ASSIGN_OR_RETURN(readSnapshot tx, beginRead(ctx, principal));
  store::Select paged = select;
  paged.From = store::Position::First;
  paged.At.clear();
  paged.Limit = kCollectPage;
  std::vector<record::Record> rows;
  for (;;) {
    TY_ASSIGN_OR_RETURN(store::Page page, tx->Select(ctx, paged));
    for (record::Record& row : page.Rows) {
      if (row.Values) TY_TRY(visible(ctx, principal, *en, *row.Values));
      rows.push_back(std::move(row));
    }
    // Tested after each page, so exactly max rows pass. With max 1200 and 1300 matches, the pages
    // bring 500, 1000, then 1300 rows, and the third ends in ErrTooBroad; no partial result is
    // returned.
    if (std::ssize(rows) > max) {
      return std::unexpected(
          Errorf("{}: more than {} rows; narrow the report", store::ErrTooBroad, max));
    }
    // A page that claims more rows but holds none leaves no cursor to go
    // on from; it ends the read.
    if (!page.HasNext || page.Cursors.empty()) return rows;
    paged.From = store::Position::After;
    // The last row's cursor anchors the next page, which starts right after it.
    paged.At = std::move(page.Cursors.back());
  }
}

}  // namespace tessaly::engine
