// The libcurl transport. Each request gets its own easy handle inside its own multi handle, driven
// on the caller's thread: the silence time-out is measured here, exactly, and a streamed body is
// pulled from the connection only as fast as the caller reads it.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <mutex>
#include <tuple>

#include "common/http.h"
#include "common/json_text.h"

namespace qv::http {

namespace {

constexpr size_t kPauseAt = 64 * 1024;  // bytes a streamed read may hold before the transfer pauses
constexpr long kMaxRedirects = 30;

// Reads the steady clock directly instead of qv::clock(), so neither a FakeClock nor a change of
// the system time moves the time-outs.
double steady_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void ensure_curl_global() {
  static std::once_flag once;
  // Concurrent first requests wait here for one initialisation. If it throws, the flag stays unset
  // and the next request tries again.
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("libcurl could not be initialised");
  });
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// --- test routing --------------------------------------------------------------------------

struct RouteEntry {
  // Address of the ScopedTestRouting that added the entry; its destructor removes entries by this
  // key.
  const void* owner;
  std::string connect_to;
  std::string ca_file;
};

std::mutex& routing_mutex() {
  static std::mutex m;
  return m;
}
// Read and changed only with routing_mutex held.
std::vector<RouteEntry>& routing_entries() {
  static auto* v = new std::vector<RouteEntry>;  // never destroyed, like the transport below
  return *v;
}

// --- URLs ------------------------------------------------------------------------------------

class Url {
 public:
  explicit Url(const std::string& text) : handle_(curl_url()) {
    if (!handle_) throw std::bad_alloc();
    // Without flags libcurl guesses no scheme, so "example.com/x" is not accepted as an address.
    ok_ = curl_url_set(handle_, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK;
    if (ok_) {
      scheme_ = lower(part(CURLUPART_SCHEME));
      host_ = part(CURLUPART_HOST);
      path_ = part(CURLUPART_PATH);
      // With this flag an address without a port yields its scheme's default, 443 for https.
      port_ = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
      query_ = part(CURLUPART_QUERY);
      credentials_ = has(CURLUPART_USER) || has(CURLUPART_PASSWORD);
      // libcurl drops an empty fragment; once the address parsed, any "#" starts one.
      fragment_ = has(CURLUPART_FRAGMENT) || text.find('#') != std::string::npos;
      query_marked_ = has(CURLUPART_QUERY) || text.substr(0, text.find('#')).find('?') != std::string::npos;
      ok_ = !scheme_.empty() && !host_.empty();
    }
  }
  ~Url() { curl_url_cleanup(handle_); }
  Url(const Url&) = delete;
  Url& operator=(const Url&) = delete;

  bool ok() const { return ok_; }
  CURLU* handle() const { return handle_; }
  const std::string& scheme() const { return scheme_; }
  const std::string& host() const { return host_; }
  const std::string& query() const { return query_; }
  UrlParts parts() const {
    return {scheme_, host_, path_.empty() ? "/" : path_, credentials_, query_marked_, fragment_, port_};
  }
  std::string redacted() const {
    // The raw text is not echoed, as it could hold a query or credentials that no parse has
    // separated out.
    if (!ok_) return "(unparsable address)";
    return scheme_ + "://" + host_ + (path_.empty() ? "/" : path_);
  }

 private:
  bool has(CURLUPart which) const {
    char* p = nullptr;
    const bool found = curl_url_get(handle_, which, &p, 0) == CURLUE_OK && p != nullptr;
    curl_free(p);
    return found;
  }
  std::string part(CURLUPart which, unsigned int flags = 0) const {
    char* p = nullptr;
    // A missing part reads as an empty string. libcurl allocates the text it returns, so it is
    // copied and then freed.
    if (curl_url_get(handle_, which, &p, flags) != CURLUE_OK || !p) return {};
    std::string s(p);
    curl_free(p);
    return s;
  }

  CURLU* handle_;
  bool ok_ = false;
  std::string scheme_, host_, path_, query_, port_;
  bool credentials_ = false, query_marked_ = false, fragment_ = false;
};

bool is_loopback_host(const std::string& raw_host) {
  std::string host = lower(raw_host);
  if (host == "localhost") return true;
  // IPv6 hosts arrive in brackets, which inet_pton does not accept, nor does it take a zone such
  // as "%eth0"; both are cut off before parsing.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    const auto zone = host.find('%');
    if (zone != std::string::npos) host.resize(zone);
    in6_addr a6{};
    return inet_pton(AF_INET6, host.c_str(), &a6) == 1 && IN6_IS_ADDR_LOOPBACK(&a6);
  }
  in_addr a4{};
  return inet_pton(AF_INET, host.c_str(), &a4) == 1 && (ntohl(a4.s_addr) >> 24) == 127;
}

// --- request checks --------------------------------------------------------------------------

bool is_token(const std::string& s) {
  // With letters and digits these are the characters HTTP allows in a method or header name.
  // Spaces, colons and line breaks are excluded, so a name cannot spill into the rest of the
  // request.
  static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isalnum(c) || extra.find(static_cast<char>(c)) != std::string_view::npos;
  });
}

