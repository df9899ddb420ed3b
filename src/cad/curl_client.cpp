// libcurl backend of the CAD HTTP client.
//
// Connections are kept in a pool of easy handles: an easy handle keeps its connections
// open between transfers and serves one thread at a time, so consecutive requests, from
// whichever thread, reuse a connection. libcurl's shared connection cache is not safe
// across threads (its own list of known bugs says so, up to the 7.88 we run on), so only DNS
// answers and TLS sessions go through the share handle.
// Redirects are left to our own code (http_exchange.hpp), like every backend's, so that the
// Authorization header only ever goes to the first request's scheme, host and port.
#include <algorithm>
#include <array>
#include <filesystem>
#include <mutex>
#include <vector>

#include "base/text.hpp"
#include "cad/curl_api.hpp"
#include "cad/curl_options.hpp"
#include "cad/http_exchange.hpp"

namespace telvo::cad {

namespace {

// Idle handles kept for reuse; more are made when more requests run at once.
constexpr size_t kMaxIdleHandles = 4;
// A CA bundle parsed once is kept for at most a day, so that a CA removed from the system
// stops being trusted.
constexpr long kCACacheSeconds = 24 * 60 * 60;

// Versions of libcurl, as CURL_VERSION_NUM counts them, that brought what we use.
constexpr unsigned k7_25 = 0x071900;  // CURLOPT_TCP_KEEPALIVE
constexpr unsigned k7_84 = 0x075400;  // CURLINFO_CAPATH, CURLINFO_CAINFO
constexpr unsigned k7_85 = 0x075500;  // CURLOPT_PROTOCOLS_STR
constexpr unsigned k7_87 = 0x075700;  // CURLOPT_CA_CACHE_TIMEOUT

// What a libcurl before CURLOPT_PROTOCOLS_STR takes instead.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
constexpr CURLoption kProtocolsMask = CURLOPT_PROTOCOLS;
constexpr long kHttpOnly = CURLPROTO_HTTP | CURLPROTO_HTTPS;
#pragma GCC diagnostic pop

// Where handshakes find the CA certificates. With both a bundle and a directory built in
// (Debian's libcurl), libcurl parses the whole bundle (some 150 certificates) at every new
// connection. A hashed directory alone loads only the certificates a handshake needs; where
// there is none, the bundle alone is parsed once and kept (libcurl's CA cache).
enum class CASource { Defaults, HashedDirectory, CachedBundle };

struct Sink {
  std::string* body;
  size_t limit;
  bool cut = false;
};

// Takes the answer's body as libcurl hands it over: decoded, when it came compressed, so
// the limit counts decoded bytes and a small answer that inflates past it is cut there.
size_t onData(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t n = size * count;
  size_t room = sink->limit - sink->body->size();
  if (n > room) {
    sink->body->append(data, room);
    sink->cut = true;
    return 0;  // stops the transfer: nothing beyond the limit is read
  }
  sink->body->append(data, n);
  return n;
}

// A folder of certificates named by their subject's hash (as `openssl rehash` makes them).
bool holdsHashedCertificates(const char* folder) {
  if (!folder || !*folder) return false;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const auto dot = name.find('.');
    if (dot != 8 || name.size() < 10) continue;
    const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (std::all_of(name.begin(), name.begin() + 8, hex) &&
        std::all_of(name.begin() + 9, name.end(), digit))
      return true;
  }
  return false;
}

// A request's header list, freed with it.
class HeaderList {
 public:
  explicit HeaderList(const CurlAPI& api) : api_(api) {}
  ~HeaderList() { api_.curl_slist_free_all(list_); }
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;

  bool add(const std::string& line) {
    curl_slist* next = api_.curl_slist_append(list_, line.c_str());
    if (!next) return false;
    list_ = next;
    return true;
  }
  curl_slist* get() const { return list_; }

