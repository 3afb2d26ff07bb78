#include "HTTPRequest.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "Log.h"
#include "ServerURL.h"

namespace {

constexpr int kShownBytes = 100;
constexpr long kConnectTimeoutSeconds = 30;
constexpr long kStallTimeoutSeconds = 60;  // with not a byte arriving

// Where the answer goes, and which of the request's own bounds, if any, stopped it.
struct Receiver {
  HTTPResponse& response;
  std::chrono::steady_clock::time_point deadline;
  bool tooLarge;
  bool late;
};

size_t _rcv_data(char* data, size_t size, size_t count, void* user) {
  Receiver* receiver = static_cast<Receiver*>(user);
  HTTPResponse* response = &receiver->response;
  size_t length = size * count;
  // The piece is not zero-terminated, so the precision must never exceed what arrived.
  int shown = static_cast<int>(std::min<size_t>(length, kShownBytes));
  Log::log(DEBUG_ServerComm, "rcv_data called (..., %d, %d, %08X) [%*.*s]\n",
           static_cast<int>(size), static_cast<int>(count),
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(response)), kShownBytes, shown, data);
  // No exception may cross the transport library; a short count makes it abort instead.
  try {
    response->process(data, length);
  } catch (const std::length_error&) {
    receiver->tooLarge = true;
    return 0;
  } catch (const std::exception&) { return 0; }
  Log::log(DEBUG_ServerComm, "rcv_data returns %d\n", static_cast<int>(length));
  return length;
}

// Called about once a second whatever the transfer does (connecting, waiting, receiving);
// a non-zero answer aborts it.
int _progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  Receiver* receiver = static_cast<Receiver*>(user);
  receiver->late = std::chrono::steady_clock::now() >= receiver->deadline;
  return receiver->late ? 1 : 0;
}

// Owns the easy handle so that every exit path releases it.
class CurlHandle {
 public:
  CurlHandle() : handle(curl_easy_init()) {
    if (handle == nullptr) throw std::runtime_error("Could not create curl instance");
  }
  ~CurlHandle() { curl_easy_cleanup(handle); }
  CurlHandle(const CurlHandle&) = delete;
  CurlHandle& operator=(const CurlHandle&) = delete;
  CURL* get() const { return handle; }

 private:
  CURL* handle;
};

void _check(CURLcode code) {
  if (code != CURLE_OK) throw std::runtime_error(curl_easy_strerror(code));
}

// Bytes that would end the value or start another parameter, or that are no URL text at all.
bool _needs_encoding(unsigned char c) {
  return c <= ' ' || c >= 0x7F || strchr("&=#?+", c) != nullptr;
}

std::string _encoded(const std::string& value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char c : value) {
    if (_needs_encoding(c)) {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0x0F];
    } else {
      encoded += static_cast<char>(c);
    }
  }
  return encoded;
}

}  // namespace

std::string HTTPRequest::BuildURL(const std::string& url, const Parameters& parameters) {
  std::string request = url;
  if (!parameters.empty()) request += "?";
  for (const auto& [name, value] : parameters)
    request += _encoded(name) + "=" + _encoded(value) + "&";
  return request;
}

HTTPResponse HTTPRequest::GET(const std::string& url, const Parameters& parameters,
                              std::chrono::seconds deadline) {
  CurlHandle curl;
  HTTPResponse response(BuildURL(url, parameters));
  Receiver receiver{response, std::chrono::steady_clock::now() + deadline, false, false};

  _check(curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, _rcv_data));
  _check(curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &receiver));
  _check(curl_easy_setopt(curl.get(), CURLOPT_URL, response.get_request().c_str()));
  // Whatever URL a caller passes, the request speaks nothing but HTTP.
  _check(curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https"));
  // A server that stops answering must end the run with an error, not hold it for ever.
  _check(curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds));
  _check(curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L));
  _check(curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, kStallTimeoutSeconds));
  // Nor may one that keeps sending a byte now and then.
  _check(curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L));
  _check(curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, _progress));
  _check(curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &receiver));
  // Firmware is only as trustworthy as the server it came from: an https server must prove
  // who it is against the system's certificate authorities, whatever the library's build
  // defaults. There is deliberately no switch to turn this off.
  _check(curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYPEER, 1L));
  _check(curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYHOST, 2L));

  Log::log(DEBUG_ServerComm, "GET(%s)\n",
           server_url::WithoutCredentials(response.get_request()).c_str());
  const CURLcode performed = curl_easy_perform(curl.get());
  if (receiver.tooLarge)
    throw LimitExceeded("Server answer larger than " +
                        std::to_string(HTTPResponse::MAX_ANSWER_SIZE) + " bytes");
  if (receiver.late)
    throw LimitExceeded("Server answer not complete within " + std::to_string(deadline.count()) +
                        " seconds");
  _check(performed);

  long code = 0;
  _check(curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &code));
  response.set_status(code);
  return response;
}
