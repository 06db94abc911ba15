// The program's desktop window and dialogs as a user meets them, on an X
// server of the test's own (the test runs under xvfb-run): the built
// binary started with a home and XDG folders of its own, its windows found
// and its keys pressed through xdotool, the screen read through GDK.
#include <gdk/gdk.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cmd/quillstone-zarerid/process_testing.h"
#include "tessaly/web/http/client.h"

namespace quillstone::zarerid {
namespace {

using namespace testing;
using std::chrono::milliseconds;
using std::chrono::seconds;
namespace http = tessaly::web::http;

constexpr std::string_view kMainTitle = "^Quillstone$";
constexpr std::string_view kWorkspaceChooser = "^Select your Quillstone data folder$";
constexpr std::string_view kBackupChooser = "^Choose a folder for Quillstone ZIP backups$";

// The sign-in page's two halves: the brand column and the ground.
constexpr std::array<guint8, 3> kBrand = {0x16, 0x3d, 0x2c};
constexpr std::array<guint8, 3> kGround = {0xf5, 0xf7, 0xf2};

// xdotool's standard output; a failed run is a test failure.
std::string xdo(const std::vector<std::string>& args) {
  int out[2];
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  std::vector<char*> argv{const_cast<char*>("xdotool")};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::execvp("xdotool", argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buffer[1024];
  for (ssize_t n = 0; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // "search" answers 1 when it finds nothing.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << "xdotool " << args.front();
  return text;
}

// The visible windows whose title matches `title`.
std::vector<std::string> windows(std::string_view title) {
  std::istringstream found(xdo({"search", "--onlyvisible", "--name", std::string(title)}));
  std::vector<std::string> ids;
  for (std::string id; found >> id;) ids.push_back(id);
  return ids;
}

// Polls `ready` every 100 ms for at most `limit`; false when it never held
// or the program ended first.
bool waitFor(Program& program, const std::function<bool()>& ready, seconds limit = seconds(90)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    if (program.Ended()) return false;
    std::this_thread::sleep_for(milliseconds(100));
  }
  return false;
}

// The first visible window of that title once there is one; empty when
// none came.
std::string awaitWindow(Program& program, std::string_view title) {
  std::string id;
  waitFor(program, [&] {
    const std::vector<std::string> ids = windows(title);
    if (!ids.empty()) id = ids.front();
    return !id.empty();
  });
  return id;
}

// Presses keys in the window, which gets the keyboard first.
void press(const std::string& window, const std::vector<std::string>& keys) {
  xdo({"windowfocus", "--sync", window});
  std::vector<std::string> args{"key", "--clearmodifiers"};
  args.insert(args.end(), keys.begin(), keys.end());
  xdo(args);
}

struct Geometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

Geometry geometry(const std::string& window) {
  std::map<std::string, int> values;
  std::istringstream lines(xdo({"getwindowgeometry", "--shell", window}));
  for (std::string line; std::getline(lines, line);) {
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = std::atoi(line.c_str() + equals + 1);
  }
  return {values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]};
}

// The screen as it is now.
struct Screenshot {
  Screenshot() {
    static const bool ready = gdk_init_check(nullptr, nullptr) != FALSE;
    if (!ready) return;
    GdkWindow* root = gdk_get_default_root_window();
    pixels = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                        gdk_window_get_height(root));
  }
  ~Screenshot() {
    if (pixels != nullptr) g_object_unref(pixels);
  }
  Screenshot(const Screenshot&) = delete;
  Screenshot& operator=(const Screenshot&) = delete;

  std::optional<std::array<guint8, 3>> At(int x, int y) const {
    if (pixels == nullptr || x < 0 || y < 0 || x >= gdk_pixbuf_get_width(pixels) ||
        y >= gdk_pixbuf_get_height(pixels)) {
      return std::nullopt;
    }
    const guint8* pixel = gdk_pixbuf_get_pixels(pixels) + y * gdk_pixbuf_get_rowstride(pixels) +
                          x * gdk_pixbuf_get_n_channels(pixels);
    return std::array<guint8, 3>{pixel[0], pixel[1], pixel[2]};
  }
  // Kept in the build tree (the test's working folder) for a look.
  void Save(const std::string& name) const {
    if (pixels != nullptr) gdk_pixbuf_save(pixels, name.c_str(), "png", nullptr, nullptr);
  }

  GdkPixbuf* pixels = nullptr;
};

// Whether the screen's pixel is `want`, give or take a little blending.
bool near(const std::optional<std::array<guint8, 3>>& pixel, const std::array<guint8, 3>& want) {
  if (!pixel) return false;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (std::abs(int{(*pixel)[i]} - int{want[i]}) > 4) return false;
  }
  return true;
}

// Whether the window shows the sign-in page: below the menu bar, the brand
// column on its left, the ground on its right.
bool showsSignIn(const std::string& window, const std::string& save_as) {
  const Geometry at = geometry(window);
  const Screenshot screen;
  // The last look is kept, drawn or not.
  screen.Save(save_as);
  const int middle = at.y + at.height / 2;
  return at.width > 100 && near(screen.At(at.x + 20, middle), kBrand) &&
         near(screen.At(at.x + at.width - 20, middle), kGround);
}

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

