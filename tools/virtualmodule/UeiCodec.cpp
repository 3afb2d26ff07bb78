/*
 * Decodes request payloads into UeiRequest and builds value and error replies that echo the
 * request's command, reply option and index.
 */
#include "UeiCodec.h"

namespace virtualmodule {

std::optional<UeiRequest> parseUeiRequest(const std::vector<uint8_t>& payload) {
  // Payloads shorter than three bytes, or without the request marker in the third byte, are not
  // requests.
  if (payload.size() < 3 || (payload[2] & kRequestMarker) == 0) return std::nullopt;
  UeiRequest request;
  request.command = payload[0];
  // The option is the low six bits and the index the low five; any bytes after the third are the
  // request's argument.
  request.option = payload[1] & 0x3F;
  request.read = (payload[1] & kReadBit) != 0;
  request.write = (payload[1] & kWriteBit) != 0;
  request.index = payload[2] & 0x1F;
  request.rest.assign(payload.begin() + 3, payload.end());
  return request;
}

Packet ueiValueReply(uint8_t address, const UeiRequest& request, uint32_t value, unsigned width) {
  Packet reply{address, {request.command, request.replyOption(), request.index}};
  appendBigEndian(reply.payload, value, width);
  return reply;
}

Packet ueiErrorReply(uint8_t address, const UeiRequest& request, ErrorCode error) {
  return Packet{
      address,
      {request.command, request.replyOption(), uint8_t(request.index | kErrorBit), code(error)}};
}

}  // namespace virtualmodule
