// The desktop host: the application in a native web-view window on a
// loopback HTTP server of its own, with the page bridge between the host and
// the page (the close handshake, printing, and the rules by which the page's
// messages are trusted).
//
// RunWindow and Host::Run must be called on the thread that owns the user
// interface (the process's main thread). The pure functions below may be
// called from any thread.
#ifndef TESSALY_DESKTOP_DESKTOP_H_
#define TESSALY_DESKTOP_DESKTOP_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/host/host.h"
#include "tessaly/web/http/http.h"

namespace tessaly::desktop {

inline constexpr ErrorKind ErrNameRequired{"desktop: application name required"};
inline constexpr ErrorKind ErrURLRequired{"desktop: application HTTP(S) URL required"};
inline constexpr ErrorKind ErrEmbeddedURL{
    "desktop: embedded Host chooses its own loopback URL; use RunWindow for an external service"};
inline constexpr ErrorKind ErrHandlerRequired{"desktop: application handler required"};

// The description of the window.
struct WindowOptions {
  // The application's name: the title of the application menu, the text of
  // its quit item, and the titles of the quit-anyway dialog and the print
  // window. Required.
  std::string Name{};
  // The main window's title; empty: Name.
  std::string Title{};
  std::string Description{};
  // The page the window shows: an http or https URL with a host name and no
  // user information. Host sets it itself.
  std::string URL{};
  // The single-instance lock's identifier; empty: no lock.
  std::string InstanceID{};
  // The web view's data folder (cookies, storage, caches); empty: the
  // platform's default folder.
  std::string WebViewDataPath{};
  // Where the window's bounds are kept between runs; empty: not kept.
  std::string BoundsFile{};
  // The wished size; 0 or less: 1440 × 900.
  int Width = 0;
  int Height = 0;
  // Receives the errors of printing; absent: an information box titled
  // "Print / Save PDF" shows the error's text.
  std::function<void(const Error&)> OnError{};
};

// Serves a handler on a free loopback port and shows it in the window until
// the window's run ends: an approved close or quit, the end of the context,
// or the end of the HTTP server. On the way out the HTTP server is drained
// and then the context's shutdown scope is run.
class Host : public host::Host {
 public:
  // Its URL must be left empty.
  WindowOptions Window{};
  // The limit of the HTTP server's drain; 0 or less: 10 seconds.
  std::chrono::milliseconds ShutdownTimeout{0};

  Status Run(const Context& ctx, std::shared_ptr<const web::http::Handler> handler) const override;
};

// Shows a window on an HTTP(S) service that already runs at options.URL and
// returns when the window's event loop ends.
Status RunWindow(const Context& ctx, const WindowOptions& options);

// ---- The page bridge.

// A document the page asks the host to print.
struct PrintRequest {
  std::string html{};
  // Carried with the request; the document's own page style decides the
  // orientation.
  bool landscape = false;
};

// The largest print message accepted, its prefix included.
inline constexpr std::size_t PrintLimit = 8 * 1024 * 1024;

// Reads a "tessaly:print:" message: "invalid print request" for another
// prefix or a message over PrintLimit, the JSON decoder's error, "empty
// print document" for a document without "<html". The html comes back with
// a content security policy that lets it run no script and load nothing:
// right after its "<head>", or in front of the whole document when it has
// no bare head tag.
Result<PrintRequest> ParsePrintRequest(std::string_view message);

// Both are http(s) URLs with a host name and no user information, of the
// same scheme, host and port (an absent port is the scheme's default),
// letter case aside.
bool SameOrigin(std::string_view a, std::string_view b);

// Whether a page message comes from the main window's top document on the
// application's own origin: the sender's and the top document's URLs share
// the application's origin and have the same path and query. The platform
// "linux" also requires the main-frame flag; "windows" does not consult it.
bool TrustedMessageSource(std::string_view platform, std::string_view app_url,
                          std::string_view sender_url, std::string_view top_url, bool main_frame);

// The script that asks the page to close for the close request `id`: it
// calls the page's tessalyRequestClose (else tessalyHost.exit) and reports
// "tessaly:close-done:<id>" when that settles or the page opens a dialog
// element, and tessalyHost.exitUnavailable when it fails.
std::string WatchedCloseScript(std::uint64_t id);

}  // namespace tessaly::desktop

#endif  // TESSALY_DESKTOP_DESKTOP_H_
