/*
 * Finds and runs the functions that report expressions call by name. findBuiltin picks a row from
 * a sorted table, and callBuiltin checks the argument count against that row, which is why the
 * functions index their arguments without looking at the size. Shared helpers turn arguments into
 * bounded whole numbers or cut text by code points, while other numbers stay exact rationals. Bad
 * arguments come back as error results. Today's date, the totals and the row count come from the
 * Context passed in, so nothing is kept between calls.
 */
#include "tessaly/expression/builtins.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "tessaly/base/quote.h"
#include "tessaly/base/unicode.h"
#include "tessaly/base/utf8.h"
#include "tessaly/expression/civil/civil.h"
#include "tessaly/expression/internal.h"

namespace tessaly::expression {

namespace {

using Args = std::span<const Value>;

// Whole-number arguments lie within this range; together with the limits
// below it bounds every text that one evaluation builds.
constexpr int64_t kMaxWhole = 1'000'000;
constexpr int64_t kMaxRepeat = 4096;
// Counted in bytes and applied besides the repeat limit: 4096 repeats fit only for texts of up to
// 16 bytes.
constexpr std::size_t kMaxRepeatBytes = 65536;
constexpr int64_t kMaxScale = 8;

// A whole-number argument: an integer (null counts as 0) that fits 64 bits,
// within -1,000,000..1,000,000.
Result<int64_t> whole(const Value& v) {
  auto number = numberOf(v);
  // A fraction such as 5/2 has denominator 2 and is refused, not rounded. The size test must come
  // before get_si, which would silently cut a larger number down to its low bits.
  if (!number || (*number)->get_den() != 1 || !(*number)->get_num().fits_slong_p()) {
    return fail("expected whole report value");
  }
  const int64_t n = (*number)->get_num().get_si();
  if (n < -kMaxWhole || n > kMaxWhole) {
    return fail("report integer outside supported function range");
  }
  return n;
}

// A whole number from `low` to `high`, else the error `message` whatever
// the reason.
Result<int64_t> wholeWithin(const Value& v, int64_t low, int64_t high, std::string_view message) {
  auto n = whole(v);
  // Hides the inner reason on purpose of the one message: as a scale, 2.5 and 9 give the same
  // error.
  if (!n || *n < low || *n > high) return fail(message);
  return *n;
}

// A count of code points to cut, not below 0.
Result<std::size_t> cutCount(const Value& v) {
  TY_ASSIGN_OR_RETURN(const int64_t n, whole(v));
  // Only a negative count is an error; one beyond the end of the text is clipped later by the
  // caller or by cut.
  if (n < 0) return fail("invalid report string range");
  return static_cast<std::size_t>(n);
}

std::string mapCase(std::string_view text, char32_t (*map)(char32_t)) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const utf8::Decoded d = utf8::DecodeRune(text);
    // Maps one code point to one code point, so a letter never becomes two. The byte length can
    // still change, which makes the reserved size only an estimate.
    utf8::AppendRune(out, map(d.rune));
    text.remove_prefix(d.width);
  }
  return out;
}

// Code points `from`..`from + count` of `text` (clipped to its end).
Value cut(std::string_view text, std::size_t from, std::size_t count) {
  // Decoded first so that a cut never splits a multi-byte character.
  const std::u32string runes = utf8::Decode(text);
  // substr throws when the start lies past the end, so it is clamped; a count that is too long is
  // clipped by substr itself.
  from = std::min(from, runes.size());
  return Text(utf8::Encode(std::u32string_view(runes).substr(from, count)));
}

Result<Value> fnEmpty(Args a, const Context&) { return Boolean(a[0].Empty()); }

Result<Value> fnStr(Args a, const Context&) { return Text(a[0].String()); }

Result<Value> fnLen(Args a, const Context&) {
  // Counts code points, not bytes, in line with the positions that LEFT, RIGHT and SUBSTR use.
  return Integer(static_cast<int64_t>(utf8::RuneCount(a[0].String())));
}

Result<Value> fnTrim(Args a, const Context&) {
  return Text(std::string(unicode::TrimSpace(a[0].String())));
}

Result<Value> fnRtrim(Args a, const Context&) {
  std::string text = a[0].String();
  // Removes plain spaces only, while TRIM uses the Unicode helper. For a text of nothing but
  // spaces the search gives npos, and npos + 1 wraps to 0, so everything is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return Text(std::move(text));
}

Result<Value> fnUpper(Args a, const Context&) { return Text(upperCase(a[0].String())); }

Result<Value> fnLower(Args a, const Context&) {
  return Text(mapCase(a[0].String(), unicode::ToLower));
}

Result<Value> fnConcat(Args a, const Context&) {
  std::string text;
  for (const Value& v : a) text += v.String();
  return Text(std::move(text));
}

Result<Value> fnLeft(Args a, const Context&) {
  const std::string text = a[0].String();
  TY_ASSIGN_OR_RETURN(const std::size_t n, cutCount(a[1]));
  return cut(text, 0, n);
}

