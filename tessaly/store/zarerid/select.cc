#include "tessaly/store/zarerid/select.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <ranges>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tessaly/base/quote.h"
#include "tessaly/store/zarerid/chains.h"
#include "tessaly/store/zarerid/database.h"
#include "tessaly/store/zarerid/errors.h"
#include "tessaly/store/zarerid/filter.h"

namespace tessaly::store::zarerid {
namespace {

// The most rows one "read" request asks for. Each request is a round trip
// to the runtime's thread, which a walk over many records pays once a
// batch: a fifth of a long walk's time at 64 rows. A batch of a wide
// table's records stays within a few hundred kilobytes.
constexpr std::int64_t kBatchRows = 256;

Error tooBroad(const area& a) {
  return Errorf("{}: {} rows examined beyond the budget", ErrTooBroad, a.binding->entity.name);
}

// Takes one row from the budget, refusing when none is left.
Status spend(const area& a, std::int64_t& budget) {
  if (budget <= 0) return std::unexpected(tooBroad(a));
  --budget;
  return {};
}

bool hasConditions(const std::optional<store::Filter>& filter) {
  return filter && (!filter->Conditions.empty() || !filter->Groups.empty());
}

bool inScope(store::DeletedScope scope, const record::Record& r) {
  switch (scope) {
    case store::DeletedScope::ActiveOnly:
      return !r.DeletedAt;
    case store::DeletedScope::DeletedOnly:
      return r.DeletedAt.has_value();
    case store::DeletedScope::ActiveAndDeleted:
      return true;
  }
  return false;
}

// The record's value of `field`; the zero value when it has none.
value::Value fieldOf(const record::Record& r, const std::string& field) {
  if (!r.Values) return {};
  auto found = r.Values->find(field);
  return found == r.Values->end() ? value::Value() : found->second;
}

// The part of a chain's order that a select walks: the members of one
// owner when the filter names it, else the whole order.
struct chainRange {
  std::int64_t first = 0;
  std::int64_t end = 0;
  // Rows read must be counted against the budget.
  bool counted = false;
  // The owner named cannot be a number: nothing matches.
  bool none = false;
  // The owner named, when it is a number.
  std::optional<std::int64_t> owner{};
};

chainRange rangeOf(const chainIndex& index, const std::optional<store::Filter>& filter) {
  chainRange out{.end = std::ssize(index.order), .counted = hasConditions(filter)};
  const value::Value* owner = ownerNamed(filter, index.link.owner);
  if (owner == nullptr) return out;
  out.counted = filter->Conditions.size() + filter->Groups.size() > 1;
  if (owner->Kind() != value::Integer || owner->IsNull()) return {.none = true};
  out.owner = *owner->Integer();
  auto found = index.ranges.find(*out.owner);
  if (found == index.ranges.end()) return {.counted = out.counted, .owner = out.owner};
  out.first = static_cast<std::int64_t>(found->second.first);
  out.end = static_cast<std::int64_t>(found->second.second);
  return out;
}

// Counts the record `r` a walk read and keeps it when it is eligible; true
// when the walk ends there, having met an eligible record past a full page.
bool walkTakes(walked& out, record::Record r, std::int64_t limit, const rowTest& eligible) {
  ++out.read;
  if (!eligible(r)) return false;
  if (std::ssize(out.records) == limit) {
    out.more = true;
    return true;
  }
  out.records.push_back(std::move(r));
  return false;
}

// Walks the chain order of `index` as walk does a tag, reading each record
// by its number, the numbers that follow one another a run at a time, and
// of each record only the fields `chosen`, as walk reads them.
Result<walked> walkChain(chainIndex& index, const Context& ctx, const area& a, std::int64_t at,
                         std::int64_t step, std::int64_t limit, std::int64_t& budget,
                         const rowTest& eligible, const std::optional<store::Filter>& filter,
                         readAhead* ahead, const fieldChoice& chosen) {
  index.sortIfNeeded(a.count);
  walked out;
  const chainRange range = rangeOf(index, filter);
  if (range.none) return out;
  if (index.partial && (!range.owner || !index.walked.contains(*range.owner))) {
    return std::unexpected(Errorf("{}: {} chain {} was read for other owners", ErrSchema,
                                  a.binding->entity.name, index.link.Relation));
  }
  std::int64_t i = step > 0 ? range.first : range.end - 1;
  if (at != 0) {
    const std::size_t ranked = index.rankOf(at);
    if (ranked == chainIndex::kNotRanked) {
      return std::unexpected(Errorf("{}: {} record {} is not in the chain order", ErrNotFound,
                                    a.binding->entity.name, at));
    }
    const auto place = static_cast<std::int64_t>(ranked);
    i = step > 0 ? std::max(place + 1, range.first) : std::min(place - 1, range.end - 1);
  }
  // The records are read a run of the order at a time, the first run as
  // long as the page and the one after it, the later ones a batch long:
  // the records of one owner mostly follow one another in the table, and
  // so cost one request, not one each.
  std::vector<std::int64_t> numbers;
  std::int64_t want = std::min(limit, kBatchRows - 1) + 1;
  while (i >= range.first && i < range.end) {
    numbers.clear();
    for (; i >= range.first && i < range.end && std::ssize(numbers) < want; i += step) {
      numbers.push_back(index.order[static_cast<std::size_t>(i)]);
    }
    want = kBatchRows;
    TY_ASSIGN_OR_RETURN(std::vector<record::Record> run, getRecords(a, ctx, numbers, ahead, chosen));
    for (record::Record& r : run) {
      if (range.counted) TY_TRY(spend(a, budget));
      if (walkTakes(out, std::move(r), limit, eligible)) return out;
    }
  }
  return out;
}

// The order a select walks and the fields of its cursors.
struct orderOf {
  std::string tag{};
  bool native = false;
  std::vector<std::string> cursor{};
};

Result<orderOf> findOrder(const binding& b, std::string_view key, bool statements) {
  orderOf out;
  const std::string name(key);
  if (auto native = b.native.find(name); statements && native != b.native.end()) {
    out.tag = native->second;
    out.native = true;
  } else if (auto order = b.orders.find(name); order != b.orders.end()) {
    out.tag = order->second;
  } else {
    return std::unexpected(
        Errorf("{}: key {} of {}", ErrUnknown, Quote(key), Quote(b.entity.name)));
  }
  return out;
}

Status findCursor(const binding& b, std::string_view key, orderOf& order) {
  if (order.native || key.empty()) {
    order.cursor = b.entity.key;
  } else {
    auto found = std::ranges::find(b.entity.search_keys, key, &dict::SearchKey::name);
    if (found != b.entity.search_keys.end()) order.cursor = found->CursorFields();
  }
  if (order.cursor.empty()) {
    return std::unexpected(Errorf("{}: key {} of {} has no cursor fields", ErrSchema, Quote(key),
                                  Quote(b.entity.name)));
  }
  return {};
}

// The chain of `a` that walks the relation's lines.
Result<chainIndex*> chainOf(const area& a, std::string_view relation) {
  for (const auto& [key, index] : a.chains) {
    if (index->link.Relation == relation) return index.get();
  }
  return std::unexpected(
      Errorf("{}: relation {} of {}", ErrUnknown, Quote(relation), Quote(a.binding->entity.name)));
}

// Whether a row's owner has a parent in `parents`; an owner that is no
// number fails the row.
bool parentInScope(const chainIndex& index, store::DeletedScope parents, const record::Record& r) {
  const value::Value owner = fieldOf(r, index.link.owner);
  if (owner.Kind() != value::Integer || owner.IsNull()) return false;
  const std::uint8_t flags = index.scopeOf(*owner.Integer());
  switch (parents) {
    case store::DeletedScope::ActiveOnly:
      return (flags & chainIndex::kLiveParent) != 0;
    case store::DeletedScope::DeletedOnly:
      return (flags & chainIndex::kDeletedParent) != 0;
    case store::DeletedScope::ActiveAndDeleted:
      return flags != 0;
  }
  return false;
}

store::Cursor cursorOf(const record::Record& r, const std::vector<std::string>& fields) {
  store::Cursor out;
  out.reserve(fields.size());
  for (const std::string& field : fields) out.push_back(fieldOf(r, field));
  return out;
}

// Keeps the values named in `fields`; the identity, version and stamps
// stay.
void project(record::Record& r, const std::vector<std::string>& fields) {
  if (fields.empty() || !r.Values) return;
  std::erase_if(*r.Values, [&](const auto& entry) {
    return std::ranges::find(fields, entry.first) == fields.end();
  });
}

// The fields that the conditions of `filter` and of its groups compare.
void comparedFields(const store::Filter& filter, std::set<std::string_view>& out) {
  for (const store::Condition& condition : filter.Conditions) out.insert(condition.Field);
  for (const store::Filter& group : filter.Groups) comparedFields(group, out);
}

// The fields a walk of a select of `fields` must read: all of them when it
// names none, else those, those of the order's cursor and those the
// (normalised) filter compares.
fieldChoice chosenFields(const binding& b, const std::vector<std::string>& fields,
                         const std::vector<std::string>& cursor,
                         const std::optional<store::Filter>& filter) {
  if (fields.empty()) return {};
  std::set<std::string_view> compared;
  if (filter) comparedFields(*filter, compared);
  fieldChoice out(b.projected.size(), false);
  for (std::size_t p = 0; p < out.size(); ++p) {
    const std::string& name = b.projected[p].name;
    out[p] = std::ranges::find(fields, name) != fields.end() ||
             std::ranges::find(cursor, name) != cursor.end() || compared.contains(name);
  }
  return out;
}

// Whether `chain` and every other chain of `a` are held whole: while any
// is read an owner at a time, rows read ahead would be taken in one by
// one.
bool chainsWhole(const area& a, const chainIndex& chain) {
  const auto partial = [](const auto& index) { return index->partial; };
  const auto partialEntry = [&](const auto& entry) { return partial(entry.second); };
  return !chain.partial && !std::ranges::any_of(a.shared, partial) &&
         !std::ranges::any_of(a.chains, partialEntry);
}

// One select over one area, its steps in the order they run.
class query {
 public:
  query(const Context& ctx, area& a, const store::Select& select)
      : ctx_(ctx), area_(a), bound_(*a.binding), select_(select) {}

