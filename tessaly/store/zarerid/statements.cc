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

 protected:
  using Base::target_;
};

using readView = view<store::ForwardingReader<Reader, snapshot>>;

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

// Runs the read `name` over `tables` with `read`, and keeps its answer when
// `s` is a read snapshot that read while no other process could write the
// tables (the gate of a shared workspace held, taken back for the read
// when it is free at once) and the tables, quiet before, did not change
// meanwhile. Takes the database mutex around the read, not during it.
Result<rowList> readAndKeep(snapshot& s, const std::string& name,
                            const std::vector<std::string>& tables,
                            const std::function<Result<rowList>()>& read) {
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
  Result<rowList> data = read();
  std::lock_guard lock(db.mu);
  std::optional<std::map<std::string, tableMark>> after;
  if (data && before) after = tableMarks(s, tables);
  if (entered) s.leave();
  if (data && before && after && *before == *after && quietFiles(db, *before)) {
    db.keptAnswers[name] = {.generation = s.position.text(), .tables = *before, .rows = *data};
  }
  return data;
}

}  // namespace

Result<Statements> Statements::bind(std::span<const store::Statement> declared) const {
  Statements bound = *this;
  for (const auto& [name, function] : bound.Reads) {
    if (name.empty() || !function || bound.Writes.contains(name)) {
      return std::unexpected(Errorf("{}: read statement {}", ErrSchema, Quote(name)));
    }
  }
  for (const auto& [name, function] : bound.Writes) {
    if (name.empty() || !function) {
      return std::unexpected(Errorf("{}: write statement {}", ErrSchema, Quote(name)));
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
                                  : bound.Reads.contains(statement.Name);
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
  const std::vector<std::string>* tables = nullptr;
  {
    std::lock_guard lock(db->mu);
    if (db->active != this) return std::unexpected(Error(ErrClosedPipe));
    TY_TRY(ctx.Err());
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
  readView view(*this);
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