// The explicit length 3 keeps the NUL in the search set; a plain literal would end before it.
bool has_line_break(const std::string& s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos; }

void check_field(const std::string& value, const char* what) {
  // The message names the kind of field and leaves out its value, which may be secret.
  if (has_line_break(value)) throw std::invalid_argument(fmt::format("{} must not contain CR, LF or NUL", what));
}

bool has_header(const Headers& headers, const std::string& name) {
  const std::string want = lower(name);
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return lower(h.first) == want; });
}

TransportErrorKind kind_of(CURLcode code) {
  switch (code) {
    // libcurl reports an expired connect limit with this code too, so that case is a timeout, not
    // a connect error.
    case CURLE_OPERATION_TIMEDOUT:
      return TransportErrorKind::timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return TransportErrorKind::connect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
      return TransportErrorKind::tls;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return TransportErrorKind::refused_url;
    default:
      return TransportErrorKind::io;
  }
}

// --- one transfer ----------------------------------------------------------------------------

class Transfer {
 public:
  // Lives for one request. After construction call either run_to_end and then take_body, or
  // run_until_headers and then read until it returns an empty piece.
  explicit Transfer(const Request& req);
  ~Transfer();
  // libcurl holds pointers to this object and its buffers, so it must stay at one address.
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  void run_until_headers();
  void run_to_end();
  std::string read(size_t max_bytes);

  int status() const { return status_; }
  const Headers& headers() const { return headers_; }
  // Hands over the unread bytes and leaves the buffer empty.
  std::string take_body() {
    std::string b = buffer_.substr(offset_);
    buffer_.clear();
    offset_ = 0;
    return b;
  }

 private:
  static size_t on_write(char* data, size_t size, size_t n, void* self) noexcept;
  static size_t on_header(char* data, size_t size, size_t n, void* self) noexcept;
  static int on_progress(void* self, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) noexcept;

  template <class Pred>
  void pump(Pred done_waiting);
  void finish_status();
  bool declares_too_much(const std::string& name, const std::string& value) const;
  [[noreturn]] void fail(TransportErrorKind kind, const std::string& detail) const;
  [[noreturn]] void fail(CURLcode code) const;
  size_t available() const { return buffer_.size() - offset_; }
  void set_body_options(const Request& req);
  void set_headers(const Request& req);
  void release();

  std::string method_;
  Url url_;
  bool stream_;
  bool follow_;
  double timeout_;
  double deadline_at_ = 0;  // steady_now() by which the whole request must be over
  size_t max_bytes_;
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  curl_slist* header_list_ = nullptr;
  curl_slist* connect_to_ = nullptr;
  curl_mime* mime_ = nullptr;
  std::string post_bytes_;  // the request body the handle sends from
  char errbuf_[CURL_ERROR_SIZE] = {};