Result<Value> fnRight(Args a, const Context&) {
  const std::string text = a[0].String();
  TY_ASSIGN_OR_RETURN(const std::size_t n, cutCount(a[1]));
  const std::size_t length = utf8::RuneCount(text);
  // The min keeps the unsigned subtraction from wrapping: 5 characters from the right of "abc"
  // start at 3 - 3 = 0 and give the whole text.
  return cut(text, length - std::min(n, length), n);
}

// Positions count from 1, and 0 also means the first.
Result<Value> fnSubstr(Args a, const Context&) {
  const std::string text = a[0].String();
  TY_ASSIGN_OR_RETURN(const std::size_t start, cutCount(a[1]));
  // SUBSTR("report", 3, 2) starts at index 2 and gives "po".
  const std::size_t from = start > 0 ? start - 1 : 0;
  if (from >= utf8::RuneCount(text)) return Text("");
  // Without a third argument the cut runs to the end of the text.
  std::size_t count = std::u32string::npos;
  if (a.size() == 3) {
    TY_ASSIGN_OR_RETURN(const int64_t length,
                        wholeWithin(a[2], 0, kMaxWhole, "invalid report substring length"));
    count = static_cast<std::size_t>(length);
  }
  return cut(text, from, count);
}

Result<Value> fnReplicate(Args a, const Context&) {
  const std::string text = a[0].String();
  TY_ASSIGN_OR_RETURN(const int64_t n,
                      wholeWithin(a[1], 0, kMaxRepeat, "invalid report repeat size"));
  // The product cannot overflow here, since n is at most 4096. A text of 17 bytes repeated 4096
  // times needs 69632 bytes and is refused before anything is built.
  if (text.size() * static_cast<std::size_t>(n) > kMaxRepeatBytes) {
    return fail("invalid report repeat size");
  }
  std::string out;
  out.reserve(text.size() * n);
  for (int64_t i = 0; i < n; ++i) out += text;
  return Text(std::move(out));
}

Result<Value> fnAbs(Args a, const Context&) {
  TY_ASSIGN_OR_RETURN(const mpq_class x, a[0].Rat());
  return Rational(abs(x));
}

// b when it is strictly below (MIN) or above (MAX) a, else a.
template <bool kMin>
Result<Value> fnMinMax(Args a, const Context&) {
  TY_ASSIGN_OR_RETURN(mpq_class x, a[0].Rat());
  TY_ASSIGN_OR_RETURN(mpq_class y, a[1].Rat());
  const bool take_b = kMin ? y < x : y > x;
  return Rational(take_b ? std::move(y) : std::move(x));
}

Result<Value> fnRound(Args a, const Context&) {
  TY_ASSIGN_OR_RETURN(const mpq_class x, a[0].Rat());
  TY_ASSIGN_OR_RETURN(const int64_t scale,
                      wholeWithin(a[1], 0, kMaxScale, "invalid report rounding scale"));
  mpz_class power;
  mpz_ui_pow_ui(power.get_mpz_t(), 10, static_cast<unsigned long>(scale));
  // Scale 2 makes the power 100, so 3.14159 becomes 314 units over 100. The result is still a
  // number, whereas FIXED returns text.
  return Rational(mpq_class(roundedUnits(x, static_cast<int>(scale)), power));
}

Result<Value> fnFixed(Args a, const Context&) {
  TY_ASSIGN_OR_RETURN(const mpq_class x, a[0].Rat());
  TY_ASSIGN_OR_RETURN(const int64_t scale,
                      wholeWithin(a[1], 0, kMaxScale, "invalid report format scale"));
  return Text(FormatNumber(x, static_cast<int>(scale)));
}

Result<Value> fnPercentage(Args a, const Context&) {
  TY_ASSIGN_OR_RETURN(const mpq_class x, a[0].Rat());
  TY_ASSIGN_OR_RETURN(const mpq_class y, a[1].Rat());
  // Tested before dividing, because a rational division by zero would end the program. The result
  // is text in either case: 1 and 8 give 12.5, formatted at scale 2, with a percent sign.
  if (sgn(y) == 0) return Text("N/A");
  return Text(FormatNumber(mpq_class(x / y * 100), 2) + "%");
}

Result<Value> fnDate(Args a, const Context&) {
  std::string text = a[0].String();
  // Called only to reject a text that is not a date; the day number is dropped and the text is
  // kept as given.
  TY_TRY(civil::Serial(text));
  return Date(std::move(text));
}

Result<Value> fnDays(Args a, const Context&) {
  TY_ASSIGN_OR_RETURN(const int64_t days, civil::Difference(a[0].String(), a[1].String()));
  return Integer(days);
}

Result<Value> fnAddDays(Args a, const Context&) {
  // Negative days are allowed and count backward; whole() limits the shift to a million days
  // either way.
  TY_ASSIGN_OR_RETURN(const int64_t days, whole(a[1]));
  TY_ASSIGN_OR_RETURN(std::string date, civil::Add(a[0].String(), days));
  return Date(std::move(date));
}

// Taken from the context, not from a clock, so all calls under one context agree on the date.
Result<Value> fnToday(Args, const Context& context) { return Date(context.today); }

