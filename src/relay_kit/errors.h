#pragma once
// Errors of the server client. A refusal by the server is an ApiClientError carrying the HTTP
// status and the server's text for the user; 426 and 428 have their own kinds. A failure to get a
// usable answer at all is a TransportError. No error text holds a token, a password or a body.
#include <stdexcept>
#include <string>

namespace qv::relay_kit {

class ApiClientError : public std::runtime_error {
 public:
  ApiClientError(int status_code, std::string detail);
  int status_code() const { return status_code_; }
  const std::string& detail() const { return detail_; }

 private:
  int status_code_;
  std::string detail_;
};

// HTTP 426: this client version is below the server's minimum; detail is the update notice.
class UpgradeRequiredError : public ApiClientError {
 public:
  explicit UpgradeRequiredError(std::string detail) : ApiClientError(426, std::move(detail)) {}
};

// HTTP 428: the current terms must be accepted first.
class TermsRequiredError : public ApiClientError {
 public:
  explicit TermsRequiredError(std::string detail) : ApiClientError(428, std::move(detail)) {}
};

class TransportError : public std::runtime_error {
 public:
  enum class Kind { ConnectionError, Timeout, BadReply };
  TransportError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

const char* transport_error_kind_name(TransportError::Kind kind);

}  // namespace qv::relay_kit