  // Filled by the callbacks, all on the caller's thread.
  std::string buffer_;
  // Start of the unread part of buffer_; never past its end, so available() cannot wrap.
  size_t offset_ = 0;
  // Set by on_write when it refuses data, cleared by pump once the reader has emptied the buffer.
  bool paused_ = false;
  bool body_started_ = false;
  bool headers_done_ = false;
  bool done_ = false;
  bool too_large_ = false;  // a callback aborted the transfer over max_bytes_
  size_t received_ = 0;     // body bytes so far
  CURLcode result_ = CURLE_OK;
  int status_ = 0;
  // Status of the response head being read now. It becomes status_ only when that head turns out
  // to be the final one.
  int block_status_ = 0;
  Headers headers_;
  double last_activity_ = 0;
  curl_off_t last_dl_ = 0, last_ul_ = 0;
};

Transfer::Transfer(const Request& req)
    : url_(req.url),
      stream_(req.stream),
      follow_(req.follow_redirects),
      timeout_(req.timeout_s),
      max_bytes_(req.max_reply_bytes) {
  method_ = req.method;
  std::transform(method_.begin(), method_.end(), method_.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (!is_token(method_)) throw std::invalid_argument("HTTP method must be a token");
  // Written as a negated comparison so that NaN is refused as well; the deadline check below does
  // the same.
  if (!(timeout_ > 0) || !std::isfinite(timeout_)) throw std::invalid_argument("HTTP time-out must be a positive number of seconds");
  if (!(req.deadline_s >= 0) || !std::isfinite(req.deadline_s)) {
    throw std::invalid_argument("HTTP deadline must be 0 or a positive number of seconds");
  }
  // With the default time-out of 10 s and no deadline given, the request has 40 s in all.
  const double deadline = req.deadline_s > 0 ? req.deadline_s : kDeadlineTimeouts * timeout_;
  const int bodies = int(req.body.has_value()) + int(req.json_body.has_value()) + int(!req.multipart.empty());
  if (bodies > 1) throw std::invalid_argument("an HTTP request takes one of body, json_body or multipart");
  // Refused before anything touches the network: only https, plain http only to loopback.
  if (!url_.ok()) fail(TransportErrorKind::refused_url, "refused: not a valid absolute address");
  if (url_.scheme() == "http") {
    if (!is_loopback_host(url_.host())) fail(TransportErrorKind::refused_url, "refused: plain http is allowed only to loopback hosts");
  } else if (url_.scheme() != "https") {
    fail(TransportErrorKind::refused_url, "refused: only https addresses are allowed");
  }

  ensure_curl_global();
  easy_ = curl_easy_init();
  multi_ = curl_multi_init();
  if (!easy_ || !multi_) {
    // A constructor that throws gets no destructor call, so the handles are freed by hand here and
    // through release() in the catch block below.
    if (easy_) curl_easy_cleanup(easy_);
    if (multi_) curl_multi_cleanup(multi_);
    throw std::bad_alloc();
  }
  try {
    // The transfer uses the very parse that was checked above. url_ is a member, so it outlives
    // the easy handle that refers to it.
    curl_easy_setopt(easy_, CURLOPT_CURLU, url_.handle());
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    // Even a request that began at a loopback http address may be redirected only to https.
    curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, follow_ ? 1L : 0L);
    curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, kMaxRedirects);
    // Keeps libcurl from using signals, which are unsuitable when several threads make requests.
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
    // A proxy's reply to CONNECT would otherwise reach on_header, and its 200 would pass for the
    // final response head.
    curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Rounded up and at least 1, because libcurl takes 0 as a request for its own default limit.
    // 2.5 s becomes 2500.
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, std::max(1L, static_cast<long>(std::ceil(timeout_ * 1000))));
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errbuf_);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::on_write);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    // The progress callback is off by default; without this line on_progress would not run.
    curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
    {
      // libcurl copies the strings, so routes added or removed later do not touch this transfer.
      // All routes apply together, but of several CA files the last one wins.
      std::lock_guard<std::mutex> lock(routing_mutex());
      std::string ca;
      for (const auto& e : routing_entries()) {
        connect_to_ = curl_slist_append(connect_to_, e.connect_to.c_str());
        if (!e.ca_file.empty()) ca = e.ca_file;
      }
      if (connect_to_) curl_easy_setopt(easy_, CURLOPT_CONNECT_TO, connect_to_);
      if (!ca.empty()) curl_easy_setopt(easy_, CURLOPT_CAINFO, ca.c_str());
    }
    set_body_options(req);
    set_headers(req);
  } catch (...) {
    release();
    throw;
  }
  // The clocks start after the setup. The deadline is a fixed point in time, while last_activity_
  // moves with the traffic.
  last_activity_ = steady_now();
  deadline_at_ = last_activity_ + deadline;
  curl_multi_add_handle(multi_, easy_);
}