Result<Value> fnWeekday(Args a, const Context&) {
  static constexpr std::string_view kNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                "Thursday", "Friday", "Saturday"};
  // An empty date gives an empty text and skips the parsing below.
  if (a[0].Empty()) return Text("");
  TY_ASSIGN_OR_RETURN(const int64_t serial, civil::Serial(a[0].String()));
  // Day number 0 was a Monday.
  return Text(std::string(kNames[(serial + 1) % 7]));
}

Result<Value> fnTotal(Args a, const Context& context) {
  if (!context.totals) return fail("total is available only in report summaries");
  const std::string name = a[0].String();
  // Looked up in upper case, so the map's keys must be upper case for a name to be found. The
  // error quotes the name as it was written.
  const auto it = context.totals->find(upperCase(name));
  if (it == context.totals->end()) {
    return std::unexpected(Error::New(fmt::format("unknown report total {}", Quote(name))));
  }
  return Rational(it->second);
}

Result<Value> fnCount(Args, const Context& context) {
  // The count alone cannot show whether a summary is being evaluated, so the totals pointer
  // decides here too.
  if (!context.totals) return fail("count is available only in report summaries");
  return Integer(context.count);
}

Result<Value> fnStarts(Args a, const Context&) {
  // Compares bytes exactly, so case matters, as it does in ENDS and CONTAINS.
  return Boolean(a[0].String().starts_with(a[1].String()));
}

Result<Value> fnEnds(Args a, const Context&) {
  return Boolean(a[0].String().ends_with(a[1].String()));
}

Result<Value> fnContains(Args a, const Context&) {
  return Boolean(a[0].String().find(a[1].String()) != std::string::npos);
}

// A text that begins with a bound counts as equal to it.
Result<Value> fnLegacyRange(Args a, const Context&) {
  const std::string v = a[0].String();
  // With the bounds "A" and "M", the text "M20" is inside: it begins with the upper bound and so
  // counts as equal to it, though a plain comparison would put it after.
  return Boolean(PrefixCompare(v, a[1].String()) >= 0 && PrefixCompare(v, a[2].String()) <= 0);
}

// Sorted by name.
constexpr std::array<Builtin, 30> kBuiltins = {{
    {"ABS", 1, 1, fnAbs},
    {"ADDDAYS", 2, 2, fnAddDays},
    {"CONCAT", 1, 32, fnConcat},
    {"CONTAINS", 2, 2, fnContains},
    {"COUNT", 0, 0, fnCount},
    {"DATE", 1, 1, fnDate},
    {"DAYS", 2, 2, fnDays},
    {"EMPTY", 1, 1, fnEmpty},
    {"ENDS", 2, 2, fnEnds},
    {"FIXED", 2, 2, fnFixed},
    {"IIF", 3, 3, nullptr},
    {"LEFT", 2, 2, fnLeft},
    {"LEGACYRANGE", 3, 3, fnLegacyRange},
    {"LEN", 1, 1, fnLen},
    {"LOWER", 1, 1, fnLower},
    {"MAX", 2, 2, fnMinMax<false>},
    {"MIN", 2, 2, fnMinMax<true>},
    {"PERCENTAGE", 2, 2, fnPercentage},
    {"REPLICATE", 2, 2, fnReplicate},
    {"RIGHT", 2, 2, fnRight},
    {"ROUND", 2, 2, fnRound},
    {"RTRIM", 1, 1, fnRtrim},
    {"STARTS", 2, 2, fnStarts},
    {"STR", 1, 1, fnStr},
    {"SUBSTR", 2, 3, fnSubstr},
    {"TODAY", 0, 0, fnToday},
    {"TOTAL", 1, 1, fnTotal},
    {"TRIM", 1, 1, fnTrim},
    {"UPPER", 1, 1, fnUpper},
    {"WEEKDAY", 1, 1, fnWeekday},
}};

}  // namespace

const Builtin* findBuiltin(std::string_view name) {
  // The binary search needs the table in byte order; a row added out of place could be missed.
  // Names match exactly, so `name` must be in upper case. The pointer refers to the constant table
  // and stays valid.
  const auto it = std::lower_bound(kBuiltins.begin(), kBuiltins.end(), name,
                                   [](const Builtin& b, std::string_view n) { return b.name < n; });
  return it != kBuiltins.end() && it->name == name ? &*it : nullptr;
}

Result<Value> callBuiltin(const Builtin& builtin, std::span<const Value> args,
                          const Context& context) {
  if (args.size() < static_cast<std::size_t>(builtin.min_args) ||
      args.size() > static_cast<std::size_t>(builtin.max_args)) {
    return std::unexpected(Error::New(fmt::format("{} requires {}\u2013{} arguments", builtin.name,
                                                  builtin.min_args, builtin.max_args)));
  }
  // The row for IIF holds no function, so a caller must deal with IIF itself and not pass it here.
  return builtin.call(args, context);
}

// Also used for total names, so changing how it maps letters changes which totals are found.
std::string upperCase(std::string_view text) { return mapCase(text, unicode::ToUpper); }

}  // namespace tessaly::expression
