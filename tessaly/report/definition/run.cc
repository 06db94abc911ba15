// Running a compiled report: preparation, reading rows, sorting, building
// the section tree, and the summary pass, in that order.
#include <fmt/format.h>

#include <algorithm>
#include <numeric>
#include <type_traits>
#include <utility>

#include "tessaly/base/unicode.h"
#include "tessaly/expression/civil/civil.h"
#include "tessaly/report/definition/compile.h"
#include "tessaly/report/definition/internal.h"

namespace tessaly::report::definition {

namespace {

using expression::Program;
using expression::Value;

// What orders, groups and de-duplicates one input row that passed the
// filter and the early condition, so that no expression is evaluated while
// sorting. A large report holds one for every row at once.
struct Ordered {
  std::int64_t id = 0;
  std::int64_t sequence = 0;
  // Where the input gave the row, counted from 0.
  std::size_t position = 0;
  std::vector<Value> order;
  std::vector<Value> input_order;
  std::vector<Value> groups;
  // Of a report that lists each distinct value once: the row's value, and
  // whether the condition that follows the de-duplication keeps it, found
  // when the row is prepared, so that its values need not be kept for them.
  std::string distinct_key;
  bool wanted = true;
  std::int64_t group_rank = 0;
  std::int64_t original_index = 0;
};

// A row with everything the later phases need of it. Of a report whose
// rows are read again as their records are placed, only the record being
// placed is held so; otherwise one for every row: the row's values are
// kept only when a section reads them after, and of the column values
// only the numbers, each as its number alone.
struct Prepared : Ordered {
  // The value of a column that is a number, for the totals.
  struct Number {
    std::size_t column = 0;
    mpq_class value;
  };

  // The row's values as the evaluation row, kept for a summary footer.
  std::map<std::string, Value> row;
  // The column values that are numbers, in column order.
  std::vector<Number> numbers;
  // The header and footer texts of every group level, one level after the
  // other.
  std::vector<HeaderText> headers;
  std::vector<std::string> footers;
  Record record;
};

Result<std::string> durationText(const mpq_class& number) {
  if (number.get_den() != 1 || !mpz_fits_slong_p(number.get_num_mpz_t())) {
    return std::unexpected(Error::New("duration must be whole seconds"));
  }
  const std::int64_t seconds = mpz_get_si(number.get_num_mpz_t());
  // The magnitude as unsigned, so that the most negative count has one.
  const std::uint64_t magnitude = seconds < 0
                                      ? std::uint64_t{0} - static_cast<std::uint64_t>(seconds)
                                      : static_cast<std::uint64_t>(seconds);
  return fmt::format("{}{}:{:02}:{:02}", seconds < 0 ? "-" : "", magnitude / 3600,
                     magnitude / 60 % 60, magnitude % 60);
}

Result<std::vector<Value>> evaluateAll(const std::vector<Program>& programs,
                                       const expression::Context& context) {
  std::vector<Value> values;
  values.reserve(programs.size());
  for (const Program& program : programs) {
    TY_ASSIGN_OR_RETURN(values.emplace_back(), program.Evaluate(context));
  }
  return values;
}

Result<bool> holds(const Program& condition, const expression::Context& context) {
  TY_ASSIGN_OR_RETURN(const Value value, condition.Evaluate(context));
  return value.Truth();
}

// A stable sort that remembers the first comparison error. Once a
// comparison failed every later one answers "equal", which keeps the order
// consistent for the sort; the run fails after it.
class KeySort {
 public:
  // -1, 0 or 1 over key lists, key by key; `descending` flips a key.
  int Keys(const std::vector<Value>& a, const std::vector<Value>& b,
           const std::vector<Order>& orders) {
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (error_) return 0;
      Result<int> n = expression::Compare(a[i], b[i]);
      if (!n) {
        error_ = n.error();
        return 0;
      }
      if (*n != 0) return orders[i].Descending ? -*n : *n;
    }
    return 0;
  }

  bool Failed() const { return error_.has_value(); }

  // The indices 0..count-1 sorted stably by `less`.
  Result<std::vector<std::size_t>> Sorted(std::size_t count, const auto& less) {
    std::vector<std::size_t> indices(count);
    std::iota(indices.begin(), indices.end(), 0);
    std::ranges::stable_sort(indices,
                             [&](std::size_t a, std::size_t b) { return !error_ && less(a, b); });
    if (error_) return std::unexpected(*error_);
    return indices;
  }

