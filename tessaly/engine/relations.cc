// One-to-one relations: the target a draft's key values name, the snapshot
// of it the draft keeps, and the projections shown from it.
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tessaly/base/json.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/base/quote.h"
#include "tessaly/engine/engine.h"
#include "tessaly/engine/help.h"
#include "tessaly/engine/input.h"
#include "tessaly/engine/internal.h"

namespace tessaly::engine {
namespace {

// The problem is filed under the first from key with line -1, so the relation must have at least
// one from key. validateRelations later overwrites the relation and line, but leaves the field.
Error relationProblem(const dict::Relation& relation, std::string message) {
  return MakeError(Invalid{.Problems = {{.Relation = relation.name,
                                         .Line = -1,
                                         .Field = relation.from_keys.front(),
                                         .Message = std::move(message)}}});
}

// A record without an ID counts as having an empty one, so two such records of the same entity
// compare equal.
bool sameIdentity(const record::Record& a, const record::Record& b) {
  if (a.Entity != b.Entity) return false;
  const record::ID none;
  const record::ID& x = a.ID ? *a.ID : none;
  const record::ID& y = b.ID ? *b.ID : none;
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (!x[i].Equal(y[i])) return false;
  }
  return true;
}

// Whether the snapshot's values differ from those of its base.
bool unsaved(const record::Related& related) {
  // Absent maps are read as empty ones, so a snapshot without values and a base without values do
  // not differ.
  const record::ValueMap none;
  const record::ValueMap& held = related.Values ? *related.Values : none;
  const record::ValueMap& read =
      related.Base && related.Base->Values ? *related.Base->Values : none;
  // With equal sizes, one pass over the base's names is enough: if NAME and CITY were read and
  // NAME and PHONE are held, the lookup of CITY fails and shows the difference.
  if (held.size() != read.size()) return true;
  for (const auto& [name, v] : read) {
    auto it = held.find(name);
    if (it == held.end() || !it->second.Equal(v)) return true;
  }
  return false;
}

// Writes the filter as a nested array and calls itself for the groups. The first failure stays in
// status and stops later values from being written; selectText then discards the unfinished text.
void writeFilter(json::Writer& out, const store::Filter& filter, Status& status) {
  out.BeginArray();
  out.Bool(filter.All);
  for (const store::Condition& c : filter.Conditions) {
    out.String(c.Field);
    out.String(c.Op);
    if (status) status = c.Value.WriteJSON(out);
  }
  // The groups get an array of their own, which marks where the conditions end and the groups
  // begin.
  out.BeginArray();
  for (const store::Filter& group : filter.Groups) writeFilter(out, group, status);
  out.EndArray();
  out.EndArray();
}

// The select as text: equal selects, and only they, give equal texts.
Result<std::string> selectText(const store::Select& select) {
  json::Writer out;
  Status status;
  out.BeginArray();
  out.String(select.Entity);
  TY_TRY(json::Write(out, select.Fields));
  if (select.Where) {
    writeFilter(out, *select.Where, status);
  } else {
    // The null keeps a select without a filter apart from one whose filter is empty, which writes
    // an array holding the All flag and an empty group list.
    out.Null();
  }
  out.String(select.Key);
  out.Int(static_cast<std::int64_t>(select.From));
  TY_TRY(json::Write(out, select.At));
  out.Int(select.Limit);
  out.Int(select.MaxExamined);
  out.Int(static_cast<std::int64_t>(select.Deleted));
  out.EndArray();
  // A value that could not be written fails the whole text, so two selects differing just in that
  // value cannot share one.
  TY_TRY(status);
  return std::move(out).Take();
}

}  // namespace

