/*
 * Checks the prompts a report declares and turns the texts entered for them into typed values and
 * display texts. ValidateParameters vets the declarations. ResolveParametersDay first has
 * ParameterDefaultsDay replace date words by dates of the given day, then answers the parameters
 * in declaration order, and only then checks ranges, availability and unknown names. The display
 * texts gathered so far are what later parameters take their dependent defaults from, so a
 * parameter may depend only on one declared before it. Failures in answering carry the parameter's
 * name in a ParameterIssue.
 */
#include "tessaly/report/definition/parameters.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <set>

#include "tessaly/base/unicode.h"
#include "tessaly/base/utf8.h"
#include "tessaly/decimal/decimal.h"
#include "tessaly/entry/picture/picture.h"
#include "tessaly/expression/civil/civil.h"
#include "tessaly/report/definition/internal.h"

namespace tessaly::report::definition {

namespace {

// One to 64 characters. The pattern has no anchors, so it must be used with FullMatch; the static
// is built once, on the first call.
const RE2& identifierPattern() {
  static const RE2 pattern("[A-Z][A-Z0-9_]{0,63}");
  return pattern;
}

const RE2& helpPattern() {
  static const RE2 pattern("[A-Za-z][A-Za-z0-9_.-]{0,63}");
  return pattern;
}

// The number of digits is not bounded here, so parameterDateDay has to handle an offset that
// overflows.
const RE2& relativeDatePattern() {
  static const RE2 pattern("today([+-][0-9]+)?");
  return pattern;
}

// A missing key reads as empty text, so callers cannot tell it from an empty answer.
std::string lookup(const std::map<std::string, std::string>& map, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? std::string() : it->second;
}

// ParameterInputValue compares these two pictures as exact strings and handles them itself; one
// spelled differently goes to the picture compiler.
constexpr std::string_view kPhonePicture = "@K (999)999-9999";
constexpr std::string_view kUpperPicture = "@K!";

// Keeps the digits, drops the usual phone punctuation and refuses other characters. No digits at
// all give empty text rather than an empty frame of parentheses and dash.
Result<std::string> phoneNumber(const Parameter& parameter, std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digits.push_back(c);
    } else if (std::string_view("()-. +").find(c) == std::string_view::npos) {
      return std::unexpected(Errorf("{}: use digits for this phone picture", parameter.Title));
    }
  }
  if (digits.size() > 10) {
    return std::unexpected(
        Errorf("{}: this phone picture allows up to ten digits", parameter.Title));
  }
  if (digits.empty()) return std::string();
  // Padding to ten makes the three substr calls valid for a short number. "5551234" becomes
  // "(555)123-4" once the trailing blanks are cut; "555" keeps its inner blanks and ends at the
  // dash.
  digits.resize(10, ' ');
  std::string out = "(" + digits.substr(0, 3) + ")" + digits.substr(3, 3) + "-" + digits.substr(6);
  out.erase(out.find_last_not_of(' ') + 1);
  return out;
}

// Tries the picture out when the definition is validated, so that a bad one is reported before
// anybody answers the prompt. Date and choice parameters may not have one.
Status validateParameterPicture(const Parameter& parameter) {
  if (parameter.InputPicture.empty()) return {};
  namespace picture = entry::picture;
  if (parameter.Kind == "number") {
    TY_TRY(picture::CompileScaledInput(parameter.InputPicture, value::Decimal, parameter.Width,
                                       parameter.Scale));
  } else if (parameter.Kind == "boolean") {
    TY_TRY(picture::CompileScaledInput(parameter.InputPicture, value::Bool, parameter.Width, 0));
  } else if (parameter.Kind == "text") {
    // Converting an empty text goes through the same choice of picture as a real answer, the two
    // built-in pictures included.
    TY_TRY(ParameterInputValue(parameter, ""));
  } else {
    return std::unexpected(Errorf("input PICTURE is unsupported for {} prompts", parameter.Kind));
  }
  return {};
}

// The year and month of a canonical date text.
std::pair<int, int> yearMonth(std::string_view date) {
  // Reads fixed positions without checking, so the text must already be known to be YYYY-MM-DD; an
  // empty or shorter one would be read past its end.
  int year = 0;
  int month = 0;
  std::from_chars(date.data(), date.data() + 4, year);
  std::from_chars(date.data() + 5, date.data() + 7, month);
  return {year, month};
}