 private:
  const CurlAPI& api_;
  curl_slist* list_ = nullptr;
};

class CurlClient;

// An easy handle on loan from the pool, given back when it goes, whatever happened.
class LoanedHandle {
 public:
  LoanedHandle(CurlClient& pool, CURL* handle) : pool_(pool), handle_(handle) {}
  ~LoanedHandle();
  LoanedHandle(const LoanedHandle&) = delete;
  LoanedHandle& operator=(const LoanedHandle&) = delete;

  CURL* get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  CurlClient& pool_;
  CURL* handle_;
};

class CurlClient final : public core::HttpClient {
 public:
  explicit CurlClient(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  ~CurlClient() override {
    if (!api_) return;
    for (CURL* h : idle_) api_->curl_easy_cleanup(h);
    api_->curl_share_cleanup(share_);
  }

  base::MaybeError send(const core::HttpRequest& request, size_t readLimit,
                        core::HttpResponse& response) override {
    return sendFollowingRedirects(
        request, readLimit, timeout_, response,
        [this](const core::HttpRequest& req, const HttpURL&, size_t limit,
               std::chrono::steady_clock::time_point deadline, core::HttpResponse& res,
               std::string& location) { return once(req, limit, deadline, res, location); });
  }

  // Takes back a handle with its options cleared (they point into the finished request);
  // its open connections stay for the next one.
  void give(CURL* h) {
    api_->curl_easy_reset(h);
    std::lock_guard lock(poolMu_);
    if (idle_.size() < kMaxIdleHandles) {
      idle_.push_back(h);
      return;
    }
    api_->curl_easy_cleanup(h);
  }

 private:
  // Loads the library, makes the share handle and chooses the CA source, once, at the
  // first request.
  base::MaybeError ready() {
    std::call_once(readyOnce_, [this] {
      const CurlAPI* api = curlAPI(loadError_);
      if (!api) return;
      CURLSH* share = api->curl_share_init();
      if (!share ||
          api->curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &CurlClient::lock) != CURLSHE_OK ||
          api->curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &CurlClient::unlock) != CURLSHE_OK ||
          api->curl_share_setopt(share, CURLSHOPT_USERDATA, this) != CURLSHE_OK) {
        if (share) api->curl_share_cleanup(share);
        loadError_ = base::Error("libcurl: cannot make the share handle");
        return;
      }
      // Sharing is a saving, not a need: a libcurl that refuses it still works.
      (void)api->curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      (void)api->curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
      share_ = share;
      api_ = api;
      caSource_ = chooseCASource();
    });
    return loadError_;
  }

  CASource chooseCASource() {
    if (api_->version < k7_84) return CASource::Defaults;
    CURL* probe = api_->curl_easy_init();
    if (!probe) return CASource::Defaults;
    char* folder = nullptr;
    char* bundle = nullptr;
    CASource source = CASource::Defaults;
    if (api_->curl_easy_getinfo(probe, CURLINFO_CAPATH, &folder) == CURLE_OK &&
        holdsHashedCertificates(folder)) {
      source = CASource::HashedDirectory;
    } else if (api_->version >= k7_87 &&
               api_->curl_easy_getinfo(probe, CURLINFO_CAINFO, &bundle) == CURLE_OK && bundle &&
               *bundle) {
      source = CASource::CachedBundle;
    }
    give(probe);
    return source;
  }

  // A handle from the pool, or a new one (null when libcurl cannot make one).
  LoanedHandle take() {
    {
      std::lock_guard lock(poolMu_);
      if (!idle_.empty()) {
        CURL* h = idle_.back();
        idle_.pop_back();
        return LoanedHandle(*this, h);
      }
    }
    return LoanedHandle(*this, api_->curl_easy_init());
  }