  Result<store::Page> run(std::string_view relation, store::DeletedScope parents, bool statements) {
    TY_ASSIGN_OR_RETURN(order_, findOrder(bound_, select_.Key, statements));
    if (select_.Limit < 1 || static_cast<int>(select_.Deleted) > 2) {
      return std::unexpected(Errorf("{}: select of {} with limit {} and deleted scope {}",
                                    ErrUnsupported, Quote(select_.Entity), select_.Limit,
                                    static_cast<int>(select_.Deleted)));
    }
    TY_TRY(findCursor(bound_, select_.Key, order_));
    for (const std::string& field : select_.Fields) {
      if (!bound_.fields.contains(field)) {
        return std::unexpected(
            Errorf("{}: field {}.{}", ErrUnknown, bound_.entity.name, Quote(field)));
      }
    }
    TY_ASSIGN_OR_RETURN(auto found, criteriaFor(bound_, select_.Key, order_.native, select_.Where));
    criteria_ = std::move(found.first);
    filter_ = std::move(found.second);
    TY_ASSIGN_OR_RETURN(predicate test, predicate::For(bound_, filter_, criteria_));
    predicate_.emplace(std::move(test));
    if (!relation.empty()) {
      TY_ASSIGN_OR_RETURN(related_, chainOf(area_, relation));
      parents_ = parents;
    }
    backward_ = select_.From == store::Position::Last || select_.From == store::Position::Before;
    budget_ = select_.MaxExamined < 1 ? store::DefaultMaxExamined : select_.MaxExamined;
    bounds_ = scope(bound_, area_.widths, order_.tag, filter_);
    if (related_ != nullptr) bounds_.residual = true;
    if (!order_.native) {
      if (auto chain = area_.chains.find(select_.Key); chain != area_.chains.end()) {
        chain_ = chain->second.get();
      }
    }
    return page();
  }

