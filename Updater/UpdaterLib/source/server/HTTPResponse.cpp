/*
 * Keeps one GET's request text, status and body, appending body pieces while refusing any piece
 * that would pass MAX_ANSWER_SIZE.
 */
#include "HTTPResponse.h"

#include <stdexcept>

HTTPResponse::HTTPResponse(const std::string& request) : request(request), status(0) {}

void HTTPResponse::process(const char* data, size_t length) {
  // The limit is written as a subtraction, since body never exceeds MAX_ANSWER_SIZE, so a huge
  // length cannot wrap the sum.
  if (length > MAX_ANSWER_SIZE - body.size())
    throw std::length_error("answer larger than the largest firmware file");
  body.append(data, length);
}
