// The identity object and its request proof: plain Ed25519 over a seven-line canonical text.
#include "common/clock.h"
#include "common/crypto.h"
#include "common/unicode.h"
#include "hardware_identity/device_identity.h"
#include "hardware_identity/ed25519_keys.h"

namespace qv::hardware_identity {

ClientDeviceIdentity::ClientDeviceIdentity(std::string device_id, PrivateKey private_key, std::string public_key_b64u,
                                           std::string key_thumbprint, std::string identity_path)
    : device_id_(std::move(device_id)),
      private_key_(std::move(private_key)),
      public_key_b64u_(std::move(public_key_b64u)),
      key_thumbprint_(std::move(key_thumbprint)),
      identity_path_(std::move(identity_path)) {}

DeviceSignedHeaders ClientDeviceIdentity::sign_request_headers(std::string_view method, std::string_view path,
                                                               std::string_view body, std::optional<int64_t> timestamp,
                                                               std::optional<std::string> nonce) const {
  // The cast drops the fraction: 1700000000.9 becomes 1700000000.
  const int64_t ts = timestamp ? *timestamp : static_cast<int64_t>(qv::wall_time_now());
  // One text serves both the signed lines and the header, so the two cannot differ.
  const std::string ts_text = std::to_string(ts);
  const std::string used_nonce = nonce ? std::move(*nonce) : qv::token_urlsafe(16);

  std::string text;
  // Only a size hint: 64 is the length of the hex digest and 6 the number of newlines between the
  // seven fields.
  text.reserve(PROOF_CONTEXT_LABEL.size() + method.size() + path.size() + 64 + ts_text.size() + device_id_.size() +
               used_nonce.size() + 6);
  text.append(PROOF_CONTEXT_LABEL).append("\n");
  // Upper-cased so that "post" and "POST" sign the same text.
  text.append(qv::py_upper(method)).append("\n");
  text.append(path).append("\n");
  // An empty body is hashed as well, so this line is present with 64 digits even for a request
  // without one.
  text.append(qv::hex_lower(qv::sha256(body))).append("\n");
  text.append(ts_text).append("\n");
  text.append(device_id_).append("\n");
  // The last field has no newline after it; adding one would change the signed bytes.
  text.append(used_nonce);

  // Method, path and body hash are not sent here, so a verifier has to rebuild those lines from
  // the request itself.
  return {{"X-Device-Id", device_id_},
          {"X-Device-Timestamp", ts_text},
          {"X-Device-Nonce", used_nonce},
          {"X-Device-Proof", _b64url_encode(detail::ed25519_sign(private_key_, text))}};
}

}  // namespace qv::hardware_identity
