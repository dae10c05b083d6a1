// Construction of the direct provider client and the provider host allow-list.
#include <curl/curl.h>

#include <algorithm>
#include <cctype>

#include "own_keys/direct_client.h"

namespace qv::own_keys {

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values other than
// EOF, which a plain char can hold for non-ASCII bytes.
std::string ascii_lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// "scheme://authority...": libcurl alone would read "https:///x" or "https:/host" as having a
// host; an absolute URL here needs exactly two slashes and an authority.
bool has_authority(const std::string& url) {
  const auto colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  return url.compare(colon + 1, 2, "//") == 0 && url.size() > colon + 3 && url[colon + 3] != '/';
}

struct ParsedUrl {
  std::string scheme, host, serialised;
};

// The fields stay empty when the URL has no authority or libcurl cannot parse it;
// checked_direct_url then refuses it, because an empty scheme is not "https".
ParsedUrl parse(const std::string& url) {
  ParsedUrl out;
  if (!has_authority(url)) return out;
  CURLU* h = curl_url();
  if (!h) throw std::bad_alloc();
  // libcurl allocates each part, so it is copied and released with curl_free; a part that cannot
  // be read comes back empty.
  auto get = [h](CURLUPart part) {
    char* p = nullptr;
    std::string s;
    if (curl_url_get(h, part, &p, 0) == CURLUE_OK && p) s = p;
    curl_free(p);
    return s;
  };
  // The flag lets libcurl parse schemes it does not support, so the refusal can still name the
  // host.
  if (curl_url_set(h, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    out.scheme = ascii_lower(get(CURLUPART_SCHEME));
    out.host = ascii_lower(get(CURLUPART_HOST));
    if (out.host.size() >= 2 && out.host.front() == '[' && out.host.back() == ']') {
      out.host = out.host.substr(1, out.host.size() - 2);
    }
    out.serialised = get(CURLUPART_URL);
  }
  curl_url_cleanup(h);
  return out;
}

}  // namespace

namespace detail {

std::string checked_direct_url(const std::string& url) {
  ParsedUrl u = parse(url);
  if (u.scheme != "https" || !ByokDirectClient::ALLOWED_BYOK_HOSTS.count(u.host) || u.serialised.empty()) {
    throw ByokSecurityError("BYOK isteği yalnızca resmi sağlayıcı uçlarına (HTTPS) gidebilir; reddedilen host: " +
                            (u.host.empty() ? std::string("yok") : u.host));
  }
  return u.serialised;
}

}  // namespace detail

ByokDirectClient::ByokDirectClient(std::shared_ptr<WindowsCredentialStore> credential_store, TransportPost transport_post,
                                   const EndpointTable& endpoint_overrides, double timeout_seconds)
    : credential_store_(credential_store ? std::move(credential_store) : std::make_shared<WindowsCredentialStore>()),
      transport_post_(transport_post ? std::move(transport_post)
                                     : TransportPost([](const qv::http::Request& r) { return qv::http::send(r); })),
      endpoints_(PROVIDER_ENDPOINTS),
      timeout_seconds_(timeout_seconds) {
  // An override replaces the whole entry, URL and model together. Requests look up the normalised
  // provider name, so a key here must already be trimmed and lower case.
  for (const auto& [provider, endpoint] : endpoint_overrides) endpoints_[provider] = endpoint;
}

void ByokDirectClient::_validate_direct_url(const std::string& url) { detail::checked_direct_url(url); }

}  // namespace qv::own_keys
