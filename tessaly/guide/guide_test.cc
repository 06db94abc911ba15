/*
 * Tests the guide from a book held in memory, both in what Prepare refuses and in what the
 * finished guide answers. mapFS stands in for the file tree and kBook supplies files chosen to hit
 * the loading rules. SmallBook wraps them in a valid Book, which the refusal cases alter one
 * detail at a time. The serving test runs real hosts on loopback and compares whole answers from a
 * table, while the last test calls ServeHTTP directly on a recorder to see how it treats headers
 * already set.
 */
#include "tessaly/guide/guide.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "tessaly/host/hosttest/hosttest.h"
#include "tessaly/web/http/server.h"

namespace tessaly::guide {
namespace {

namespace http = web::http;

// A file tree in memory; reading `broken` fails.
class mapFS : public FS {
 public:
  explicit mapFS(std::map<std::string, std::string> files) : files_(std::move(files)) {}

  // Derives folders from the flat path list. For the root, "topics/orders.html" and
  // "topics/reader.js" both yield the folder "topics", and the set folds them into one entry; for
  // "topics" they yield two files. An unknown folder gives an empty list, not an error.
  Result<std::vector<DirEntry>> ReadDir(std::string_view dir) const override {
    const std::string prefix = dir.empty() ? "" : std::string(dir) + "/";
    std::set<std::pair<std::string, bool>> seen;
    for (const auto& [path, bytes] : files_) {
      if (!path.starts_with(prefix)) continue;
      const std::string rest = path.substr(prefix.size());
      const std::size_t slash = rest.find('/');
      // A slash left in the rest means the entry is a folder. Without one, substr with npos keeps
      // the whole rest as the file's name.
      seen.emplace(rest.substr(0, slash), slash != std::string::npos);
    }
    std::vector<DirEntry> entries;
    // Backwards, so that the walk has to sort.
    for (auto it = seen.rbegin(); it != seen.rend(); ++it)
      entries.push_back({it->first, it->second});
    return entries;
  }

  Result<std::string> ReadFile(std::string_view path) const override {
    if (path == broken) return std::unexpected(Error::New("read " + broken + ": I/O error"));
    // This map has the default comparator, so the lookup needs a real string, unlike the guide's
    // own map.
    const auto it = files_.find(std::string(path));
    if (it == files_.end()) return std::unexpected(Error::New("no file " + std::string(path)));
    return it->second;
  }

  // The one path whose read fails; it is public so that a test can set it after construction.
  std::string broken;

