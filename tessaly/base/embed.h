#ifndef TESSALY_BASE_EMBED_H_
#define TESSALY_BASE_EMBED_H_

#include <string_view>

namespace tessaly {

// A file compiled into the program by the build's ty_embed step: its path
// relative to the embedded folder ("/" between components) and its bytes.
struct EmbeddedFile {
  std::string_view name;
  std::string_view bytes;
};

}  // namespace tessaly

#endif  // TESSALY_BASE_EMBED_H_