Transfer::~Transfer() { release(); }

void Transfer::release() {
  // The order matters: the easy handle leaves the multi handle before either is cleaned up, and
  // the form and lists it refers to are freed after it. Resetting the pointers makes a second call
  // harmless.
  if (multi_ && easy_) curl_multi_remove_handle(multi_, easy_);
  if (easy_) curl_easy_cleanup(easy_);
  if (multi_) curl_multi_cleanup(multi_);
  curl_mime_free(mime_);
  curl_slist_free_all(header_list_);
  curl_slist_free_all(connect_to_);
  easy_ = nullptr;
  multi_ = nullptr;
  mime_ = nullptr;
  header_list_ = connect_to_ = nullptr;
}

void Transfer::set_body_options(const Request& req) {
  bool has_body = req.body || req.json_body || !req.multipart.empty();
  if (!req.multipart.empty()) {
    mime_ = curl_mime_init(easy_);
    for (const auto& p : req.multipart) {
      check_field(p.name, "a multipart name");
      check_field(p.filename, "a multipart file name");
      check_field(p.content_type, "a multipart content type");
      curl_mimepart* part = curl_mime_addpart(mime_);
      curl_mime_name(part, p.name.c_str());
      curl_mime_data(part, p.bytes.data(), p.bytes.size());
      if (!p.filename.empty()) curl_mime_filename(part, p.filename.c_str());
      if (!p.content_type.empty()) curl_mime_type(part, p.content_type.c_str());
    }
    curl_easy_setopt(easy_, CURLOPT_MIMEPOST, mime_);
  } else if (has_body || method_ == "POST") {
    // Kept by the transfer itself, which outlives the handle's use of it: no second copy in curl.
    post_bytes_ = req.json_body ? json_text(*req.json_body) : req.body.value_or(std::string());
    // The explicit size lets the body contain NUL bytes. A POST without any body also comes here
    // and sends an empty one.
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_bytes_.size()));
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, post_bytes_.c_str());
    has_body = true;
  }
  if (method_ == "GET" && !has_body) {
    curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
  } else if (method_ == "HEAD" && !has_body) {
    curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
  } else if (method_ != "POST") {
    // POSTFIELDS and MIMEPOST make libcurl send a POST; this replaces the method word, so a PUT
    // with a body goes out as PUT. A GET with a body takes this path too.
    curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method_.c_str());
  }
}

void Transfer::set_headers(const Request& req) {
  auto add = [this](const std::string& line) {
    // On failure the append returns null and leaves the old list intact; header_list_ still points
    // to it, so release() can free it.
    curl_slist* next = curl_slist_append(header_list_, line.c_str());
    if (!next) throw std::bad_alloc();
    header_list_ = next;
  };
  for (const auto& [name, value] : req.headers) {
    if (!is_token(name)) throw std::invalid_argument("HTTP header name must be a token");
    check_field(value, "an HTTP header value");
    // "Name;" is libcurl's spelling of a header sent with an empty value ("Name:" would drop it).
    add(value.empty() ? name + ";" : name + ": " + value);
  }
  const bool own_type = has_header(req.headers, "Content-Type");
  if (req.json_body && !own_type) add("Content-Type: application/json");
  // libcurl would label raw bytes as a form; they go out with only the type the caller gives.
  if (!req.json_body && req.multipart.empty() && !own_type) add("Content-Type:");
  // An empty "Expect:" removes the "Expect: 100-continue" libcurl may add to larger uploads, along
  // with the wait for the server's go-ahead. A header set by the caller stays.
  if (!has_header(req.headers, "Expect")) add("Expect:");
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, header_list_);
}