// The month must be 1 to 12, as it indexes the table. Century years are leap only when divisible
// by 400: February has 29 days in 2000 and 28 in 1900.
int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return month == 2 && leap ? 29 : kDays[month - 1];
}

std::string dateText(int year, int month, int day) {
  return fmt::format("{:04}-{:02}-{:02}", year, month, day);
}

// An empty day gives an empty date. Otherwise the day is validated before yearMonth reads it by
// position.
Result<std::string> monthWord(std::string_view word, std::string_view day) {
  if (day.empty()) return std::string();
  TY_TRY(expression::civil::Serial(day));
  const auto [year, month] = yearMonth(day);
  if (word == "month_start") return dateText(year, month, 1);
  if (word == "month_end") return dateText(year, month, daysInMonth(year, month));
  // Stepping back one day from the first of the month leaves month lengths and the turn of the
  // year to the calendar: 2024-03-15 gives 2024-03-01, then 2024-02-29.
  if (word == "previous_month_end") return expression::civil::Add(dateText(year, month, 1), -1);
  // previous_month_start
  if (month > 1) return dateText(year, month - 1, 1);
  // January goes back to December of the year before, 2024-01-10 giving 2023-12-01; year 0 has no
  // year before it that four digits can write, so the result is empty.
  if (year == 0) return std::string();
  return dateText(year - 1, 12, 1);
}

// A date word or a date, for the day `day`: the YYYY-MM-DD text or empty.
Result<std::string> parameterDateDay(std::string_view text, std::string_view day) {
  // These words are taken first; what remains is "today" with an optional offset, or a literal
  // date. Empty text is none of them and fails, so callers that allow an empty date must test for
  // it beforehand.
  if (text == "month_start" || text == "month_end" || text == "previous_month_start" ||
      text == "previous_month_end") {
    return monthWord(text, day);
  }
  if (RE2::FullMatch(text, relativeDatePattern())) {
    if (text == "today") return std::string(day);
    std::string_view number = text.substr(std::string_view("today").size());
    const bool negative = number.front() == '-';
    // The sign is taken off by hand because from_chars does not accept a leading plus. The
    // remaining digits are never negative, so negating the result below cannot overflow.
    number.remove_prefix(1);
    std::int64_t days = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), days);
    // An offset beyond 64 bits is as far out of range as one beyond the
    // calendar's limit.
    if (error != std::errc() || end != number.data() + number.size()) {
      return std::unexpected(Error::New("calendar day offset outside supported range"));
    }
    return expression::civil::Add(day, negative ? -days : days);
  }
  // The order of the tests matters: yearMonth may only see a text that is a valid date and not
  // empty. Dates in year 0 are refused.
  if (expression::civil::Serial(text) && !text.empty() && yearMonth(text).first >= 1) {
    return std::string(text);
  }
  return std::unexpected(Error::New("use a valid report date"));
}

// `err` as the problem of the parameter `field`, unless it already names
// one.
Error attributed(const std::string& field, Error err) {
  // Keeps the innermost name: an error that already points to a parameter is not pointed to
  // another one by an outer caller.
  if (err.As<ParameterIssue>() != nullptr) return err;
  Error wrapped = err.Wrap(err.message());
  return wrapped.WithPayload(ParameterIssue{.Field = field, .Err = std::move(err)});
}

Result<std::string> parameterNumberInput(const Parameter& parameter, const std::string& text) {
  // The declared default skips the picture, so a default need not be typed the way the picture
  // asks.
  if (parameter.InputPicture.empty() || text == parameter.Default) return text;
  TY_ASSIGN_OR_RETURN(const entry::picture::InputSpec spec,
                      entry::picture::CompileScaledInput(parameter.InputPicture, value::Decimal,
                                                         parameter.Width, parameter.Scale));
  return spec.Assign(text);
}

// One parameter's result: the value for expressions and the text that is shown, and that other
// parameters' conditions and defaults are compared with.
struct Answer {
  expression::Value value;
  std::string display;
};

