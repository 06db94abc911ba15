// Native statements: their binding at Open, Query and Exec of a snapshot,
// and the views the functions see the snapshot through.
#include "tessaly/store/zarerid/statements.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "tessaly/base/quote.h"
#include "tessaly/store/forwarding.h"
#include "tessaly/store/zarerid/area.h"
#include "tessaly/store/zarerid/chain_writes.h"
#include "tessaly/store/zarerid/chains.h"
#include "tessaly/store/zarerid/database.h"
#include "tessaly/store/zarerid/errors.h"
#include "tessaly/store/zarerid/metadata.h"
#include "tessaly/store/zarerid/select.h"

namespace tessaly::store::zarerid {
namespace {

using rowList = std::vector<std::vector<value::Value>>;

// The rows of a read function, handed out one at a time. They do not
// depend on the snapshot and stay readable after it ends.
class rows final : public store::Rows {
 public:
  explicit rows(rowList data) : data_(std::move(data)) {}

  bool Next() override {
    if (next_ == data_.size()) {
      current_.reset();
      return false;
    }
    current_ = std::move(data_[next_++]);
    return true;
  }

  std::vector<value::Value> Values() const override {
    return current_ ? *current_ : std::vector<value::Value>{};
  }

  Status Err() const override { return {}; }

  Status Close() override {
    data_.clear();
    next_ = 0;
    current_.reset();
    return {};
  }

 private:
  rowList data_;
  std::size_t next_ = 0;  // the first row not yet visited
  std::optional<std::vector<value::Value>> current_;
};

// A copy of the bucket of the snapshot's metadata. Takes the database
// mutex.
Result<std::optional<Bucket>> annotations(snapshot& s, std::string_view bucket) {
  std::lock_guard lock(s.db->mu);
  if (s.db->active != &s) return std::unexpected(Error(ErrClosedPipe));
  std::optional<Bucket> copy;
  if (s.meta == nullptr || !s.meta->Annotations) return copy;
  auto found = s.meta->Annotations->find(std::string(bucket));
  if (found != s.meta->Annotations->end()) copy = found->second;
  return copy;
}

// A page select that serves the native orders too. Takes the database
// mutex.
Result<store::Page> nativeSelect(snapshot& s, const Context& ctx, const store::Select& select) {
  std::lock_guard lock(s.db->mu);
  return selectRows(s, ctx, select, "", store::DeletedScope::ActiveOnly, true);
}

// What both views answer alike, over the snapshot `target_`: Base is the
// store's forwarder of the view's contract.
template <class Base>
class view : public Base {
 public:
  explicit view(snapshot& s) : Base(s) {}

  Result<store::Page> Select(const Context& ctx, const store::Select& select) override {
    return nativeSelect(target_, ctx, select);
  }
  Result<std::optional<Bucket>> Annotations(std::string_view bucket) override {
    return annotations(target_, bucket);
  }
  Result<std::int64_t> CountKeys(const Context& ctx, const store::Select& select) {
    std::lock_guard lock(target_.db->mu);
    return countKeys(target_, ctx, select);
  }
  Result<std::vector<store::Page>> SelectEach(const Context& ctx, const store::Select& select,
                                              std::string_view field,
                                              std::span<const value::Value> values) {
    std::lock_guard lock(target_.db->mu);
    return selectEach(target_, ctx, select, field, values);
  }

 protected:
  using Base::target_;
};

using readView = view<store::ForwardingReader<Reader, snapshot>>;

// The rows of a streamed read, pulled from its batches as they are
// visited: only the batch in hand is held. A batch is read as the read
// began, without the database mutex, through a view of the snapshot; once
// the snapshot has ended, or is gone, the next batch fails with
// ErrClosedPipe, as every call on an ended transaction does.
class streamedRows final : public store::Rows {
 public:
  streamedRows(snapshot& s, Context ctx, RowBatches batches)
      : snapshot_(&s), exists_(s.exists), ctx_(std::move(ctx)), batches_(std::move(batches)) {}

  bool Next() override {
    current_.reset();
    while (next_ == batch_.size()) {
      if (!batches_) return false;
      Result<rowList> more = pull();
      if (!more) {
        err_ = std::unexpected(more.error());
        (void)Close();
        return false;
      }
      if (more->empty()) (void)Close();
      batch_ = std::move(*more);
      next_ = 0;
    }
    current_ = std::move(batch_[next_++]);
    return true;
  }

