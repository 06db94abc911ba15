// The help guide as the web server sees it: a handler for its files under
// "/guide/" and the metadata the schema describes it with. The guide itself
// is built elsewhere; declaring it here keeps it free of the engine.
#ifndef TESSALY_WEB_HTTP_GUIDE_H_
#define TESSALY_WEB_HTTP_GUIDE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tessaly/base/error.h"
#include "tessaly/base/json.h"
#include "tessaly/web/http/http.h"

namespace tessaly::web::http {

// One place of the application bound to a topic of the guide.
struct Binding {
  std::string Entity{};
  std::string Form{};
  std::string Field{};
  std::optional<std::int64_t> Page{};
  std::string Topic{};

  // "entity", "form", "field" (each left out when empty), "page" (left out
  // when absent), "topic".
  Status WriteJSON(json::Writer& out) const;
};

struct Metadata {
  std::string Title{};
  std::string Start{};
  std::vector<Binding> Topics{};

  // "title", "start" (left out when empty), "topics" (left out when empty).
  Status WriteJSON(json::Writer& out) const;
};

class Guide : public Handler {
 public:
  virtual const http::Metadata& Metadata() const = 0;
};

}  // namespace tessaly::web::http

#endif  // TESSALY_WEB_HTTP_GUIDE_H_
