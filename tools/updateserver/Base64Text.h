#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace updatemirror {

// Standard base64 (RFC 4648 alphabet, "=" fill), the form in which the server sends files.
std::string Base64Text(const std::vector<uint8_t>& bytes);

}  // namespace updatemirror