// An empty result means that a key is blank, that nothing matches or that the record named by
// identity is soft-deleted. Missing rights, an unsuitable search key, several matches and read
// failures are errors.
Result<std::optional<record::Record>> Engine::resolveOne(const Context& ctx,
                                                         const auth::Principal& principal,
                                                         store::Reader& reader,
                                                         const dict::Relation& relation,
                                                         const record::ValueMap& values) const {
  // This lookup comes before the blank-key test, so an unavailable target fails even a draft that
  // names none. refreshWith relies on that order when it indexes entities_ without a check.
  TY_ASSIGN_OR_RETURN(const dict::Entity* target, entity(relation.to));
  record::ValueMap keys;
  // From and to keys are paired by position, so to_keys must be at least as long as from_keys.
  for (std::size_t i = 0; i < relation.from_keys.size(); ++i) {
    auto it = values.find(relation.from_keys[i]);
    // One blank part is enough for the relation to name nothing. Returning here, ahead of the
    // rights checks, lets a user without rights to the target still work on drafts that leave the
    // key blank.
    if (it == values.end() || it->second.IsNull()) return std::nullopt;
    keys.insert_or_assign(relation.to_keys[i], it->second);
  }
  // Whether a record is found already tells the caller something about the target, so the view
  // right is needed on the entity and on each to key before reading.
  TY_TRY(allow(ctx, principal, auth::ActionView,
               {.entity = target->name, .field = {}, .command = {}}));
  for (const std::string& key : relation.to_keys) {
    TY_TRY(allow(ctx, principal, auth::ActionView,
                 {.entity = target->name, .field = key, .command = {}}));
  }

  // The keys are compared as a set: to keys (B, A) still match an entity key (A, B). A subset or a
  // superset of the entity key goes to the search below.
  bool by_identity = keys.size() == target->key.size();
  for (const std::string& part : target->key) by_identity = by_identity && keys.contains(part);
  if (by_identity) {
    record::ID id;
    // The ID is built in the order of the entity's key, which may differ from the order of
    // to_keys.
    for (const std::string& part : target->key) id.push_back(keys.at(part));
    Result<record::Record> row = reader.Get(ctx, target->name, id);
    if (!row) {
      // A record that does not exist is an ordinary outcome here; other read errors go up to the
      // caller.
      if (row.error().Is(store::ErrNotFound)) return std::nullopt;
      return std::unexpected(std::move(row).error());
    }
    // Get also returns soft-deleted records, so they are dropped here. The search below leaves
    // them out through its ActiveOnly scope.
    if (row->DeletedAt) return std::nullopt;
    return *std::move(row);
  }

  const dict::SearchKey* chosen = nullptr;
  for (const dict::SearchKey& key : target->search_keys) {
    if (key.parts.size() < keys.size()) continue;
    // The leading parts are compared as a set, so a search key on (STATUS, CUSTNO) serves to keys
    // (CUSTNO, STATUS). A field repeated among those parts makes the set too small and rules the
    // key out. The first key that fits wins.
    std::set<std::string> leading;
    for (std::size_t i = 0; i < keys.size(); ++i) leading.insert(key.parts[i].field);
    bool covers = leading.size() == keys.size();
    for (const auto& [name, _] : keys) covers = covers && leading.contains(name);
    if (covers) {
      chosen = &key;
      break;
    }
  }
  if (chosen == nullptr) {
    return std::unexpected(Errorf("engine: relation {} needs a target search key beginning with {}",
                                  relation.name, FormatList(relation.to_keys)));
  }
  store::Filter where{.All = true, .Conditions = {}, .Groups = {}};
  for (const std::string& key : relation.to_keys) {
    where.Conditions.push_back(
        {.Field = key, .Op = std::string(store::OpEqual), .Value = keys.at(key)});
  }
  // A limit of two is enough to tell a single match from several without reading the rest.
  const store::Select select{.Entity = target->name,
                             .Fields = {},
                             .Where = std::move(where),
                             .Key = chosen->name,
                             .From = store::Position::First,
                             .At = {},
                             .Limit = 2,
                             .MaxExamined = 0,
                             .Deleted = store::DeletedScope::ActiveOnly};
  // The rights for the search are settled before the reader is asked.
  TY_TRY(searchRights(ctx, principal, select));
  TY_ASSIGN_OR_RETURN(store::Page page, reader.Select(ctx, select));
  if (page.Rows.empty()) return std::nullopt;
  if (page.Rows.size() > 1) {
    return std::unexpected(
        Errorf("engine: single relation {} has multiple targets", relation.name));
  }
  return std::move(page.Rows.front());
}