  // The records the query's walks have read so far.
  std::int64_t read() const { return read_; }

  // The rows of a read snapshot that its chain walks read ahead into.
  void readAheadInto(readAhead& ahead) { ahead_ = &ahead; }

 private:
  bool eligible(const record::Record& r) const {
    if (!inScope(select_.Deleted, r) || !(*predicate_)(r)) return false;
    return related_ == nullptr || parentInScope(*related_, parents_, r);
  }

  Result<walked> walkFrom(std::int64_t at, bool backward, std::int64_t limit) {
    const std::int64_t step = backward ? -1 : 1;
    const rowTest test = [this](const record::Record& r) { return eligible(r); };
    if (chain_ == nullptr && bounds_.empty) return walked{};
    Result<walked> out =
        chain_ != nullptr
            ? walkChain(*chain_, ctx_, area_, at, step, limit, budget_, test, filter_,
                        aheadOf(*chain_), chosen())
            : walk(area_, ctx_, order_.tag, bounds_, at, step, limit, budget_, test, chosen());
    if (out) read_ += out->read;
    return out;
  }

  // Where a walk of `chain` reads ahead: nowhere while the area's chains
  // are read an owner at a time (chainsWhole).
  readAhead* aheadOf(const chainIndex& chain) const {
    return chainsWhole(area_, chain) ? ahead_ : nullptr;
  }

