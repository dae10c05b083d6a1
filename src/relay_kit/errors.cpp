/*
 * Builds the what() text of a server refusal, "HTTP 426: " and the detail for example, and names
 * the transport error kinds.
 */
#include "relay_kit/errors.h"

namespace qv::relay_kit {

// The base class is initialized first, so it reads detail before detail_ moves it away.
ApiClientError::ApiClientError(int status_code, std::string detail)
    : std::runtime_error("HTTP " + std::to_string(status_code) + ": " + detail),
      status_code_(status_code),
      detail_(std::move(detail)) {}

const char* transport_error_kind_name(TransportError::Kind kind) {
  switch (kind) {
    case TransportError::Kind::ConnectionError:
      return "ConnectionError";
    case TransportError::Kind::Timeout:
      return "Timeout";
    case TransportError::Kind::BadReply:
      return "BadReply";
  }
  return "TransportError";
}

}  // namespace qv::relay_kit