 private:
  std::map<std::string, std::string> files_;
};

// Each entry has a part to play. "Form.PNG" needs its extension lowered, the root reader files
// must give way to the guide's own while "topics/reader.js" stays, and the .svg, .txt and
// extensionless files must not be served. config.json has a served type, yet the generated
// description has to win over it.
const std::map<std::string, std::string> kBook = {
    {"index.html", "<!doctype html><title>Book</title><main><h1 id=a>A</h1></main>"},
    {"topics/orders.html", "<!doctype html><h1 id=orders>Orders and their lines</h1>"},
    {"pictures/Form.PNG", "\x89PNG not really"},
    {"reader.js", "the book's own reader"},
    {"reader.css", "the book's own style"},
    {"topics/reader.js", "a script of the book's"},
    {"pictures/logo.svg", "<svg/>"},
    {"notes.txt", "notes"},
    {"LICENSE", "no extension"},
    {"config.json", "{\"title\":\"the book's own\"}"},
};

// A book that Prepare accepts. The start topic begins with a digit, and one topic uses the
// punctuation allowed after the first character. Page is 0 in the second binding and unset in the
// first, so the JSON has to tell zero from absent.
Book SmallBook() {
  return Book{
      .Files = std::make_shared<mapFS>(kBook),
      .Title = "Quillstone Help",
      .Start = "0-intro-2a",
      .Topics = {{.Entity = "CUSTOMER", .Topic = "customers"},
                 {.Entity = "ORDERS", .Form = "main", .Page = 0, .Topic = "orders.lines:1_a"}},
  };
}

TEST(PrepareTest, RefusesABadBook) {
  auto broken = std::make_shared<mapFS>(kBook);
  // The failing file must be of a served type: Prepare doesn't read the others, so breaking
  // "notes.txt" would go unnoticed.
  broken->broken = "topics/orders.html";
  std::map<std::string, std::string> no_index = kBook;
  no_index.erase("index.html");
  // An index.html in a subfolder is stored under its full path and must not satisfy the check for
  // one at the root.
  no_index["topics/index.html"] = "not at the root";
  struct testCase {
    std::string name;
    Book book;
    std::string error;
  };
  // Applies one change to a fresh SmallBook, so the rest of the book stays valid and the expected
  // error can come only from that change.
  const auto with = [](auto change) {
    Book book = SmallBook();
    change(book);
    return book;
  };
  const testCase cases[] = {
      {"no files", with([](Book& b) { b.Files = nullptr; }), "guide: documentation FS is required"},
      {"start with a space", with([](Book& b) { b.Start = "getting started"; }),
       "guide: invalid start topic"},
      {"start with a hyphen first", with([](Book& b) { b.Start = "-start"; }),
       "guide: invalid start topic"},
      {"page -1", with([](Book& b) { b.Topics[1].Page = -1; }), "guide: invalid context topic"},
      {"empty topic", with([](Book& b) { b.Topics[0].Topic = ""; }),
       "guide: invalid context topic"},
      {"topic with a slash", with([](Book& b) { b.Topics[0].Topic = "a/b"; }),
       "guide: invalid context topic"},
      {"no index.html", with([&](Book& b) { b.Files = std::make_shared<mapFS>(no_index); }),
       "guide: index.html is required"},
      {"no files at all", with([](Book& b) {
         // An empty tree walks without error, so the refusal comes from the index.html check after
         // it.
         b.Files = std::make_shared<mapFS>(std::map<std::string, std::string>{});
       }),
       "guide: index.html is required"},
      {"a file that cannot be read", with([&](Book& b) { b.Files = broken; }),
       "guide: read topics/orders.html: I/O error"},
  };
  for (const testCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto guide = Prepare(c.book);
    // Has to stop the test here, because error() may be read only when there is no value.
    ASSERT_FALSE(guide);
    EXPECT_EQ(guide.error().message(), c.error);
  }
}

// A request and the answer expected to it. An empty content_type leaves that header unchecked,
// while status, body and content_range are compared in every case.
struct exchange {
  std::string method;
  std::string target;
  http::Headers headers{};
  int status = 200;
  std::string content_type{};
  std::string body{};
  std::string content_range{};
};

// Takes the expected bytes from the generated files themselves, so the test holds when their
// content changes. An unknown name gives an empty string.
std::string Reader(std::string_view name) {
  for (const EmbeddedFile& file : ReaderFiles()) {
    if (file.name == name) return std::string(file.bytes);
  }
  return {};
}

TEST(GuideTest, ServesTheBookOverLoopback) {
  auto guide = Prepare(SmallBook());
  ASSERT_TRUE(guide) << guide.error().message();
  auto bare = Prepare(Book{.Files = std::make_shared<mapFS>(kBook), .Title = "Bare"});
  ASSERT_TRUE(bare) << bare.error().message();
  // A default host::HTTP listens on loopback at a free port, so both servers can run side by side.
  host::hosttest::Running run(host::HTTP{}, *guide);
  host::hosttest::Running bare_run(host::HTTP{}, *bare);

  const std::string html = "text/html; charset=utf-8";
  const std::string js = "text/javascript; charset=utf-8";
  const std::string not_found = "404 page not found\n";
  const std::string& topic = kBook.at("topics/orders.html");
  http::Headers range;
  range.Set("Range", "bytes=10-14");
  http::Headers suffix;
  suffix.Set("Range", "bytes=-6");
  http::Headers beyond;
  beyond.Set("Range", "bytes=999-");
  // Members that were not set are left out, as "form" and "page" are for CUSTOMER. The closing
  // newline is the one ServeHTTP appends.
  const std::string metadata =
      R"({"title":"Quillstone Help","start":"0-intro-2a","topics":[{"entity":"CUSTOMER",)"
      R"("topic":"customers"},{"entity":"ORDERS","form":"main","page":0,)"
      R"("topic":"orders.lines:1_a"}]})"
      "\n";
  // "%6F" decodes to "o" and must find the file, whereas "%2e%2e" decodes to ".." and must not.
  // "/guide" lacks the prefix's final slash and "/guide/topics/" ends in an empty component, so
  // both are 404.
  const exchange cases[] = {
      {"GET", "/guide/", {}, 200, html, kBook.at("index.html")},
      {"GET", "/guide/index.html", {}, 200, html, kBook.at("index.html")},
      {"GET", "/guide/topics/orders.html", {}, 200, html, topic},
      {"GET", "/guide/topics/%6Frders.html", {}, 200, html, topic},
      {"GET", "/guide/pictures/Form.PNG", {}, 200, "image/png", kBook.at("pictures/Form.PNG")},
      {"GET", "/guide/reader.js", {}, 200, js, Reader("reader.js")},
      {"GET", "/guide/reader.css", {}, 200, "text/css; charset=utf-8", Reader("reader.css")},
      {"GET", "/guide/topics/reader.js", {}, 200, js, kBook.at("topics/reader.js")},
      {"GET", "/guide/pictures/logo.svg", {}, 404, "", not_found},
      {"GET", "/guide/notes.txt", {}, 404, "", not_found},
      {"GET", "/guide/LICENSE", {}, 404, "", not_found},
      {"GET", "/guide/missing.html", {}, 404, "", not_found},
      {"GET", "/guide/topics/../index.html", {}, 404, "", not_found},
      {"GET", "/guide/./index.html", {}, 404, "", not_found},
      {"GET", "/guide//index.html", {}, 404, "", not_found},
      {"GET", "/guide/topics/", {}, 404, "", not_found},
      {"GET", "/guide/%2e%2e/index.html", {}, 404, "", not_found},
      {"GET", "/guide", {}, 404, "", not_found},
      {"GET", "/index.html", {}, 404, "", not_found},
      {"GET", "/guide/config.json", {}, 200, "application/json", metadata},
      {"HEAD", "/guide/config.json", {}, 200, "application/json", ""},
      {"GET", "/guide/topics/orders.html", range, 206, html, topic.substr(10, 5),
       "bytes 10-14/" + std::to_string(topic.size())},
      {"GET", "/guide/topics/orders.html", suffix, 206, html, topic.substr(topic.size() - 6),
       "bytes " + std::to_string(topic.size() - 6) + "-" + std::to_string(topic.size() - 1) + "/" +
           std::to_string(topic.size())},
      {"GET", "/guide/topics/orders.html", beyond, 416, "", "invalid range\n",
       "bytes */" + std::to_string(topic.size())},
      {"POST", "/guide/", {}, 405, "", ""},
      {"PUT", "/guide/config.json", {}, 405, "", ""},
  };
  auto client = host::hosttest::Connect("127.0.0.1", run.port);
  for (const exchange& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto answer = client->Do({.method = c.method, .target = c.target, .headers = c.headers});
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->body, c.body);
    // Expected on errors too, since ServeHTTP sets it before it looks at the method or the path.
    EXPECT_EQ(answer->headers.Get("X-Frame-Options"), "SAMEORIGIN");
    EXPECT_FALSE(answer->headers.Has("Last-Modified"));
    EXPECT_EQ(answer->headers.Get("Content-Range"), c.content_range);
    if (!c.content_type.empty()) {
      EXPECT_EQ(answer->headers.Get("Content-Type"), c.content_type);
    }
    // A file of the book has the guide's own policy; every other answer the
    // one every answer starts with.
    const bool file = c.status != 404 && c.status != 405 && !c.target.ends_with("config.json");
    EXPECT_EQ(answer->headers.Get("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(answer->headers.Get("Content-Security-Policy"),
              file ? "default-src 'self'; img-src 'self' data:; style-src 'self'; "
                     "script-src 'self'; frame-ancestors 'self'; form-action 'none'; "
                     "base-uri 'none'"
                   : http::SecurityHeaders(false).Get("Content-Security-Policy"));
  }

  auto bare_client = host::hosttest::Connect("127.0.0.1", bare_run.port);
  auto answer = bare_client->Do({.target = "/guide/config.json"});
  ASSERT_TRUE(answer) << answer.error().message();
  // With no start topic and no bindings, only the title is written.
  EXPECT_EQ(answer->body, "{\"title\":\"Bare\"}\n");
}

TEST(GuideTest, ReplacesTheServerFramingHeaders) {
  auto guide = Prepare(SmallBook());
  ASSERT_TRUE(guide) << guide.error().message();
  http::Recorder w;
  // Stands for headers put on the answer before the guide is called. The guide has to replace
  // them, not add to them: browsers enforce every policy they receive, so a leftover "default-src
  // 'none'" would still block the book's scripts and styles.
  w.Header().Set("X-Frame-Options", "DENY");
  w.Header().Set("Content-Security-Policy", "default-src 'none'");
  http::Request r;
  r.method = "GET";
  r.raw_path = "/guide/index.html";
  (*guide)->ServeHTTP(w, r);
  // Values lists every occurrence, so a second X-Frame-Options would show up here.
  EXPECT_EQ(w.sent().Values("X-Frame-Options"), std::vector<std::string>{"SAMEORIGIN"});
  ASSERT_EQ(w.sent().Values("Content-Security-Policy").size(), 1u);
  EXPECT_NE(w.sent().Get("Content-Security-Policy"), "default-src 'none'");
}

}  // namespace
}  // namespace tessaly::guide
