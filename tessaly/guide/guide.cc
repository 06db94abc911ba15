/*
 * Loads a help book into memory once and answers HTTP requests for it. Prepare checks the book,
 * copies in the reader script and style, then has Walk visit the tree and keeps the files whose
 * extension ContentType knows. ServeHTTP decodes the request path, strips the prefix and looks the
 * rest up in that map, apart from config.json, which it writes from the metadata. ServeContent
 * sends the bytes, whole or cut to one range resolved by ParseRanges. Nothing writes to the map or
 * the metadata after Prepare returns, so ServeHTTP takes no lock.
 */
#include "tessaly/guide/guide.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <optional>

#include "tessaly/base/json.h"

namespace tessaly::guide {
namespace {

namespace http = web::http;

constexpr std::string_view kPrefix = "/guide/";
// Without 'unsafe-inline' browsers refuse inline scripts and styles, so a book has to ship them as
// .js and .css files. frame-ancestors 'self' agrees with the SAMEORIGIN header that ServeHTTP
// sets.
constexpr std::string_view kFileSecurity =
    "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'; "
    "frame-ancestors 'self'; form-action 'none'; base-uri 'none'";

// The file types a book may serve, by lower-case extension.
struct fileType {
  std::string_view extension;
  std::string_view content_type;
};
// Decides both what Prepare loads and which Content-Type ServeHTTP sends, so one new row covers
// both. Extensions here need lower case and the dot, since ContentType lowers only the name it is
// given.
constexpr fileType kTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".webp", "image/webp"},
};

std::optional<std::string_view> ContentType(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: "v1.2/LICENSE" has its last dot at 2 and its
  // slash at 4, so it has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return std::nullopt;
  }
  std::string extension(path.substr(dot));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });
  for (const fileType& type : kTypes) {
    if (type.extension == extension) return type.content_type;
  }
  return std::nullopt;
}

bool TopicChar(char c, bool first) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return !first && (c == '_' || c == '.' || c == ':' || c == '-');
}

// A path of the book: no empty, "." or ".." component, so no leading or
// trailing slash either.
bool ValidPath(std::string_view path) {
  while (true) {
    const std::size_t slash = path.find('/');
    // Without a slash the count is npos and substr takes the whole rest, so the last component is
    // checked before the loop returns. For "topics/" that rest is empty and the path is refused.
    const std::string_view part = path.substr(0, slash);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    path.remove_prefix(slash + 1);
  }
}

// Visits every file below `dir` in lexical order of the names.
Status Walk(const FS& fs, const std::string& dir,
            const std::function<Status(const std::string& path)>& visit) {
  TY_ASSIGN_OR_RETURN(std::vector<DirEntry> entries, fs.ReadDir(dir));
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  for (const DirEntry& entry : entries) {
    const std::string path = dir.empty() ? entry.name : dir + "/" + entry.name;
    // An error from a nested folder or from `visit` ends the whole walk.
    TY_TRY(entry.dir ? Walk(fs, path, visit) : visit(path));
  }
  return {};
}

// Reads a plain decimal. A sign, a space, an empty text or a value beyond 64 bits gives nothing
// rather than a clamped number.
std::optional<std::uint64_t> Number(std::string_view text) {
  std::uint64_t n = 0;
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// A range already fitted to the content: ParseRanges stores only lengths of at least 1 that end
// within it, so start + length - 1 can't wrap.
struct byteRange {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
};

// The ranges a "Range" header asks of `size` bytes: none for a malformed
// header or one of which no range overlaps the content.
std::optional<std::vector<byteRange>> ParseRanges(std::string_view header, std::uint64_t size) {
  constexpr std::string_view kUnit = "bytes=";
  if (!header.starts_with(kUnit)) return std::nullopt;
  header.remove_prefix(kUnit.size());
  std::vector<byteRange> ranges;
  bool overlapped = false;
  while (true) {
    const std::size_t comma = header.find(',');
    std::string_view spec = header.substr(0, comma);
    while (!spec.empty() && spec.front() == ' ') spec.remove_prefix(1);
    while (!spec.empty() && spec.back() == ' ') spec.remove_suffix(1);
    if (!spec.empty()) {
      const std::size_t dash = spec.find('-');
      if (dash == std::string_view::npos) return std::nullopt;
      const std::string_view first = spec.substr(0, dash);
      const std::string_view last = spec.substr(dash + 1);
      if (first.empty()) {  // the last n bytes
        const std::optional<std::uint64_t> n = Number(last);
        if (!n) return std::nullopt;
        // "-0", or any suffix of an empty file, is well formed but selects nothing, so it is
        // skipped. Of 56 bytes, "-6" gives start 50 and length 6, and "-99" gives the whole file.
        if (*n > 0 && size > 0) {
          const std::uint64_t length = std::min(*n, size);
          ranges.push_back({size - length, length});
          overlapped = true;
        }
      } else {
        const std::optional<std::uint64_t> start = Number(first);
        if (!start) return std::nullopt;
        // Keeps size - 1 from wrapping for an empty file; no start is below 0 then, so nothing is
        // stored.
        std::uint64_t end = size == 0 ? 0 : size - 1;
        if (!last.empty()) {
          const std::optional<std::uint64_t> given = Number(last);
          if (!given || *given < *start) return std::nullopt;
          end = std::min(end, *given);
        }
        // With 56 bytes, "10-14" gives start 10 and length 5, "50-99" is cut to end 55 and length
        // 6, and "999-" is dropped.
        if (*start < size) {
          ranges.push_back({*start, end - *start + 1});
          overlapped = true;
        }
      }
    }
    // Has to come before remove_prefix: npos + 1 is 0, which would remove nothing and parse the
    // last spec forever.
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  if (!overlapped) return std::nullopt;
  return ranges;
}

// Answers a file from memory: a single byte range as 206, an unsatisfiable
// one as 416. The guide keeps no modification time, so there are no
// validators and no conditional answers; an If-Range can match nothing and
// asks for the whole file, and so does a request for several ranges.
void ServeContent(http::ResponseWriter& w, const http::Request& r, std::string_view bytes) {
  w.Header().Set("Accept-Ranges", "bytes");
  const std::string range = r.headers.Get("Range");
  if (!range.empty() && !r.headers.Has("If-Range")) {
    const std::optional<std::vector<byteRange>> ranges = ParseRanges(range, bytes.size());
    if (!ranges) {
      w.Header().Set("Content-Range", "bytes */" + std::to_string(bytes.size()));
      http::PlainError(w, 416, "invalid range");
      return;
    }
    // Only overlapping ranges were kept, so "bytes=0-4,999-" on 56 bytes still gets a 206 for the
    // first five.
    if (ranges->size() == 1) {
      const byteRange& part = ranges->front();
      w.Header().Set("Content-Range", "bytes " + std::to_string(part.start) + "-" +
                                          std::to_string(part.start + part.length - 1) + "/" +
                                          std::to_string(bytes.size()));
      w.WriteHeader(206);
      (void)w.Write(bytes.substr(part.start, part.length));
      return;
    }
  }
  (void)w.Write(bytes);
}

}  // namespace

bool ValidTopic(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (!TopicChar(name[i], i == 0)) return false;
  }
  return true;
}

