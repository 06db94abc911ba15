// MIME media types as sent in a Content-Type header, and the parameter
// values of the headers that carry file names.
#ifndef TESSALY_WEB_MIME_H_
#define TESSALY_WEB_MIME_H_

#include <map>
#include <string>
#include <string_view>

#include "tessaly/base/error.h"

namespace tessaly::web {

// A media type: "type/subtype" in lower case, and its parameters with
// lower-case names and their values unquoted.
struct mediaType {
  std::string essence{};
  std::map<std::string, std::string> params{};
};

// Reads `text` as a media type with parameters: tokens of RFC 2045, each
// value a token or a quoted string, blanks around the separators. An
// error for anything else, a repeated parameter included.
Result<mediaType> parseMediaType(std::string_view text);

// The "name=value" of a header parameter: the value as a token when it is
// one, else quoted with '"' and '\' escaped; a value that is not plain
// ASCII is written "name*=utf-8''" with its other bytes as upper-case %XX.
std::string mimeParameter(std::string_view name, std::string_view value);

}  // namespace tessaly::web

#endif  // TESSALY_WEB_MIME_H_