// The answer and its limits are parsed at the same Scale, so they compare as plain integers. A
// limit that cannot be parsed refuses the answer just as one that is exceeded does.
Result<Answer> resolveNumber(const Parameter& parameter, const std::string& text) {
  Result<std::string> typed = parameterNumberInput(parameter, text);
  if (!typed) return std::unexpected(Errorf("{}: {}", parameter.Title, typed.error()));
  Result<std::int64_t> units = decimal::Parse(*typed, parameter.Scale);
  if (!units) return std::unexpected(Errorf("{}: {}", parameter.Title, units.error()));
  if (!parameter.Min.empty()) {
    Result<std::int64_t> min = decimal::Parse(parameter.Min, parameter.Scale);
    if (!min || *units < *min) {
      return std::unexpected(Errorf("{} is below its minimum", parameter.Title));
    }
  }
  if (!parameter.Max.empty()) {
    Result<std::int64_t> max = decimal::Parse(parameter.Max, parameter.Scale);
    if (!max || *units > *max) {
      return std::unexpected(Errorf("{} exceeds its maximum", parameter.Title));
    }
  }
  // The value is built from the formatted text, not from what was typed, so that value and display
  // agree.
  std::string display = decimal::Format(*units, parameter.Scale);
  TY_ASSIGN_OR_RETURN(expression::Value number, expression::Numeric(display));
  return Answer{std::move(number), std::move(display)};
}

Result<Answer> resolveDate(const Parameter& parameter, const std::string& text,
                           std::string_view day) {
  std::string date;
  // Empty text skips the date parser only when the parameter allows it; otherwise the parser turns
  // it down.
  if (!text.empty() || !parameter.AllowEmpty) {
    Result<std::string> resolved = parameterDateDay(text, day);
    if (!resolved) return std::unexpected(Errorf("{}: {}", parameter.Title, resolved.error()));
    date = std::move(*resolved);
  }
  // YYYY-MM-DD texts sort in date order, so comparing strings is enough. This relies on
  // ParameterDefaultsDay having turned words such as "today" in Min and Max into dates. An empty
  // date sorts before any Min and is therefore refused where one is set.
  if ((!parameter.Min.empty() && date < parameter.Min) ||
      (!parameter.Max.empty() && date > parameter.Max)) {
    return std::unexpected(Errorf("{} is outside the report date range", parameter.Title));
  }
  return Answer{expression::Date(date), date};
}

// A whole number 0..99 written with two digits; blank is 0.
std::optional<std::string> twoDigits(std::string_view text) {
  text = unicode::TrimSpace(text);
  int number = 0;
  if (!text.empty()) {
    const char* first = text.data();
    // from_chars would reject the plus. " 7 " and "+7" both give "07", blank gives "00", while
    // "100" and "7x" give nothing.
    if (text.front() == '+') ++first;
    const auto [end, error] = std::from_chars(first, text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  }
  if (number < 0 || number > 99) return std::nullopt;
  return fmt::format("{:02}", number);
}

Result<Answer> resolveText(const Parameter& parameter, std::string text) {
  // Trailing blanks go first, so that padded input still matches the default. For a text of blanks
  // only, npos + 1 wraps to 0 and everything is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  if (text != parameter.Default) {
    TY_ASSIGN_OR_RETURN(text, ParameterInputValue(parameter, text));
  }
  if (parameter.Digits == 2) {
    std::optional<std::string> digits = twoDigits(text);
    if (!digits) return std::unexpected(Errorf("{} must be 0 through 99", parameter.Title));
    text = std::move(*digits);
  }
  if (parameter.Uppercase) text = unicode::ToUpper(text);
  // Measured last, on the text as it will be kept, because the picture, the two-digit form and
  // upper-casing can all change its length. The count is of code points, not bytes, and a Width of
  // 0 sets no limit.
  if (parameter.Width > 0 && utf8::RuneCount(text) > static_cast<std::size_t>(parameter.Width)) {
    return std::unexpected(Errorf("{} exceeds {} characters", parameter.Title, parameter.Width));
  }
  return Answer{expression::Text(text), text};
}