  // The fields a walk must read: with no relation to test, those
  // chosenFields names; else all of them.
  fieldChoice chosen() const {
    if (related_ != nullptr) return {};
    return chosenFields(bound_, select_.Fields, order_.cursor, filter_);
  }

  // The record number the walk starts after and whether a row that counts
  // lies on the other side of it.
  Result<std::pair<std::int64_t, bool>> start() {
    switch (select_.From) {
      case store::Position::First:
      case store::Position::Last:
        return std::pair<std::int64_t, bool>(0, false);
      case store::Position::After:
      case store::Position::Before:
        break;
      default:
        return std::unexpected(Errorf("{}: select of {} from position {}", ErrUnsupported,
                                      Quote(select_.Entity), static_cast<int>(select_.From)));
    }
    const store::Cursor& at = select_.At;
    if (at.size() != order_.cursor.size()) {
      return std::unexpected(Errorf("{}: cursor of {} values for the {} fields of key {}",
                                    ErrUnknown, at.size(), order_.cursor.size(),
                                    Quote(select_.Key)));
    }
    TY_ASSIGN_OR_RETURN(record::Record anchor, get(area_, ctx_, {at.back()}));
    for (std::size_t i = 0; i < at.size(); ++i) {
      if (!fieldOf(anchor, order_.cursor[i]).Equal(at[i])) {
        return std::unexpected(Errorf("{}: {} record {} changed since its cursor was made",
                                      ErrNotFound, bound_.entity.name, at.back().String()));
      }
    }
    const std::int64_t n = *anchor.ID->front().Integer();
    if (eligible(anchor)) return std::pair(n, true);
    TY_ASSIGN_OR_RETURN(walked probe, walkFrom(n, !backward_, 0));
    return std::pair(n, probe.more);
  }

  Result<store::Page> page() {
    TY_ASSIGN_OR_RETURN(auto begin, start());
    const auto [at, opposite] = begin;
    TY_ASSIGN_OR_RETURN(walked rows, walkFrom(at, backward_, select_.Limit));
    if (criteria_.err) return std::unexpected(*criteria_.err);
    store::Page out;
    // A page without rows has no cursor to page on from, so it tells of
    // no neighbour.
    if (rows.records.empty()) return out;
    if (backward_) {
      std::ranges::reverse(rows.records);
      out.HasPrevious = rows.more;
      out.HasNext = opposite;
    } else {
      out.HasPrevious = opposite;
      out.HasNext = rows.more;
    }
    for (record::Record& r : rows.records) {
      out.Cursors.push_back(cursorOf(r, order_.cursor));
      project(r, select_.Fields);
      out.Rows.push_back(std::move(r));
    }
    return out;
  }