 private:
  std::optional<Error> error_;
};

template <class Rows>
Status rankOriginalGroups(std::vector<Rows>& records, const Definition& definition) {
  KeySort sorter;
  TY_ASSIGN_OR_RETURN(
      const std::vector<std::size_t> walk,
      sorter.Sorted(records.size(), [&](std::size_t a, std::size_t b) {
        const Ordered& x = records[a];
        const Ordered& y = records[b];
        if (int n = sorter.Keys(x.input_order, y.input_order, definition.InputOrder); n != 0) {
          return n < 0;
        }
        return std::tie(x.sequence, x.id) < std::tie(y.sequence, y.id);
      }));
  std::map<std::string, std::int64_t> ranks;
  for (std::size_t position = 0; position < walk.size(); ++position) {
    Ordered& record = records[walk[position]];
    const Value& group = record.groups.front();
    if (group.Kind() != expression::Kind::kText && group.Kind() != expression::Kind::kNull) {
      return std::unexpected(Error::New("original group ordering requires a text group"));
    }
    auto [rank, added] = ranks.try_emplace(group.String(), static_cast<std::int64_t>(ranks.size()));
    record.group_rank = rank->second;
    record.original_index = static_cast<std::int64_t>(position);
  }
  return {};
}

template <class Rows>
Result<std::vector<std::size_t>> sortedOrder(std::vector<Rows>& records,
                                             const Definition& definition) {
  const bool original = definition.OriginalGroups;
  if (original) TY_TRY(rankOriginalGroups(records, definition));
  KeySort sorter;
  return sorter.Sorted(records.size(), [&](std::size_t a, std::size_t b) {
    const Ordered& x = records[a];
    const Ordered& y = records[b];
    if (original && x.group_rank != y.group_rank) return x.group_rank < y.group_rank;
    if (int n = sorter.Keys(x.order, y.order, definition.Order); n != 0) return n < 0;
    if (original) return x.original_index < y.original_index;
    return std::tie(x.sequence, x.id) < std::tie(y.sequence, y.id);
  });
}

// The texts of one group level out of those of every level, one level
// after the other; `programs` gives the number of lines per level.
template <class T>
std::vector<T> levelLines(std::vector<T>& texts, const std::vector<std::vector<Program>>& programs,
                          std::size_t level) {
  std::size_t first = 0;
  for (std::size_t l = 0; l < level; ++l) first += programs[l].size();
  auto begin = texts.begin() + static_cast<std::ptrdiff_t>(first);
  auto end = begin + static_cast<std::ptrdiff_t>(programs[level].size());
  return {std::make_move_iterator(begin), std::make_move_iterator(end)};
}

std::string sectionTitle(const Group& group, const Value& value) {
  if (group.HideTitle) return {};
  std::string text = value.String();
  if (text.empty()) text = "Not specified";
  return group.Title.empty() ? text : group.Title + ": " + text;
}

}  // namespace

Result<Cell> formatted(const Value& value, const Column& column) {
  if (value.Kind() == expression::Kind::kNumber) {
    const mpq_class& number = *value.Number();
    if (column.ZeroBlank && sgn(number) == 0) return Cell{"", true};
    if (column.Format == "duration") {
      TY_ASSIGN_OR_RETURN(std::string text, durationText(number));
      return Cell{std::move(text), true};
    }
    return Cell{expression::FormatNumber(number, column.Scale), true};
  }
  if (value.Kind() == expression::Kind::kDate) {
    TY_TRY(expression::civil::Serial(value.Text()));
    return Cell{value.Text(), false};
  }
  return Cell{value.String(), false};
}

// The run's working state; one per call of Run.
class Runner {
 public:
  Runner(const Compiled& compiled, const Options& options)
      : compiled_(compiled), definition_(compiled.definition_), options_(options) {}