// The callbacks run inside libcurl: nothing may throw out of them, so a failure inside returns
// a short count, which aborts the transfer as a write error.
size_t Transfer::on_write(char* data, size_t size, size_t n, void* self) noexcept try {
  auto* t = static_cast<Transfer*>(self);
  const size_t bytes = size * n;
  // Tested before anything is counted or stored, because libcurl delivers the same bytes again
  // after the pause. The buffer can pass kPauseAt by one delivery, since a piece arriving just
  // below the mark is taken whole.
  if (t->stream_ && t->available() >= kPauseAt) {
    t->paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  // received_ never exceeds max_bytes_, so the subtraction cannot wrap as a sum might. With a cap
  // of 100 and 90 received, 10 more bytes pass and 11 abort.
  if (bytes > t->max_bytes_ - t->received_) {
    t->too_large_ = true;
    return 0;
  }
  t->received_ += bytes;
  // Reuses the buffer once the reader has taken everything, so a long stream does not pile up in
  // memory.
  if (t->offset_ > 0 && t->offset_ == t->buffer_.size()) {
    t->buffer_.clear();
    t->offset_ = 0;
  }
  t->buffer_.append(data, bytes);
  t->body_started_ = true;
  t->headers_done_ = true;
  t->last_activity_ = steady_now();
  return bytes;
} catch (...) {
  return 0;
}

size_t Transfer::on_header(char* data, size_t size, size_t n, void* self) noexcept try {
  auto* t = static_cast<Transfer*>(self);
  const size_t bytes = size * n;
  t->last_activity_ = steady_now();
  if (t->body_started_) return bytes;  // trailers
  std::string line(data, bytes);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response head (after 1xx or a followed redirect) replaces the previous one.
    t->headers_.clear();
    const auto sp = line.find(' ');
    // "HTTP/1.1 200 OK" yields 200; a status line without a space yields 0, which the check at the
    // end of the head does not accept as final.
    t->block_status_ = sp == std::string::npos ? 0 : std::atoi(line.c_str() + sp + 1);
    return bytes;
  }
  if (line.empty()) {
    const int s = t->block_status_;
    // An empty line ends a head, but another follows after a 1xx or a redirect libcurl will
    // follow. A 301 without Location, or any redirect when follow_ is off, is the final answer.
    const bool redirect_followed =
        t->follow_ && s >= 300 && s < 400 && s != 304 && has_header(t->headers_, "Location");
    if (s >= 200 && !redirect_followed) {
      t->status_ = s;
      t->headers_done_ = true;
    }
    return bytes;
  }
  // A continuation line: its text joins the previous header's value after one space.
  if (line[0] == ' ' || line[0] == '\t') {
    const auto text = line.find_first_not_of(" \t");
    if (text != std::string::npos && !t->headers_.empty()) {
      // Appended in place: g++ 12 at -O3 misreads `" " + substr` as an overlapping copy.
      std::string& folded = t->headers_.back().second;
      folded.push_back(' ');
      folded.append(line, text, std::string::npos);
    }
    return bytes;
  }
  const auto colon = line.find(':');
  if (colon == std::string::npos) return bytes;
  std::string value = line.substr(colon + 1);
  const auto b = value.find_first_not_of(" \t");
  const auto e = value.find_last_not_of(" \t");
  value = b == std::string::npos ? std::string() : value.substr(b, e - b + 1);
  if (t->declares_too_much(line.substr(0, colon), value)) {
    t->too_large_ = true;
    return 0;
  }
  t->headers_.emplace_back(line.substr(0, colon), value);
  return bytes;
} catch (...) {
  return 0;
}

