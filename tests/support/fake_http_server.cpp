/*
 * Answers test requests over plain or TLS sockets while keeping a byte-for-byte copy of what each
 * client sent. A listener thread runs the httplib accept loop, and Impl wraps an accepted socket
 * in a RecordingStream that httplib parses from. The catch-all handler finds that stream through a
 * thread-local pointer, parses the raw bytes again into a RecordedRequest, and dispatch() logs it
 * before looking up a route. Connection threads and the test share the routes, log and flags under
 * mutex_, which is released before observers and handlers run. Teardown raises both stop flags
 * before it joins the listener.
 */
#include "support/fake_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace qv::test {

namespace {

// The sizes are compared first because std::equal takes its length from `a` alone and would read
// past a shorter `b`. The unsigned char parameters keep bytes above 127 from reaching tolower as
// negative values.
bool iequals(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

std::string trim_ows(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Splits the head of one request as it came over the wire.
RecordedRequest parse_raw(const std::string& raw) {
  RecordedRequest rec;
  const auto head_end = raw.find("\r\n\r\n");
  const std::string head = raw.substr(0, head_end);
  // Without a blank line the whole input counts as the head and the body is empty.
  rec.body = head_end == std::string::npos ? std::string() : raw.substr(head_end + 4);
  size_t pos = 0;
  bool first = true;
  // The head excludes its final CRLF, so the last line ends at head.size(); `pos` then becomes
  // size + 2 and the loop ends.
  while (pos <= head.size()) {
    auto eol = head.find("\r\n", pos);
    if (eol == std::string::npos) eol = head.size();
    const std::string line = head.substr(pos, eol - pos);
    pos = eol + 2;
    if (first) {
      first = false;
      // For "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters
      // from 4, "/a?x=1", and the path is "/a".
      const auto sp1 = line.find(' ');
      const auto sp2 = line.find(' ', sp1 + 1);
      rec.method = line.substr(0, sp1);
      rec.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
      rec.path = rec.target.substr(0, rec.target.find('?'));
      continue;
    }
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    rec.headers.emplace_back(line.substr(0, colon), trim_ows(line.substr(colon + 1)));
  }
  return rec;
}

// Runs openssl to completion and throws if it cannot start or exits non-zero. `args` must not be
// empty, since its first entry names the subcommand in the error; argv borrows the strings of
// `args`.
void run_openssl(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>("openssl"));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "openssl", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error("cannot start the openssl command");
  int status = 0;
  // A signal can interrupt the wait; without the retry, `status` would still be 0 and read as a
  // successful exit.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("openssl " + args.front() + " failed");
}

// httplib hands a route handler the parsed request but not its stream. Both run on the
// connection's thread, so this pointer lets the handler reach the raw bytes.
thread_local class RecordingStream* tls_stream = nullptr;

// A connection's stream (plain or TLS) that keeps every byte it reads, so the handler sees the
// request exactly as sent. Waits are cut into short slices so a shutdown is noticed.
class RecordingStream : public httplib::Stream {
 public:
  RecordingStream(int sock, SSL* ssl, const std::atomic<bool>& stopping) : sock_(sock), ssl_(ssl), stopping_(stopping) {}

  using httplib::Stream::write;

  // Bytes that OpenSSL has already decrypted are invisible to poll, so they are checked first;
  // otherwise a read could wait out the full limit with data at hand.
  bool is_readable() const override { return (ssl_ && SSL_pending(ssl_) > 0) || wait_for(POLLIN); }
  bool is_writable() const override { return wait_for(POLLOUT); }

  ssize_t read(char* ptr, size_t size) override {
    for (;;) {
      if (!is_readable()) return -1;
      ssize_t n;
      if (ssl_) {
        n = SSL_read(ssl_, ptr, static_cast<int>(std::min<size_t>(size, 1 << 20)));
        if (n <= 0) {
          const int err = SSL_get_error(ssl_, static_cast<int>(n));
          // An incomplete TLS record is not an error: the loop goes back to is_readable(), which
          // bounds the wait and notices a shutdown.
          if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) continue;
          return n == 0 ? 0 : -1;
        }
      } else {
        n = ::recv(sock_, ptr, size, 0);
        if (n < 0 && errno == EINTR) continue;
      }
      if (n > 0) raw_.append(ptr, static_cast<size_t>(n));
      return n;
    }
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    if (ssl_) {
      const int n = SSL_write(ssl_, ptr, static_cast<int>(std::min<size_t>(size, 1 << 20)));
      return n > 0 ? n : -1;
    }
    return ::send(sock_, ptr, size, MSG_NOSIGNAL);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(false, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(true, ip, port); }
  socket_t socket() const override { return sock_; }

  const std::string& raw() const { return raw_; }

 private:
  // Makes up to 50 polls of 100 ms, so a stop is noticed within about one slice. A hang-up also
  // counts as ready, leaving the following read or write to report it.
  bool wait_for(short events) const {
    // At most 5 s of silence, as httplib's own read and write limits.
    for (int slice = 0; slice < 50 && !stopping_.load(); ++slice) {
      pollfd p{sock_, events, 0};
      const int rc = ::poll(&p, 1, 100);
      if (rc > 0) return true;
      if (rc < 0 && errno != EINTR) return false;
    }
    return false;
  }
  void address(bool local, std::string& ip, int& port) const {
    sockaddr_storage ss{};
    socklen_t len = sizeof(ss);
    const int rc = local ? getsockname(sock_, reinterpret_cast<sockaddr*>(&ss), &len)
                         : getpeername(sock_, reinterpret_cast<sockaddr*>(&ss), &len);
    ip.clear();
    port = 0;
    if (rc != 0) return;
    char buf[INET6_ADDRSTRLEN] = {};
    if (ss.ss_family == AF_INET) {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      inet_ntop(AF_INET, &a->sin_addr, buf, sizeof(buf));
      port = ntohs(a->sin_port);
    } else if (ss.ss_family == AF_INET6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof(buf));
      port = ntohs(a->sin6_port);
    }
    ip = buf;
  }

  int sock_;
  SSL* ssl_;
  const std::atomic<bool>& stopping_;
  std::string raw_;
};

}  // namespace