  const Context& ctx_;
  area& area_;
  const binding& bound_;
  const store::Select& select_;
  orderOf order_;
  criteria criteria_;
  std::optional<store::Filter> filter_;
  std::optional<predicate> predicate_;
  chainIndex* related_ = nullptr;
  store::DeletedScope parents_ = store::DeletedScope::ActiveOnly;
  chainIndex* chain_ = nullptr;
  bool backward_ = false;
  std::int64_t budget_ = 0;
  keyScope bounds_;
  std::int64_t read_ = 0;
  readAhead* ahead_ = nullptr;
};

// Sees to the chains of `a` for `select`: a walk from either end of a
// chain over the children of one owner (of that chain's relation, or of
// none) needs that owner's chain alone; anything else every chain whole.
Status ensureFor(snapshot& s, const Context& ctx, const area& a, const store::Select& select,
                 std::string_view relation, bool native) {
  const binding& b = *a.binding;
  const std::string& entity = b.entity.name;
  const bool ends = select.From == store::Position::First || select.From == store::Position::Last;
  const bool chain = !(native && b.native.contains(select.Key)) && b.orders.contains(select.Key);
  auto link = std::ranges::find_if(s.db->links, [&](const linkSpec& l) {
    return l.child == entity && l.Key == select.Key;
  });
  if (ends && chain && link != s.db->links.end() &&
      (relation.empty() || relation == link->Relation)) {
    const value::Value* owner = ownerNamed(select.Where, link->owner);
    if (owner != nullptr && owner->Kind() == value::Integer && !owner->IsNull()) {
      return ensureOwner(s, ctx, entity, select.Key, *owner->Integer());
    }
  }
  return ensureRead(s, ctx, entity, &select);
}

// The chain whose first members a batch of selects of one owner each
// reads, picked ahead for all of them (pickMembers).
struct pickedChain {
  std::shared_ptr<chainIndex> index{};
  orderOf order{};
  fieldChoice chosen{};
};

// Reads into the area's rows read ahead, in one request, the records that
// the walks of `one` (a select of a chain's children by their owner) will
// read first for each of `owners`, as walkChain asks for them, when the
// snapshot reads ahead and the area's chains are held whole, and tells
// `picked` the chain. True once they are read or no walk of `one` reads
// ahead; false while the chains are read an owner at a time, which the
// walks of the first owners end.
Result<bool> pickMembers(snapshot& s, const Context& ctx, area& a, const store::Select& one,
                         std::span<const value::Value> owners,
                         std::optional<pickedChain>& picked) {
  const binding& b = *a.binding;
  auto found = a.chains.find(one.Key);
  if (s.unit != nullptr || b.native.contains(one.Key) || found == a.chains.end() ||
      one.From != store::Position::First) {
    return true;
  }
  chainIndex& index = *found->second;
  if (!chainsWhole(a, index)) return false;
  TY_ASSIGN_OR_RETURN(orderOf order, findOrder(b, one.Key, true));
  TY_TRY(findCursor(b, one.Key, order));
  TY_ASSIGN_OR_RETURN(auto criteria, criteriaFor(b, one.Key, order.native, one.Where));
  fieldChoice chosen = chosenFields(b, one.Fields, order.cursor, criteria.second);
  index.sortIfNeeded(a.count);
  const std::int64_t want = std::min(one.Limit, kBatchRows - 1) + 1;
  std::vector<std::int64_t> numbers;
  for (const value::Value& owner : owners) {
    if (owner.Kind() != value::Integer || owner.IsNull()) continue;
    auto range = index.ranges.find(*owner.Integer());
    if (range == index.ranges.end()) continue;
    const auto [first, end] = range->second;
    for (std::size_t i = first; i < end && std::cmp_less(i - first, want); ++i) {
      numbers.push_back(index.order[i]);
    }
  }
  TY_ASSIGN_OR_RETURN(std::vector<row> rows, listedRows(a, ctx, numbers, chosen));
  readAhead& ahead = s.ahead[&a];
  ahead.picked.clear();
  for (row& r : rows) ahead.picked.insert_or_assign(r.ID, std::move(r));
  ahead.pickedChosen = chosen;
  picked =
      pickedChain{.index = found->second, .order = std::move(order), .chosen = std::move(chosen)};
  return true;
}

// Whether the selects of a batch of `select`, one an owner, page as
// firstMembers pages them: no condition besides the owner, fields the
// binding has, a page and a deleted scope there is. Any other is left to
// the query, which tells what is wrong with it.
bool plainFirstMembers(const area& a, const store::Select& select) {
  const binding& b = *a.binding;
  return !select.Where && select.Limit >= 1 && static_cast<int>(select.Deleted) <= 2 &&
         std::ranges::all_of(select.Fields,
                             [&](const std::string& field) { return b.fields.contains(field); });
}

// The page of `one`, a select of the first members of the chain `picked`
// whose one condition names their owner, as selectRows answers it: the
// members of that owner in the chain's order, those of the select's
// deleted scope, a page of them. The owner's range of the chain holds its
// members alone, so no other test is made of them, and nothing is
// prepared again for each owner of a batch.
Result<store::Page> firstMembers(snapshot& s, const Context& ctx, area& a,
                                 const pickedChain& picked, const store::Select& one) {
  // The owner is the select's one condition: the walk spends no budget.
  std::int64_t budget = 0;
  const rowTest inDeletedScope = [&](const record::Record& r) { return inScope(one.Deleted, r); };
  TY_ASSIGN_OR_RETURN(walked rows, walkChain(*picked.index, ctx, a, 0, 1, one.Limit, budget,
                                             inDeletedScope, one.Where, &s.ahead[&a],
                                             picked.chosen));
  s.db->rowsRead[a.binding->entity.name] += static_cast<std::size_t>(rows.read);
  store::Page out;
  if (rows.records.empty()) return out;
  out.HasNext = rows.more;
  for (record::Record& r : rows.records) {
    out.Cursors.push_back(cursorOf(r, picked.order.cursor));
    project(r, one.Fields);
    out.Rows.push_back(std::move(r));
  }
  return out;
}

}  // namespace

Result<walked> walk(const area& a, const Context& ctx, std::string_view tag, const keyScope& bounds,
                    std::int64_t at, std::int64_t step, std::int64_t limit, std::int64_t& budget,
                    const rowTest& eligible, const fieldChoice& chosen) {
  const std::string& entity = a.binding->entity.name;
  walked out;
  std::int64_t remaining = a.count;
  for (;;) {
    // Written so that no limit, however large, overflows.
    const std::int64_t size = std::min(limit - std::ssize(out.records), kBatchRows - 1) + 1;
    const std::int64_t from = at;
    TY_ASSIGN_OR_RETURN(batchRead read, batch(a, ctx, tag, at, step, size, bounds, chosen));
    for (const row& r : read.rows) {
      if (bounds.residual) TY_TRY(spend(a, budget));
      if (--remaining < 0 || r.ID == at) {
        return std::unexpected(Errorf("{}: {} walk read record {} again or beyond the count",
                                      ErrSchema, entity, r.ID));
      }
      TY_ASSIGN_OR_RETURN(record::Record decoded, decode(a, r, chosen));
      at = r.ID;
      if (walkTakes(out, std::move(decoded), limit, eligible)) return out;
    }
    if (!read.full) return out;
    // Rows left out of the batch, appended since the count was learned,
    // are passed over all the same.
    if (read.last == from) {
      return std::unexpected(
          Errorf("{}: {} walk did not move past record {}", ErrSchema, entity, from));
    }
    at = read.last;
  }
}

Result<std::int64_t> countKeys(snapshot& s, const Context& ctx, const store::Select& select) {
  TY_ASSIGN_OR_RETURN(area * a, areaFor(s, ctx, select.Entity));
  const binding& b = *a->binding;
  TY_ASSIGN_OR_RETURN(const orderOf order, findOrder(b, select.Key, true));
  if (order.tag.empty()) {
    return std::unexpected(Errorf("{}: no tag counts the keys of {} by {}", ErrUnknown,
                                  Quote(select.Entity), Quote(select.Key)));
  }
  TY_ASSIGN_OR_RETURN(auto found, criteriaFor(b, select.Key, order.native, select.Where));
  const keyScope bounds = scope(b, a->widths, order.tag, found.second);
  if (bounds.empty) return 0;
  return keyCount(*a, ctx, order.tag, bounds);
}

Result<store::Page> selectRows(snapshot& s, const Context& ctx, const store::Select& select,
                               std::string_view relation, store::DeletedScope parents,
                               bool native) {
  TY_ASSIGN_OR_RETURN(area * a, areaFor(s, ctx, select.Entity));
  TY_TRY(ensureFor(s, ctx, *a, select, relation, native));
  return withOwnersSure(s, ctx, *a, [&] {
    query q(ctx, *a, select);
    if (s.unit == nullptr) q.readAheadInto(s.ahead[a]);
    Result<store::Page> page = q.run(relation, parents, native);
    s.db->rowsRead[a->binding->entity.name] += static_cast<std::size_t>(q.read());
    return page;
  });
}

Result<std::vector<store::Page>> selectEach(snapshot& s, const Context& ctx,
                                            const store::Select& select, std::string_view field,
                                            std::span<const value::Value> values) {
  store::Select one = select;
  one.Where = store::Filter{.All = true,
                            .Conditions = {{.Field = std::string(field), .Op = std::string(OpEqual)}}};
  if (select.Where) one.Where->Groups.push_back(*select.Where);
  TY_ASSIGN_OR_RETURN(area * a, areaFor(s, ctx, select.Entity));
  std::vector<store::Page> out;
  out.reserve(values.size());
  bool picked = false;
  // The chain the later owners' pages are read from directly, once picked.
  std::optional<pickedChain> chain;
  const bool plain = plainFirstMembers(*a, select);
  Status status;
  for (std::size_t i = 0; i < values.size() && status; ++i) {
    one.Where->Conditions.front().Value = values[i];
    Result<store::Page> page =
        chain ? firstMembers(s, ctx, *a, *chain, one)
              : selectRows(s, ctx, one, "", store::DeletedScope::ActiveOnly, true);
    if (chain && !page) {
      // The query says what went wrong, and the owners after it take the
      // query's way too.
      chain.reset();
      page = selectRows(s, ctx, one, "", store::DeletedScope::ActiveOnly, true);
    }
    if (!page) {
      status = std::unexpected(std::move(page.error()));
      break;
    }
    out.push_back(*std::move(page));
    if (!picked && i + 1 < values.size()) {
      Result<bool> done = pickMembers(s, ctx, *a, one, values.subspan(i + 1), chain);
      if (!done) status = std::unexpected(std::move(done.error()));
      picked = done && *done;
      // Only selects the chain answers as the query does are read from it.
      if (!plain) chain.reset();
    }
  }
  // What was picked serves this batch alone.
  if (auto ahead = s.ahead.find(a); ahead != s.ahead.end()) ahead->second.picked.clear();
  if (!status) return std::unexpected(std::move(status.error()));
  return out;
}

Result<store::Page> selectRelated(snapshot& s, const Context& ctx,
                                  const store::RelatedSelect& select) {
  if (select.Relation.empty() || static_cast<int>(select.ParentDeleted) > 2) {
    return std::unexpected(Errorf("{}: relation {} with parent scope {}", ErrUnknown,
                                  Quote(select.Relation), static_cast<int>(select.ParentDeleted)));
  }
  return selectRows(s, ctx, select.Select, select.Relation, select.ParentDeleted, false);
}

Result<bool> recordMatches(snapshot& s, const Context& ctx, std::string_view entity,
                           std::string_view key, const record::ID& id,
                           const store::Filter& filter) {
  TY_ASSIGN_OR_RETURN(area * a, lookup(s, ctx, entity));
  const binding& b = *a->binding;
  if (!b.orders.contains(std::string(key))) {
    return std::unexpected(Errorf("{}: key {} of {}", ErrUnknown, Quote(key), Quote(entity)));
  }
  TY_ASSIGN_OR_RETURN(auto found, criteriaFor(b, key, false, filter));
  criteria& normalized = found.first;
  TY_ASSIGN_OR_RETURN(predicate test, predicate::For(b, found.second, normalized));
  Result<record::Record> r = withOwnersSure(s, ctx, *a, [&] { return get(*a, ctx, id); });
  if (!r) {
    if (r.error().Is(ErrNotFound)) return false;
    return std::unexpected(r.error());
  }
  const bool passes = test(*r);
  if (normalized.err) return std::unexpected(*normalized.err);
  return passes;
}

}  // namespace tessaly::store::zarerid
