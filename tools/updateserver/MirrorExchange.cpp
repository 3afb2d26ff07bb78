/*
 * Splits a request target into a percent-decoded path and its query pairs. The path keeps "+" as
 * it is, while query names and values read "+" as a space.
 */
#include "MirrorExchange.h"

namespace updatemirror {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" without two hex digits after it stays as it is; the value checks reject it later.
std::string Decode(const std::string& text, bool plusIsSpace) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Requires both digits to exist and be hex: "%20" becomes a space, while "%zz" and a "%4" at
    // the very end are copied as they are.
    if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
        HexDigit(text[i + 2]) >= 0) {
      decoded.push_back(static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2])));
      i += 2;
    } else if (plusIsSpace && text[i] == '+') {
      decoded.push_back(' ');
    } else {
      decoded.push_back(text[i]);
    }
  }
  return decoded;
}

}  // namespace

MirrorRequest ParseTarget(const std::string& target) {
  MirrorRequest request;
  const size_t query = target.find('?');
  // With no "?", substr with npos takes the whole target as the path.
  request.path = Decode(target.substr(0, query), false);
  if (query == std::string::npos) return request;
  size_t start = query + 1;
  // The "<=" lets the pair after the last "&" be read even when it is empty. start then reaches
  // size + 1, and the loop ends.
  while (start <= target.size()) {
    size_t end = target.find('&', start);
    if (end == std::string::npos) end = target.size();
    const std::string pair = target.substr(start, end - start);
    if (!pair.empty()) {
      const size_t equals = pair.find('=');
      // A pair without "=" gets an empty value, so "op" alone reads as op set to "".
      request.parameters.emplace_back(
          Decode(pair.substr(0, equals), true),
          equals == std::string::npos ? std::string() : Decode(pair.substr(equals + 1), true));
    }
    start = end + 1;
  }
  return request;
}

}  // namespace updatemirror
