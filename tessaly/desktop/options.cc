/*
 * Settles what a window starts with and where it goes. normalized fills gaps in the options and
 * rejects a blank name or an unusable URL, while startupSizing and restoredBounds work on plain
 * numbers without touching a screen. Saved bounds leave as JSON text through encodeBounds and
 * writeBoundsFile and come back through decodeBounds. decodeBounds checks the text's shape and
 * restoredBounds applies the size and screen rules, so reading a file back needs both, in that
 * order.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "tessaly/base/json.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/desktop/internal.h"

namespace tessaly::desktop {
namespace {

constexpr int kDefaultWidth = 1440;
constexpr int kDefaultHeight = 900;
// Room left around the window on the work area at start-up.
constexpr int kMarginWidth = 32;
constexpr int kMarginHeight = 80;
// The available size without a usable primary screen.
constexpr size kFallbackSize{1100, 720};
constexpr size kMinimumSize{960, 640};

Error systemError(std::string_view what, const std::string& path, int code) {
  return Error::New(fmt::format("desktop: {} {}: {}", what, path, std::strerror(code)));
}

}  // namespace

bool blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return std::isspace(c) != 0; });
}

Result<WindowOptions> normalized(WindowOptions options) {
  if (blank(options.Name)) return std::unexpected(Error(ErrNameRequired));
  // A title of spaces is kept; just an empty one falls back to the name.
  if (options.Title.empty()) options.Title = options.Name;
  if (options.Width <= 0) options.Width = kDefaultWidth;
  if (options.Height <= 0) options.Height = kDefaultHeight;
  if (!usableOrigin(options.URL)) return std::unexpected(Error(ErrURLRequired));
  return options;
}

startupSize startupSizing(const std::optional<rect>& primary_area, int width, int height) {
  size available = kFallbackSize;
  if (primary_area && primary_area->width > 0 && primary_area->height > 0) {
    // An area of 1280x800 leaves 1248x720, so a wished 1440x900 opens at 1248x720. The 1 keeps a
    // tiny area from giving a zero or negative size.
    available = {std::min(std::max(primary_area->width - kMarginWidth, 1), kDefaultWidth),
                 std::min(std::max(primary_area->height - kMarginHeight, 1), kDefaultHeight)};
  }
  const size window{std::min(width, available.width), std::min(height, available.height)};
  // The minimum never exceeds the window: a 768x520 window gets 768x520, not 960x640.
  return {.window = window,
          .minimum = {std::min(window.width, kMinimumSize.width),
                      std::min(window.height, kMinimumSize.height)}};
}

std::optional<rect> restoredBounds(const rect& saved, const std::vector<screen>& screens) {
  if (saved.width < kMinSavedWidth || saved.height < kMinSavedHeight) return std::nullopt;
  for (const screen& s : screens) {
    const rect& area = s.work_area;
    // The comparisons are strict, so bounds that merely touch a screen's edge are not on it.
    const bool overlaps = saved.x < area.x + area.width && saved.y < area.y + area.height &&
                          area.x < saved.x + saved.width && area.y < saved.y + saved.height;
    if (!overlaps) continue;
    rect out;
    out.width = std::min(saved.width, area.width);
    out.height = std::min(saved.height, area.height);
    // A saved x of 1800 with width 1000 on an area 1920 wide from 0 becomes 920, which brings the
    // whole window back into view.
    out.x = std::max(area.x, std::min(saved.x, area.x + area.width - out.width));
    out.y = std::max(area.y, std::min(saved.y, area.y + area.height - out.height));
    return out;
  }
  return std::nullopt;
}

std::string encodeBounds(const rect& bounds) {
  json::Writer out;
  out.BeginObject();
  // decodeBounds reads these same four keys, so a renamed key must change in both.
  out.Key("X").Int(bounds.x);
  out.Key("Y").Int(bounds.y);
  out.Key("Width").Int(bounds.width);
  out.Key("Height").Int(bounds.height);
  out.EndObject();
  return std::move(out).Take() + "\n";
}

Result<rect> decodeBounds(std::string_view text) {
  TY_ASSIGN_OR_RETURN(const nlohmann::json tree, json::Parse(text));
  if (!tree.is_object()) return std::unexpected(json::WrongType("bounds", "an object", tree));
  rect out;
  TY_TRY(json::ReadMember(tree, "X", out.x));
  TY_TRY(json::ReadMember(tree, "Y", out.y));
  TY_TRY(json::ReadMember(tree, "Width", out.width));
  TY_TRY(json::ReadMember(tree, "Height", out.height));
  return out;
}

Status writeBoundsFile(const std::string& path, const rect& bounds) {
  const std::string text = encodeBounds(bounds);
  std::string temporary = path + ".tmp-XXXXXX";
  const int fd = ::mkstemp(temporary.data());  // mode 0600
  if (fd < 0) return std::unexpected(systemError("create", temporary, errno));
  const auto fail = [&](std::string_view what, const std::string& name) {
    // Read first, because close and unlink may change errno.
    const int code = errno;
    if (fd >= 0) ::close(fd);
    ::unlink(temporary.c_str());
    return std::unexpected(systemError(what, name, code));
  };
  for (std::size_t written = 0; written < text.size();) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    // An interrupted write is tried again; a short one goes on from where it stopped.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("write", temporary);
    written += static_cast<std::size_t>(n);
  }
  // Synced before the rename, so the final name does not come to stand for data that never reached
  // the disk.
  if (::fchmod(fd, 0600) != 0 || ::fsync(fd) != 0) return fail("write", temporary);
  ::close(fd);
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    // The descriptor is closed by now, so this failure cannot go through fail, which would close
    // it again.
    const int code = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(systemError("replace", path, code));
  }
  return {};
}

}  // namespace tessaly::desktop