// Rejects malformed UTF-8 and embedded NULs before any conversion by kind. Choices must match a
// listed value exactly, and booleans are only "true" or "false", with no trimming or change of
// case.
Result<Answer> resolveOne(const Parameter& parameter, std::string text, std::string_view day) {
  if (!utf8::Valid(text) || text.find('\0') != std::string::npos) {
    return std::unexpected(Errorf("invalid {}", parameter.Title));
  }
  if (parameter.Kind == "choice") {
    const bool listed =
        std::ranges::any_of(parameter.Choices, [&](const Choice& c) { return c.Value == text; });
    if (!listed) return std::unexpected(Errorf("invalid {}", parameter.Title));
    return Answer{expression::Text(text), text};
  }
  if (parameter.Kind == "number") return resolveNumber(parameter, text);
  if (parameter.Kind == "boolean") {
    if (text != "true" && text != "false") {
      return std::unexpected(Errorf("invalid {}", parameter.Title));
    }
    return Answer{expression::Boolean(text == "true"), text};
  }
  if (parameter.Kind == "date") return resolveDate(parameter, text, day);
  if (parameter.Kind == "text") return resolveText(parameter, std::move(text));
  return std::unexpected(Error::New("invalid report parameter type"));
}

Error reversedRange() { return Error::New("report From value must not follow To value"); }

// The second pass: ranges and availability, in declaration order.
Status checkParameterRelations(const Definition& definition, const ResolvedParameters& resolved) {
  // Needs every answer to be in place, since RangeTo may name a parameter declared later.
  for (const Parameter& parameter : definition.Parameters) {
    if (!parameter.RangeTo.empty()) {
      int order = 0;
      if (parameter.Kind == "number") {
        auto value = [&](const std::string& name) {
          auto it = resolved.Values.find("P." + name);
          return it == resolved.Values.end() ? expression::Value() : it->second;
        };
        // Numbers are compared by value, because as text "10" would come before "9". The other
        // kinds compare their display texts.
        Result<int> compared = expression::Compare(value(parameter.Name), value(parameter.RangeTo));
        if (!compared) return std::unexpected(attributed(parameter.Name, compared.error()));
        order = *compared;
      } else {
        order = expression::PrefixCompare(lookup(resolved.Display, parameter.Name),
                                          lookup(resolved.Display, parameter.RangeTo));
      }
      // The blame goes to the upper end of the range, not to the parameter that declares it.
      if (order > 0) return std::unexpected(attributed(parameter.RangeTo, reversedRange()));
    }
    // A parameter whose condition does not hold is not an error in itself; it is one only when its
    // answer differs from its default.
    if (parameter.When && !ParameterAvailable(parameter.When, resolved.Display) &&
        lookup(resolved.Display, parameter.Name) != parameter.Default) {
      return std::unexpected(attributed(
          parameter.Name, Errorf("{} is unavailable for this report format", parameter.Title)));
    }
  }
  return {};
}

}  // namespace

bool isIdentifier(std::string_view text) { return RE2::FullMatch(text, identifierPattern()); }