Result<record::Record> memoReader::Get(const Context& ctx, std::string_view entity,
                                       const record::ID& id) {
  // With remember_ off, calls go straight to the inner reader, which gives the same results
  // without the memo.
  if (!remember_) return inner_.Get(ctx, entity, id);
  // Equal identities, and only they, give equal texts: a value's kind, null
  // flag and canonical text tell it from every value it does not equal.
  std::string text(entity);
  for (const value::Value& v : id) {
    const std::string canonical = v.String();
    // The size before each text fixes where it ends: parts "a" and "bc" are written as 1:a and
    // 2:bc, while "ab" and "c" give 2:ab and 1:c, so the two identities stay distinct.
    text += fmt::format("\x1f{}{}{}:", static_cast<int>(v.Kind().number()), v.IsNull() ? 'n' : 'v',
                        canonical.size());
    text += canonical;
  }
  if (auto it = gets_.find(text); it != gets_.end()) return it->second;
  Result<record::Record> row = inner_.Get(ctx, entity, id);
  // Not found is remembered like a row, so a key naming nothing is also read once. Other errors
  // are not stored, and the next call tries again.
  if (row || row.error().Is(store::ErrNotFound)) gets_.emplace(text, row);
  return row;
}

Result<store::Page> memoReader::Select(const Context& ctx, const store::Select& select) {
  if (!remember_) return inner_.Select(ctx, select);
  Result<std::string> text = selectText(select);
  // A select that has no text cannot be looked up, so it is read directly and its page is not
  // remembered.
  if (!text) return inner_.Select(ctx, select);
  if (auto it = selects_.find(*text); it != selects_.end()) return it->second;
  // A failed read returns here, so selects_ holds successful pages and nothing else.
  TY_ASSIGN_OR_RETURN(store::Page page, inner_.Select(ctx, select));
  selects_.emplace(*std::move(text), page);
  return page;
}

Status Engine::refreshRelated(const Context& ctx, const auth::Principal& principal,
                              store::Reader& reader, record::Draft& draft,
                              std::string_view strict_field, bool strict_all) const {
  // The memo lives for this one call, so a later refresh reads the targets anew.
  memoReader memo(reader);
  return refreshWith(ctx, principal, memo, draft, strict_field, strict_all);
}

