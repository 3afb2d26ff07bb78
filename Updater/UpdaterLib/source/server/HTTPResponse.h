#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "BirdFile.h"

// The outcome of one GET: what was asked for, the HTTP status and the whole body.
class HTTPResponse {
 public:
  // The largest answer body taken: a whole firmware file of the largest size the loader
  // accepts, in base64 (4 characters for every 3 bytes), plus 64 KiB for the other lines
  // and their line ends. Anything larger is no answer of this server's, and keeping it would
  // let a server fill memory and disk.
  static constexpr size_t MAX_ANSWER_SIZE = (BirdFile::MAX_FILE_SIZE + 2) / 3 * 4 + 64 * 1024;

  explicit HTTPResponse(const std::string& request);

  const std::string& get_request() const { return request; }
  int64_t get_status() const { return status; }
  void set_status(int64_t code) { status = code; }
  const std::string& get_response() const { return body; }

  // Body pieces arrive in transfer order; each is appended as it comes. Throws
  // std::length_error, keeping nothing of the piece, when the body would grow beyond
  // MAX_ANSWER_SIZE.
  void process(const char* data, size_t length);

 private:
  std::string request;
  int64_t status;  // stays 0 until the transfer has completed
  std::string body;
};