unsigned mode(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

// Quits through the application's Ctrl+Q; the sign-in page lets it go.
Finished quit(Program& program, const std::string& window) {
  press(window, {"ctrl+q"});
  return program.Wait();
}

TEST(Desktop, AFirstStartOpensTheDiscoveredFolderShowsTheSignInPageAndRemembersIt) {
  const Machine machine;
  // Where the earlier release kept its data, so that discovery finds it.
  const std::string stone = machine.home() + "/STONE";
  fs::rename(machine.workspace(), stone);
  const std::string remembered = machine.configuration() + "/workspace";
  {
    Program program({}, machine.displayEnv());
    const std::string chooser = awaitWindow(program, kWorkspaceChooser);
    ASSERT_FALSE(chooser.empty()) << program.Err();
    EXPECT_FALSE(fs::exists(remembered));
    // The chooser opened in the discovered folder: choosing takes it.
    press(chooser, {"alt+o"});
    const std::string window = awaitWindow(program, kMainTitle);
    ASSERT_FALSE(window.empty()) << program.Err();
    EXPECT_TRUE(waitFor(program, [&] { return showsSignIn(window, "quillstone-desktop.png"); }))
        << program.Err();
    EXPECT_EQ(read(remembered), stone);
    EXPECT_EQ(mode(remembered), 0600u);
    const Finished finished = quit(program, window);
    EXPECT_EQ(finished.status, 0) << finished.err;
  }
  // The next start opens the remembered folder without asking.
  Program again({}, machine.displayEnv());
  const std::string window = awaitWindow(again, kMainTitle);
  ASSERT_FALSE(window.empty()) << again.Err();
  EXPECT_TRUE(windows(kWorkspaceChooser).empty());
  EXPECT_TRUE(waitFor(again, [&] { return showsSignIn(window, "quillstone-desktop-again.png"); }));
  EXPECT_EQ(quit(again, window).status, 0);
}

TEST(Desktop, ShiftHeldAtStartBringsTheChooserAndACancelEndsQuietly) {
  const Machine machine;
  const std::string remembered = machine.configuration() + "/workspace";
  fs::create_directories(machine.configuration());
  writeFile(remembered, machine.workspace());
  xdo({"keydown", "shift"});
  Program program({}, machine.displayEnv());
  const std::string chooser = awaitWindow(program, kWorkspaceChooser);
  xdo({"keyup", "shift"});
  ASSERT_FALSE(chooser.empty()) << program.Err();
  press(chooser, {"Escape"});
  const Finished finished = program.Wait();
  EXPECT_EQ(finished.status, 0) << finished.err;
  EXPECT_EQ(messages(finished.err), "");
  EXPECT_EQ(read(remembered), machine.workspace());
}

TEST(Desktop, AnUnopenableRememberedFolderShowsTheMessageBox) {
  const Machine machine;
  const std::string broken = machine.home() + "/broken";
  fs::create_directories(broken);
  writeFile(broken + "/SYSTEM.DBF", "not a table");
  const std::string remembered = machine.configuration() + "/workspace";
  fs::create_directories(machine.configuration());
  writeFile(remembered, broken);
  Program program({}, machine.displayEnv());
  const std::string box = awaitWindow(program, kMainTitle);
  ASSERT_FALSE(box.empty()) << program.Err();
  // The message went to standard error too, and the box waits for its OK.
  const std::string message = messages(program.Err());
  EXPECT_TRUE(message.starts_with("truncated DBF header")) << message;
  EXPECT_LT(geometry(box).width, 800);
  Screenshot().Save("quillstone-desktop-alert.png");
  EXPECT_FALSE(program.Ended());
  press(box, {"Return"});
  const Finished finished = program.Wait();
  EXPECT_EQ(finished.status, 1);
  EXPECT_EQ(messages(finished.err), message);
  EXPECT_EQ(read(remembered), broken);
}

// The window's server as the page calls it, with SUPERVISOR signed in.
struct Session {
  int port = 0;
  std::string cookie{};

  http::ClientResponse call(const std::string& method, const std::string& target,
                            const nlohmann::json& body = nlohmann::json::object()) const {
    auto client = http::Client::Connect("127.0.0.1", static_cast<std::uint16_t>(port));
    EXPECT_TRUE(client) << client.error().message();
    if (!client) return {};
    // An answer may wait for the user.
    (*client)->timeout = seconds(120);
    http::ClientRequest request{.method = method, .target = target};
    if (method != "GET") {
      request.body = body.dump();
      request.headers.Set("Content-Type", "application/json");
    }
    if (!cookie.empty()) request.headers.Set("Cookie", cookie);
    auto answer = (*client)->Do(request);
    EXPECT_TRUE(answer) << answer.error().message();
    return answer ? *answer : http::ClientResponse{};
  }
};

// Once the window of `program` shows and its server listens, signs
// SUPERVISOR in with the temporary password "pw" and gives them one of
// their own; answers the window.
std::string signIn(Program& program, Session& session) {
  const std::string window = awaitWindow(program, kMainTitle);
  EXPECT_FALSE(window.empty()) << program.Err();
  std::optional<int> port;
  if (window.empty() ||
      !waitFor(program, [&] { return (port = listeningPort(program.pid())).has_value(); })) {
    ADD_FAILURE() << "no server: " << program.Err();
    return {};
  }
  session.port = *port;
  const auto cookieOf = [](const http::ClientResponse& answer, std::string fallback) {
    const std::string set = answer.headers.Get("Set-Cookie");
    return set.empty() ? fallback : set.substr(0, set.find(';'));
  };
  const http::ClientResponse signed_in =
      session.call("POST", "/api/signin", {{"User", "SUPERVISOR"}, {"Password", "pw"}});
  EXPECT_EQ(signed_in.status, 200) << signed_in.body;
  session.cookie = cookieOf(signed_in, "");
  const http::ClientResponse changed =
      session.call("POST", "/api/password", {{"Current", "pw"}, {"New", "a new password"}});
  EXPECT_EQ(changed.status, 200) << changed.body;
  session.cookie = cookieOf(changed, session.cookie);
  return window;
}

TEST(Desktop, TheBackupFolderRouteAnswersTheFolderChosenInTheDialog) {
  const Machine machine;
  ASSERT_EQ(machine.Run({"-dir", machine.workspace(), "set-user", "SUPERVISOR"}, "pw\n").status, 0);
  Program program({"-dir", machine.workspace()}, machine.displayEnv());
  Session session;
  const std::string window = signIn(program, session);
  ASSERT_FALSE(HasFailure());

  std::future<http::ClientResponse> chosen =
      std::async(std::launch::async, [&] { return session.call("POST", "/api/backup/folder"); });
  std::string chooser;
  waitFor(program, [&] {
    const std::vector<std::string> ids = windows(kBackupChooser);
    if (!ids.empty()) chooser = ids.front();
    return !chooser.empty() || chosen.wait_for(milliseconds(0)) == std::future_status::ready;
  });
  if (chooser.empty()) {
    const http::ClientResponse early = chosen.get();
    FAIL() << "no chooser; the route answered " << early.status << " " << early.body;
  }
  // Home, then choose it.
  press(chooser, {"alt+Home"});
  std::this_thread::sleep_for(milliseconds(700));
  press(chooser, {"alt+o"});
  const http::ClientResponse answer = chosen.get();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, nlohmann::json({{"path", machine.home()}}).dump() + "\n");
  EXPECT_EQ(quit(program, window).status, 0);
}