  // The caller's headers and the two that libcurl would add on its own: "Expect:
  // 100-continue" to larger bodies and a form Content-Type to bodies without one; the CAD
  // service gets neither.
  static bool requestHeaders(const core::HttpRequest& req, HeaderList& headers) {
    if (!headers.add("Expect:")) return false;
    const bool hasContentType = std::any_of(req.headers.begin(), req.headers.end(), [](auto& hd) {
      return base::equalFold(hd.first, "Content-Type");
    });
    if (!hasContentType && !headers.add("Content-Type:")) return false;
    for (const auto& [k, v] : req.headers)
      if (!headers.add(k + ": " + v)) return false;
    return true;
  }

  std::vector<CurlOption> options(const core::HttpRequest& req, curl_slist* headers,
                                  std::chrono::milliseconds remaining, Sink& sink,
                                  char* errbuf) const {
    const auto text = [](const std::string& s) -> const void* { return s.c_str(); };
    std::vector<CurlOption> out = {
        {CURLOPT_SHARE, "CURLOPT_SHARE", static_cast<const void*>(share_)},
        {CURLOPT_URL, "CURLOPT_URL", text(req.url)},
        // The path goes out as the caller built it; "." and ".." segments are not resolved.
        {CURLOPT_PATH_AS_IS, "CURLOPT_PATH_AS_IS", 1L},
        {CURLOPT_NOSIGNAL, "CURLOPT_NOSIGNAL", 1L},
        {CURLOPT_TIMEOUT_MS, "CURLOPT_TIMEOUT_MS", static_cast<long>(remaining.count())},
        {CURLOPT_FOLLOWLOCATION, "CURLOPT_FOLLOWLOCATION", 0L},
        api_->version >= k7_85
            ? CurlOption{CURLOPT_PROTOCOLS_STR, "CURLOPT_PROTOCOLS_STR",
                         static_cast<const void*>("http,https")}
            : CurlOption{kProtocolsMask, "CURLOPT_PROTOCOLS", kHttpOnly},
        {CURLOPT_HTTPHEADER, "CURLOPT_HTTPHEADER", static_cast<const void*>(headers)},
        {CURLOPT_ERRORBUFFER, "CURLOPT_ERRORBUFFER", static_cast<const void*>(errbuf)},
        {CURLOPT_WRITEFUNCTION, "CURLOPT_WRITEFUNCTION", &onData},
        {CURLOPT_WRITEDATA, "CURLOPT_WRITEDATA", static_cast<const void*>(&sink)},
        {CURLOPT_TCP_KEEPALIVE, "CURLOPT_TCP_KEEPALIVE", 1L, false, k7_25},
    };
    // Compressed answers, decoded for the caller: the client's own header, like its user
    // agent; the call's headers stay as the caller set them.
    if (api_->gzip)
      out.push_back({CURLOPT_ACCEPT_ENCODING, "CURLOPT_ACCEPT_ENCODING",
                     static_cast<const void*>("gzip"), false});
    switch (caSource_) {
      case CASource::HashedDirectory:
        out.push_back({CURLOPT_CAINFO, "CURLOPT_CAINFO", static_cast<const void*>(nullptr), false});
        break;
      case CASource::CachedBundle:
        // libcurl caches only a store read from a bundle alone.
        out.push_back({CURLOPT_CAPATH, "CURLOPT_CAPATH", static_cast<const void*>(nullptr), false});
        out.push_back({CURLOPT_CA_CACHE_TIMEOUT, "CURLOPT_CA_CACHE_TIMEOUT", kCACacheSeconds,
                       false, k7_87});
        break;
      case CASource::Defaults:
        break;
    }
    if (req.method == "GET") {
      out.push_back({CURLOPT_HTTPGET, "CURLOPT_HTTPGET", 1L});
    } else if (req.method == "POST") {
      out.push_back({CURLOPT_POST, "CURLOPT_POST", 1L});
    } else if (req.method == "HEAD") {
      out.push_back({CURLOPT_NOBODY, "CURLOPT_NOBODY", 1L});
    } else {
      out.push_back({CURLOPT_CUSTOMREQUEST, "CURLOPT_CUSTOMREQUEST", text(req.method)});
    }
    if (req.body) {
      out.push_back({CURLOPT_POSTFIELDSIZE_LARGE, "CURLOPT_POSTFIELDSIZE_LARGE",
                     CurlOffset{static_cast<curl_off_t>(req.body->size())}});
      out.push_back({CURLOPT_POSTFIELDS, "CURLOPT_POSTFIELDS", text(*req.body)});
    } else if (req.method == "POST") {
      out.push_back(
          {CURLOPT_POSTFIELDSIZE_LARGE, "CURLOPT_POSTFIELDSIZE_LARGE", CurlOffset{0}});
      out.push_back({CURLOPT_POSTFIELDS, "CURLOPT_POSTFIELDS", static_cast<const void*>("")});
    }
    return out;
  }

