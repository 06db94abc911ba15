// The product's help book: its pages compiled into the program, served by
// the framework's help guide as a read-only file tree.
#ifndef QUILLSTONE_HELP_HELP_H_
#define QUILLSTONE_HELP_HELP_H_

#include <memory>
#include <span>

#include "tessaly/base/embed.h"
#include "tessaly/guide/guide.h"

namespace quillstone::help {

// The book's pages by their path under the book's root (generated).
std::span<const tessaly::EmbeddedFile> Pages();

// The pages as a file tree over the compiled-in bytes.
std::shared_ptr<const tessaly::guide::FS> Files();

}  // namespace quillstone::help

#endif  // QUILLSTONE_HELP_HELP_H_