// Builds the new projections, snapshots and lines beside the draft and moves them in at the end,
// so an error on the way leaves the draft as it was. strict_field and strict_all decide which
// relations must name an existing target.
Status Engine::refreshWith(const Context& ctx, const auth::Principal& principal, memoReader& reader,
                           record::Draft& draft, std::string_view strict_field,
                           bool strict_all) const {
  const record::ValueMap none;
  const record::ValueMap& values = draft.Values ? *draft.Values : none;
  record::ValueMap projection;
  record::RelatedMap related;
  for (const dict::Relation* relation : singlesOf(draft.Entity)) {
    TY_ASSIGN_OR_RETURN(std::optional<record::Record> target,
                        resolveOne(ctx, principal, reader, *relation, values));
    // The relation is filled when none of its keys is blank, and strict when strict_all is set or
    // strict_field is one of its keys.
    bool filled = true;
    bool strict = strict_all;
    for (const std::string& key : relation->from_keys) {
      auto it = values.find(key);
      filled = filled && it != values.end() && !it->second.IsNull();
      strict = strict || key == strict_field;
    }
    // With CUSTNO naming no customer, a refresh strict on NOTE passes and marks the snapshot
    // missing, while one strict on CUSTNO fails.
    if (!target && filled && relation->missing == "error" && strict) {
      return std::unexpected(
          relationProblem(*relation, "does not name an active " + relation->to + " record"));
    }
    // entity() succeeded inside resolveOne, so the target is declared.
    const dict::Entity& to = *entities_.at(relation->to);

    record::Related snapshot{
        .Relation = relation->name, .Base = {}, .Values = record::ValueMap{}, .Missing = !target};
    if (target) {
      snapshot.Base = std::move(target);
      if (!snapshot.Base->Values) snapshot.Base->Values.emplace();
      // The base is trimmed to what the user may view before it is copied to Values. Trimming
      // after the copy would make a fresh snapshot look unsaved.
      TY_TRY(visible(ctx, principal, to, *snapshot.Base->Values));
      snapshot.Values = *snapshot.Base->Values;
    }

    const std::optional<record::Related>* prior = nullptr;
    if (draft.Related) {
      auto it = draft.Related->find(relation->name);
      // A prior snapshot without a base had no target, so there is nothing to keep and it is
      // simply replaced.
      if (it != draft.Related->end() && it->second && it->second->Base) prior = &it->second;
    }
    if (prior != nullptr) {
      const record::Related& held = **prior;
      if (snapshot.Base && sameIdentity(*snapshot.Base, *held.Base)) {
        // While the target stays the same, the held base wins over the row just read, so unsaved
        // changes are still compared with what they started from. Both maps are trimmed again by
        // the rights that hold now.
        snapshot.Base = record::CloneRecord(*held.Base);
        if (!snapshot.Base->Values) snapshot.Base->Values.emplace();
        TY_TRY(visible(ctx, principal, to, *snapshot.Base->Values));
        snapshot.Values = held.Values.value_or(record::ValueMap{});
        TY_TRY(visible(ctx, principal, to, *snapshot.Values));
      } else if (unsaved(held)) {
        // This is reached when the keys name another target and also when they name none, whatever
        // the strictness.
        return std::unexpected(relationProblem(
            *relation,
            "related record has unsaved changes; resolve them before changing the association"));
      }
    }

    // A field is shown only if the user may view both the virtual field and its source. Otherwise
    // its name is left out altogether, which differs from the null given when there is no value.
    for (const dict::VirtualField& shown : relation->virtual_fields) {
      TY_ASSIGN_OR_RETURN(
          bool allowed,
          auth_->Allowed(ctx, principal, auth::ActionView,
                         {.entity = draft.Entity, .field = shown.name, .command = {}}));
      if (!allowed) continue;
      TY_ASSIGN_OR_RETURN(
          allowed, auth_->Allowed(ctx, principal, auth::ActionView,
                                  {.entity = relation->to, .field = shown.field, .command = {}}));
      if (!allowed) continue;
      std::optional<value::Value> v;
      if (snapshot.Base) {
        // Reading Values instead of the base makes unsaved changes of the related record show in
        // the draft.
        auto it = snapshot.Values->find(shown.field);
        if (it != snapshot.Values->end()) v = it->second;
      }
      if (!v) {
        const dict::Field* source = findField(to, shown.field);
        // The null carries the source field's type, or the default kind if the target has no such
        // field.
        v = value::Null(source == nullptr ? value::Kind{} : source->type);
      }
      projection.insert_or_assign(shown.name, *std::move(v));
    }
    related.insert_or_assign(relation->name, std::move(snapshot));
  }

  TY_ASSIGN_OR_RETURN(std::optional<record::ValueMap> calculated,
                      calculate(ctx, principal, draft, std::move(projection)));
  TY_ASSIGN_OR_RETURN(std::optional<record::LineMap> lines,
                      projectLines(ctx, principal, reader, draft));

  // The lookup checks must see the refreshed state, so they run on a copy while the draft itself
  // is still unchanged.
  record::Draft candidate = draft;
  candidate.Virtual = std::move(calculated);
  candidate.Related = std::move(related);
  candidate.Lines = std::move(lines);
  TY_TRY(validateLookupFields(WithLookupDraft(ctx, candidate), principal, reader, draft.Entity,
                              lookupFieldsOf(draft.Entity), values, strict_field, strict_all));
  // No step after this point can fail. Values is left alone.
  draft.Virtual = std::move(candidate.Virtual);
  draft.Related = std::move(candidate.Related);
  draft.Lines = std::move(candidate.Lines);
  return {};
}

