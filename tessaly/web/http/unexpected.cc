/*
 * The failure text goes only to the log; the client gets a fixed sentence with the reference that
 * leads to it.
 */
#include "tessaly/web/http/unexpected.h"

#include <fmt/format.h>

#include <cstdint>
#include <vector>

#include "tessaly/base/hash.h"
#include "tessaly/base/json.h"
#include "tessaly/base/log.h"
#include "tessaly/base/quote.h"

namespace tessaly::web::http {

std::string UnexpectedMessage(std::string_view what) {
  std::string reference = "00000000";
  // Four bytes make eight hex digits; if RandomBytes fails, the zeros stay and the failure is
  // still logged and answered.
  if (Result<std::vector<std::uint8_t>> bytes = RandomBytes(4)) reference = HexEncode(*bytes);
  log::Default()->Log(log::Level::Error, fmt::format("web: error {}: {}", reference, Quote(what)),
                      {});
  return "The action could not be completed (reference " + reference + ").";
}

void WriteUnexpected(ResponseWriter& w, std::string_view what) {
  json::Writer out;
  out.BeginObject().Key("error").String(UnexpectedMessage(what)).EndObject();
  // A length set earlier for another body would not match this one, so it goes before the status
  // is written.
  w.Header().Del("Content-Length");
  w.Header().Set("Content-Type", "application/json");
  w.WriteHeader(500);
  (void)w.Write(out.text() + "\n");
}

}  // namespace tessaly::web::http
