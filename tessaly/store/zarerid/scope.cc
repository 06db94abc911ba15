#include "tessaly/store/zarerid/scope.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "tessaly/base/hash.h"
#include "tessaly/store/zarerid/codec.h"
#include "xbase/codepage.h"
#include "xbase/names.h"

namespace tessaly::store::zarerid {
namespace {

// The key of the lowest date. A blank date is keyed as spaces, which sort
// below it.
constexpr std::string_view kFirstDate = "00010101";

std::string hexOf(std::string_view bytes) {
  return HexEncode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Whether a level of a filter holds several members of which one is enough.
bool alternatives(const store::Filter& filter) {
  return !filter.All && filter.Conditions.size() + filter.Groups.size() > 1;
}

// Appends the conditions that every match of `filter` must meet to `out`:
// those of each level whose members must all hold. A nested level of
// alternatives bounds nothing, but the conditions beside it still do; false
// when such a level was passed over.
bool collect(const store::Filter& filter, std::vector<const store::Condition*>& out) {
  for (const store::Condition& c : filter.Conditions) out.push_back(&c);
  bool whole = true;
  for (const store::Filter& nested : filter.Groups) {
    whole = !alternatives(nested) && collect(nested, out) && whole;
  }
  return whole;
}

// The parts of the key a tag's scope may bound, trimmed and in upper case.
std::vector<std::string> keyParts(const Index& index) {
  std::string_view expression = index.Prefix.empty() ? index.Expression : index.Prefix;
  std::vector<std::string> parts;
  for (std::size_t start = 0;;) {
    std::size_t plus = expression.find('+', start);
    std::string_view part = expression.substr(start, plus - start);
    part.remove_prefix(std::min(part.find_first_not_of(' '), part.size()));
    part.remove_suffix(part.size() - (part.find_last_not_of(' ') + 1));
    parts.push_back(xbase::AsciiUpper(part));
    if (plus == std::string_view::npos) return parts;
    start = plus + 1;
  }
}

// The position among the binding's columns of the column a key part reads:
// a character column by its name, a date column as DTOS of its name.
std::optional<std::size_t> columnOf(const binding& bound, std::string_view part) {
  for (std::size_t i = 0; i < bound.columns.size(); ++i) {
    const column& col = bound.columns[i];
    if ((col.Type == "C" && col.Name == part) ||
        (col.Type == "D" && "DTOS(" + col.Name + ")" == part)) {
      return i;
    }
  }
  return std::nullopt;
}

// The key text (YYYYMMDD) of `date` moved by `days`; none when that leaves
// the years 1 to 9999.
std::optional<std::string> dateKey(value::CivilDate date, int days) {
  namespace chrono = std::chrono;
  chrono::year_month_day moved{
      chrono::sys_days{chrono::year{date.year} / static_cast<unsigned>(date.month) /
                       static_cast<unsigned>(date.day)} +
      chrono::days{days}};
  int year = static_cast<int>(moved.year());
  if (year < 1 || year > 9999) return std::nullopt;
  return fmt::format("{:04}{:02}{:02}", year, static_cast<unsigned>(moved.month()),
                     static_cast<unsigned>(moved.day()));
}

// The bytes that bound the keys of a character column compared with `text`
// by `op` (">", ">=", "<" or "<="); none when they bound nothing. The key
// holds the value in the code page and sorts by byte, while the filter
// compares texts by code point, and both orders agree only on ASCII: a
// bound is then the operand's ASCII lead, and a character outside ASCII
// compares above every ASCII one in both. A lower bound may take one byte
// more, the lowest outside ASCII, when the lead is followed by such a
// character. An upper bound stops before a control character, which sorts
// below the spaces that pad a shorter key. Every key of a matching row lies
// within the bound; rows within it that do not match are left to the
// predicate.
std::optional<std::string> textRangeBound(std::string_view op, std::string_view text,
                                          int width) {
  const bool above = op == OpGreater || op == OpGreaterEqual;
  if (!above && op != OpLess && op != OpLessEqual) return std::nullopt;
  std::string bytes;
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte >= 0x80) {
      if (above) bytes += '\x80';
      break;
    }
    if (!above && byte < 0x20) break;
    bytes += ch;
  }
  if (width >= 0 && bytes.size() > static_cast<std::size_t>(width)) {
    bytes.resize(static_cast<std::size_t>(width));
  }
  if (bytes.empty()) return std::nullopt;
  return bytes;
}

// The walk over a tag's key parts, growing the bounds from the collected
// conditions and marking the ones they settle.
class boundsWalk {
 public:
  boundsWalk(const binding& bound, std::span<const int> widths,
             std::vector<const store::Condition*> conditions)
      : bound_(bound),
        widths_(widths),
        conditions_(std::move(conditions)),
        used_(conditions_.size(), false) {}

