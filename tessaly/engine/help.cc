// Help lists: one page at a time of the rows of a lookup's entity, ordered
// and searched by one of its columns, under the list's bounds.

#include <algorithm>
#include <string>
#include <utility>

#include "tessaly/base/unicode.h"
#include "tessaly/base/utf8.h"
#include "tessaly/dict/picture.h"
#include "tessaly/engine/help_internal.h"
#include "tessaly/engine/input.h"
#include "tessaly/engine/internal.h"
#include "tessaly/entry/picture/picture.h"

namespace tessaly::engine {

// The parts of a Help request that every column read shares.
struct Engine::helpList {
  // Both pointers are borrowed, lookup from the field given to readHelp and source from the
  // engine's entities, so a helpList must not outlive that call.
  const dict::Lookup* lookup = nullptr;
  const dict::Entity* source = nullptr;
  // The page every column read starts from: columns, titles, search fields.
  HelpPage page;
  // The page select under the bounds, ordered by the requested column.
  store::Select select;
  // The typed text; empty for none.
  std::string text;
};

// A column's page and how much of the typed text it matched.
struct Engine::helpColumn {
  HelpPage page;
  // Comparable between columns read with the same text; readHelp uses it to pick the automatic
  // column.
  std::int64_t score = 0;
};

namespace {

// The refusal of a typed text that a column cannot take.
Error locatorError(const Error& refusal) {
  // The result matches ErrInput for callers and errHelpLocator for readHelp, which takes the
  // latter to mean that this column cannot hold the text and goes on to the next one. Other errors
  // end the request.
  return Join({Error(ErrInput), Error(errHelpLocator), refusal}).error();
}

Error unknownKey(const dict::Entity& entity, std::string_view key) {
  return Errorf("{}: key {}.{}", store::ErrUnknown, entity.name, key);
}

// The search field of a column as the lookup entity declares it, with the
// given picture; a COMBOBOX picture is dropped. Typed search text is
// neither held to the field's items nor required.
dict::Field searchField(dict::Field field) {
  if (dict::ComboBox(field.picture)) field.picture.clear();
  field.items.clear();
  field.required = false;
  return field;
}

// Positions the page of one column at the typed text and gives its score.
Result<std::int64_t> positionAt(HelpPage& page, const Context& ctx, store::Reader& reader,
                                const store::Select& select, const dict::SearchKey& key,
                                const dict::Field& field, std::string text,
                                const helpReader& read) {
  // The picture is applied first, and its result replaces the text for both the conversion and the
  // score below.
  if (!field.picture.empty()) {
    TY_ASSIGN_OR_RETURN(
        entry::picture::InputSpec spec,
        entry::picture::CompileScaledInput(field.picture, field.type, field.width, field.scale));
    Result<std::string> assigned = spec.Assign(text);
    if (!assigned) return std::unexpected(locatorError(assigned.error()));
    text = *std::move(assigned);
  }
  Result<value::Value> needle = Input(field, text);
  if (!needle) return std::unexpected(locatorError(needle.error()));
  TY_ASSIGN_OR_RETURN(std::int64_t score,
                      locate(page, ctx, reader, select, key, field, *needle, read));
  // Replaces the score of locate with the number of characters in the trimmed text: \"42\" gives
  // 2. Characters are counted rather than bytes, so that columns of different types compare
  // fairly.
  if (!page.Positioned && field.type != value::Text && field.type != value::Date) {
    // An exact hit of a whole value counts every typed character.
    score = static_cast<std::int64_t>(utf8::RuneCount(unicode::TrimSpace(text)));
  }
  return score;
}

// The position of `field` among the parts of the select's key; none when
// it is not a part.
std::optional<std::size_t> partIndex(const dict::SearchKey* key, std::string_view field) {
  if (key == nullptr) return std::nullopt;
  for (std::size_t i = 0; i < key->parts.size(); ++i) {
    if (key->parts[i].field == field) return i;
  }
  return std::nullopt;
}

// Gives an empty value both when the row has no values at all and when the field is not among
// them.
value::Value valueOf(const record::Record& row, std::string_view field) {
  if (!row.Values) return {};
  auto it = row.Values->find(std::string(field));
  return it == row.Values->end() ? value::Value{} : it->second;
}

}  // namespace

const dict::SearchKey* findSearchKey(const dict::Entity& entity, std::string_view name) {
  for (const dict::SearchKey& key : entity.search_keys) {
    if (key.name == name) return &key;
  }
  return nullptr;
}

void Engine::rollback::operator()(store::Tx* tx) const {
  // A read snapshot has nothing to keep; its rollback cannot lose anything.
  (void)tx->Rollback();
  delete tx;
}

Result<Engine::readSnapshot> Engine::beginRead(const Context& ctx,
                                               const auth::Principal& principal) const {
  TY_ASSIGN_OR_RETURN(std::unique_ptr<store::Tx> tx,
                      db_->Begin(ctx, store::TxMode::ReadSnapshot,
                                 store::Stamp{.Actor = principal.user_id, .Now = clock_->Now()}));
  // release() gives up the first owner, so that the snapshot's own deleter is the one to roll back
  // and delete the transaction.
  return readSnapshot(tx.release());
}

Result<HelpPage> Engine::Help(const Context& ctx, const auth::Principal& principal,
                              const HelpRequest& request) const {
  return HelpWithBehavior(ctx, principal, request, nullptr);
}

Result<HelpPage> Engine::HelpWithBehavior(const Context& ctx, const auth::Principal& principal,
                                          const HelpRequest& request,
                                          const std::shared_ptr<const app::Hook>& behavior) const {
  // An unknown field and a field without a lookup give the same error, and they do so before any
  // right is asked.
  std::optional<dict::Field> field = Field(request.Entity, request.Field);
  if (!field || !field->lookup) {
    return std::unexpected(Errorf("{}: field has no Help", store::ErrUnknown));
  }
  TY_TRY(allow(ctx, principal, auth::ActionView,
               {.entity = request.Entity, .field = {}, .command = {}}));
  TY_TRY(allow(ctx, principal, auth::ActionView,
               {.entity = request.Entity, .field = request.Field, .command = {}}));
  return readHelp(ctx, principal, request, *field, behavior);
}

Result<HelpPage> Engine::readHelp(const Context& ctx, const auth::Principal& principal,
                                  const HelpRequest& request, const dict::Field& field,
                                  const std::shared_ptr<const app::Hook>& behavior) const {
  if (!field.lookup) return std::unexpected(Errorf("{}: field has no Help", ErrInput));
  const dict::Lookup& lookup = *field.lookup;
  int column = request.Column;
  // Column -1 asks the engine to choose. That works for a first page alone: a cursor belongs to
  // the order of one column, so continuing from one needs the column named. Column 0 stands in
  // until the choice is made.
  const bool automatic = column == -1;
  if (automatic) {
    column = 0;
    const bool initial =
        request.From == store::Position{} || request.From == store::Position::First;
    if (!initial || !request.At.empty()) {
      return std::unexpected(Errorf("{}: automatic Help column is initial only", ErrInput));
    }
  }
  // This also guards the indexing of lookup.columns below; a lookup without columns is refused
  // here even for an automatic request.
  if (column < 0 || static_cast<std::size_t>(column) >= lookup.columns.size()) {
    return std::unexpected(Errorf("{}: invalid Help column", ErrInput));
  }

  auto found = entities_.find(lookup.entity);
  if (found == entities_.end()) {
    return std::unexpected(Errorf("{}: entity {}", store::ErrUnknown, lookup.entity));
  }
  helpList list{
      .lookup = &lookup, .source = found->second, .page = {}, .select = {}, .text = request.Text};
  const dict::Entity& source = *list.source;
  const dict::SearchKey* key = findSearchKey(source, lookup.columns[column].key);
  if (key == nullptr) return std::unexpected(unknownKey(source, lookup.columns[column].key));

  HelpPage& page = list.page;
  page.Columns = lookup.columns;
  page.Returns = lookup.returns;
  page.Allow = lookup.allow;
  page.Distinct = lookup.distinct;
  page.Title = !lookup.title.empty()  ? lookup.title
               : !field.label.empty() ? field.label
                                      : field.name;
  for (dict::LookupColumn& copy : page.Columns) {
    // A column's own title wins, then the label of its field, then the field's name. A column
    // whose field is not declared keeps an empty title.
    if (!copy.title.empty()) continue;
    if (const dict::Field* shown = findField(source, copy.field); shown != nullptr) {
      copy.title = !shown->label.empty() ? shown->label : shown->name;
    }
  }

  // The returned field is read along with the columns even if no column shows it, since the caller
  // needs its value from the chosen row. The user must have the view right on all of them, or the
  // whole list is refused.
  std::vector<std::string> fields = {lookup.returns};
  for (const dict::LookupColumn& c : lookup.columns) fields.push_back(c.field);
  for (const std::string& name : fields) {
    TY_TRY(allow(ctx, principal, auth::ActionView,
                 {.entity = source.name, .field = name, .command = {}}));
  }

  TY_ASSIGN_OR_RETURN(store::Filter bounds, LookupBounds(ctx, principal, request.Entity, field));
  if (lookup.distinct) {
    // A distinct list never shows a null value, nor an empty text.
    const std::string& shown = lookup.columns[column].field;
    const dict::Field* declared = findField(source, shown);
    // An undeclared field falls back to the default kind.
    const value::Kind kind = declared == nullptr ? value::Kind{} : declared->type;
    std::vector<store::Condition> present = {
        {.Field = shown, .Op = std::string(store::OpNotNull), .Value = value::Null(kind)}};
    // An empty text is not null, so the first condition would let it through; text columns need
    // this second one.
    if (kind == value::Text) {
      TY_ASSIGN_OR_RETURN(value::Value empty, value::NewText(""));
      present.push_back(
          {.Field = shown, .Op = std::string(store::OpNotEqual), .Value = std::move(empty)});
    }
    bounds = andLookupFilter(&bounds, nullptr, std::move(present));
  }

  store::Position from = request.From;
  if (from == store::Position{}) from = store::Position::First;
  if (static_cast<int>(from) > static_cast<int>(store::Position::Before)) {
    return std::unexpected(Errorf("{}: invalid Help position", ErrInput));
  }
  // The limit is forced into 1 to MaxHelpRows, so 0 or a negative request reads one row and a huge
  // one reads MaxHelpRows. This select is the template that readHelpColumn copies, changing the
  // key to that of its column.
  list.select = store::Select{.Entity = source.name,
                              .Fields = std::move(fields),
                              .Where = std::move(bounds),
                              .Key = key->name,
                              .From = from,
                              .At = request.At,
                              .Limit = std::clamp<std::int64_t>(request.Limit, 1, MaxHelpRows),
                              .MaxExamined = 0,
                              .Deleted = store::DeletedScope::ActiveOnly};

  TY_TRY(searchRights(ctx, principal, list.select));
  // The automatic choice may search by any column, so the rights for all their keys are settled
  // before a snapshot is opened. Column 0 is already in list.select, hence the start at 1.
  if (automatic) {
    for (std::size_t c = 1; c < lookup.columns.size(); ++c) {
      store::Select other = list.select;
      other.Key = lookup.columns[c].key;
      TY_TRY(searchRights(ctx, principal, other));
    }
  }

  const app::EntityContract contract = app::ResolveEntity(behavior);
  const app::Session session = currentEntrySession(ctx, app::Session{.Principal = principal});
  for (const dict::LookupColumn& c : lookup.columns) {
    dict::Field typed = Field(source.name, c.field).value_or(dict::Field{});
    // The picture of the lookup column comes first, then a non-empty one from the behavior's
    // FieldEntry, and otherwise the field keeps its declared picture.
    if (!c.picture.empty()) {
      typed.picture = c.picture;
    } else if (contract.Provided.FieldEntry != nullptr) {
      TY_ASSIGN_OR_RETURN(
          dict::Picture picture,
          entryPicture(ctx, session, *contract.Provided.FieldEntry, true, typed.name));
      if (!picture.empty()) typed.picture = std::move(picture);
    }
    // Looks at the lookup column's own picture, where COMBOBOX is an error; one that comes from
    // the field or the behavior is dropped by searchField instead.
    if (dict::ComboBox(c.picture)) {
      return std::unexpected(Errorf("{}: Help search PICTURE cannot be COMBOBOX", ErrInput));
    }
    TY_TRY(checkEntryPicture(typed));
    // One entry is added per column in column order, because readHelpColumn indexes SearchFields
    // by column number.
    page.SearchFields.push_back(searchField(std::move(typed)));
  }

  // All columns are read in this one snapshot, so their scores and rows describe the same data.
  TY_ASSIGN_OR_RETURN(readSnapshot tx, beginRead(ctx, principal));
  if (!automatic) {
    TY_ASSIGN_OR_RETURN(helpColumn read, readHelpColumn(ctx, principal, *tx, list, column));
    return std::move(read.page);
  }

  // The automatic column: the returned column first; with typed text, a
  // later column wins when it matches more of it, or when the best page so
  // far is empty and its own is not.
  std::size_t first = 0;
  // Stays 0 when no column shows the returned field.
  for (std::size_t c = 0; c < lookup.columns.size(); ++c) {
    if (lookup.columns[c].field == lookup.returns) {
      first = c;
      break;
    }
  }
  Result<helpColumn> best = readHelpColumn(ctx, principal, *tx, list, static_cast<int>(first));
  // A refused text is no failure yet: best keeps the refusal while the other columns are tried.
  if (!best && !best.error().Is(errHelpLocator)) return std::unexpected(std::move(best).error());
  // Without text there is nothing to compare. best holds a page here, as a locator refusal arises
  // just where text is positioned.
  if (list.text.empty()) return std::move(best)->page;
  for (std::size_t c = 0; c < lookup.columns.size(); ++c) {
    if (c == first) continue;
    Result<helpColumn> other = readHelpColumn(ctx, principal, *tx, list, static_cast<int>(c));
    if (!other) {
      if (other.error().Is(errHelpLocator)) continue;
      return std::unexpected(std::move(other).error());
    }
    // The comparison is strict, so on equal scores the earlier choice stays. With scores 3 and 3
    // the first column keeps its place, unless its page is empty and the other one has rows.
    if (!best || other->score > best->score ||
        (best->page.Page.Rows.empty() && !other->page.Page.Rows.empty())) {
      best = std::move(other);
    }
  }
  // No column could take the text, so the refusal of the first column tried is reported.
  if (!best) return std::unexpected(std::move(best).error());
  return std::move(best)->page;
}

Result<Engine::helpColumn> Engine::readHelpColumn(const Context& ctx,
                                                  const auth::Principal& principal, store::Tx& tx,
                                                  const helpList& list, int column) const {
  // Works on a copy, since the list is shared by the reads of all columns.
  helpColumn out{.page = list.page, .score = 0};
  out.page.Column = column;
  const dict::LookupColumn& shown = list.lookup->columns[column];
  const dict::SearchKey* key = findSearchKey(*list.source, shown.key);
  if (key == nullptr) return std::unexpected(unknownKey(*list.source, shown.key));
  store::Select select = list.select;
  select.Key = key->name;

  helpReader read = [&](const store::Select& s) { return tx.Select(ctx, s); };
  if (list.lookup->distinct) {
    // Distinct lists swap in a reader that returns one row per value; locate and the plain read
    // below both go through it without knowing the difference.
    read = [&](const store::Select& s) { return distinctHelp(ctx, tx, s, shown.field); };
  }
  // Typed text positions a first page and nothing else. Last, After and Before read by the select
  // alone, so paging on does not jump back to the text.
  if (!list.text.empty() && select.From == store::Position::First) {
    TY_ASSIGN_OR_RETURN(out.score, positionAt(out.page, ctx, tx, select, *key,
                                              list.page.SearchFields[column], list.text, read));
  } else {
    TY_ASSIGN_OR_RETURN(out.page.Page, read(select));
  }
  if (select.From == store::Position::Last && !out.page.Page.Rows.empty()) {
    // Jumping to the end selects the last row: with 20 rows that is index 19.
    out.page.Selected = static_cast<std::int64_t>(out.page.Page.Rows.size()) - 1;
  }
  for (record::Record& row : out.page.Page.Rows) {
    if (row.Values) TY_TRY(visible(ctx, principal, *list.source, *row.Values));
  }
  return out;
}

// Builds a page by reading one row per run of equal values and jumping over the rest of the run,
// which needs equal values to be adjacent in the key's order. With limit 2 over A, A, B, C it
// reads A, jumps past the second A, then reads B and C; the third row shows that more follow and
// is cut off.
Result<store::Page> Engine::distinctHelp(const Context& ctx, store::Reader& reader,
                                         const store::Select& select,
                                         std::string_view field) const {
  const bool reverse =
      select.From == store::Position::Last || select.From == store::Position::Before;
  // Walking forwards, a value's row is the first of its run and the walk
  // goes on after the run's last row; backwards the other way round.
  const store::Position run_end = reverse ? store::Position::First : store::Position::Last;
  const store::Position onward = reverse ? store::Position::Before : store::Position::After;
  const store::Filter* where = select.Where ? &*select.Where : nullptr;
  // Finds the far end of a value's run with the same key and bounds as the page, so that its
  // cursor is valid for the next step of the walk.
  auto runEnd = [&](const value::Value& v) {
    store::Select end = select;
    end.At.clear();
    end.Limit = 1;
    end.From = run_end;
    end.Where = andLookupFilter(
        where, nullptr,
        {{.Field = std::string(field), .Op = std::string(store::OpEqual), .Value = v}});
    return reader.Select(ctx, end);
  };

  store::Select step = select;
  step.Limit = 1;
  // The caller's cursor may stand inside a run. Moving it to the end of that run keeps the value
  // already shown from appearing again on the next page.
  if (select.From == store::Position::After || select.From == store::Position::Before) {
    const dict::SearchKey* key = nullptr;
    if (auto it = entities_.find(select.Entity); it != entities_.end()) {
      key = findSearchKey(*it->second, select.Key);
    }
    std::optional<std::size_t> at = partIndex(key, field);
    // The shown field must be a part of the key and the cursor long enough to hold it; otherwise
    // its value cannot be taken from the cursor.
    if (!at || *at >= select.At.size()) {
      return std::unexpected(Errorf("{}: bad Help cursor", ErrInput));
    }
    TY_ASSIGN_OR_RETURN(store::Page end, runEnd(select.At[*at]));
    // If no row has that value under the bounds any more, the walk starts from the cursor as
    // given.
    if (!end.Rows.empty()) {
      step.From = onward;
      step.At = end.Cursors.front();
    }
  }

  // A select asks for one row at least.
  const std::int64_t limit = std::max<std::int64_t>(select.Limit, 1);
  store::Page page;
  // Reads one row beyond the limit, which is how more is found without a separate query.
  while (static_cast<std::int64_t>(page.Rows.size()) < limit + 1) {
    TY_ASSIGN_OR_RETURN(store::Page next, reader.Select(ctx, step));
    if (next.Rows.empty()) break;
    page.Rows.push_back(std::move(next.Rows.front()));
    page.Cursors.push_back(std::move(next.Cursors.front()));
    TY_ASSIGN_OR_RETURN(store::Page end, runEnd(valueOf(page.Rows.back(), field)));
    // The row just read must be found again by its own value in the same snapshot. Without this
    // check the cursor would be taken from an empty list.
    if (end.Rows.empty()) {
      return std::unexpected(Error::New("engine: Help group disappeared in snapshot"));
    }
    step.From = onward;
    step.At = std::move(end.Cursors.front());
  }

  const bool more = static_cast<std::int64_t>(page.Rows.size()) > limit;
  if (more) {
    page.Rows.resize(static_cast<std::size_t>(limit));
    page.Cursors.resize(static_cast<std::size_t>(limit));
  }
  // A backward walk collects rows last to first, so they are turned round to key order, and the
  // surplus row then means earlier rows rather than later ones.
  if (reverse) {
    std::ranges::reverse(page.Rows);
    std::ranges::reverse(page.Cursors);
    page.HasPrevious = more;
  } else {
    page.HasNext = more;
  }
  if (!page.Rows.empty()) {
    // The walk has told about one side alone; this asks for a single row on the other side of the
    // page. It starts from the page's outer cursor, which lies at the outer end of its run, so a
    // row found there has a different value.
    store::Select probe = select;
    probe.Limit = 1;
    probe.From = reverse ? store::Position::After : store::Position::Before;
    probe.At = reverse ? page.Cursors.back() : page.Cursors.front();
    TY_ASSIGN_OR_RETURN(store::Page neighbour, reader.Select(ctx, probe));
    if (reverse) {
      page.HasNext = !neighbour.Rows.empty();
    } else {
      page.HasPrevious = !neighbour.Rows.empty();
    }
  }
  return page;
}

const std::vector<dict::Field>& Engine::lookupFieldsOf(std::string_view owner) const {
  // Static, because the method returns a reference, which must stay valid after the call for an
  // owner without lookup fields too.
  static const std::vector<dict::Field> kNone;
  auto it = lookup_fields_.find(owner);
  return it == lookup_fields_.end() ? kNone : it->second;
}

}  // namespace tessaly::engine