  // With `at`, each row is read twice: first for what orders, groups and
  // de-duplicates it, and again, as its record is placed, for what it
  // shows and totals.
  Result<Document> Run(const Context& ctx, const RowSource& next, const RowAt* at) const {
    Document document;
    document.Definition = definition_;
    document.AsOf = options_.AsOf;
    document.SummaryOnly = summaryOnly();
    document.Parameters = listedParameters();
    if (options_.LabelColumns != 0) {
      if (definition_.Layout.Kind != "labels" ||
          (options_.LabelColumns != 1 && options_.LabelColumns != 3)) {
        return std::unexpected(Error::New("invalid label columns"));
      }
      document.Definition.Layout.LabelColumns = options_.LabelColumns;
    }
    for (const std::string& field : compiled_.fields_) {
      if (!options_.Types.contains(field)) {
        return std::unexpected(Errorf("unknown definition field {}", field));
      }
    }
    TY_ASSIGN_OR_RETURN(const Predicate filter,
                        Predicate::Prepare(options_.Filter, options_.Types));
    if (at == nullptr) {
      TY_ASSIGN_OR_RETURN(std::vector<Prepared> records, Read<Prepared>(ctx, next, filter));
      TY_TRY(Build(ctx, records, document));
    } else {
      TY_ASSIGN_OR_RETURN(std::vector<Ordered> records, Read<Ordered>(ctx, next, filter));
      TY_ASSIGN_OR_RETURN(const std::vector<listedRow> listed, Listed(std::move(records)));
      TY_TRY(BuildAgain(ctx, listed, *at, document));
    }
    const SummaryInputs inputs{.definition = definition_,
                               .averages = compiled_.averages_,
                               .summary_only = document.SummaryOnly,
                               .root_count = document.Root.Summary.Count,
                               .today = options_.AsOf};
    TY_TRY(summarize(document.Root, true, inputs));
    document.Count = document.Root.Summary.Count;
    return document;
  }

  // The IDs of the rows Read keeps, in order; of a report that lists each
  // distinct value once, only the first row of each value.
  Result<std::vector<std::int64_t>> Kept(const Context& ctx, const RowSource& next) const {
    TY_ASSIGN_OR_RETURN(const Predicate filter,
                        Predicate::Prepare(options_.Filter, options_.Types));
    std::vector<std::int64_t> ids;
    std::optional<firstOfEach> firsts;
    if (distinctKept()) firsts.emplace(compiled_, definition_);
    TY_TRY(eachRead(ctx, next, filter,
                    [&](Row& row, std::size_t, expression::Context& context) -> Status {
      if (firsts) TY_TRY(firsts->Take(row, ids.size(), context));
      ids.push_back(row.ID);
      return {};
    }));
    if (firsts) return firsts->Of(std::move(ids));
    return ids;
  }

 private:
  std::vector<ParameterValue> listedParameters() const {
    std::vector<ParameterValue> listed;
    for (const Parameter& parameter : definition_.Parameters) {
      if (parameter.Hidden) continue;
      auto entered = options_.ParameterValues.find(parameter.Name);
      std::string text = entered == options_.ParameterValues.end() ? "" : entered->second;
      if (parameter.Kind == "choice") {
        auto choice = std::ranges::find(parameter.Choices, text, &Choice::Value);
        if (choice != parameter.Choices.end()) text = choice->Title;
      }
      listed.push_back({parameter.Title, text.empty() ? "All" : std::move(text)});
    }
    return listed;
  }

  // The row read at `position` with what orders, groups and de-duplicates
  // it.
  Result<Ordered> Order(std::int64_t id, std::int64_t sequence, std::size_t position,
                        const expression::Context& context) const {
    Ordered out;
    out.id = id;
    out.sequence = sequence;
    out.position = position;
    if (compiled_.distinct_) {
      TY_ASSIGN_OR_RETURN(const Value key_value, compiled_.distinct_->Evaluate(context));
      out.distinct_key = key_value.String();
      if (compiled_.condition_) {
        TY_ASSIGN_OR_RETURN(out.wanted, holds(*compiled_.condition_, context));
      }
    }
    TY_ASSIGN_OR_RETURN(out.order, evaluateAll(compiled_.order_, context));
    TY_ASSIGN_OR_RETURN(out.input_order, evaluateAll(compiled_.input_order_, context));
    TY_ASSIGN_OR_RETURN(out.groups, evaluateAll(compiled_.groups_, context));
    return out;
  }

  // The row read at `position`, prepared whole. `values` is room for the
  // column values, which each call reuses.
  Result<Prepared> Prepare(std::int64_t id, std::int64_t sequence, std::size_t position,
                           expression::Context context, std::vector<Value>& values) const {
    Prepared out;
    out.id = out.record.ID = id;
    // The cells first: a failing column is met before a failing key.
    TY_TRY(shown(out, context, values));
    TY_ASSIGN_OR_RETURN(static_cast<Ordered&>(out), Order(id, sequence, position, context));
    TY_TRY(titled(out, std::move(context)));
    return out;
  }

