/*
 * Computes the order search keys on two sides that must meet: in C++ for a typed text, and as SQL
 * expressions over a stored row. normalizeSearchKey checks, trims and upper-cases the text, then
 * hands it to the identifier, telephone or street rules. OrderIndexExpressions builds the matching
 * SQL from padded columns, smartStreetSQL and sqlSearchUpper. The two sides share no code for the
 * street rule, so a change to numberLike needs the same change in kNumberLikeSQL, and the reverse.
 */
#include "quillstone/store/search_keys.h"

#include <fmt/format.h>

#include "quillstone/numbering/numbering.h"
#include "quillstone/searchkey/searchkey.h"
#include "quillstone/store/names.h"
#include "quillstone/store/sql_identifier.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/base/unicode.h"
#include "tessaly/base/utf8.h"

namespace quillstone::store {
namespace {

namespace json = tessaly::json;
namespace unicode = tessaly::unicode;

// The characters a telephone text may hold besides digits.
constexpr std::string_view kPhonePunctuation = "()-. +";
// The condition under which a word of a street is number-like, over the
// column `token`.
constexpr std::string_view kNumberLikeSQL =
    "(substr(token,1,1)='#' OR instr(token,'/')>0 OR instr(token,'\\')>0 OR instr(token,'-')>0 "
    "OR (length(token)<=10 AND CAST(CAST(token AS INTEGER) AS TEXT)=token))";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "#4", "12-B" and "3/4" qualify by their marks alone. Without a mark, only ASCII digits count,
// ten at most.
bool numberLike(std::string_view word) {
  if (word.starts_with('#') || word.find_first_of("/\\-") != std::string_view::npos) return true;
  if (word.empty() || word.size() > 10) return false;
  for (char c : word) {
    if (!isDigit(c)) return false;
  }
  // Matches the SQL cast to INTEGER and back: "007" returns as "7" and so is an ordinary word,
  // while "0" returns unchanged and is a number.
  return word.size() == 1 || word.front() != '0';
}

// The PHONE rules of a search text already trimmed and upper-cased.
std::string phoneKey(const OrderSearchOptions& options, std::string text, bool incremental,
                     bool order_phone) {
  const std::u32string runes = tessaly::utf8::Decode(text);
  // A finished order search needs a sixth character that is not blank: "555" and "(212)" give no
  // criterion. The size test must come first, as it guards runes[5].
  if (!incremental && order_phone && (runes.size() < 6 || runes[5] == U' ')) return "";
  std::string digits;
  bool phone_like = true;
  for (char c : text) {
    if (isDigit(c)) {
      digits += c;
    } else if (kPhonePunctuation.find(c) == std::string_view::npos) {
      phone_like = false;
    }
  }
  const std::string country = unicode::ToUpper(unicode::TrimSpace(options.Country));
  // Text with any other character, such as "SMITHSON", is searched as typed. So is a number when
  // neither the mask nor the country calls for the (999)999-9999 form.
  if (!phone_like || !(options.PhoneMasked || country == "U.S." || country == "CANADA")) {
    return text;
  }
  const std::string_view area = unicode::TrimSpace(options.AreaCode);
  // With area code 212, "555-1234" becomes the digits 2125551234 and then "(212)555-1234". Without
  // a three-character area code the seven digits do not reach ten, and the text stays as typed.
  if (digits.size() == 7 && area.size() == 3) digits = std::string(area) + digits;
  if (digits.size() == 10) {
    text = "(" + digits.substr(0, 3) + ")" + digits.substr(3, 3) + "-" + digits.substr(6);
  }
  if (!incremental && order_phone && digits.size() == 3 &&
      (text == "(" + digits + ")" || text == "(" + digits)) {
    return "";
  }
  return text;
}

// The "!" makes SQLite count characters instead of bytes, so "MÜLLER" in width 7 gets one blank.
// Null becomes all blanks; a value longer than the width is not cut.
std::string padded(std::string_view column, std::int64_t width) {
  return fmt::format("printf('%!-{}s',COALESCE({},''))", width, column);
}

}  // namespace

// Width stays 0 here. normalizeSearchKey refuses any non-empty text for such an entry, so a copy
// with its width set is needed.
const std::array<OrderSearchKey, 8> orderSearchKeys = {{
    {.Field = "WORK_ORDER", .Title = "Job number", .Index = 1},
    {.Field = "INVOICE_NO", .Title = "Invoice number", .Index = 12},
    {.Field = "PO_NO", .Title = "Purchase order", .Index = 13},
    {.Field = "COMPANY", .Title = "Company / customer name", .Index = 10},
    {.Field = "PHONE", .Title = "Phone / customer ID", .Index = 7},
    {.Field = "L_NAME", .Title = "Last name", .Index = 2},
    {.Field = "STREET", .Title = "Street", .Index = 14},
    {.Field = "BILL_TO", .Title = "Billing account", .Index = 3},
}};

tessaly::Status OrderSearchKey::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "field", Field));
  TY_TRY(json::WriteMember(out, "title", Title));
  TY_TRY(json::WriteMember(out, "index", Index));
  TY_TRY(json::WriteMember(out, "width", Width));
  out.EndObject();
  return {};
}

