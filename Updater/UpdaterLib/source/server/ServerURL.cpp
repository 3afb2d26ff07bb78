#include "ServerURL.h"

#include <strings.h>

namespace server_url {

namespace {

bool _starts_with_scheme(const std::string& url, const char* scheme) {
  const size_t length = std::char_traits<char>::length(scheme);
  return url.size() > length && strncasecmp(url.c_str(), scheme, length) == 0;
}

}  // namespace

bool IsHTTP(const std::string& url) {
  return _starts_with_scheme(url, "http://") || _starts_with_scheme(url, "https://");
}

std::string WithoutCredentials(const std::string& url) {
  // Without a scheme the text is still shown (as a refused -u), so it is read the same way.
  const size_t scheme = url.find("://");
  const size_t authority = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t end = url.find_first_of("/?#", authority);
  // The last "@" of the authority ends the user information, which may itself hold "@".
  if (end == authority) return url;
  const size_t at = url.rfind('@', end == std::string::npos ? std::string::npos : end - 1);
  if (at == std::string::npos || at < authority) return url;
  return url.substr(0, authority) + url.substr(at + 1);
}

}  // namespace server_url
