// libcurl backend of the CAD HTTP client.
//
// Connections are kept in a pool of easy handles: an easy handle keeps its connections
// open between transfers and serves one thread at a time, so consecutive requests, from
// whichever thread, reuse a connection. libcurl's shared connection cache is not safe
// across threads, so only DNS answers and TLS sessions go through the share handle.
// Redirects are left to our own code (http_exchange.hpp), like every backend's, so that the
// Authorization header only ever goes to the first request's scheme, host and port.
#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

#include "base/text.hpp"
#include "cad/curl_api.hpp"
#include "cad/http_exchange.hpp"

namespace telvo::cad {

namespace {

// Idle handles kept for reuse; more are made when more requests run at once.
constexpr size_t kMaxIdleHandles = 4;

struct Sink {
  std::string* body;
  size_t limit;
  bool cut = false;
};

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

 private:
  // Loads the library and makes the share handle, once, at the first request.
  base::MaybeError ready() {
    std::call_once(readyOnce_, [this] {
      const CurlAPI* api = curlAPI(loadError_);
      if (!api) return;
      share_ = api->curl_share_init();
      api->curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlClient::lock);
      api->curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlClient::unlock);
      api->curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
      api->curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      api->curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
      api_ = api;
    });
    return loadError_;
  }

  // A handle from the pool, or a new one.
  CURL* take() {
    {
      std::lock_guard lock(poolMu_);
      if (!idle_.empty()) {
        CURL* h = idle_.back();
        idle_.pop_back();
        return h;
      }
    }
    return api_->curl_easy_init();
  }

  void give(CURL* h) {
    std::lock_guard lock(poolMu_);
    if (idle_.size() < kMaxIdleHandles) {
      idle_.push_back(h);
      return;
    }
    api_->curl_easy_cleanup(h);
  }

  base::MaybeError once(const core::HttpRequest& req, size_t readLimit,
                        std::chrono::steady_clock::time_point deadline,
                        core::HttpResponse& response, std::string& location) {
    if (auto err = ready()) return err;
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const auto fail = [&](const std::string& why) {
      return base::Error(req.method + " " + base::quote(req.url) + ": " + why);
    };
    if (remaining.count() <= 0) return fail("context deadline exceeded");

    CURL* h = take();
    if (!h) return fail("cannot create a request");
    // Options start afresh; the handle's open connections stay for reuse.
    api_->curl_easy_reset(h);
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_slist* headers = nullptr;
    // libcurl adds "Expect: 100-continue" to larger bodies and a form Content-Type to
    // bodies without one; the CAD service gets neither.
    headers = api_->curl_slist_append(headers, "Expect:");
    const bool hasContentType = std::any_of(req.headers.begin(), req.headers.end(), [](auto& hd) {
      return base::equalFold(hd.first, "Content-Type");
    });
    if (!hasContentType) headers = api_->curl_slist_append(headers, "Content-Type:");
    for (const auto& [k, v] : req.headers)
      headers = api_->curl_slist_append(headers, (k + ": " + v).c_str());
    Sink sink{&response.body, readLimit};

    api_->curl_easy_setopt(h, CURLOPT_SHARE, share_);
    api_->curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
    // The path goes out as the caller built it; "." and ".." segments are not resolved.
    api_->curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    api_->curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    api_->curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
    api_->curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    api_->curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    api_->curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    api_->curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    api_->curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onData);
    api_->curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    api_->curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    if (req.method == "GET") {
      api_->curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (req.method == "POST") {
      api_->curl_easy_setopt(h, CURLOPT_POST, 1L);
    } else if (req.method == "HEAD") {
      api_->curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
      api_->curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }
    if (req.body) {
      api_->curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(req.body->size()));
      api_->curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body->c_str());
    } else if (req.method == "POST") {
      api_->curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      api_->curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    }

    CURLcode rc = api_->curl_easy_perform(h);
    long status = 0;
    api_->curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // As received: the redirect is resolved and checked by our own code.
    curl_header* loc = nullptr;
    if (api_->curl_easy_header(h, "Location", 0, CURLH_HEADER, -1, &loc) == CURLHE_OK)
      location = loc->value;
    // A transfer stopped at the read limit is a complete answer, cut.
    base::MaybeError err;
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && sink.cut)) {
      err = fail(errbuf[0] ? errbuf : api_->curl_easy_strerror(rc));
    }
    response.status = static_cast<int>(status);
    // The handle keeps pointers to these until its next reset.
    api_->curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    api_->curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    api_->curl_slist_free_all(headers);
    give(h);
    return err;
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
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
  std::mutex poolMu_;
  std::vector<CURL*> idle_;
};

}  // namespace

std::shared_ptr<core::HttpClient> makeHttpClient(std::chrono::milliseconds timeout) {
  return std::make_shared<CurlClient>(timeout);
}

}  // namespace telvo::cad