Result<std::string> normalizeSearchKey(const OrderSearchOptions& options, const OrderSearchKey& key,
                                       std::string_view text, bool incremental, bool order_phone) {
  // Validity is tested before the characters are counted. The count takes the text before
  // trimming, so surrounding blanks use up width too.
  if (!tessaly::utf8::Valid(text) || text.find('\0') != std::string_view::npos ||
      static_cast<std::int64_t>(tessaly::utf8::RuneCount(text)) > key.Width) {
    return std::unexpected(Error(ErrInvalid));
  }
  const std::string_view field = key.Field;
  // Name keys lose only their trailing blanks, because the stored name columns are padded without
  // trimming and a leading blank there is part of the key.
  const bool names = field == "COMPANY" || field == "L_NAME" || field == "BILL_TO";
  const std::string typed =
      searchkey::Upper(names ? TrimTrailingBlanks(text) : unicode::TrimSpace(text));
  if (typed.empty()) return std::string();

  std::string out = typed;
  // A finished "12" in width 6 becomes "000012". While typing it stays "12", since padding would
  // turn the beginning of a number into a different, complete one.
  if ((field == "WORK_ORDER" || field == "INVOICE_NO") && !incremental) {
    auto identifier = numbering::SearchIdentifier(typed, static_cast<int>(key.Width));
    if (!identifier) return std::unexpected(Error(ErrInvalid));
    out = *std::move(identifier);
  }
  // Only blanks and punctuation typed: nothing to seek, whatever the
  // identifier padding made of it.
  if (!incremental && pictureEmpty(typed)) return std::string();
  if (field == "PHONE") return phoneKey(options, std::move(out), incremental, order_phone);
  if (field == "STREET") return smartStreet(out);
  return out;
}

Result<std::string> OrderSearchCriterion(const OrderSearchOptions& options,
                                         const OrderSearchKey& key, std::string_view text) {
  return normalizeSearchKey(options, key, text, false, true);
}

std::string smartStreet(std::string_view text) {
  const std::size_t start = text.find_first_not_of(' ');
  text =
      start == std::string_view::npos ? std::string_view() : TrimTrailingBlanks(text.substr(start));
  std::string words;
  std::string numbers;
  while (!text.empty()) {
    const std::size_t blank = text.find(' ');
    const std::string_view word = text.substr(0, blank);
    text = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
    // A run of blanks yields empty words; skipping them leaves single blanks in the result.
    if (word.empty()) continue;
    std::string& group = numberLike(word) ? numbers : words;
    if (!group.empty()) group += ' ';
    group += word;
  }
  // With one group empty the sum is just the other group, without a stray blank.
  if (words.empty() || numbers.empty()) return words + numbers;
  return words + " " + numbers;
}