  // The row's cells and the numbers among its column values.
  Status shown(Prepared& out, const expression::Context& context,
               std::vector<Value>& values) const {
    // A summary lists no record: its cells are not written out.
    const bool cells = !summaryOnly();
    if (cells) out.record.Cells.reserve(compiled_.columns_.size());
    values.clear();
    std::size_t numbers = 0;
    for (std::size_t i = 0; i < compiled_.columns_.size(); ++i) {
      const Column& column = definition_.Columns[i];
      Result<Value> value = compiled_.columns_[i].Evaluate(context);
      if (!value) {
        return std::unexpected(Errorf("record {}, {}: {}", out.id, column.ID, value.error()));
      }
      if (cells) {
        TY_ASSIGN_OR_RETURN(out.record.Cells.emplace_back(), formatted(*value, column));
      }
      if (value->Kind() == expression::Kind::kNumber) ++numbers;
      values.push_back(*std::move(value));
    }
    out.numbers.reserve(numbers);
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (values[i].Kind() != expression::Kind::kNumber) continue;
      out.numbers.push_back({.column = i, .value = *values[i].Number()});
    }
    return {};
  }

  // The row's header and footer texts, and its values when a section
  // reads them after.
  Status titled(Prepared& out, expression::Context context) const {
    for (std::size_t level = 0; level < compiled_.groups_.size(); ++level) {
      const std::vector<HeaderLine>& lines = definition_.Groups[level].Header;
      for (std::size_t line = 0; line < lines.size(); ++line) {
        TY_ASSIGN_OR_RETURN(const Value text, compiled_.headers_[level][line].Evaluate(context));
        out.headers.push_back({lines[line].Role, text.String()});
      }
      for (const Program& footer : compiled_.footers_[level]) {
        TY_ASSIGN_OR_RETURN(const Value text, footer.Evaluate(context));
        out.footers.push_back(text.String());
      }
    }
    if (keepsRows()) out.row = std::move(context.row);
    return {};
  }

  // Reads every row; keeps those that pass the filter and the early
  // condition, Prepared whole or only Ordered.
  template <class Kept>
  Result<std::vector<Kept>> Read(const Context& ctx, const RowSource& next,
                                 const Predicate& filter) const {
    std::vector<Kept> kept;
    std::vector<Value> values;
    TY_TRY(eachRead(ctx, next, filter,
                    [&](Row& row, std::size_t position, expression::Context& context) -> Status {
      if constexpr (std::is_same_v<Kept, Prepared>) {
        TY_ASSIGN_OR_RETURN(kept.emplace_back(),
                            Prepare(row.ID, row.Sequence, position, std::move(context), values));
      } else {
        TY_ASSIGN_OR_RETURN(kept.emplace_back(), Order(row.ID, row.Sequence, position, context));
      }
      return {};
    }));
    return kept;
  }

  // Hands `take` each row that passes the filter and the early condition,
  // with where the input gave it (from 0) and its evaluation context.
  template <class Take>
  Status eachRead(const Context& ctx, const RowSource& next, const Predicate& filter,
                  const Take& take) const {
    for (std::size_t position = 0;; ++position) {
      TY_TRY(ctx.Err());
      TY_ASSIGN_OR_RETURN(std::optional<Row> row, next());
      if (!row) break;
      TY_ASSIGN_OR_RETURN(const bool passed, filter.Apply(row->Values));
      if (!passed) continue;
      expression::Context context;
      context.row = std::move(row->Values);
      context.today = options_.AsOf;
      if (compiled_.early()) {
        TY_ASSIGN_OR_RETURN(const bool wanted, holds(*compiled_.early(), context));
        if (!wanted) continue;
      }
      TY_TRY(take(*row, position, context));
    }
    return {};
  }

  bool summaryOnly() const { return definition_.SummaryOnly || options_.SummaryOnly; }

  // Whether Kept keeps only the first row of each distinct value. Groups
  // in their original order are ranked by every row read, so they keep
  // them all.
  bool distinctKept() const { return compiled_.distinct_ && !definition_.OriginalGroups; }

  // The first row of each distinct value in the report's order, as Build
  // meets them: the one it lists, or drops for the condition that follows
  // the de-duplication. Every later row of the value is dropped whatever it
  // holds, and a row of a blank value is never listed. The first of the
  // first rows of two runs is the first of both runs' rows, so what is kept
  // of rows read in batches is what is kept of all of them at once.
  class firstOfEach {
   public:
    firstOfEach(const Compiled& compiled, const Definition& definition)
        : compiled_(compiled), definition_(definition) {}

    // Weighs the row read `at`-th.
    Status Take(const Row& row, std::size_t at, const expression::Context& context) {
      listed_.push_back(false);
      TY_ASSIGN_OR_RETURN(const Value key, compiled_.distinct_->Evaluate(context));
      std::string text = key.String();
      if (unicode::TrimSpace(text).empty()) return {};
      TY_ASSIGN_OR_RETURN(std::vector<Value> order, evaluateAll(compiled_.order_, context));
      // Keys that do not compare with those of the first row fail the
      // run's sort: such rows are all kept, for the run to refuse.
      if (!probe_) probe_ = order;
      for (std::size_t i = 0; i < order.size(); ++i) {
        if (!expression::Compare(order[i], (*probe_)[i])) incomparable_ = true;
      }
      const auto [first, added] = firsts_.try_emplace(std::move(text));
      if (!added) {
        const int n = sorter_.Keys(order, first->second.order, definition_.Order);
        if (n > 0 || (n == 0 && std::tie(row.Sequence, row.ID) >=
                                    std::tie(first->second.sequence, first->second.id))) {
          return {};
        }
        listed_[first->second.at] = false;
      }
      first->second = {.at = at, .sequence = row.Sequence, .id = row.ID, .order = std::move(order)};
      listed_[at] = true;
      return {};
    }

    // Of `ids`, the IDs of the rows in the order Take weighed them, those
    // of first rows.
    std::vector<std::int64_t> Of(std::vector<std::int64_t> ids) const {
      if (incomparable_ || sorter_.Failed()) return ids;
      std::size_t to = 0;
      for (std::size_t from = 0; from < ids.size(); ++from) {
        if (listed_[from]) ids[to++] = ids[from];
      }
      ids.resize(to);
      return ids;
    }

   private:
    struct first {
      std::size_t at = 0;
      std::int64_t sequence = 0;
      std::int64_t id = 0;
      std::vector<Value> order;
    };

    const Compiled& compiled_;
    const Definition& definition_;
    std::map<std::string, first, std::less<>> firsts_;
    std::vector<bool> listed_;
    std::optional<std::vector<Value>> probe_;
    bool incomparable_ = false;
    KeySort sorter_;
  };

  // Whether a record's values are read after it was prepared: as the
  // context of a section that a summary footer reads.
  bool keepsRows() const {
    return std::ranges::any_of(compiled_.summary_footers_,
                               [](const std::vector<Program>& lines) { return !lines.empty(); });
  }

  // A section records are placed in, with its running total of each
  // column, found in its map at the column's first number rather than at
  // every row.
  struct openSection {
    Section* section;
    std::vector<mpq_class*> sums;
  };

  // Whether the record is listed: of a report that lists each distinct
  // value once, only the first in sort order of a value that is not blank,
  // and only when the condition that follows the de-duplication keeps it.
  bool listedOnce(Ordered& record, std::set<std::string, std::less<>>& seen) const {
    if (!compiled_.distinct_) return true;
    return !unicode::TrimSpace(record.distinct_key).empty() &&
           seen.insert(std::move(record.distinct_key)).second && record.wanted;
  }

  // Places records, in sort order, into the tree of a document; each
  // working record is released once placed, its values kept only as the
  // context of the sections it opens.
  class placer {
   public:
    placer(const Runner& runner, Document& document)
        : runner_(runner),
          document_(document),
          open_{{&document.Root, std::vector<mpq_class*>(runner.definition_.Columns.size())}} {}

    Status Place(Prepared& record) {
      const Compiled& compiled = runner_.compiled_;
      std::size_t same = 0;
      if (last_groups_) {
        for (; same < record.groups.size(); ++same) {
          TY_ASSIGN_OR_RETURN(const int n,
                              expression::Compare(record.groups[same], (*last_groups_)[same]));
          if (n != 0) break;
        }
      }
      open_.resize(1 + same);
      for (std::size_t level = same; level < record.groups.size(); ++level) {
        Section& section = open_.back().section->Children.emplace_back();
        const Group& group = runner_.definition_.Groups[level];
        section.Title = sectionTitle(group, record.groups[level]);
        section.Level = static_cast<int>(level) + 1;
        section.NewPage = group.NewPage;
        section.Header = levelLines(record.headers, compiled.headers_, level);
        section.Footer = levelLines(record.footers, compiled.footers_, level);
        section.state.context.row = record.row;
        section.state.summary_footers = &compiled.summary_footers_[level];
        open_.push_back({&section, std::vector<mpq_class*>(runner_.definition_.Columns.size())});
      }
      for (openSection& at : open_) runner_.addToTotals(at, record.numbers);
      document_.SourceIDs.push_back(record.id);
      if (!document_.SummaryOnly) {
        open_.back().section->Records.push_back(std::move(record.record));
      }
      last_groups_ = std::move(record.groups);
      return {};
    }

   private:
    const Runner& runner_;
    Document& document_;
    std::vector<openSection> open_;
    std::optional<std::vector<Value>> last_groups_;
  };

  // Places the records prepared whole in sort order into the tree.
  Status Build(const Context& ctx, std::vector<Prepared>& records, Document& document) const {
    TY_ASSIGN_OR_RETURN(const std::vector<std::size_t> sorted, sortedOrder(records, definition_));
    placer tree(*this, document);
    std::set<std::string, std::less<>> seen;
    for (std::size_t index : sorted) {
      TY_TRY(ctx.Err());
      Prepared record = std::move(records[index]);
      if (!listedOnce(record, seen)) continue;
      TY_TRY(tree.Place(record));
    }
    return {};
  }

  // Where the row of a listed record is in the input, and its ID.
  struct listedRow {
    std::size_t position = 0;
    std::int64_t id = 0;
  };

  // The rows of the records listed, in sort order: all that is kept of the
  // rows read while their records are placed, which read them again.
  Result<std::vector<listedRow>> Listed(std::vector<Ordered> records) const {
    TY_ASSIGN_OR_RETURN(const std::vector<std::size_t> sorted, sortedOrder(records, definition_));
    std::vector<listedRow> listed;
    listed.reserve(sorted.size());
    std::set<std::string, std::less<>> seen;
    for (std::size_t index : sorted) {
      Ordered& record = records[index];
      if (listedOnce(record, seen)) listed.push_back({record.position, record.id});
    }
    return listed;
  }

  // Places the records of the rows listed, each read again through `at`
  // and prepared whole as it is placed, into the tree.
  Status BuildAgain(const Context& ctx, const std::vector<listedRow>& listed, const RowAt& at,
                    Document& document) const {
    placer tree(*this, document);
    std::vector<Value> values;
    for (const auto& [position, id] : listed) {
      TY_TRY(ctx.Err());
      TY_ASSIGN_OR_RETURN(Row row, at(position));
      expression::Context context;
      context.row = std::move(row.Values);
      context.today = options_.AsOf;
      Prepared record;
      record.id = id;
      record.position = position;
      record.record.ID = id;
      TY_ASSIGN_OR_RETURN(record.groups, evaluateAll(compiled_.groups_, context));
      TY_TRY(shown(record, context, values));
      TY_TRY(titled(record, std::move(context)));
      TY_TRY(tree.Place(record));
    }
    return {};
  }

  void addToTotals(openSection& at, const std::vector<Prepared::Number>& numbers) const {
    Section& section = *at.section;
    ++section.Summary.Count;
    for (const auto& [column, number] : numbers) {
      mpq_class*& sum = at.sums[column];
      if (sum == nullptr) {
        const std::string& id = definition_.Columns[column].ID;
        section.state.numeric.insert(id);
        sum = &section.state.totals[id];
      }
      *sum += number;
    }
  }

  const Compiled& compiled_;
  const Definition& definition_;
  const Options& options_;
};

Result<Document> Compiled::Run(const Context& ctx, const RowSource& next,
                               const Options& options) const {
  return Runner(*this, options).Run(ctx, next, nullptr);
}

Result<Document> Compiled::Run(const Context& ctx, const RowSource& next, const RowAt& at,
                               const Options& options) const {
  // A report of groups holds, beside each row's cells, its header and
  // footer texts and its numbers for the totals until its record is
  // placed. A listing without groups holds little more than the cells its
  // document keeps anyway: reading its rows twice would only cost time.
  return Runner(*this, options).Run(ctx, next, groups_.empty() ? nullptr : &at);
}

Result<std::vector<std::int64_t>> Compiled::Kept(const Context& ctx, const RowSource& next,
                                                 const Options& options) const {
  return Runner(*this, options).Kept(ctx, next);
}

}  // namespace tessaly::report::definition