// SIGTERM while the window's program makes a backup: the window closes
// without asking, the program exits 0, and the backup is either answered
// with its archive whole or refused without one.
TEST(Desktop, SIGTERMDuringABackupDrainsAndExitsZero) {
  const Machine machine;
  ASSERT_EQ(machine.Run({"-dir", machine.workspace(), "set-user", "SUPERVISOR"}, "pw\n").status, 0);
  Program program({"-dir", machine.workspace()}, machine.displayEnv());
  Session session;
  signIn(program, session);
  ASSERT_FALSE(HasFailure());
  const auto prefs =
      nlohmann::json::parse(session.call("GET", "/api/backup/preferences").body, nullptr, false);
  ASSERT_TRUE(prefs.is_object());

  std::future<http::ClientResponse> made = std::async(std::launch::async, [&] {
    return session.call("POST", "/api/backup/create",
                        {{"kind", "full"}, {"version", prefs["state"]["version"]}});
  });
  // The backup is under way by then.
  std::this_thread::sleep_for(milliseconds(100));
  program.Signal(SIGTERM);
  const Finished finished = program.Wait(seconds(120));
  EXPECT_EQ(finished.signal, 0);
  EXPECT_EQ(finished.status, 0) << finished.err;
  // Refused, it leaves no archive behind; answered, its archive alone.
  const http::ClientResponse answer = made.get();
  std::vector<std::string> kept;
  if (answer.status == 200) {
    const auto archive = nlohmann::json::parse(answer.body, nullptr, false);
    ASSERT_TRUE(archive.is_object()) << answer.body;
    const std::string path = archive.value("path", "");
    kept.push_back(fs::path(path).filename());
    // A whole ZIP file ends with its central directory's end record.
    EXPECT_NE(read(path).rfind(std::string("PK\x05\x06", 4)), std::string::npos) << path;
  } else {
    EXPECT_GE(answer.status, 400) << answer.body;
  }
  const std::string backups = machine.workspace() + "/.tessaly/backups";
  EXPECT_EQ(fs::exists(backups) ? entries(backups) : std::vector<std::string>{}, kept)
      << answer.status << " " << answer.body;
}

}  // namespace
}  // namespace quillstone::zarerid
