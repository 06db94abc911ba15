// The answer to a failure that nothing explained: a handler's unexpected
// error, or what unwound out of a handler. It is logged once under a fresh
// reference that the answer names, so that a user can quote it and the
// log line be found.
#ifndef TESSALY_WEB_HTTP_UNEXPECTED_H_
#define TESSALY_WEB_HTTP_UNEXPECTED_H_

#include <string>
#include <string_view>

#include "tessaly/web/http/http.h"

namespace tessaly::web::http {

// Logs "web: error <reference>: <what quoted>" through the default logger
// and gives "The action could not be completed (reference <reference>).",
// the reference being eight lower-case hexadecimal digits of fresh random
// bytes.
std::string UnexpectedMessage(std::string_view what);

// Answers 500 with the JSON body {"error": UnexpectedMessage(what)}.
void WriteUnexpected(ResponseWriter& w, std::string_view what);

}  // namespace tessaly::web::http

#endif  // TESSALY_WEB_HTTP_UNEXPECTED_H_