// Sets one field from entered text and refreshes what depends on it. The draft changes, and its
// revision rises by one, only if every step succeeds.
Status Engine::ApplyField(const Context& ctx, const auth::Principal& principal,
                          record::Draft* draft, std::string_view field_name,
                          std::string_view text) const {
  if (draft == nullptr || record::IsTemporary(*draft)) {
    return std::unexpected(Errorf("{}: stored record draft required", ErrInput));
  }
  TY_ASSIGN_OR_RETURN(const dict::Entity* en, entity(draft->Entity));
  if (draft->Base && draft->Base->DeletedAt) {
    return std::unexpected(Errorf("{}: {} record is deleted", ErrState, en->name));
  }
  if (en->exposure != "crud") {
    return std::unexpected(Errorf("{}: edit {}", ErrDenied, en->name));
  }
  std::optional<dict::Field> field = Field(en->name, field_name);
  if (!field) {
    return std::unexpected(Errorf("{}: field {}.{}", store::ErrUnknown, en->name, field_name));
  }
  // A draft with a base edits a stored record; one without a base adds a new one.
  const auth::Action action = draft->Base ? auth::ActionEdit : auth::ActionAdd;
  TY_TRY(allow(ctx, principal, action, {.entity = en->name, .field = {}, .command = {}}));
  TY_TRY(allow(ctx, principal, auth::ActionView,
               {.entity = en->name, .field = field->name, .command = {}}));
  TY_TRY(allow(ctx, principal, action, {.entity = en->name, .field = field->name, .command = {}}));
  // Entry asks the edit guard when it begins; a direct edit must not get
  // past it. A new draft's "add" guard ran when the draft was made.
  if (draft->Base) {
    TY_TRY(requireGuard(ctx, callerSession(ctx, principal), auth::ActionEdit, en->name,
                        &*draft->Base));
  }

  bool automatic = field->name == en->record_order || !field->stamp.empty();
  if (draft->Base) {
    // Key fields are closed once the record is stored, but a new draft may still set them.
    for (const std::string& part : en->key) automatic = automatic || part == field->name;
  }
  if (automatic) return std::unexpected(Errorf("{}: field is set automatically", ErrInput));

  auto problem = [&](std::string message) {
    return MakeError(Invalid{
        .Problems = {
            {.Relation = {}, .Line = -1, .Field = field->name, .Message = std::move(message)}}});
  };
  Result<value::Value> parsed = Input(*field, text);
  // Text that cannot be read becomes a problem on this field, so the caller can show it there.
  if (!parsed) return std::unexpected(problem(parsed.error().message()));
  if (field->required && parsed->IsNull()) return std::unexpected(problem("is required"));

  record::Draft candidate = *draft;
  if (!candidate.Values) candidate.Values.emplace();
  candidate.Values->insert_or_assign(field->name, *std::move(parsed));

  TY_ASSIGN_OR_RETURN(readSnapshot tx, beginRead(ctx, principal));
  // Only relations using this field are strict, so a customer that has since gone does not block
  // an edit of NOTE.
  TY_TRY(refreshRelated(ctx, principal, *tx, candidate, field->name, false));
  draft->Values = std::move(candidate.Values);
  draft->Virtual = std::move(candidate.Virtual);
  draft->Related = std::move(candidate.Related);
  draft->Lines = std::move(candidate.Lines);
  ++draft->Revision;
  return {};
}

Status Engine::validateRelations(const Context& ctx, const auth::Principal& principal,
                                 store::Reader& reader, const dict::Entity& entity,
                                 const record::ValueMap& values, std::string_view relation,
                                 std::int64_t line, const record::Draft* draft) const {
  record::Draft working;
  if (draft != nullptr) {
    working = record::CloneDraft(*draft);
  } else {
    working.Entity = entity.name;
  }
  if (!working.Values) working.Values.emplace();
  for (const dict::Field& field : entity.fields) {
    // Stored fields are cleared first, so one missing from values counts as blank instead of
    // keeping the draft's value.
    if (field.Stored()) working.Values->erase(field.name);
  }
  for (const auto& [name, v] : values) working.Values->insert_or_assign(name, v);

  // The refresh runs on the working copy, whose projections are dropped; just the verdict is kept.
  Status refreshed = refreshRelated(ctx, principal, reader, working, "", true);
  if (refreshed) return {};
  const Invalid* invalid = refreshed.error().As<Invalid>();
  // Errors that are not field problems, such as denied rights, pass through unlabelled.
  if (invalid == nullptr) return refreshed;
  Invalid relabelled = *invalid;
  for (Problem& p : relabelled.Problems) {
    p.Relation = std::string(relation);
    p.Line = line;
  }
  return std::unexpected(MakeError(std::move(relabelled)));
}

}  // namespace tessaly::engine
