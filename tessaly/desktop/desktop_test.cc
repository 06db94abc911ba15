#include "tessaly/desktop/desktop.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "tessaly/base/temp_dir.h"
#include "tessaly/desktop/internal.h"

namespace tessaly::desktop {
namespace {

WindowOptions valid() { return {.Name = "Quillstone", .URL = "http://127.0.0.1:8080"}; }

TEST(Normalized, FillsDefaults) {
  Result<WindowOptions> options = normalized(valid());
  ASSERT_TRUE(options) << options.error().message();
  EXPECT_EQ(options->Title, "Quillstone");
  EXPECT_EQ(options->Width, 1440);
  EXPECT_EQ(options->Height, 900);

  WindowOptions given = valid();
  given.Title = "Jobs";
  given.Width = 1000;
  given.Height = -5;
  options = normalized(given);
  ASSERT_TRUE(options);
  EXPECT_EQ(options->Title, "Jobs");
  EXPECT_EQ(options->Width, 1000);
  EXPECT_EQ(options->Height, 900);
}

TEST(Normalized, RefusesNamesAndURLs) {
  struct Case {
    std::string name;
    std::string url;
    const ErrorKind* want;  // null: accepted
  };
  const Case cases[] = {
      {" \t ", "http://127.0.0.1", &ErrNameRequired},
      {"", "http://127.0.0.1", &ErrNameRequired},
      // The name is checked first.
      {" ", "ftp://x", &ErrNameRequired},
      {"Q", "", &ErrURLRequired},
      {"Q", "ftp://127.0.0.1/", &ErrURLRequired},
      {"Q", "file:///tmp/page.html", &ErrURLRequired},
      {"Q", "http://user@127.0.0.1:80/", &ErrURLRequired},
      {"Q", "https://user:secret@example.com/", &ErrURLRequired},
      {"Q", "http:///path", &ErrURLRequired},
      {"Q", "http:127.0.0.1", &ErrURLRequired},
      {"Q", "http://127.0.0.1:http/", &ErrURLRequired},
      {"Q", "http://exa mple.com/", &ErrURLRequired},
      {"Q", "127.0.0.1:8080", &ErrURLRequired},
      {"Q", "HTTPS://Example.COM:8443/app?x=1#top", nullptr},
      {"Q", "http://[::1]:9000/", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.url);
    WindowOptions options{.Name = c.name, .URL = c.url};
    const Result<WindowOptions> result = normalized(options);
    if (c.want == nullptr) {
      EXPECT_TRUE(result) << result.error().message();
    } else {
      ASSERT_FALSE(result);
      EXPECT_TRUE(result.error().Is(*c.want)) << result.error().message();
    }
  }
}

TEST(StartupSizing, FitsTheWorkArea) {
  struct Case {
    std::optional<rect> area;
    int width;
    int height;
    startupSize want;
  };
  const Case cases[] = {
      {rect{0, 40, 1366, 728}, 1440, 900, {{1334, 648}, {960, 640}}},
      {rect{0, 0, 800, 600}, 1440, 900, {{768, 520}, {768, 520}}},
      {rect{0, 0, 2560, 1400}, 1440, 900, {{1440, 900}, {960, 640}}},
      {rect{0, 0, 2560, 1400}, 1000, 500, {{1000, 500}, {960, 500}}},
      // A work area with no room left still gives a window.
      {rect{0, 0, 20, 50}, 1440, 900, {{1, 1}, {1, 1}}},
      // No usable primary screen.
      {std::nullopt, 1440, 900, {{1100, 720}, {960, 640}}},
      {rect{0, 0, 0, 768}, 1440, 900, {{1100, 720}, {960, 640}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.area ? fmt::format("{}x{}", c.area->width, c.area->height) : "none");
    EXPECT_EQ(startupSizing(c.area, c.width, c.height), c.want);
  }
}

TEST(RestoredBounds, KeepsSavedBoundsOnAScreen) {
  const std::vector<screen> screens = {
      {.work_area = {0, 0, 1366, 728}, .primary = true},
      {.work_area = {1366, 0, 1920, 1040}},
  };
  struct Case {
    std::string name;
    rect saved;
    std::optional<rect> want;
  };
  const Case cases[] = {
      {"inside", {100, 50, 1000, 600}, rect{100, 50, 1000, 600}},
      {"too narrow", {100, 50, 250, 600}, std::nullopt},
      {"too low", {100, 50, 1000, 199}, std::nullopt},
      {"smallest kept", {100, 50, 300, 200}, rect{100, 50, 300, 200}},
      {"off every screen", {-2000, -2000, 800, 600}, std::nullopt},
      {"touching the edge only", {-800, 0, 800, 600}, std::nullopt},
      // Partly off the second screen's right edge: ends at that edge.
      {"off the right edge", {3000, 100, 800, 600}, rect{2486, 100, 800, 600}},
      // Straddling both: the first overlapping screen in order takes it.
      {"straddling", {1000, 100, 800, 600}, rect{566, 100, 800, 600}},
      {"larger than the area", {-50, -50, 3000, 2000}, rect{0, 0, 1366, 728}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(restoredBounds(c.saved, screens), c.want);
  }
  EXPECT_EQ(restoredBounds({10, 10, 800, 600}, {}), std::nullopt);
}

TEST(BoundsFile, WritesOneLineOwnerOnlyAndReadsItBack) {
  TempDir dir("desktop");
  const std::string path = dir.path() + "/bounds.json";
  ASSERT_TRUE(writeBoundsFile(path, {-10, 20, 1000, 700}));
  ASSERT_TRUE(writeBoundsFile(path, {5, 6, 800, 600}));  // replaces whole

  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "{\"X\":5,\"Y\":6,\"Width\":800,\"Height\":600}\n");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);
  EXPECT_EQ(decodeBounds(text.str()), (rect{5, 6, 800, 600}));

  for (const std::string_view bad : {"", "[1,2]", "{\"X\":1.5}", "{\"Width\":\"800\"}"}) {
    EXPECT_FALSE(decodeBounds(bad)) << bad;
  }
  EXPECT_FALSE(writeBoundsFile(dir.path() + "/missing/bounds.json", {0, 0, 800, 600}));
}

TEST(CloseWatch, ANewerRequestOutlivesTheOlderOnesAnswers) {
  closeWatch watch;
  const auto [first, started] = watch.start();
  ASSERT_TRUE(started);
  // A second start while the first is pending is refused and keeps it.
  EXPECT_FALSE(watch.start().second);
  EXPECT_EQ(watch.pending(), first);

  ASSERT_TRUE(watch.finish(first));
  const auto [second, again] = watch.start();
  ASSERT_TRUE(again);
  EXPECT_GT(second, first);
  // The first request's timer and done come late: the second stays.
  EXPECT_FALSE(watch.finish(first));
  watch.acknowledge(fmt::format("tessaly:close-done:{}", first));
  EXPECT_EQ(watch.pending(), second);

  for (const std::string& ignored :
       {std::string("tessaly:close-done:0"), std::string("tessaly:close-done:x"),
        std::string("tessaly:close-done:"), fmt::format("tessaly:close-done:{} ", second),
        fmt::format("tessaly:close-done:+{}", second),
        fmt::format("tessaly:close-done:-{}", second),
        std::string("tessaly:close-done:18446744073709551616"),
        fmt::format("tessaly:close-approved:{}", second)}) {
    watch.acknowledge(ignored);
    EXPECT_EQ(watch.pending(), second) << ignored;
  }
  watch.acknowledge(fmt::format("tessaly:close-done:{}", second));
  EXPECT_EQ(watch.pending(), 0u);
}

constexpr std::string_view kPolicy =
    R"(<meta http-equiv="Content-Security-Policy" content="default-src 'none'; img-src data:; )"
    R"(style-src 'unsafe-inline'; script-src 'none'; base-uri 'none'; form-action 'none'">)";

