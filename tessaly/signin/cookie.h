// The name of the session cookie, shared by the sign-in routes that set it
// and the hosts that watch it.
#ifndef TESSALY_SIGNIN_COOKIE_H_
#define TESSALY_SIGNIN_COOKIE_H_

#include <string_view>

namespace tessaly::signin {

// The session cookie of a sign-in whose passkey origin is `passkey_origin`
// (empty in password mode): "__Host-tessaly_session" for an origin that
// begins with "https://", which browsers keep to that origin's host and to
// secure connections, else "tessaly_session".
constexpr std::string_view SessionCookie(std::string_view passkey_origin) {
  return passkey_origin.starts_with("https://") ? "__Host-tessaly_session" : "tessaly_session";
}

}  // namespace tessaly::signin

#endif  // TESSALY_SIGNIN_COOKIE_H_