// A final reply whose declared length is past the cap fails before its body is fetched.
bool Transfer::declares_too_much(const std::string& name, const std::string& value) const {
  // The length in a HEAD reply describes a body that is not sent, and a 1xx head is not the final
  // reply.
  if (lower(name) != "content-length" || method_ == "HEAD" || block_status_ < 200) return false;
  if (follow_ && block_status_ / 100 == 3) return false;  // a redirect's own body is never kept
  unsigned long long length = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
  // A number too large for the type is certainly past the cap. A value that is not purely digits
  // decides nothing here; on_write still counts the real bytes.
  if (ec == std::errc::result_out_of_range) return true;
  return ec == std::errc() && end == value.data() + value.size() && length > max_bytes_;
}

int Transfer::on_progress(void* self, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) noexcept {
  auto* t = static_cast<Transfer*>(self);
  // libcurl calls this at intervals even when nothing moves, so only a changed counter counts as
  // activity. Upload progress counts too, which keeps a long upload from looking like silence.
  if (dlnow != t->last_dl_ || ulnow != t->last_ul_) {
    t->last_dl_ = dlnow;
    t->last_ul_ = ulnow;
    t->last_activity_ = steady_now();
  }
  return 0;
}

// Drives the transfer until `done_waiting()` holds or it ends; throws a time-out once nothing
// has moved for timeout_ seconds.
template <class Pred>
void Transfer::pump(Pred done_waiting) {
  // Time the caller spent between two reads is not the server's silence, so the idle clock
  // restarts on entry. The overall deadline does not.
  last_activity_ = steady_now();
  while (!done_ && !done_waiting()) {
    if (paused_ && available() == 0) {
      // Cleared before the call because curl_easy_pause may deliver data at once, and on_write may
      // pause again. The `continue` then rechecks the condition with that data in place.
      paused_ = false;
      last_activity_ = steady_now();
      curl_easy_pause(easy_, CURLPAUSE_CONT);
      continue;
    }
    int running = 0;
    const CURLMcode mc = curl_multi_perform(multi_, &running);
    if (mc != CURLM_OK) fail(TransportErrorKind::io, curl_multi_strerror(mc));
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg == CURLMSG_DONE) {
        done_ = true;
        result_ = msg->data.result;
      }
    }
    // Checked ahead of the limits, so data or an end that has just arrived wins over a deadline
    // that has just passed.
    if (done_ || done_waiting()) break;
    const double now = steady_now();
    const double idle = now - last_activity_;
    if (now >= deadline_at_) fail(TransportErrorKind::deadline, "no complete reply within the deadline");
    if (idle >= timeout_) fail(TransportErrorKind::timeout, "no data within the time-out");
    const double wait_s = std::min(timeout_ - idle, deadline_at_ - now);
    // Rounded up so the wait does not end just short of the limit, at least 1 ms to avoid
    // spinning, and at most 250 ms. With 0.1 s left it waits about 100 ms, with 5 s left 250 ms.
    const int wait_ms = static_cast<int>(std::clamp(std::ceil(wait_s * 1000), 1.0, 250.0));
    int events = 0;
    curl_multi_poll(multi_, nullptr, 0, wait_ms, &events);
    // Bytes on the wire count before they make a whole header line: a reply dribbled a byte at a
    // time is no silence, and ends at the deadline instead.
    if (events > 0) last_activity_ = steady_now();
  }
}

void Transfer::finish_status() {
  long code = 0;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
  // libcurl's own code has the last word; 0 means it saw no response, and then the value from
  // on_header stays.
  if (code > 0) status_ = static_cast<int>(code);
  headers_done_ = true;
}

void Transfer::run_until_headers() {
  pump([this] { return headers_done_; });
  // A failure after the final head is not thrown here: the caller gets the status and headers, and
  // read reports the error once the buffered bytes are used up.
  if (done_ && result_ != CURLE_OK && !body_started_ && status_ == 0) fail(result_);
  if (done_ && result_ == CURLE_OK) finish_status();
}

