// The help guide: the application's help book, a tree of static pages,
// served under "/guide/" together with the guide's own reader script and
// style, and a JSON description of the book ("/guide/config.json") from
// which the browser shell picks the topic of the current place.
//
// Prepare reads every file of the book into memory once; after that a Guide
// never changes, and any number of threads may serve from it at once.
#ifndef TESSALY_GUIDE_GUIDE_H_
#define TESSALY_GUIDE_GUIDE_H_

#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/embed.h"
#include "tessaly/base/error.h"
#include "tessaly/web/http/guide.h"
#include "tessaly/web/http/http.h"

namespace tessaly::guide {

inline constexpr ErrorKind ErrFilesRequired{"guide: documentation FS is required"};
inline constexpr ErrorKind ErrStartTopic{"guide: invalid start topic"};
inline constexpr ErrorKind ErrContextTopic{"guide: invalid context topic"};
inline constexpr ErrorKind ErrIndexRequired{"guide: index.html is required"};

// One entry of a folder of a file tree.
struct DirEntry {
  std::string name{};
  bool dir = false;
};

// A read-only file tree. Paths are relative to its root, with "/" between
// components; the root itself is "".
class FS {
 public:
  virtual ~FS() = default;
  // The entries of the folder, in any order.
  virtual Result<std::vector<DirEntry>> ReadDir(std::string_view dir) const = 0;
  virtual Result<std::string> ReadFile(std::string_view path) const = 0;
};

using Binding = web::http::Binding;
using Metadata = web::http::Metadata;

// What the application hands over.
struct Book {
  // The book's files; required.
  std::shared_ptr<const FS> Files{};
  std::string Title{};
  // The topic opened when no binding applies; empty or a topic name.
  std::string Start{};
  // The context bindings, in the application's order.
  std::vector<Binding> Topics{};
};

// Whether `name` can be a topic: a letter or digit first, then letters,
// digits, "_", ".", ":" and "-".
bool ValidTopic(std::string_view name);

class Guide : public web::http::Guide {
 public:
  // The book's description; the caller copies what it keeps.
  const web::http::Metadata& Metadata() const override { return metadata_; }
  void ServeHTTP(web::http::ResponseWriter& w, web::http::Request& r) const override;

 private:
  friend Result<std::shared_ptr<const Guide>> Prepare(const Book& book);
  Guide() = default;

  web::http::Metadata metadata_;
  // Path relative to the book's root → the file's bytes.
  std::map<std::string, std::string, std::less<>> files_;
};

// Checks the book and loads its files: every file of a served type, except
// a "reader.js" or "reader.css" at the root, whose place the guide's own take.
Result<std::shared_ptr<const Guide>> Prepare(const Book& book);

// The guide's reader script and style, "reader.js" and "reader.css"
// (generated).
std::span<const EmbeddedFile> ReaderFiles();

}  // namespace tessaly::guide

#endif  // TESSALY_GUIDE_GUIDE_H_