// Owns the SSL_CTX, which is null for plain HTTP, and replaces httplib's socket handling to put
// the recording stream in between.
class FakeHttpServer::Impl : public httplib::Server {
 public:
  explicit Impl(SSL_CTX* ctx) : ctx_(ctx) {}
  ~Impl() override {
    if (ctx_) SSL_CTX_free(ctx_);
  }
  // Atomic because stream waits poll it without the server's mutex; the server's own stopping_
  // serves the condition variable.
  std::atomic<bool> stopping{false};

 private:
  // One request per connection, read through a RecordingStream.
  bool process_and_close_socket(socket_t sock) override {
    SSL* ssl = nullptr;
    bool ok = true;
    if (ctx_) {
      // SSL_accept reads the socket directly, not through RecordingStream, so this timeout keeps a
      // silent client from blocking the handshake for good.
      timeval tv{5, 0};
      setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
      ssl = SSL_new(ctx_);
      ok = ssl && SSL_set_fd(ssl, sock) == 1 && SSL_accept(ssl) == 1;
    }
    if (ok) {
      RecordingStream strm(sock, ssl, stopping);
      // The stream lives on this stack frame, so the pointer is set just around process_request
      // and cleared before the frame goes.
      tls_stream = &strm;
      bool closed = false;
      process_request(strm, true, closed, [](httplib::Request&) {});
      tls_stream = nullptr;
      if (ssl) SSL_shutdown(ssl);
    }
    if (ssl) SSL_free(ssl);
    // The OpenSSL error queue belongs to the thread, and a leftover entry could make SSL_get_error
    // misjudge a later connection served by the same thread.
    ERR_clear_error();
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
  }