  std::vector<value::Value> Values() const override {
    return current_ ? *current_ : std::vector<value::Value>{};
  }

  Status Err() const override { return err_; }

  // Lets go of the batch in hand and of what the read keeps for the
  // batches to come.
  Status Close() override {
    batches_ = nullptr;
    rowList().swap(batch_);
    next_ = 0;
    current_.reset();
    return {};
  }

 private:
  Result<rowList> pull() {
    if (exists_.expired()) return std::unexpected(Error(ErrClosedPipe));
    {
      std::lock_guard lock(snapshot_->db->mu);
      if (snapshot_->db->active != snapshot_) return std::unexpected(Error(ErrClosedPipe));
    }
    readView view(*snapshot_);
    return batches_(ctx_, view);
  }

  snapshot* snapshot_;
  std::weak_ptr<const bool> exists_;
  Context ctx_;
  RowBatches batches_;  // none once every batch was read, or the rows closed
  rowList batch_;
  std::size_t next_ = 0;  // the first row of batch_ not yet visited
  std::optional<std::vector<value::Value>> current_;
  Status err_;
};

class writeView final : public view<store::ForwardingWriter<Writer, snapshot>> {
 public:
  using view::view;

  Status Annotate(std::string_view bucket, std::string_view key, std::string_view text) override {
    std::lock_guard lock(target_.db->mu);
    // An annotation lives in the metadata, not in a table: no request can
    // end it half done, so it does not depend on any caller's context.
    TY_TRY(target_.writeReady(Context::Background()));
    if (bucket.empty() || key.empty()) {
      return std::unexpected(
          Errorf("{}: annotation {} of bucket {}", ErrUnknown, Quote(key), Quote(bucket)));
    }
    auto& buckets = target_.meta->Annotations;
    if (!buckets) buckets.emplace();
    // A bucket the unit makes goes again with a rollback.
    if (!buckets->contains(std::string(bucket))) {
      target_.unit->changes.buckets.emplace(bucket);
    }
    auto& keys = (*buckets)[std::string(bucket)];
    target_.unit->changes.annotations.try_emplace({std::string(bucket), std::string(key)},
                                                  valueOf(&keys, std::string(key)));
    keys[std::string(key)] = text;
    return {};
  }
  Status DeleteAnnotation(std::string_view bucket, std::string_view key) override {
    std::lock_guard lock(target_.db->mu);
    TY_TRY(target_.writeReady(Context::Background()));
    auto& buckets = target_.meta->Annotations;
    if (!buckets) return {};
    if (auto found = buckets->find(std::string(bucket)); found != buckets->end()) {
      target_.unit->changes.annotations.try_emplace({std::string(bucket), std::string(key)},
                                                    valueOf(&found->second, std::string(key)));
      found->second.erase(std::string(key));
    }
    return {};
  }
  Result<std::int64_t> PositionHistory(const Context& ctx, std::string_view entity,
                                       std::string_view key, const value::Value& owner,
                                       const value::Value& start) override {
    return zarerid::PositionHistory(target_, ctx, entity, key, owner, start);
  }
  Result<std::int64_t> Reposition(const Context& ctx, std::string_view entity, std::string_view key,
                                  const value::Value& record, const value::Value& owner,
                                  const value::Value& position,
                                  const value::Value& expected) override {
    return zarerid::Reposition(target_, ctx, entity, key, record, owner, position, expected);
  }
};

// The answer the database kept for the read `name` over `tables`, when it
// still serves `s`; a kept answer the tables no longer match goes.
// Requires the database mutex.
std::optional<rowList> keptRows(snapshot& s, const std::string& name,
                                const std::vector<std::string>& tables) {
  database& db = *s.db;
  auto found = db.keptAnswers.find(name);
  if (found == db.keptAnswers.end() || !keeps(s)) return std::nullopt;
  const keptAnswer& kept = found->second;
  if (kept.generation != s.position.text()) return std::nullopt;
  if (s.unit != nullptr && std::ranges::any_of(tables, [&](const std::string& table) {
        return s.unit->touched.contains(table);
      })) {
    return std::nullopt;
  }
  if (tableMarks(s, tables) != kept.tables) {
    db.keptAnswers.erase(found);
    return std::nullopt;
  }
  return kept.rows;
}

// Runs `read` for `s`, and hands `keep` the tables `tables` as it read
// them when what it read may be kept: when `s` is a read snapshot that
// read while no other process could write the tables (the gate of a
// shared workspace held, taken back for the read when it is free at once)
// and the tables, quiet before, did not change meanwhile. Takes the
// database mutex around the read, not during it, and holds it for `keep`.
Status readKeepable(snapshot& s, const std::vector<std::string>& tables,
                    const std::function<Status()>& read,
                    const std::function<void(std::map<std::string, tableMark>)>& keep) {
  database& db = *s.db;
  bool entered = false;
  std::optional<std::map<std::string, tableMark>> before;
  {
    std::lock_guard lock(db.mu);
    if (s.unit == nullptr && keeps(s)) {
      if (db.shared() && !s.gated && db.workspace->region(0, workspace::exclusiveLock)) {
        // Held as the snapshot's own, so that what the read builds on the
        // way does not take and leave it again.
        s.gated = entered = true;
      }
      if (!db.shared() || s.gated) before = tableMarks(s, tables);
    }
  }
  Status done = read();
  std::lock_guard lock(db.mu);
  std::optional<std::map<std::string, tableMark>> after;
  if (done && before) after = tableMarks(s, tables);
  if (entered) s.leave();
  if (done && before && after && *before == *after && quietFiles(db, *before)) {
    keep(*std::move(before));
  }
  return done;
}

// Runs the read `name` over `tables` with `read`, and keeps its answer on
// the terms of readKeepable.
Result<rowList> readAndKeep(snapshot& s, const std::string& name,
                            const std::vector<std::string>& tables,
                            const std::function<Result<rowList>()>& read) {
  rowList data;
  TY_TRY(readKeepable(
      s, tables,
      [&]() -> Status {
        TY_ASSIGN_OR_RETURN(data, read());
        return {};
      },
      [&](std::map<std::string, tableMark> marks) {
        s.db->keptAnswers[name] = {
            .generation = s.position.text(), .tables = std::move(marks), .rows = data};
      }));
  return data;
}

constexpr std::int64_t kTallyPage = 512;

// Makes `row` the row of record `n` in `kept`, or no row at all.
void tallyRecord(keptTally& kept, std::int64_t n, std::optional<std::vector<value::Value>> row) {
  if (n >= std::ssize(kept.keys)) kept.keys.resize(static_cast<std::size_t>(n) + 1);
  std::optional<std::string>& slot = kept.keys[static_cast<std::size_t>(n)];
  if (slot) {
    auto counted = kept.rows.find(*slot);
    if (counted != kept.rows.end() && --counted->second.first == 0) kept.rows.erase(counted);
    slot.reset();
  }
  if (!row) return;
  std::string key = tallyKey(*row);
  auto [counted, fresh] = kept.rows.try_emplace(key, 0, std::move(*row));
  ++counted->second.first;
  slot = std::move(key);
}

// The row that `tally` gives for `record`: none for a deleted one.
Result<std::optional<std::vector<value::Value>>> rowOf(const Tally& tally,
                                                      const record::Record& record) {
  if (record.DeletedAt) return std::nullopt;
  return tally.Row(record);
}

// The record number of a record of the table.
Result<std::int64_t> recordNumber(const record::Record& record) {
  if (!record.ID || record.ID->size() != 1) {
    return std::unexpected(Errorf("{}: {} record without a record number", ErrSchema, record.Entity));
  }
  return record.ID->front().Integer();
}

// Records of a tally's table read at once by their fields' texts.
constexpr std::int64_t kTallyRun = 8192;

// Every live record of the tally's table, read for its fields alone
// through a select.
Status selectTally(const Context& ctx, Reader& view, const Tally& tally, keptTally& into) {
  store::Select select{.Entity = tally.Table,
                       .Fields = tally.Fields,
                       .Key = "by_recno",
                       .From = store::Position::First,
                       .Limit = kTallyPage,
                       .Deleted = store::DeletedScope::ActiveOnly};
  for (;;) {
    TY_ASSIGN_OR_RETURN(const store::Page page, view.Select(ctx, select));
    for (const record::Record& record : page.Rows) {
      TY_ASSIGN_OR_RETURN(const std::int64_t n, recordNumber(record));
      TY_ASSIGN_OR_RETURN(std::optional<std::vector<value::Value>> row, rowOf(tally, record));
      tallyRecord(into, n, std::move(row));
    }
    if (!page.HasNext || page.Cursors.empty()) return {};
    select.From = store::Position::After;
    select.At = page.Cursors.back();
  }
}

// The positions of `fields` among the binding's projected fields,
// ascending, when each is a physical column; none when one is not.
std::optional<std::vector<std::size_t>> physicalPositions(const binding& b,
                                                          const std::vector<std::string>& fields) {
  std::vector<std::size_t> out;
  for (const std::string& name : fields) {
    auto found = std::ranges::find(b.projected, name, &dict::Field::name);
    if (found == b.projected.end()) return std::nullopt;
    const auto p = static_cast<std::size_t>(found - b.projected.begin());
    if (!plainColumn(b, p)) return std::nullopt;
    out.push_back(p);
  }
  std::ranges::sort(out);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Every live record of the tally's table, read for its fields alone: the
// fields' texts of many records at a time when they are all physical
// columns, else through a select. Each record reads as the select would
// give it.
Status readTally(snapshot& s, const Context& ctx, Reader& view, const Tally& tally,
                 keptTally& into) {
  std::optional<std::vector<std::size_t>> positions;
  {
    std::lock_guard lock(s.db->mu);
    TY_ASSIGN_OR_RETURN(area * a, lookup(s, ctx, tally.Table));
    positions = physicalPositions(*a->binding, tally.Fields);
    into.keys.reserve(static_cast<std::size_t>(std::max<std::int64_t>(a->count, 0)) + 1);
  }
  if (!positions || positions->empty()) return selectTally(ctx, view, tally, into);
  record::Record record;
  for (std::int64_t at = 0;;) {
    std::lock_guard lock(s.db->mu);
    TY_ASSIGN_OR_RETURN(area * a, lookup(s, ctx, tally.Table));
    const std::int64_t limit = std::min(kTallyRun, a->count - at);
    if (limit <= 0) return {};
    TY_ASSIGN_OR_RETURN(textRun run, texts(*a, ctx, *positions, at, limit));
    for (std::int64_t i = 0; i < run.records; ++i) {
      TY_TRY(run.record(*a, i, record));
      if (record.DeletedAt) continue;
      TY_ASSIGN_OR_RETURN(std::optional<std::vector<value::Value>> row, tally.Row(record));
      tallyRecord(into, at + 1 + i, std::move(row));
    }
    if (run.records < limit) return {};
    at += run.records;
  }
}

// The records of `into.pending` read again, and pending emptied.
Status readPending(const Context& ctx, Reader& view, const Tally& tally, keptTally& into) {
  for (const std::int64_t n : into.pending) {
    Result<record::Record> record = view.Get(ctx, tally.Table, {value::NewInteger(n)});
    if (!record && !record.error().Is(ErrNotFound)) return std::unexpected(record.error());
    std::optional<std::vector<value::Value>> row;
    if (record) {
      TY_ASSIGN_OR_RETURN(row, rowOf(tally, *record));
    }
    tallyRecord(into, n, std::move(row));
  }
  into.pending.clear();
  return {};
}

rowList tallyRows(const keptTally& kept) {
  rowList out;
  out.reserve(kept.rows.size());
  for (const auto& [key, counted] : kept.rows) out.push_back(counted.second);
  return out;
}

// The answer of the tallied read `name`: from the rows the database kept,
// once the records commits of this process wrote since are read again,
// while they still serve `s`; else from every record of the table, kept
// on the terms of readKeepable. A unit that wrote the table reads it whole
// and keeps nothing, and so does every read of a chain's child table. The
// function runs without the database mutex.
Result<rowList> answerTally(snapshot& s, const Context& ctx, Reader& view, const std::string& name,
                            const Tally& tally) {
  database& db = *s.db;
  const std::vector<std::string> tables = {tally.Table};
  const bool child = readWhole(db, tally);
  std::optional<keptTally> kept;
  {
    std::lock_guard lock(db.mu);
    auto found = db.keptTallies.find(name);
    const bool wrote = child || (s.unit != nullptr && s.unit->touched.contains(tally.Table));
    if (found != db.keptTallies.end() && keeps(s) && !wrote &&
        found->second.generation == s.position.text()) {
      if (tableMarks(s, tables) != found->second.tables) {
        db.keptTallies.erase(found);
      } else if (found->second.pending.empty()) {
        return tallyRows(found->second);
      } else if (s.unit != nullptr) {
        // A unit keeps nothing: it reads again on a copy.
        kept = found->second;
      } else {
        // Taken out while its records are read again, and put back when
        // that may be kept.
        kept = std::move(found->second);
        db.keptTallies.erase(found);
      }
    }
  }
  const bool patched = kept.has_value();
  keptTally fresh = patched ? *std::move(kept) : keptTally{};
  std::optional<rowList> answer;
  TY_TRY(readKeepable(
      s, tables,
      [&] {
        return patched ? readPending(ctx, view, tally, fresh)
                       : readTally(s, ctx, view, tally, fresh);
      },
      [&](std::map<std::string, tableMark> marks) {
        // The kept rows hold for the tables only as they were read from.
        if (child || (patched && marks != fresh.tables)) return;
        answer = tallyRows(fresh);
        fresh.generation = s.position.text();
        fresh.tables = std::move(marks);
        db.keptTallies[name] = std::move(fresh);
      }));
  return answer ? *std::move(answer) : tallyRows(fresh);
}

// The answer of the tallied read `name` (answerTally), given once to a
// read snapshot: the reads of one request that each need it read the
// table once between them.
Result<rowList> tallied(snapshot& s, const Context& ctx, Reader& view, const std::string& name,
                        const Tally& tally) {
  if (s.unit != nullptr) return answerTally(s, ctx, view, name, tally);
  {
    std::lock_guard lock(s.db->mu);
    if (auto given = s.tallies.find(name); given != s.tallies.end()) return given->second;
  }
  TY_ASSIGN_OR_RETURN(rowList answer, answerTally(s, ctx, view, name, tally));
  std::lock_guard lock(s.db->mu);
  s.tallies[name] = answer;
  return answer;
}

}  // namespace

bool readWhole(const database& db, const Tally& tally) {
  // The records of a chain's child also read as deleted with their
  // parents, which writes none of them. The links are fixed at Open.
  return std::ranges::any_of(db.links,
                             [&](const linkSpec& link) { return link.child == tally.Table; });
}

std::string tallyKey(const std::vector<value::Value>& row) {
  std::string out;
  for (const value::Value& v : row) {
    out += v.IsNull() ? std::string() : v.String();
    out += '\0';
    out += v.IsNull() ? 'n' : 'v';
    out += static_cast<char>('0' + v.Kind().number());
  }
  return out;
}

bool Statements::reads(const std::string& name) const {
  return Reads.contains(name) || Streamed.contains(name) || Tallied.contains(name);
}

Result<Statements> Statements::bind(std::span<const store::Statement> declared) const {
  Statements bound = *this;
  for (const auto& [name, function] : bound.Reads) {
    if (name.empty() || !function || bound.Writes.contains(name)) {
      return std::unexpected(Errorf("{}: read statement {}", ErrSchema, Quote(name)));
    }
  }
  for (const auto& [name, function] : bound.Streamed) {
    if (name.empty() || !function || bound.Reads.contains(name) || bound.Writes.contains(name)) {
      return std::unexpected(Errorf("{}: streamed statement {}", ErrSchema, Quote(name)));
    }
  }
  for (const auto& [name, function] : bound.Writes) {
    if (name.empty() || !function) {
      return std::unexpected(Errorf("{}: write statement {}", ErrSchema, Quote(name)));
    }
  }
  for (const auto& [name, tally] : bound.Tallied) {
    if (name.empty() || tally.Table.empty() || !tally.Row || bound.Reads.contains(name) ||
        bound.Streamed.contains(name) || bound.Writes.contains(name)) {
      return std::unexpected(Errorf("{}: tallied statement {}", ErrSchema, Quote(name)));
    }
  }
  for (const auto& [name, tables] : bound.Kept) {
    if (!bound.Reads.contains(name)) {
      return std::unexpected(Errorf("{}: kept statement {}", ErrSchema, Quote(name)));
    }
  }
  for (const store::Statement& statement : declared) {
    TY_TRY(statement.ValidateResults());
    bool found = statement.Writes ? bound.Writes.contains(statement.Name)
                                  : bound.reads(statement.Name);
    if (!found) {
      return std::unexpected(
          Errorf("{}: missing native statement {}", ErrUnsupported, statement.Name));
    }
  }
  return bound;
}

// The function runs without the database mutex: the bound statements never
// change after Open, so the one found stays valid.
Result<std::unique_ptr<store::Rows>> snapshot::Query(const Context& ctx, std::string_view name,
                                                     const std::vector<value::Value>& args) {
  const ReadFunction* function = nullptr;
  const StreamFunction* streamed = nullptr;
  const Tally* counted = nullptr;
  const std::vector<std::string>* tables = nullptr;
  {
    std::lock_guard lock(db->mu);
    if (db->active != this) return std::unexpected(Error(ErrClosedPipe));
    TY_TRY(ctx.Err());
    if (auto tally = db->statements.Tallied.find(std::string(name));
        tally != db->statements.Tallied.end()) {
      if (!args.empty()) return std::unexpected(Errorf("{}: query {} arguments", ErrUnknown, name));
      counted = &tally->second;
    } else if (auto stream = db->statements.Streamed.find(std::string(name));
               stream != db->statements.Streamed.end()) {
      streamed = &stream->second;
    } else {
      auto found = db->statements.Reads.find(std::string(name));
      if (found == db->statements.Reads.end()) {
        return std::unexpected(Errorf("{}: query {}", ErrUnknown, name));
      }
      function = &found->second;
      if (auto kept = db->statements.Kept.find(found->first);
          kept != db->statements.Kept.end() && args.empty()) {
        if (std::optional<rowList> answer = keptRows(*this, kept->first, kept->second)) {
          return std::make_unique<rows>(std::move(*answer));
        }
        tables = &kept->second;
      }
    }
  }
  readView view(*this);
  if (streamed != nullptr) {
    TY_ASSIGN_OR_RETURN(RowBatches batches, (*streamed)(ctx, view, args));
    if (unit == nullptr) return std::make_unique<streamedRows>(*this, ctx, std::move(batches));
    rowList data;
    for (;;) {
      TY_ASSIGN_OR_RETURN(rowList batch, batches(ctx, view));
      if (batch.empty()) break;
      data.insert(data.end(), std::make_move_iterator(batch.begin()),
                  std::make_move_iterator(batch.end()));
    }
    return std::make_unique<rows>(std::move(data));
  }
  if (counted != nullptr) {
    TY_ASSIGN_OR_RETURN(rowList data, tallied(*this, ctx, view, std::string(name), *counted));
    return std::make_unique<rows>(std::move(data));
  }
  if (tables != nullptr) {
    TY_ASSIGN_OR_RETURN(rowList data, readAndKeep(*this, std::string(name), *tables,
                                                  [&] { return (*function)(ctx, view, args); }));
    return std::make_unique<rows>(std::move(data));
  }
  TY_ASSIGN_OR_RETURN(rowList data, (*function)(ctx, view, args));
  return std::make_unique<rows>(std::move(data));
}

Result<std::int64_t> snapshot::Exec(const Context& ctx, std::string_view name,
                                    const std::vector<value::Value>& args) {
  const WriteFunction* function = nullptr;
  {
    std::lock_guard lock(db->mu);
    TY_TRY(writeReady(ctx));
    auto found = db->statements.Writes.find(std::string(name));
    if (found == db->statements.Writes.end()) {
      return std::unexpected(Errorf("{}: exec {}", ErrUnknown, name));
    }
    function = &found->second;
  }
  writeView view(*this);
  Result<std::int64_t> count = (*function)(ctx, view, args);
  if (!count) {
    std::lock_guard lock(db->mu);
    if (unit != nullptr) unit->failed = count.error();
  }
  return count;
}

}  // namespace tessaly::store::zarerid
