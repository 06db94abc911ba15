// The upper case of search keys: the one definition, on the program's side,
// of how names, streets, cities and telephone texts are compared. The
// legacy indexes compute the same keys with QSUPPER, which folds exactly
// these letters in Windows-1252, so a search text folded here meets the
// keys the legacy files hold.
#ifndef QUILLSTONE_SEARCHKEY_SEARCHKEY_H_
#define QUILLSTONE_SEARCHKEY_SEARCHKEY_H_

#include <string>
#include <string_view>

namespace quillstone::searchkey {

// The lower-case letters that search keys fold, in this order, beside
// their capitals: the Latin-1 letters U+00E0 to U+00FF without the
// division sign, then œ, š and ž.
inline constexpr std::string_view kAccentedLower = "àáâãäåæçèéêëìíîïðñòóôõöøùúûüýþÿœšž";
inline constexpr std::string_view kAccentedUpper = "ÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏÐÑÒÓÔÕÖØÙÚÛÜÝÞŸŒŠŽ";

// The text with a to z and the 34 accented letters above in upper case;
// every other character (ß, µ, Greek, Cyrillic, digits, punctuation, bytes
// that are not UTF-8) is kept. The byte length never changes.
std::string Upper(std::string_view text);

}  // namespace quillstone::searchkey

#endif  // QUILLSTONE_SEARCHKEY_SEARCHKEY_H_