  SSL_CTX* ctx_;
};

std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
  }
  return {};
}

std::vector<std::string> RecordedRequest::header_names() const {
  std::vector<std::string> names;
  for (const auto& h : headers) names.push_back(h.first);
  return names;
}

TestCertificates::TestCertificates(const std::vector<std::string>& host_names) {
  const char* tmp = std::getenv("TMPDIR");
  // mkdtemp replaces the XXXXXX in place, hence the mutable string. An unset or empty TMPDIR falls
  // back to /tmp.
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/qv-certs.XXXXXX";
  if (!mkdtemp(templ.data())) throw std::runtime_error("cannot make a temp folder for test certificates");
  dir_ = templ;
  ca_file_ = dir_ + "/ca.pem";
  cert_file_ = dir_ + "/host.pem";
  key_file_ = dir_ + "/host.key";
  const std::string ca_key = dir_ + "/ca.key", csr = dir_ + "/host.csr", ext = dir_ + "/host.ext";
  std::string san = "subjectAltName=IP:127.0.0.1,IP:::1";
  for (const auto& h : host_names) san += ",DNS:" + h;
  {
    // The inner scope closes the stream, so the extensions are on disk before openssl reads them.
    std::ofstream f(ext);
    f << san << "\nbasicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n";
  }
  const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // The order matters: the CA key and certificate come first, then the host key and signing
  // request, and last the CA signs that request.
  run_openssl(with(with({"req", "-x509"}, ec), {"-keyout", ca_key, "-out", ca_file_, "-days", "2", "-subj", "/CN=QV throw-away test CA",
                                               "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                                               "keyUsage=critical,keyCertSign,cRLSign"}));
  run_openssl(with(with({"req"}, ec), {"-keyout", key_file_, "-out", csr, "-subj", "/CN=qv.test"}));
  // The extensions come from the file because the signing request carries no subject names of its
  // own; clients match the host against these.
  run_openssl({"x509", "-req", "-in", csr, "-CA", ca_file_, "-CAkey", ca_key, "-set_serial", "2", "-days", "2", "-extfile", ext,
               "-out", cert_file_});
}

TestCertificates::~TestCertificates() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

const TestCertificates& TestCertificates::shared() {
  static TestCertificates certs;
  return certs;
}

FakeHttpServer::FakeHttpServer(Scheme scheme, const TestCertificates* certs)
    : scheme_(scheme), certs_(scheme == Scheme::https ? (certs ? certs : &TestCertificates::shared()) : nullptr) {
  ::signal(SIGPIPE, SIG_IGN);  // a client that hangs up mid-reply must not end the test program
  SSL_CTX* ctx = nullptr;
  // The context is freed by hand on failure because Impl takes ownership only further down.
  if (certs_) {
    ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, certs_->cert_file().c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, certs_->key_file().c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx) != 1) {
      if (ctx) SSL_CTX_free(ctx);
      throw std::runtime_error("fake https server: cannot load the test certificate");
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  }
  impl_ = std::make_unique<Impl>(ctx);
  // Runs on a connection thread. The observer is copied under the lock and called outside it, so
  // it may use the server or be replaced meanwhile.
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    std::shared_ptr<const ArrivalObserver> arrival;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      arrival = arrival_;
    }
    if (arrival) (*arrival)(req.method, req.path);
    RecordedRequest rec = tls_stream ? parse_raw(tls_stream->raw()) : RecordedRequest{};
    // If the raw bytes gave no method, the log falls back to httplib's method and path; target,
    // headers and body then stay empty.
    if (rec.method.empty()) {
      rec.method = req.method;
      rec.path = req.path;
    }
    dispatch(rec, res);
  };
  impl_->Get(".*", handler);
  impl_->Post(".*", handler);
  impl_->Put(".*", handler);
  impl_->Patch(".*", handler);
  impl_->Delete(".*", handler);
  impl_->Options(".*", handler);
  // Binding happens before the listener thread starts, so the port is known, and url() usable,
  // once the constructor returns.
  port_ = impl_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake http server: cannot bind 127.0.0.1");
  listener_ = std::thread([this] { impl_->listen_after_bind(); });
  // stop() is ignored until the accept loop runs, so teardown must not come sooner.
  for (int i = 0; i < 500 && !impl_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

FakeHttpServer::~FakeHttpServer() { stop(); }

// The flags go up first so that stalled handlers and stream waits return early; otherwise the join
// could wait for them to run out.
void FakeHttpServer::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex so that stall() cannot miss the notification between testing the flag
    // and going to sleep.
    stopping_ = true;
  }
  impl_->stopping.store(true);
  stop_cv_.notify_all();
  while (listener_.joinable() && !impl_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  impl_->stop();
  if (listener_.joinable()) listener_.join();
}

std::string FakeHttpServer::url(const std::string& path) const {
  return std::string(scheme_ == Scheme::https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

void FakeHttpServer::on(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  routes_[{method, path}] = std::move(handler);
}

void FakeHttpServer::reply(const std::string& method, const std::string& path, int status, std::string body,
                           std::string content_type, std::vector<std::pair<std::string, std::string>> headers) {
  // Captures by copy, since the handler runs later, possibly many times, on other threads.
  on(method, path, [=](const RecordedRequest&, httplib::Response& res) {
    res.status = status;
    for (const auto& [k, v] : headers) res.set_header(k, v);
    res.set_content(body, content_type);
  });
}

void FakeHttpServer::dispatch(const RecordedRequest& rec, httplib::Response& res) {
  Handler h;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (keep_bodies_) {
      log_.push_back(rec);
    } else {
      // Leaves the body out of the log alone; the handler still receives it through `rec`.
      log_.push_back({rec.method, rec.target, rec.path, rec.headers, {}});
    }
    const std::string method = rec.method == "HEAD" ? "GET" : rec.method;
    auto it = routes_.find({method, rec.path});
    // The handler is copied so it can run unlocked: it may call stall() or requests(), which take
    // this same non-recursive mutex.
    if (it != routes_.end()) h = it->second;
  }
  if (h) {
    h(rec, res);
  } else {
    res.status = 404;
    res.set_content("no route", "text/plain");
  }
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

void FakeHttpServer::set_arrival_observer(ArrivalObserver fn) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An empty function is stored as null, which the request handler skips. A call already under way
  // keeps its old observer alive through its own shared_ptr.
  arrival_ = fn ? std::make_shared<const ArrivalObserver>(std::move(fn)) : nullptr;
}

size_t FakeHttpServer::request_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_.size();
}

void FakeHttpServer::keep_bodies(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  keep_bodies_ = on;
}

void FakeHttpServer::stall(double seconds) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The wait releases the mutex, so other requests proceed meanwhile; after a stop it returns at
  // once.
  stop_cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return stopping_; });
}

void FakeHttpServer::reply_chunked(httplib::Response& res, std::string body, size_t piece, double pause_s,
                                   std::string content_type) const {
  // The provider runs after this function has returned, so it shares ownership of the body.
  auto data = std::make_shared<std::string>(std::move(body));
  // A piece of 0 would never advance the offset.
  piece = std::max<size_t>(piece, 1);
  res.set_chunked_content_provider(content_type, [this, data, piece, pause_s](size_t offset, httplib::DataSink& sink) {
    // With 10 bytes and a piece of 4, the offsets 0, 4 and 8 send 4, 4 and 2 bytes, with pauses
    // before the last two; offset 10 ends the reply.
    if (offset >= data->size()) {
      sink.done();
      return true;
    }
    if (offset > 0 && pause_s > 0) stall(pause_s);
    return sink.write(data->data() + offset, std::min(piece, data->size() - offset));
  });
}

}  // namespace qv::test
