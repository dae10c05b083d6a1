#pragma once
// DPAPI protection of the identity's private key for the current user: the two operations the
// identity store calls, over the qv::win stand-in of CryptProtectData / CryptUnprotectData.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/dpapi.h"

namespace qv::hardware_identity {

// Both operations pass only this flag: fail rather than prompt, always the user's scope.
inline constexpr qv::win::DWORD CRYPTPROTECT_UI_FORBIDDEN = qv::win::CRYPTPROTECT_UI_FORBIDDEN;
// The entropy every stored private key is protected with. Frozen: changing it makes every
// existing identity file undecryptable.
inline constexpr std::string_view DEFAULT_DPAPI_ENTROPY = "QV_Orvanta-DeviceKey-v1";

class DpapiError : public std::runtime_error {
 public:
  explicit DpapiError(const std::string& text, qv::win::DWORD win_error = 0)
      : std::runtime_error(text), win_error_(win_error) {}
  // The call's last error (ERROR_CANCELLED: the keyring holding the key stayed locked), or 0.
  qv::win::DWORD win_error() const { return win_error_; }

 private:
  qv::win::DWORD win_error_;
};

namespace detail {
using DATA_BLOB = qv::win::DATA_BLOB;
}  // namespace detail

// An input record and the buffer it points into; keep the buffer until the call returns.
struct MadeBlob {
  detail::DATA_BLOB record{0, nullptr};
  std::unique_ptr<qv::win::BYTE[]> buffer;
};
MadeBlob _make_blob(std::string_view data);

// Absent or empty entropy means none. Throws DpapiError.
std::string dpapi_protect(std::string_view plaintext,
                          std::optional<std::string_view> entropy = DEFAULT_DPAPI_ENTROPY);
std::string dpapi_unprotect(std::string_view blob, std::optional<std::string_view> entropy = DEFAULT_DPAPI_ENTROPY);

}  // namespace qv::hardware_identity