Result<std::shared_ptr<const Guide>> Prepare(const Book& book) {
  if (book.Files == nullptr) return std::unexpected(Error(ErrFilesRequired));
  if (!book.Start.empty() && !ValidTopic(book.Start)) {
    return std::unexpected(Error(ErrStartTopic));
  }
  // The constructor is private and open to Prepare as a friend, which std::make_shared is not,
  // hence the plain new.
  std::shared_ptr<Guide> guide(new Guide());
  for (const EmbeddedFile& file : ReaderFiles()) {
    guide->files_.emplace(std::string(file.name), std::string(file.bytes));
  }
  guide->metadata_.Title = book.Title;
  guide->metadata_.Start = book.Start;
  for (const Binding& binding : book.Topics) {
    if (!ValidTopic(binding.Topic) || (binding.Page && *binding.Page < 0)) {
      return std::unexpected(Error(ErrContextTopic));
    }
    guide->metadata_.Topics.push_back(binding);
  }
  const Status walked = Walk(*book.Files, "", [&](const std::string& path) -> Status {
    // The type is tested before ReadFile, so a file that would not be served is not read and can't
    // fail the load. The two root names are passed over because insert_or_assign would replace the
    // reader files stored above.
    if (path == "reader.js" || path == "reader.css" || !ContentType(path)) return {};
    TY_ASSIGN_OR_RETURN(std::string bytes, book.Files->ReadFile(path));
    guide->files_.insert_or_assign(path, std::move(bytes));
    return {};
  });
  if (!walked) return std::unexpected(Errorf("guide: {}", walked.error()));
  if (!guide->files_.contains("index.html")) return std::unexpected(Error(ErrIndexRequired));
  return guide;
}

void Guide::ServeHTTP(http::ResponseWriter& w, http::Request& r) const {
  // The book is shown framed by the application's own page.
  w.Header().Set("X-Frame-Options", "SAMEORIGIN");
  if (r.method != "GET" && r.method != "HEAD") {
    w.WriteHeader(405);
    return;
  }
  // Decoding comes before the checks below, so "%2e%2e" reaches ValidPath as "..". With no decoded
  // path the request falls through to the 404.
  const std::optional<std::string> path = http::Unescape(r.raw_path, false);
  if (path && path->starts_with(kPrefix)) {
    std::string_view name = std::string_view(*path).substr(kPrefix.size());
    if (name.empty()) name = "index.html";
    // Tested before the map, so a config.json at the book's root is loaded but never served.
    if (name == "config.json") {
      w.Header().Set("Content-Type", "application/json");
      if (r.method == "HEAD") return;
      json::Writer out;
      (void)metadata_.WriteJSON(out);
      std::string text = std::move(out).Take();
      text += '\n';
      (void)w.Write(text);
      return;
    }
    const auto file = ValidPath(name) ? files_.find(name) : files_.end();
    if (file != files_.end()) {
      w.Header().Set("Content-Security-Policy", std::string(kFileSecurity));
      w.Header().Set("X-Content-Type-Options", "nosniff");
      if (const std::optional<std::string_view> type = ContentType(name)) {
        w.Header().Set("Content-Type", std::string(*type));
      }
      ServeContent(w, r, file->second);
      return;
    }
  }
  http::PlainError(w, 404, "404 page not found");
}

}  // namespace tessaly::guide