bool pictureEmpty(std::string_view text) {
  for (char c : text) {
    if (isDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return false;
  }
  return true;
}

// Wraps the expression in one replace() per accented letter, because SQLite's built-in upper()
// changes ASCII letters only. The two letter lists are walked in step and must pair up character
// by character; each side advances by its own byte width.
std::string sqlSearchUpper(std::string_view expr) {
  std::string out(expr);
  std::string_view lower = searchkey::kAccentedLower;
  std::string_view upper = searchkey::kAccentedUpper;
  while (!lower.empty()) {
    const auto small = tessaly::utf8::DecodeRune(lower);
    const auto capital = tessaly::utf8::DecodeRune(upper);
    out = fmt::format("replace({},'{}','{}')", out, lower.substr(0, small.width),
                      upper.substr(0, capital.width));
    lower.remove_prefix(small.width);
    upper.remove_prefix(capital.width);
  }
  return "upper(" + out + ")";
}

std::string smartStreetSQL(std::string_view expr) {
  // group_concat gives null when no word matches, and null would swallow the whole joined key,
  // hence the COALESCE. The inner ORDER BY n keeps the words in street order.
  const auto group = [](std::string_view condition) {
    return fmt::format(
        "COALESCE((SELECT group_concat(token,' ') FROM (SELECT token FROM street_words "
        "WHERE token<>'' AND {} ORDER BY n)),'')",
        condition);
  };
  // Each recursive step cuts one word off rest. The blank appended at the start lets instr find an
  // end for the last word too: "12 main st " gives 12, main, st and then an empty rest, which
  // stops the recursion. The outer trim drops the joining blank when one group is empty.
  return fmt::format(
      "(WITH RECURSIVE street_words(n,token,rest) AS (SELECT 0,'',trim(COALESCE({},''))||' ' "
      "UNION ALL SELECT n+1,substr(rest,1,instr(rest,' ')-1),"
      "ltrim(substr(rest,instr(rest,' ')+1),' ') FROM street_words WHERE rest<>'') "
      "SELECT trim({}||' '||{}))",
      expr, group(fmt::format("NOT {}", kNumberLikeSQL)), group(kNumberLikeSQL));
}

std::vector<OrderIndexExpression> OrderIndexExpressions(const schema::Table& table,
                                                        std::string_view prefix) {
  const auto column = [&](std::string_view field) {
    return std::string(prefix) + QuoteIdentifier(field);
  };
  const auto width = [&](std::string_view field) -> std::int64_t {
    const schema::Field* f = table.Field(field);
    return f == nullptr ? 0 : f->Width;
  };
  const auto paddedField = [&](std::string_view field) {
    return padded(column(field), width(field));
  };
  // 2024-03-05 gives 99999999 - 20240305 = 79759694, so later dates sort first. A null date casts
  // to 0 and gives 99999999, behind the dated rows.
  const std::string date = "printf('%08d',99999999-CAST(replace(COALESCE(" + column("WORK_DATE") +
                           ",''),'-','') AS INTEGER))";

  std::vector<OrderIndexExpression> out;
  for (OrderSearchKey key : orderSearchKeys) {
    key.Width = width(key.Field);
    std::string primary = paddedField(key.Field);
    if (key.Field == "STREET") {
      // Padded after the words are moved, since collapsing blanks can shorten the text.
      primary = padded(smartStreetSQL(column("STREET")), key.Width);
    } else if (key.Field == "COMPANY") {
      // A blank company is replaced by last name, blank, first name and four blanks. Its length
      // follows the name widths, not that of COMPANY: widths 7 and 4 give 16 characters.
      primary = "CASE WHEN trim(COALESCE(" + column("COMPANY") + ",''))='' THEN " +
                paddedField("L_NAME") + "||' '||" + paddedField("F_NAME") + "||'    ' ELSE " +
                paddedField("COMPANY") + " END";
    }
    const bool dated = key.Field == "PHONE" || key.Field == "L_NAME" || key.Field == "BILL_TO" ||
                       key.Field == "COMPANY" || key.Field == "WORK_ORDER";
    // Upper-casing comes last and swaps letters one for one, so the padded width holds. "''" is an
    // SQL empty string, which keeps the expression valid where a key has no such part.
    out.push_back(OrderIndexExpression{
        .Key = key,
        .Primary = sqlSearchUpper(primary),
        .Secondary = key.Field == "L_NAME" ? sqlSearchUpper(paddedField("F_NAME")) : "''",
        .Date = dated ? date : "''"});
  }
  return out;
}

}  // namespace quillstone::store
