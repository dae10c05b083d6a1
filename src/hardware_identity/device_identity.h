#pragma once
// The device identity: a random device id and an Ed25519 key pair per installation (or per
// account scope), kept in a small JSON file whose private key is DPAPI-protected. The identity
// signs server requests with four X-Device-* headers (signed_headers.cpp).
//
// An identity never changes after construction; share it as shared_ptr<const ClientDeviceIdentity>
// and sign from any thread. The private key stays inside the object: no call returns it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct evp_pkey_st;  // OpenSSL's EVP_PKEY

namespace qv::hardware_identity {

// Names the proof scheme in line 1 of the signed text; the server checks with the same label.
inline constexpr std::string_view PROOF_CONTEXT_LABEL = "QV-DEVICE-PROOF-V1";

// The four request headers, exactly in this order: X-Device-Id, X-Device-Timestamp,
// X-Device-Nonce, X-Device-Proof.
using DeviceSignedHeaders = std::vector<std::pair<std::string, std::string>>;

struct EvpPkeyFree {
  void operator()(evp_pkey_st* key) const noexcept;
};
using PrivateKey = std::unique_ptr<evp_pkey_st, EvpPkeyFree>;

class ClientDeviceIdentity {
 public:
  // Stores the five values unchanged; only the identity store builds identities.
  ClientDeviceIdentity(std::string device_id, PrivateKey private_key, std::string public_key_b64u,
                       std::string key_thumbprint, std::string identity_path);
  ClientDeviceIdentity(const ClientDeviceIdentity&) = delete;
  ClientDeviceIdentity& operator=(const ClientDeviceIdentity&) = delete;

  const std::string& device_id() const { return device_id_; }
  const std::string& public_key_b64u() const { return public_key_b64u_; }
  const std::string& key_thumbprint() const { return key_thumbprint_; }
  const std::string& identity_path() const { return identity_path_; }

  // Signs "label\nMETHOD\npath\nsha256hex(body)\ntimestamp\ndevice_id\nnonce" with plain Ed25519.
  // timestamp absent: now (whole seconds); nonce absent: 22 fresh base64url characters. An
  // empty nonce is kept as it is. Throws std::runtime_error when random or signing fails.
  DeviceSignedHeaders sign_request_headers(std::string_view method, std::string_view path,
                                           std::string_view body = {},
                                           std::optional<int64_t> timestamp = std::nullopt,
                                           std::optional<std::string> nonce = std::nullopt) const;

 private:
  std::string device_id_;
  PrivateKey private_key_;
  std::string public_key_b64u_;
  std::string key_thumbprint_;
  std::string identity_path_;
};

// The per-installation data directory: $LOCALAPPDATA if set and non-empty, else an absolute
// $XDG_DATA_HOME, else ~/.local/share, joined with "QV_Orvanta". Not created here.
std::string default_device_storage_dir();

// "device_identity.json" for an absent or blank scope, else "device_identity_" + the first 16
// hex digits of SHA-256 over the stripped scope + ".json" (letter case kept).
std::string _scoped_identity_filename(const std::optional<std::string>& account_scope = std::nullopt);

// Whether an account-scoped identity file exists; a blank scope answers false without touching
// the disk. An absent or empty storage_dir means the per-installation directory.
bool has_scoped_device_identity(const std::optional<std::string>& storage_dir,
                                const std::optional<std::string>& account_scope);

// Loads the identity file of the directory and scope, or creates it when nothing is there.
// Errors propagate unchanged (file system, JSON, base64, DpapiError, std::invalid_argument for
// a key that is not 32 bytes); a damaged file is never replaced.
std::shared_ptr<const ClientDeviceIdentity> load_or_create_device_identity(
    const std::optional<std::string>& storage_dir = std::nullopt,
    const std::optional<std::string>& account_scope = std::nullopt);

// RFC 7638 JWK thumbprint of an Ed25519 public key (its 32 raw bytes), base64url: 43 characters.
std::string _compute_jkt(std::string_view public_key_raw);

// base64url with the trailing "=" removed.
std::string _b64url_encode(std::string_view data);

}  // namespace qv::hardware_identity