void Transfer::run_to_end() {
  pump([] { return false; });
  // Thrown even when part of the body arrived, so a non-streamed caller never receives a truncated
  // reply.
  if (result_ != CURLE_OK) fail(result_);
  finish_status();
}

std::string Transfer::read(size_t max_bytes) {
  // Waits only when nothing is buffered, so a read may return fewer bytes than asked for, and
  // received data comes out before an error.
  if (available() == 0 && !done_) pump([this] { return available() > 0; });
  if (available() == 0) {
    if (done_ && result_ != CURLE_OK) {
      const CURLcode code = result_;
      result_ = CURLE_OK;  // reported once
      fail(code);
    }
    return {};
  }
  const size_t n = std::min(max_bytes, available());
  std::string piece = buffer_.substr(offset_, n);
  offset_ += n;
  return piece;
}

void Transfer::fail(TransportErrorKind kind, const std::string& detail) const {
  throw HttpTransportError(kind, fmt::format("HTTP {} {} failed: {}", method_, url_.redacted(), detail));
}

void Transfer::fail(CURLcode code) const {
  // Comes first because an abort by a callback reaches this point as a plain write error;
  // too_large_ holds the real reason.
  if (too_large_) fail(TransportErrorKind::too_large, fmt::format("the reply is larger than {} bytes", max_bytes_));
  TransportErrorKind kind = kind_of(code);
  // The handle's error buffer is more specific than the generic text for the code, but it can be
  // empty.
  std::string detail = errbuf_[0] ? std::string(errbuf_) : std::string(curl_easy_strerror(code));
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
  // libcurl's own text may quote an address; it is kept only when it cannot carry a query.
  if (detail.find('?') != std::string::npos || (!url_.query().empty() && detail.find(url_.query()) != std::string::npos)) {
    detail = curl_easy_strerror(code);
  }
  if (follow_ && code == CURLE_UNSUPPORTED_PROTOCOL) detail = "redirect to a non-https address refused";
  fail(kind, detail);
}

class CurlStream : public Response::Stream {
 public:
  explicit CurlStream(std::unique_ptr<Transfer> t) : transfer_(std::move(t)) {}
  std::string read(size_t max_bytes) override { return transfer_->read(max_bytes); }

 private:
  std::unique_ptr<Transfer> transfer_;
};

class CurlTransport : public Transport {
 public:
  Response send(const Request& req) override {
    auto t = std::make_unique<Transfer>(req);
    Response r;
    if (req.stream) {
      t->run_until_headers();
    } else {
      t->run_to_end();
      r.body = t->take_body();
    }
    // Copied before the transfer moves into the stream below, after which `t` is null. Body bytes
    // that came with the head stay in the transfer for the first read.
    r.status_code = t->status();
    r.headers = t->headers();
    if (req.stream) r.stream = std::make_shared<CurlStream>(std::move(t));
    return r;
  }
};

}  // namespace

namespace detail {
// Never destroyed: a daemon thread may still be in a request while the process exits.
Transport& curl_transport() {
  static auto* t = new CurlTransport;
  return *t;
}
}  // namespace detail

ScopedTestRouting::ScopedTestRouting(std::string host, int port, int local_port, std::string ca_file) {
  std::lock_guard<std::mutex> lock(routing_mutex());
  routing_entries().push_back({this, fmt::format("{}:{}:127.0.0.1:{}", host, port, local_port), std::move(ca_file)});
}

ScopedTestRouting::~ScopedTestRouting() {
  std::lock_guard<std::mutex> lock(routing_mutex());
  auto& v = routing_entries();
  // Removes by owner and not by position, so overlapping scopes may end in any order.
  v.erase(std::remove_if(v.begin(), v.end(), [this](const RouteEntry& e) { return e.owner == this; }), v.end());
}

std::string redacted_url(const std::string& url) { return Url(url).redacted(); }

std::optional<UrlParts> url_parts(const std::string& url) {
  const Url u(url);
  if (!u.ok()) return std::nullopt;
  return u.parts();
}

}  // namespace qv::http