std::string printMessage(std::string_view html, bool landscape = false) {
  return fmt::format(R"(tessaly:print:{{"html":"{}","landscape":{}}})", html, landscape);
}

TEST(ParsePrintRequest, AddsThePolicyOrRefuses) {
  ASSERT_EQ(kPolicy.size(), 170u);
  struct Case {
    std::string message;
    std::string want_html;   // when accepted
    std::string want_error;  // empty: accepted
  };
  const std::string padded = [] {
    std::string message = printMessage("<html></html>");
    message.insert(message.size() - 1, std::string(PrintLimit + 1 - message.size(), ' '));
    return message;
  }();
  std::string largest = padded;
  largest.erase(largest.size() - 2, 1);  // exactly the limit
  const Case cases[] = {
      {printMessage("<html><head><title>x</title></head></html>"),
       fmt::format("<html><head>{}<title>x</title></head></html>", kPolicy), ""},
      {printMessage("<!doctype html><HTML><HEAD></HEAD><body>x</body></HTML>"),
       fmt::format("<!doctype html><HTML><HEAD>{}</HEAD><body>x</body></HTML>", kPolicy), ""},
      {printMessage(R"(<html><head lang=\"en\"></head></html>)"),
       fmt::format(R"({}<html><head lang="en"></head></html>)", kPolicy), ""},
      {printMessage("<html><body>no head</body></html>"),
       fmt::format("{}<html><body>no head</body></html>", kPolicy), ""},
      {R"(tessaly:print:{"HTML":"<html></html>","extra":1})",
       fmt::format("{}<html></html>", kPolicy), ""},
      {printMessage("<body>only a body</body>"), "", "empty print document"},
      {printMessage("  \\n\\t "), "", "empty print document"},
      {"tessaly:print:{}", "", "empty print document"},
      {R"(tessaly:close:{"html":"<html></html>"})", "", "invalid print request"},
      {padded, "", "invalid print request"},
      {largest, fmt::format("{}<html></html>", kPolicy), ""},
      {R"(tessaly:print:{"html":7})", "", "json: html: want a string, have 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.substr(0, 80));
    const Result<PrintRequest> request = ParsePrintRequest(c.message);
    if (!c.want_error.empty()) {
      ASSERT_FALSE(request);
      EXPECT_EQ(request.error().message(), c.want_error);
      continue;
    }
    ASSERT_TRUE(request) << request.error().message();
    EXPECT_EQ(request->html, c.want_html);
  }
  const Result<PrintRequest> syntax = ParsePrintRequest("tessaly:print:{");
  ASSERT_FALSE(syntax);
  EXPECT_TRUE(syntax.error().message().starts_with("json: ")) << syntax.error().message();
  const Result<PrintRequest> landscape = ParsePrintRequest(printMessage("<html></html>", true));
  ASSERT_TRUE(landscape);
  EXPECT_TRUE(landscape->landscape);
}

TEST(SameOrigin, ComparesSchemeHostAndEffectivePort) {
  struct Case {
    std::string a;
    std::string b;
    bool want;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/a", "http://127.0.0.1:8080/b?x", true},
      {"http://Example.COM/", "HTTP://example.com:80/page", true},
      {"https://example.com", "https://EXAMPLE.com:443/", true},
      {"http://example.com:443/", "https://example.com/", false},
      {"http://example.com/", "https://example.com/", false},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8081/", false},
      {"http://127.0.0.1/", "http://localhost/", false},
      {"http://user@127.0.0.1/", "http://127.0.0.1/", false},
      {"ws://127.0.0.1/", "ws://127.0.0.1/", false},
      {"about:blank", "about:blank", false},
      {"http://[::1]:80/", "http://[::1]/", true},
      {"", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameOrigin(c.a, c.b), c.want) << c.a << " " << c.b;
    EXPECT_EQ(SameOrigin(c.b, c.a), c.want) << c.b << " " << c.a;
  }
}

TEST(TrustedMessageSource, OnlyTheTopDocumentOnTheApplicationsOrigin) {
  const std::string app = "http://127.0.0.1:41234";
  struct Case {
    std::string platform;
    std::string sender;
    std::string top;
    bool main_frame;
    bool want;
  };
  const Case cases[] = {
      {"windows", "http://127.0.0.1:41234/", "http://127.0.0.1:41234/", true, true},
      {"windows", "http://127.0.0.1:41234", "http://127.0.0.1:41234/", false, true},
      {"windows", "http://127.0.0.1:41234/?tab=2#x", "http://127.0.0.1:41234/?tab=2", true, true},
      {"windows", "http://127.0.0.1:41234/guide/", "http://127.0.0.1:41234/", true, false},
      {"windows", "http://127.0.0.1:41234/?frame", "http://127.0.0.1:41234/", true, false},
      {"windows", "http://127.0.0.1:41235/", "http://127.0.0.1:41235/", true, false},
      {"windows", "about:blank", "http://127.0.0.1:41234/", true, false},
      {"linux", "http://127.0.0.1:41234/", "http://127.0.0.1:41234/", true, true},
      {"linux", "http://127.0.0.1:41234/", "http://127.0.0.1:41234/", false, false},
      {"linux", "http://127.0.0.1:41234/report", "http://127.0.0.1:41234/", true, false},
      {"linux", "http://127.0.0.1:41234/?a=1", "http://127.0.0.1:41234/?a=2", true, false},
      {"linux", "http://127.0.0.1:41234/", "https://127.0.0.1:41234/", true, false},
      {"darwin", "http://127.0.0.1:41234/", "http://127.0.0.1:41234/", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrustedMessageSource(c.platform, app, c.sender, c.top, c.main_frame), c.want)
        << c.platform << " " << c.sender << " " << c.top << " " << c.main_frame;
  }
}

// The refusals of Host come before any port opens or any window shows;
// this program runs without a display.
TEST(Host, RefusesBadOptionsBeforeStarting) {
  struct stub : web::http::Handler {
    void ServeHTTP(web::http::ResponseWriter&, web::http::Request&) const override {}
  };
  const auto handler = std::make_shared<const stub>();
  struct Case {
    WindowOptions window;
    std::shared_ptr<const web::http::Handler> handler;
    const ErrorKind& want;
  };
  const Case cases[] = {
      {{.Name = "Q", .URL = "http://127.0.0.1:8080"}, handler, ErrEmbeddedURL},
      {{.Name = "Q"}, nullptr, ErrHandlerRequired},
      {{.Name = "  "}, handler, ErrNameRequired},
  };
  for (const Case& c : cases) {
    Host host;
    host.Window = c.window;
    const Status ran = host.Run(Context::Background(), c.handler);
    ASSERT_FALSE(ran);
    EXPECT_TRUE(ran.error().Is(c.want)) << ran.error().message();
  }
}

// A shell whose run is a script of events, for what a real window cannot
// be made to do on a bare X server (a maximised window needs a window
// manager).
class scriptedShell final : public shell {
 public:
  std::function<void(shellEvents&)> script;
  rect bounds{};
  bool normal = true;

  std::string_view Platform() const override { return "linux"; }
  Status Run(const shellOptions&, shellEvents& events) override {
    script(events);
    return {};
  }
  void Quit() override {}
  void Post(std::function<void()>) override {}
  void After(std::chrono::milliseconds, std::function<void()>) override {}
  std::vector<screen> Screens() override {
    return {{.work_area = {0, 0, 1366, 728}, .primary = true}};
  }
  void SetMinimumSize(size) override {}
  void SetSize(size) override {}
  void PlaceOn(const rect&) override {}
  void Center() override {}
  void Present() override {}
  rect Bounds() override { return bounds; }
  void SetBounds(const rect& to) override { bounds = to; }
  bool InNormalState() override { return normal; }
  void RunScript(const std::string&) override {}
  std::string URI() override { return "http://127.0.0.1:8080/"; }
  void Warning(const std::string&, const std::string&, std::vector<dialogButton>) override {}
  void Information(const std::string&, const std::string&) override {}
  void Print(const std::string&, const std::string&, std::function<void(const Error&)>) override {}
};

TEST(WindowRun, SavesTheBoundsOfALoadedWindowInItsNormalStateOnly) {
  TempDir dir("desktop");
  WindowOptions options = valid();
  options.BoundsFile = dir.path() + "/bounds.json";
  const auto saved = [&]() -> std::optional<rect> {
    std::ifstream in(options.BoundsFile);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return decodeBounds(text.str()).value_or(rect{});
  };
  scriptedShell platform;
  platform.script = [&](shellEvents& events) {
    events.Started();
    platform.bounds = {10, 20, 800, 600};
    events.BoundsChanged();
    EXPECT_EQ(saved(), std::nullopt) << "before the page loaded";
    events.Navigated();
    platform.normal = false;
    events.BoundsChanged();
    EXPECT_EQ(saved(), std::nullopt) << "maximised";
    platform.normal = true;
    platform.bounds = {10, 20, 800, 199};
    events.BoundsChanged();
    EXPECT_EQ(saved(), std::nullopt) << "too small";
    platform.bounds = {10, 20, 800, 600};
    events.BoundsChanged();
    EXPECT_EQ(saved(), (rect{10, 20, 800, 600}));
    events.ShuttingDown();
    platform.bounds = {30, 40, 900, 700};
    events.BoundsChanged();
    EXPECT_EQ(saved(), (rect{10, 20, 800, 600})) << "shutting down";
  };
  EXPECT_TRUE(runWindow(Context::Background(), options, platform, {}, {}));
}

}  // namespace
}  // namespace tessaly::desktop