  keyScope run(const std::vector<std::string>& parts) {
    for (const std::string& part : parts) {
      std::optional<std::size_t> position = columnOf(bound_, part);
      if (!position || *position >= widths_.size() || *position >= bound_.projected.size()) break;
      const dict::Field& field = bound_.projected[*position];
      int width = widths_[*position];
      std::optional<std::size_t> equality = findEquality(field);
      if (!equality) {
        if (!bindLast(field, width)) return {.empty = true};
        break;
      }
      Result<std::string> bytes = encodeField(field, width, conditions_[*equality]->Value);
      if (!bytes) break;
      base_ += *bytes;
      out_.low = out_.high = base_;
      used_[*equality] = true;
    }
    out_.residual = std::ranges::find(used_, false) != used_.end();
    return out_;
  }

 private:
  // Whether an unused condition on `field` with a value, at index i, may
  // bound it.
  bool usable(std::size_t i, const dict::Field& field) const {
    return !used_[i] && conditions_[i]->Field == field.name && !conditions_[i]->Value.IsNull();
  }

  std::optional<std::size_t> findEquality(const dict::Field& field) const {
    for (std::size_t i = 0; i < conditions_.size(); ++i) {
      if (usable(i, field) && conditions_[i]->Op == OpEqual) return i;
    }
    return std::nullopt;
  }

  // Bounds the last key part by a prefix of a character field or the
  // ranges of a date field. False when the ranges leave no possible date.
  bool bindLast(const dict::Field& field, int width) {
    for (std::size_t i = 0; i < conditions_.size(); ++i) {
      if (!usable(i, field)) continue;
      const store::Condition& c = *conditions_[i];
      if (field.type == value::Text && c.Op == OpPrefix) {
        Result<std::string> bytes = xbase::EncodeCp1252(c.Value.String());
        if (!bytes || bytes->size() > static_cast<std::size_t>(width)) continue;
        out_.low = out_.high = base_ + *bytes;
        used_[i] = true;
        return true;
      }
      bool above = c.Op == OpGreater || c.Op == OpGreaterEqual;
      bool below = c.Op == OpLess || c.Op == OpLessEqual;
      if (field.type == value::Text) {
        // The predicate still decides each row within the bound, so the
        // condition stays unsettled.
        std::optional<std::string> bound = textRangeBound(c.Op, c.Value.String(), width);
        if (!bound) continue;
        if (above) {
          out_.low = std::max(out_.low, base_ + *bound);
        } else if (out_.high == base_ || base_ + *bound < out_.high) {
          out_.high = base_ + *bound;
        }
        continue;
      }
      if (field.type != value::Date || (!above && !below)) continue;
      Result<value::Value> date = value::ParseDate(c.Value.String());
      if (!date) continue;
      int days = c.Op == OpLess ? -1 : (c.Op == OpGreater ? 1 : 0);
      std::optional<std::string> key = dateKey(*date->DateParts(), days);
      if (!key) return false;
      std::string limit = base_ + *key;
      if (above) {
        out_.low = std::max(out_.low, limit);
      } else {
        if (out_.high == base_ || limit < out_.high) out_.high = limit;
        out_.low = std::max(out_.low, base_ + std::string(kFirstDate));
      }
      used_[i] = true;
    }
    return true;
  }

  const binding& bound_;
  std::span<const int> widths_;
  std::vector<const store::Condition*> conditions_;
  std::vector<bool> used_;
  // The encoded values of the key parts bound by equalities so far.
  std::string base_;
  keyScope out_;
};

}  // namespace

void keyScope::apply(nlohmann::json& arguments) const {
  if (!low.empty()) arguments["low"] = hexOf(low);
  if (!high.empty()) arguments["high"] = hexOf(high);
}

keyScope scope(const binding& bound, std::span<const int> widths, std::string_view tag,
               const std::optional<store::Filter>& filter) {
  if (!filter) return {};
  if (alternatives(*filter)) return {.residual = true};
  std::vector<const store::Condition*> conditions;
  const bool whole = collect(*filter, conditions);
  if (conditions.empty()) return {.residual = !whole};
  auto index = bound.tags.find(std::string(tag));
  if (tag.empty() || index == bound.tags.end()) return {.residual = true};
  keyScope out = boundsWalk(bound, widths, std::move(conditions)).run(keyParts(index->second));
  out.residual = out.residual || !whole;
  return out;
}

}  // namespace tessaly::store::zarerid
