#pragma once

#include <string>

// The update server's base URL as the operator gives it.
namespace server_url {

// True for an http:// or https:// URL (the scheme in any case) with something after it:
// the only transports the updater speaks to its server.
bool IsHTTP(const std::string& url);

// The URL for messages and logs: a user name and password in it ("scheme://user:pw@host")
// are left out, since whoever reads the output need not know them.
std::string WithoutCredentials(const std::string& url);

}  // namespace server_url
