// The booking reservations of the orders, the calendar configuration and
// the calendar window's display settings of one workspace.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "quillstone/calendar/view.h"
#include "quillstone/tessalyqs/workspace/bookings.h"
#include "quillstone/tessalyqs/workspace/natives.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/store/zarerid/errors.h"
#include "tessaly/store/zarerid/files.h"

namespace quillstone::tessalyqs {

namespace store = tessaly::store;
namespace value = tessaly::value;
namespace zarerid = tessaly::store::zarerid;
using tessaly::Context;
using tessaly::Result;
using tessaly::Status;

constexpr std::string_view kReservations = "reservations";
constexpr std::string_view kSettings = "settings";
constexpr std::string_view kViewKey = "calendar_view";
constexpr std::string_view kLegacyView = "SCHEDULE.INI";
constexpr std::size_t kLegacyViewBytes = 32769;
constexpr std::int64_t kMostMinutes = 60480;  // six weeks
constexpr std::int64_t kMostEstimate = 59999;

// All three members are written even when they are 0 or empty. A failing member returns at once
// and leaves the object open, so the output is then of no use.
Status zareridReservation::WriteJSON(tessaly::json::Writer& out) const {
  out.BeginObject();
  TY_TRY(tessaly::json::WriteMember(out, "Minutes", Minutes));
  TY_TRY(tessaly::json::WriteMember(out, "Estimate", Estimate));
  TY_TRY(tessaly::json::WriteMember(out, "Basis", Basis));
  out.EndObject();
  return {};
}

// When ReadObject reports no object, the result is a reservation with every member at its default.
// Ranges are not checked here; reservationFor does that.
Result<zareridReservation> zareridReservation::ReadJSON(const nlohmann::json& tree) {
  zareridReservation out;
  TY_ASSIGN_OR_RETURN(const bool present, tessaly::json::ReadObject(tree, "reservation"));
  if (!present) return out;
  TY_TRY(tessaly::json::ReadMember(tree, "Minutes", out.Minutes));
  TY_TRY(tessaly::json::ReadMember(tree, "Estimate", out.Estimate));
  TY_TRY(tessaly::json::ReadMember(tree, "Basis", out.Basis));
  return out;
}

Result<std::optional<zareridReservation>> reservationFor(const zarerid::Bucket& reservations,
                                                         std::string_view key) {
  auto stored = reservations.find(std::string(key));
  // No entry is kept apart from an entry full of zeros, because bookingDuration and the reset of
  // an estimate treat the two differently.
  if (stored == reservations.end()) return std::nullopt;
  TY_ASSIGN_OR_RETURN(zareridReservation entry,
                      readZareridJSON<zareridReservation>(stored->second));
  // Both limits are inclusive: 60480 minutes pass and 60481 fail. The error names the order, so a
  // statement that reads many reservations still tells which one is broken.
  if (entry.Minutes < 0 || entry.Minutes > kMostMinutes || entry.Estimate < 0 ||
      entry.Estimate > kMostEstimate) {
    return std::unexpected(schemaMismatch(fmt::format("reservation of order {}", key)));
  }
  return entry;
}

namespace {

// An integer argument from 1 to `most`.
Result<std::int64_t> minutesArgument(const value::Value& v, std::int64_t most) {
  // Kind and null are ruled out before the value is dereferenced below.
  if (v.Kind() != value::Integer || v.IsNull()) {
    return std::unexpected(schemaMismatch("booking minutes are no whole number"));
  }
  const std::int64_t n = *v.Integer();
  // 0 is refused although a stored 0 means none. A reservation is cleared with a null argument,
  // which bookingWrite handles before it gets here.
  if (n < 1 || n > most) {
    return std::unexpected(schemaMismatch(fmt::format("booking minutes {} out of range", n)));
  }
  return n;
}

// Selects which members of the reservation a write changes; the steps around that change are
// shared.
enum class booking { reserve, estimate, resetEstimate };

// Builds one of the three booking writes. Each reads the current entry, changes some members and
// saves the whole entry again, so a member that a kind does not touch survives.
zarerid::WriteFunction bookingWrite(booking kind) {
  // Reserve takes the order and its minutes, estimate takes the order, its minutes and the basis,
  // and a reset takes the order alone.
  const std::size_t arity = kind == booking::reserve ? 2 : kind == booking::estimate ? 3 : 1;
  return [kind, arity](const Context& ctx, zarerid::Writer& writer,
                       const std::vector<value::Value>& args) -> Result<std::int64_t> {
    if (args.size() != arity) return std::unexpected(unknownArguments());
    // An error from reading the order ends the write before any reservation is read or saved.
    TY_TRY(writer.Get(ctx, "ORDERS", {args[0]}));
    const std::string key = args[0].String();
    TY_ASSIGN_OR_RETURN(const zarerid::Bucket reservations, bucketOf(writer, kReservations));
    // The stored entry has to pass its checks first, so a broken one also stops a write that would
    // have replaced its values.
    TY_ASSIGN_OR_RETURN(const std::optional<zareridReservation> current,
                        reservationFor(reservations, key));
    zareridReservation next = current.value_or(zareridReservation{});
    if (kind == booking::reserve) {
      // Null minutes leave this 0. An entry of 90 minutes with an estimate of 45 thus becomes 0
      // and 45, with its basis unchanged.
      next.Minutes = 0;
      if (!args[1].IsNull()) {
        TY_ASSIGN_OR_RETURN(next.Minutes, minutesArgument(args[1], kMostMinutes));
      }
    } else if (kind == booking::estimate) {
      TY_ASSIGN_OR_RETURN(next.Estimate, minutesArgument(args[1], kMostEstimate));
      // A new estimate drops the minutes reserved before it, so the order has no reservation until
      // the next reserve.
      next.Minutes = 0;
      next.Basis = args[2].String();
    } else {
      // With no entry there is nothing to reset, so 0 is returned and no empty entry is created.
      // Where there is one, its reserved minutes stay.
      if (!current) return 0;
      next.Estimate = 0;
      next.Basis.clear();
    }
    return saveZareridJSON(writer, kReservations, key, next);
  };
}

Result<NativeRows> bookingDuration(const Context&, zarerid::Reader& reader,
                                   const std::vector<value::Value>& args) {
  if (args.size() != 1) return std::unexpected(unknownArguments());
  TY_ASSIGN_OR_RETURN(const zarerid::Bucket reservations, bucketOf(reader, kReservations));
  TY_ASSIGN_OR_RETURN(const std::optional<zareridReservation> entry,
                      reservationFor(reservations, args[0].String()));
  // An order without an entry gives no row, while an entry with 0 minutes gives one row holding
  // null.
  if (!entry) return NativeRows{};
  return NativeRows{
      {entry->Minutes == 0 ? value::Null(value::Integer) : value::NewInteger(entry->Minutes)}};
}

// Closes a descriptor on every path.
struct descriptor {
  // A negative number means that nothing was opened, so the destructor leaves it alone. An object
  // owns its descriptor and must not be copied, or the same number would be closed twice.
  int fd = -1;
  ~descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// The error number comes in as an argument, so it is read from errno at the failing call, before
// formatting could change it.
tessaly::Error fileError(std::string_view what, const std::string& path, int error) {
  return tessaly::Error::New(fmt::format("{} {}: {}", what, path, std::strerror(error)));
}

// The first bytes of the workspace's legacy display settings, opened
// inside the folder without following a link; none when there is no such
// file.
Result<std::optional<std::string>> legacyViewBytes(const std::string& folder) {
  // A missing file is an ordinary outcome and gives none; any other failure to resolve the path is
  // passed on.
  Result<std::string> path =
      zarerid::resolveFile((std::filesystem::path(folder) / kLegacyView).string());
  if (!path && path.error().Is(zarerid::ErrNotExist)) return std::nullopt;
  if (!path) return std::unexpected(path.error());
  descriptor dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd < 0) return std::unexpected(fileError("open", folder, errno));
  // Only the last part of the resolved path is used and opened relative to the folder's
  // descriptor, so the file has to lie directly in that folder.
  const std::string name = std::filesystem::path(*path).filename().string();
  // O_NOFOLLOW makes the open fail on a symbolic link, and O_NONBLOCK keeps it from waiting when
  // the name belongs to a pipe without a writer. The check for a regular file follows on the open
  // descriptor.
  descriptor file{::openat(dir.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)};
  if (file.fd < 0) {
    // The file may vanish between resolving and opening it, and that counts as having none.
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(fileError("open", *path, errno));
  }
  struct stat info {};
  // Asks the descriptor and not the path, so the answer is about the very file that is read below.
  if (::fstat(file.fd, &info) != 0) return std::unexpected(fileError("stat", *path, errno));
  if (!S_ISREG(info.st_mode)) {
    return std::unexpected(
        tessaly::Errorf("{}: {} is no regular file", zarerid::ErrUnsupported, *path));
  }
  std::string bytes(kLegacyViewBytes, '\0');
  std::size_t held = 0;
  // A read may return fewer bytes than asked for, so the loop goes on until the buffer is full or
  // the file ends. An interrupted read is repeated. A file longer than the buffer is cut there
  // without an error.
  while (held < bytes.size()) {
    const ssize_t got = ::read(file.fd, bytes.data() + held, bytes.size() - held);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(fileError("read", *path, errno));
    if (got == 0) break;
    held += static_cast<std::size_t>(got);
  }
  // Drops the unused zero bytes. An empty file gives an empty string, which is not the same as
  // none.
  bytes.resize(held);
  return bytes;
}

std::string lowerHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The bytes are taken as unsigned so that the shift gives an index from 0 to 15 for values above
  // 127 too. The byte 0x5B becomes "5b".
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

// Gives one row in which exactly one of two columns is set: the saved view as text, or the legacy
// file as hex, which carries any byte through a text column.
zarerid::ReadFunction boardView(std::string folder) {
  return [folder = std::move(folder)](const Context&, zarerid::Reader& reader,
                                      const std::vector<value::Value>& args) -> Result<NativeRows> {
    if (!args.empty()) return std::unexpected(unknownArguments());
    TY_ASSIGN_OR_RETURN(const zarerid::Bucket settings, bucketOf(reader, kSettings));
    // A saved view wins, and the legacy file is then not even opened. With neither there are no
    // rows.
    if (auto saved = settings.find(std::string(kViewKey)); saved != settings.end()) {
      TY_ASSIGN_OR_RETURN(value::Value text, value::NewText(saved->second));
      return NativeRows{{std::move(text), value::Null(value::Text)}};
    }
    TY_ASSIGN_OR_RETURN(const std::optional<std::string> legacy, legacyViewBytes(folder));
    if (!legacy) return NativeRows{};
    TY_ASSIGN_OR_RETURN(value::Value hex, value::NewText(lowerHex(*legacy)));
    return NativeRows{{value::Null(value::Text), std::move(hex)}};
  };
}

Result<std::int64_t> saveView(const Context&, zarerid::Writer& writer,
                              const std::vector<value::Value>& args) {
  if (args.size() != 1) return std::unexpected(schemaMismatch("calendar view wanted"));
  const std::string text = args[0].String();
  // The view is decoded and checked only to refuse a bad one. What gets stored is the caller's
  // text as it came, not a new encoding of it.
  TY_ASSIGN_OR_RETURN(const calendar::View view, readZareridJSON<calendar::View>(text));
  if (Status checked = view.Check(); !checked) {
    return std::unexpected(schemaMismatch(checked.error().message()));
  }
  TY_TRY(writer.Annotate(kSettings, kViewKey, text));
  return 1;
}

// The text is moved into the returned function, which outlives this call and gives the same text
// each time.
zarerid::ReadFunction reportCalendar(std::string encoded) {
  return
      [encoded = std::move(encoded)](const Context&, zarerid::Reader&,
                                     const std::vector<value::Value>& args) -> Result<NativeRows> {
        if (!args.empty()) return std::unexpected(unknownArguments());
        TY_ASSIGN_OR_RETURN(value::Value text, value::NewText(encoded));
        return NativeRows{{std::move(text)}};
      };
}

// Answers with no rows, so callers get an empty result and not an unknown statement.
Result<NativeRows> importedSlots(const Context&, zarerid::Reader&,
                                 const std::vector<value::Value>& args) {
  if (!args.empty()) return std::unexpected(unknownArguments());
  return NativeRows{};
}

}  // namespace

void zareridCalendar(zarerid::Statements& out, const std::string& folder,
                     const calendar::Config& config) {
  // Runs before the entries below are set by name, so one of them would replace a board statement
  // of the same name.
  zareridBoard(out);
  // The configuration is kept as the definition saw it: a changed slot
  // file is seen at the next build of the definition. One that cannot be
  // written answers its error at every call.
  Result<std::string> encoded = tessaly::json::ToText(config);
  if (encoded) {
    out.Reads["qs.report.calendar"] = reportCalendar(std::move(*encoded));
  } else {
    // The error is copied into the function because encoded is gone once this call returns. The
    // other statements are still registered, so a configuration that cannot be written fails only
    // its own read.
    out.Reads["qs.report.calendar"] = [failed = encoded.error()](
                                          const Context&, zarerid::Reader&,
                                          const std::vector<value::Value>&) -> Result<NativeRows> {
      return std::unexpected(failed);
    };
  }
  out.Reads["qs.report.importedSlots"] = importedSlots;
  // The function keeps its own copy of the folder and looks for the legacy file at each call,
  // unlike the configuration, which is fixed here.
  out.Reads["qs.board.view"] = boardView(folder);
  out.Writes["qs.board.saveView"] = saveView;
  out.Reads["qs.booking.duration"] = bookingDuration;
  out.Writes["qs.booking.reserve"] = bookingWrite(booking::reserve);
  out.Writes["qs.booking.estimate"] = bookingWrite(booking::estimate);
  out.Writes["qs.booking.resetEstimate"] = bookingWrite(booking::resetEstimate);
}

}  // namespace quillstone::tessalyqs
