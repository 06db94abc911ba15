// Positioning a Help page at typed text, and the prefix measure that says
// how well the row it lands on matches.
#include <fmt/format.h>

#include <string>
#include <utility>

#include "tessaly/base/unicode.h"
#include "tessaly/base/utf8.h"
#include "tessaly/engine/help_internal.h"
#include "tessaly/store/capabilities.h"

namespace tessaly::engine {
namespace {

// Text and date columns are measured character by character.
bool byPrefix(const dict::Field& field) {
  return field.type == value::Text || field.type == value::Date;
}

std::int64_t runeCount(std::string_view text) {
  return static_cast<std::int64_t>(utf8::RuneCount(text));
}

value::Value valueOf(const record::Record& row, const std::string& field) {
  if (!row.Values) return {};
  auto it = row.Values->find(field);
  return it == row.Values->end() ? value::Value{} : it->second;
}

// The normalisers whose matches shrink monotonically with the prefix, so
// that the longest matching prefix can be found by bisection.
bool bisectable(const dict::KeyPart& part) {
  return part.normalize.empty() || part.normalize == "fold" || part.normalize == "digits";
}

// The number of equal leading characters of two texts.
std::int64_t commonPrefix(std::string_view a, std::string_view b) {
  const std::u32string x = utf8::Decode(a);
  const std::u32string y = utf8::Decode(b);
  std::size_t n = 0;
  while (n < x.size() && n < y.size() && x[n] == y[n]) ++n;
  return static_cast<std::int64_t>(n);
}

// The select with one more condition.
store::Select narrowed(const store::Select& select, store::Condition condition) {
  store::Select out = select;
  out.Where =
      andLookupFilter(select.Where ? &*select.Where : nullptr, nullptr, {std::move(condition)});
  return out;
}

// The store's measure of a normalised or case-free key part.
Result<std::int64_t> matchedByStore(const Context& ctx, store::RecordMatcher& matcher,
                                    std::string_view entity, const dict::SearchKey& key,
                                    const dict::KeyPart& part, std::string_view display,
                                    const record::Record& row) {
  const std::u32string text = utf8::Decode(display);
  if (text.empty()) return 0;
  const record::ID id = row.ID.value_or(record::ID{});
  auto matches = [&](std::size_t length) -> Result<bool> {
    TY_ASSIGN_OR_RETURN(value::Value prefix,
                        value::NewText(utf8::Encode(std::u32string_view(text).substr(0, length))));
    store::Filter filter{.All = true,
                         .Conditions = {{.Field = part.field,
                                         .Op = std::string(store::OpPrefix),
                                         .Value = std::move(prefix)}},
                         .Groups = {}};
    return matcher.Matches(ctx, entity, key.name, id, filter);
  };
  TY_ASSIGN_OR_RETURN(const bool whole, matches(text.size()));
  if (whole) return static_cast<std::int64_t>(text.size());
  if (bisectable(part)) {
    std::size_t lo = 0;
    std::size_t hi = text.size();
    while (hi - lo > 1) {
      const std::size_t mid = (lo + hi) / 2;
      TY_ASSIGN_OR_RETURN(const bool hit, matches(mid));
      if (hit) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
    return static_cast<std::int64_t>(lo);
  }
  // An application's normaliser may match a prefix and not a shorter one.
  for (std::size_t length = text.size() - 1; length >= 1; --length) {
    TY_ASSIGN_OR_RETURN(const bool hit, matches(length));
    if (hit) return static_cast<std::int64_t>(length);
  }
  return 0;
}

}  // namespace

std::string helpDisplay(const dict::Field& field, const value::Value& v) {
  if (field.type != value::Date || v.IsNull()) return v.String();
  Result<value::CivilDate> date = v.DateParts();
  if (!date) return v.String();
  if (unicode::ToUpper(field.picture).find('E') != std::string::npos) {
    return fmt::format("{:02d}/{:02d}/{:04d}", date->day, date->month, date->year);
  }
  return fmt::format("{:02d}/{:02d}/{:04d}", date->month, date->day, date->year);
}

Result<std::int64_t> helpPrefixLength(const Context& ctx, store::Reader& reader,
                                      std::string_view entity, const dict::SearchKey& key,
                                      const dict::Field& field, std::string_view display,
                                      const record::Record& row) {
  const dict::KeyPart* part = nullptr;
  for (const dict::KeyPart& candidate : key.parts) {
    if (candidate.field == field.name) {
      part = &candidate;
      break;
    }
  }
  if (part == nullptr || (part->normalize.empty() && part->collation != "nocase")) {
    return commonPrefix(helpDisplay(field, valueOf(row, field.name)), display);
  }
  auto* matcher = dynamic_cast<store::RecordMatcher*>(&reader);
  if (matcher == nullptr) {
    return std::unexpected(
        Errorf("{}: normalized Help positioning needs exact-row predicate matching", ErrInput));
  }
  return matchedByStore(ctx, *matcher, entity, key, *part, display, row);
}

Result<std::int64_t> locate(HelpPage& page, const Context& ctx, store::Reader& reader,
                            const store::Select& select, const dict::SearchKey& key,
                            const dict::Field& field, const value::Value& needle,
                            const helpReader& read) {
  const bool prefix_mode = byPrefix(field);
  const std::string display = helpDisplay(field, needle);
  const std::int64_t needle_length = runeCount(display);
  auto measure = [&](const record::Record& row) -> Result<std::int64_t> {
    if (prefix_mode) {
      return helpPrefixLength(ctx, reader, select.Entity, key, field, display, row);
    }
    return valueOf(row, field.name).Equal(needle) ? needle_length : 0;
  };

  // In a descending order the rows at or beyond the typed value come first
  // when walking towards smaller values.
  std::string op(store::OpGreaterEqual);
  for (const dict::KeyPart& part : key.parts) {
    if (part.field == field.name) op = part.descending ? store::OpLessEqual : store::OpGreaterEqual;
  }
  value::Value start = needle;
  if (op == store::OpLessEqual && field.type == value::Text) {
    // The values that begin with the typed text are greater than it; start
    // at the greatest of them.
    store::Select probe = narrowed(
        select, {.Field = field.name, .Op = std::string(store::OpPrefix), .Value = needle});
    probe.Limit = 1;
    TY_ASSIGN_OR_RETURN(store::Page found, read(probe));
    if (!found.Rows.empty()) start = valueOf(found.Rows.front(), field.name);
  }

  TY_ASSIGN_OR_RETURN(
      store::Page shown,
      read(narrowed(select, {.Field = field.name, .Op = op, .Value = std::move(start)})));
  std::int64_t matched = 0;
  if (shown.Rows.empty()) {
    TY_ASSIGN_OR_RETURN(shown, read([&] {
                          store::Select last = select;
                          last.From = store::Position::Last;
                          return last;
                        }()));
    if (shown.Rows.empty()) {
      page.Page = std::move(shown);
      page.Positioned = true;
      return 0;
    }
    page.Selected = static_cast<std::int64_t>(shown.Rows.size()) - 1;
    TY_ASSIGN_OR_RETURN(matched, measure(shown.Rows.back()));
  } else {
    TY_ASSIGN_OR_RETURN(matched, measure(shown.Rows.front()));
    store::Select before = select;
    before.From = store::Position::Before;
    before.At = shown.Cursors.front();
    before.Limit = 1;
    TY_ASSIGN_OR_RETURN(store::Page previous, read(before));
    shown.HasPrevious = !previous.Rows.empty();
    if (prefix_mode && !previous.Rows.empty() && matched < needle_length) {
      TY_ASSIGN_OR_RETURN(const std::int64_t previous_matched, measure(previous.Rows.front()));
      if (previous_matched >= matched) {
        // The row before matches at least as well: end the page there.
        if (select.Limit == 1) {
          shown = std::move(previous);
        } else {
          before.Limit = select.Limit;
          TY_ASSIGN_OR_RETURN(shown, read(before));
        }
        page.Selected = static_cast<std::int64_t>(shown.Rows.size()) - 1;
        matched = previous_matched;
      }
    }
  }
  page.Positioned = needle_length > matched;
  if (prefix_mode && matched == 0 && needle_length != 0) {
    // Not even the first character was found: show the list from its start.
    TY_ASSIGN_OR_RETURN(shown, read(select));
    page.Selected = 0;
  }
  page.Page = std::move(shown);
  return matched;
}

}  // namespace tessaly::engine