Status ValidateParameters(const Definition& definition) {
  // Filled as the loop goes, so at each parameter it holds the ones before it. That is how
  // duplicates are caught and how When and DefaultBy are kept from naming the parameter itself or
  // a later one, whose answer would not be known yet.
  std::set<std::string, std::less<>> declared;
  for (const Parameter& parameter : definition.Parameters) {
    if (!parameter.DateClock.empty() &&
        !(parameter.Kind == "date" && parameter.DateClock == "actual")) {
      return std::unexpected(Error::New("invalid report parameter date clock"));
    }
    if (!isIdentifier(parameter.Name) || declared.contains(parameter.Name) ||
        parameter.Title.empty() || parameter.Width < 0 || parameter.Width > 255 ||
        parameter.Scale < 0 || parameter.Scale > 8) {
      return std::unexpected(Error::New("invalid report parameter"));
    }
    if (parameter.Panel.size() > 64 || parameter.Group.size() > 80 ||
        (parameter.Hidden && parameter.Panel.empty() && parameter.IgnoreValue)) {
      return std::unexpected(Error::New("invalid report parameter presentation"));
    }
    if (parameter.When && !declared.contains(parameter.When->Name)) {
      return std::unexpected(Error::New("invalid conditional report prompt"));
    }
    if (parameter.Digits != 0 && !(parameter.Digits == 2 && parameter.Kind == "text")) {
      return std::unexpected(Error::New("invalid numeric text prompt"));
    }
    if (parameter.DefaultBy && !declared.contains(parameter.DefaultBy->Name)) {
      return std::unexpected(Error::New("invalid dependent report default"));
    }
    declared.insert(parameter.Name);
    if (Status picture = validateParameterPicture(parameter); !picture) {
      return std::unexpected(Errorf("{}: {}", parameter.Title, picture.error()));
    }
    if (parameter.Kind == "choice") {
      if (parameter.Choices.empty()) return std::unexpected(Error::New("empty report choices"));
    } else if (parameter.Kind != "date" && parameter.Kind != "text" && parameter.Kind != "number" &&
               parameter.Kind != "boolean") {
      return std::unexpected(Error::New("invalid report parameter kind"));
    }
  }
  // A second loop, because RangeTo may point forward and can only be checked once all names are
  // collected.
  for (const Parameter& parameter : definition.Parameters) {
    if (!parameter.RangeTo.empty() &&
        (!declared.contains(parameter.RangeTo) ||
         (parameter.Kind != "text" && parameter.Kind != "date" && parameter.Kind != "number"))) {
      return std::unexpected(Error::New("invalid report text range"));
    }
    if (!parameter.Help.empty() && !RE2::FullMatch(parameter.Help, helpPattern())) {
      return std::unexpected(Error::New("invalid report parameter Help"));
    }
  }
  return {};
}

// Works on a copy and leaves the given definition alone. Child definitions are treated the same
// way with the same two days; without an actual day, today serves for both clocks.
Result<Definition> ParameterDefaultsDay(const Definition& definition, std::string_view today,
                                        std::optional<std::string_view> actual) {
  TY_TRY(expression::civil::Serial(today));
  std::string_view actual_day = today;
  if (actual) {
    TY_TRY(expression::civil::Serial(*actual));
    actual_day = *actual;
  }
  Definition out = definition;
  for (Definition& child : out.Children) {
    TY_ASSIGN_OR_RETURN(child, ParameterDefaultsDay(child, today, actual_day));
  }
  for (Parameter& parameter : out.Parameters) {
    const std::string_view day = parameter.DateClock == "actual" ? actual_day : today;
    if (parameter.Kind == "date") {
      for (std::string* word : {&parameter.Default, &parameter.Min, &parameter.Max}) {
        // An empty Default, Min or Max means that none is set and stays empty, even where the
        // parameter does not allow an empty answer.
        if (!word->empty()) {
          TY_ASSIGN_OR_RETURN(*word, parameterDateDay(*word, day));
        }
      }
      if (parameter.DefaultBy) {
        for (auto& [key, word] : parameter.DefaultBy->Values) {
          // Here an empty word is a real default for that key, so it passes only if the parameter
          // allows empty; otherwise parsing it fails the whole call.
          if (!word.empty() || !parameter.AllowEmpty) {
            TY_ASSIGN_OR_RETURN(word, parameterDateDay(word, day));
          }
        }
      }
    }
    if (parameter.When && parameter.When->Equal == "today") {
      parameter.When->Equal = std::string(today);
      // An empty Equal normally means that there is no equality test. The flag keeps the test
      // alive when today itself is empty.
      parameter.When->EqualEmpty = today.empty();
    }
  }
  return out;
}

// Later sources override earlier ones: Default, then the default of a When whose equality test
// holds, then the DefaultBy entry for the other parameter's answer, even if that entry is empty. A
// When that uses OneOf or NotEqual without an equality test does not supply a default.
std::string ParameterDefaultValue(const Parameter& parameter,
                                  const std::map<std::string, std::string>& display) {
  std::string answer = parameter.Default;
  if (const std::optional<ParameterWhen>& when = parameter.When;
      when && (!when->Equal.empty() || when->EqualEmpty) &&
      lookup(display, when->Name) == when->Equal && !when->Default.empty()) {
    answer = when->Default;
  }
  if (parameter.DefaultBy) {
    const auto& values = parameter.DefaultBy->Values;
    if (auto it = values.find(lookup(display, parameter.DefaultBy->Name)); it != values.end()) {
      answer = it->second;
    }
  }
  return answer;
}