  base::MaybeError setOptions(CURL* h, const std::vector<CurlOption>& list) const {
    return setCurlOptions(
        list, api_->version,
        [&](CURLoption id, const CurlOptionValue& value) {
          return std::visit([&](auto v) { return api_->curl_easy_setopt(h, id, curlArgument(v)); },
                            value);
        },
        api_->curl_easy_strerror);
  }

  // The status, and the Location header as received: the redirect is resolved and checked
  // by our own code.
  base::MaybeError readStatus(CURL* h, core::HttpResponse& response, std::string& location) const {
    long status = 0;
    if (api_->curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK)
      return base::Error("cannot read the status");
    response.status = static_cast<int>(status);
    curl_header* loc = nullptr;
    if (api_->curl_easy_header(h, "Location", 0, CURLH_HEADER, -1, &loc) == CURLHE_OK)
      location = loc->value;
    return std::nullopt;
  }

  base::MaybeError once(const core::HttpRequest& req, size_t readLimit,
                        std::chrono::steady_clock::time_point deadline,
                        core::HttpResponse& response, std::string& location) {
    if (auto err = ready()) return err;
    const auto fail = [&](const std::string& why) {
      return base::Error(req.method + " " + base::quote(req.url) + ": " + why);
    };
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (remaining.count() <= 0) return fail("context deadline exceeded");

    char errbuf[CURL_ERROR_SIZE] = {0};
    HeaderList headers(*api_);
    if (!requestHeaders(req, headers)) return fail("cannot build the request headers");
    Sink sink{&response.body, readLimit};
    // Declared after what its options point to, so that it goes back to the pool first.
    LoanedHandle h = take();
    if (!h) return fail("cannot create a request");
    if (auto err = setOptions(h.get(), options(req, headers.get(), remaining, sink, errbuf)))
      return fail(err->message);

    const CURLcode rc = api_->curl_easy_perform(h.get());
    const auto statusError = readStatus(h.get(), response, location);
    // A transfer stopped at the read limit is a complete answer, cut.
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && sink.cut))
      return fail(errbuf[0] ? errbuf : api_->curl_easy_strerror(rc));
    if (statusError) return fail(statusError->message);
    return std::nullopt;
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<CurlClient*>(user)->mutexFor(data).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<CurlClient*>(user)->mutexFor(data).unlock();
  }
  std::mutex& mutexFor(curl_lock_data data) {
    return locks_[static_cast<size_t>(data) % locks_.size()];
  }

  std::chrono::milliseconds timeout_;
  std::once_flag readyOnce_;
  base::MaybeError loadError_;
  const CurlAPI* api_ = nullptr;  // set once by ready(), before any use
  CURLSH* share_ = nullptr;
  CASource caSource_ = CASource::Defaults;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
  std::mutex poolMu_;
  std::vector<CURL*> idle_;
};

LoanedHandle::~LoanedHandle() {
  if (handle_) pool_.give(handle_);
}

}  // namespace

std::shared_ptr<core::HttpClient> makeHttpClient(std::chrono::milliseconds timeout) {
  return std::make_shared<CurlClient>(timeout);
}

}  // namespace telvo::cad
