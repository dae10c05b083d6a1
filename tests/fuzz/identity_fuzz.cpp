// The device identity file: an identity or a named error, the file left as it was, and a signed
// request whose headers either carry no CR, LF or NUL or are refused before anything is sent.
// "@SEALED@" in the input stands for RFC 8032 TEST 1's key sealed under this run's fake
// DPAPI, so inputs reach the paths behind a valid key.
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "common/crypto.h"
#include "common/json_parse.h"
#include "common/http.h"
#include "fuzz/fuzz_check.h"
#include "hardware_identity/device_identity.h"
#include "hardware_identity/dpapi_protection.h"
#include "platform/dpapi.h"
#include "support/fake_dpapi.h"

namespace {

namespace hi = qv::hardware_identity;
namespace fs = std::filesystem;

const std::string& sealed_test_key() {
  static const std::string b64 = [] {
    const std::string secret("\x9d\x61\xb1\x9d\xef\xfd\x5a\x60\xba\x84\x4a\xf4\x92\xec\x2c\xc4\x44\x49\xc5\x69\x7b\x32\x69\x19\x70\x3b\xac\x03\x1c\xae\x7f\x60", 32);
    return qv::base64_encode(hi::dpapi_protect(secret));
  }();
  return b64;
}

std::string expand(std::string text) {
  static const std::string mark = "@SEALED@";
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
    text.replace(at, mark.size(), sealed_test_key());
    at += sealed_test_key().size();
  }
  return text;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool has_break(const std::string& s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos; }

// A request with the signed headers, sent to a closed loopback port: refused as it is built when
// a header value is unfit, else it may only fail to connect.
void check_signed_request(const hi::ClientDeviceIdentity& id) {
  qv::http::Request req;
  req.method = "POST";
  req.url = "http://127.0.0.1:9/api/v2/consent";
  req.body = "{}";
  req.timeout_s = 1;
  req.headers = id.sign_request_headers("POST", "/api/v2/consent", "{}");
  bool unfit = false;
  for (const auto& [name, value] : req.headers) unfit = unfit || has_break(value);
  try {
    qv::http::send(req);
    qv::fuzz::check(!unfit, "unfit header sent");
  } catch (const std::invalid_argument&) {
    qv::fuzz::check(unfit, "fit headers refused");
  } catch (const qv::http::HttpTransportError&) {
    qv::fuzz::check(!unfit, "unfit header reached the connection");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qv::test::ScopedFakeDpapi dpapi;
  const fs::path dir = qv::fuzz::scratch_dir() / "identity";
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  const fs::path file = dir / hi::_scoped_identity_filename();
  const std::string text = expand(std::string(qv::fuzz::text_of(data, size)));
  {
    std::ofstream out(file, std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }

  // The blob reader on the raw bytes: a clean refusal or plaintext, never more.
  {
    qv::win::DATA_BLOB in{static_cast<qv::win::DWORD>(size), const_cast<qv::win::BYTE*>(data)};
    qv::win::DATA_BLOB out{0, nullptr};
    if (qv::win::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out)) qv::win::LocalFree(out.pbData);
  }

  std::shared_ptr<const hi::ClientDeviceIdentity> id;
  try {
    id = hi::load_or_create_device_identity(dir.string());
  } catch (const nlohmann::json::parse_error&) {
  } catch (const nlohmann::json::exception& e) {
    // Text the parser refuses is reported as malformed, never as an entry of the wrong kind.
    qv::fuzz::check(qv::try_parse_json(text).has_value(), "malformed text reported as a wrong entry", e.what());
  } catch (const std::invalid_argument&) {
  } catch (const hi::DpapiError&) {
  }
  qv::fuzz::check(read_file(file) == text, "identity file changed");
  if (id) check_signed_request(*id);
  return 0;
}
