#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <stdexcept>
#include <string>

#include "HTTPResponse.h"

// One blocking HTTP GET. Transport failures throw std::runtime_error carrying the
// transport's own description; HTTP error statuses are returned, not thrown.
class HTTPRequest {
 public:
  // Ordered by name, byte-wise, which fixes the order of the query string.
  using Parameters = std::map<std::string, std::string>;

  // The whole request, from connecting to the last byte of the answer, may take no longer
  // than this. The largest answer the updater takes (MAX_ANSWER_SIZE, about 90 MB) arrives
  // within it at 25 kB/s (200 kbit/s), slower than any link a firmware download is
  // reasonably run over; beyond that a server that trickles bytes would hold the run for ever.
  static constexpr std::chrono::seconds LONGEST_DEADLINE = std::chrono::hours(1);

  // What the request itself gave up on: an answer larger than MAX_ANSWER_SIZE (stopped as it
  // arrives, before it is kept whole) or one not complete by the deadline. The text is meant
  // for the operator.
  class LimitExceeded : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  // url?name=value&name=value& — values are percent-encoded where they would split or end
  // the query (& = # ? + space, control and non-ASCII bytes); a "%" is kept, so values that
  // arrive encoded go back unchanged.
  static std::string BuildURL(const std::string& url, const Parameters& parameters);

  static HTTPResponse GET(const std::string& url, const Parameters& parameters,
                          std::chrono::seconds deadline = LONGEST_DEADLINE);
};