// Only the first test that is set counts: OneOf, then Equal, then NotEqual. With none set,
// NotEqual is empty, so the other parameter must have a non-empty answer.
bool ParameterAvailable(const std::optional<ParameterWhen>& when,
                        const std::map<std::string, std::string>& display) {
  if (!when) return true;
  const std::string other = lookup(display, when->Name);
  if (!when->OneOf.empty()) return std::ranges::find(when->OneOf, other) != when->OneOf.end();
  if (!when->Equal.empty() || when->EqualEmpty) return other == when->Equal;
  return other != when->NotEqual;
}

Result<std::string> ParameterInputValue(const Parameter& parameter, std::string_view text) {
  if (parameter.InputPicture.empty()) return std::string(text);
  if (parameter.InputPicture == kUpperPicture) return unicode::ToUpper(text);
  if (parameter.InputPicture == kPhonePicture) return phoneNumber(parameter, text);
  TY_ASSIGN_OR_RETURN(
      const entry::picture::InputSpec spec,
      entry::picture::CompileScaledInput(parameter.InputPicture, value::Text, parameter.Width, 0));
  return spec.Assign(text);
}

Result<ResolvedParameters> ResolveParametersDay(const Definition& definition,
                                                const std::map<std::string, std::string>& input,
                                                std::string_view today,
                                                std::optional<std::string_view> actual) {
  TY_ASSIGN_OR_RETURN(const Definition fixed_days, ParameterDefaultsDay(definition, today, actual));
  ResolvedParameters resolved;
  std::set<std::string, std::less<>> known;
  for (const Parameter& parameter : fixed_days.Parameters) {
    known.insert(parameter.Name);
    auto entered = input.find(parameter.Name);
    // An entered text wins even when it is empty; the default is used only if the name is absent
    // from the input.
    std::string text = entered != input.end() ? entered->second
                                              : ParameterDefaultValue(parameter, resolved.Display);
    const std::string_view day = parameter.DateClock == "actual" && actual ? *actual : today;
    Result<Answer> answer = resolveOne(parameter, std::move(text), day);
    if (!answer) return std::unexpected(attributed(parameter.Name, answer.error()));
    // Values are keyed with the "P." prefix and display texts by the bare name. Storing both
    // before the next turn lets the following parameters look this answer up.
    resolved.Values.insert_or_assign("P." + parameter.Name, std::move(answer->value));
    resolved.Display.insert_or_assign(parameter.Name, std::move(answer->display));
  }
  TY_TRY(checkParameterRelations(fixed_days, resolved));
  // Runs after the declared parameters have passed, so a bad answer is reported ahead of an
  // unknown name.
  for (const auto& [name, text] : input) {
    if (!known.contains(name)) {
      return std::unexpected(attributed(name, Errorf("unknown report parameter {}", name)));
    }
  }
  // Parameters named FROM and TO form a range even without RangeTo. An empty or undeclared TO
  // leaves the range open.
  const std::string to = lookup(resolved.Display, "TO");
  if (!to.empty() && expression::PrefixCompare(lookup(resolved.Display, "FROM"), to) > 0) {
    return std::unexpected(attributed("TO", reversedRange()));
  }
  return resolved;
}

// Resolves one parameter through the full path by putting a copy of it in a definition of its own.
Result<std::pair<expression::Value, std::string>> ResolveParameterDay(const Parameter& parameter,
                                                                      std::string_view text,
                                                                      std::string_view today,
                                                                      std::string_view actual) {
  Definition alone;
  Parameter& copy = alone.Parameters.emplace_back(parameter);
  // These three refer to other parameters, which the one-parameter definition does not have; left
  // in, they would be judged against empty answers.
  copy.When.reset();
  copy.DefaultBy.reset();
  copy.RangeTo.clear();
  TY_ASSIGN_OR_RETURN(
      ResolvedParameters resolved,
      ResolveParametersDay(alone, {{parameter.Name, std::string(text)}}, today, actual));
  // Both keys are present, as a successful ResolveParametersDay stores them for every parameter,
  // so the subscripts add no entries.
  return std::pair{std::move(resolved.Values["P." + parameter.Name]),
                   std::move(resolved.Display[parameter.Name])};
}

}  // namespace tessaly::report::definition
