// WinHTTP backend of the CAD HTTP client, for the Windows build: the system's TLS,
// certificate store and per-user proxy settings, and no TLS library of our own.
//
// One session handle serves every thread, and WinHTTP keeps its connections open between
// requests. The session is asynchronous so that no caller waits past its deadline:
// WinHTTP's own time-outs do not bound a whole exchange (and Wine honours few of them), so
// the caller waits for each step only until the deadline, then closes the request handle,
// which cancels what is still in flight. An exchange's buffers stay alive until WinHTTP
// lets go of its handle, since a step given up on may still complete later.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/text.hpp"
#include "cad/http_exchange.hpp"
#include "cad/winhttp_inflate.hpp"
#include "platform/utf16.hpp"
#include "platform/winhttp_handle_windows.hpp"

namespace telvo::cad {

namespace {

using Clock = std::chrono::steady_clock;
using platform::narrow;
using platform::widen;
using platform::WinHttpHandle;

constexpr DWORD kReadChunk = 64 * 1024;
// Our own code for a step that did not end before the deadline.
constexpr DWORD kDeadlinePassed = ERROR_WINHTTP_TIMEOUT;
// Our own code for a gzip answer that cannot be decoded (bit 29: an application's code).
constexpr DWORD kCorruptGzip = 0x20000001;

// What was wrong with a TLS peer: the flags of the secure-failure notification, or the
// error code that says the same.
struct CertificateFault {
  DWORD flag;
  DWORD code;
  const char* text;
};
constexpr CertificateFault kCertificateFaults[] = {
    {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, ERROR_WINHTTP_SECURE_INVALID_CA,
     "the server's certificate is not from a trusted authority"},
    {WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, ERROR_WINHTTP_SECURE_CERT_CN_INVALID,
     "the server's certificate is for another name"},
    {WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, ERROR_WINHTTP_SECURE_CERT_DATE_INVALID,
     "the server's certificate has expired or is not yet valid"},
    {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, ERROR_WINHTTP_SECURE_CERT_REVOKED,
     "the server's certificate has been revoked"},
    {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, ERROR_WINHTTP_SECURE_CERT_REV_FAILED,
     "the revocation of the server's certificate could not be checked"},
    {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, ERROR_WINHTTP_SECURE_INVALID_CERT,
     "the server's certificate is not valid"},
};

// What WinHTTP's codes mean, in words a supporter can act on. Wine has no message texts
// for them, so they are ours.
std::string describe(DWORD code, DWORD secureFailure) {
  switch (code) {
    case kDeadlinePassed:
    case WSAETIMEDOUT:  // Wine's report of its receive time-out
      return "context deadline exceeded";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "the server name could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case WSAECONNREFUSED:
      return "cannot connect to the server";
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case WSAECONNRESET:  // Wine passes some socket errors on as they are
      return "the connection to the server was reset";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "the server's answer is not valid HTTP";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return "unsupported protocol scheme";
    case ERROR_WINHTTP_INVALID_URL:
      return "invalid URL";
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
      return "the server asks for a client certificate";
    case kCorruptGzip:
      return "the server's gzip answer is corrupt";
    default:
      break;
  }
  for (const auto& f : kCertificateFaults)
    if ((secureFailure & f.flag) || code == f.code) return std::string("TLS: ") + f.text;
  if (secureFailure || code == ERROR_WINHTTP_SECURE_FAILURE ||
      code == ERROR_WINHTTP_SECURE_CHANNEL_ERROR || code == ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE)
    return "TLS handshake failed (error " + std::to_string(code) + ")";
  return "WinHTTP error " + std::to_string(code);
}

// One exchange's state, shared by the calling thread and WinHTTP's callbacks. WinHTTP keeps
// a reference through the request handle's context until the handle is closed for good.
struct Exchange {
  std::mutex mu;
  std::condition_variable changed;
  bool done = false;         // the step started last has ended
  DWORD error = 0;           // ... with this failure
  DWORD bytesRead = 0;       // ... having read this much
  DWORD secureFailure = 0;   // what was wrong with the TLS peer, if anything
  std::wstring headers;      // what WinHTTP may read until the exchange ends
  std::string body;          //
  std::vector<char> buffer;  // what WinHTTP may write until the exchange ends

  void ended(DWORD status, void* info, DWORD length) {
    std::lock_guard lock(mu);
    switch (status) {
      case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
        if (info) secureFailure = *static_cast<DWORD*>(info);
        return;
      case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
        break;
      case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        bytesRead = length;
        break;
      case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
      case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        break;
      default:
        return;
    }
    done = true;
    changed.notify_all();
  }

  // Starts one step and waits for its end: 0, its failure, or kDeadlinePassed.
  template <class Start>
  DWORD step(Start start, Clock::time_point deadline) {
    {
      std::lock_guard lock(mu);
      done = false;
      error = 0;
    }
    if (!start()) return GetLastError();
    std::unique_lock lock(mu);
    if (!changed.wait_until(lock, deadline, [&] { return done; })) return kDeadlinePassed;
    return error;
  }
};

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD length) {
  if (!context) return;
  auto* holder = reinterpret_cast<std::shared_ptr<Exchange>*>(context);
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    delete holder;  // the last call for this handle
    return;
  }
  (*holder)->ended(status, info, length);
}

constexpr DWORD kCallbackFlags = WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS |
                                 WINHTTP_CALLBACK_FLAG_HANDLES |
                                 WINHTTP_CALLBACK_FLAG_SECURE_FAILURE;

// One exchange's handles. Closing the request handle (first: members go in reverse) frees
// the exchange's holder, and cancels whatever is still in flight.
struct OpenRequest {
  WinHttpHandle connection;
  WinHttpHandle request;
  DWORD_PTR context = 0;
};

class WinHttpClient final : public core::HttpClient {
 public:
  explicit WinHttpClient(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  base::MaybeError send(const core::HttpRequest& request, size_t readLimit,
                        core::HttpResponse& response) override {
    return sendFollowingRedirects(
        request, readLimit, timeout_, response,
        [this](const core::HttpRequest& req, const HttpURL& url, size_t limit,
               Clock::time_point deadline, core::HttpResponse& res,
               std::string& location) { return once(req, url, limit, deadline, res, location); });
  }

 private:
  // Opens the session once, at the first request.
  base::MaybeError ready() {
    std::call_once(readyOnce_, [this] {
      // No user agent: the CAD service gets only the headers we set (and Host,
      // Content-Length and Connection). The automatic proxy follows the user's settings.
      WinHttpHandle s(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                                  WINHTTP_FLAG_ASYNC));
      if (!s || WinHttpSetStatusCallback(s.get(), &onStatus, kCallbackFlags, 0) ==
                    WINHTTP_INVALID_STATUS_CALLBACK) {
        openError_ = base::Error("open WinHTTP session: " + describe(GetLastError(), 0));
        return;
      }
      // Compressed answers, decoded for the caller: WinHTTP asks and decodes where it can
      // (Windows 8.1 and later); where it cannot (Wine 8), we ask and decode ourselves.
      DWORD gzip = WINHTTP_DECOMPRESSION_FLAG_GZIP;
      nativeGzip_ = WinHttpSetOption(s.get(), WINHTTP_OPTION_DECOMPRESSION, &gzip, sizeof gzip);
      session_ = std::move(s);
    });
    return openError_;
  }

  // The connection and the request, its context holding `ex`, with our options: redirects
  // are ours to follow; cookies and automatic authentication would send headers we never
  // set.
  DWORD openRequest(const core::HttpRequest& req, const HttpURL& url, Clock::time_point deadline,
                    const std::shared_ptr<Exchange>& ex, OpenRequest& open) const {
    open.connection = WinHttpHandle(WinHttpConnect(session_.get(), widen(url.host).c_str(),
                                                   static_cast<INTERNET_PORT>(url.port), 0));
    if (!open.connection) return GetLastError();
    // The target goes out as the caller built it: nothing escaped, nothing resolved.
    DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
    if (url.scheme == "https") flags |= WINHTTP_FLAG_SECURE;
    open.request = WinHttpHandle(WinHttpOpenRequest(
        open.connection.get(), widen(req.method).c_str(), widen(url.target).c_str(), nullptr,
        WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    if (!open.request) return GetLastError();
    auto* holder = new std::shared_ptr<Exchange>(ex);
    open.context = reinterpret_cast<DWORD_PTR>(holder);
    if (!WinHttpSetOption(open.request.get(), WINHTTP_OPTION_CONTEXT_VALUE, &open.context,
                          sizeof open.context)) {
      const DWORD code = GetLastError();
      delete holder;
      open.context = 0;
      return code;
    }
    // From here on closing the request handle frees the holder.
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    DWORD features = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
    if (!WinHttpSetOption(open.request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never,
                          sizeof never) ||
        !WinHttpSetOption(open.request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &features,
                          sizeof features))
      return GetLastError();
    // WinHTTP's own time-outs, where honoured, end a step given up on no later than ours.
    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const int limit = static_cast<int>(std::clamp<long long>(remaining, 1, INT_MAX));
    WinHttpSetTimeouts(open.request.get(), limit, limit, limit, limit);
    return 0;
  }

  // Sends the headers and the body, and waits for the answer's head.
  DWORD sendRequest(const core::HttpRequest& req, const OpenRequest& open, Exchange& ex,
                    Clock::time_point deadline) const {
    for (const auto& [k, v] : req.headers) ex.headers += widen(k + ": " + v + "\r\n");
    // The client's own header, like its user agent, when WinHTTP does not add it.
    if (!nativeGzip_) ex.headers += L"Accept-Encoding: gzip\r\n";
    if (req.body) ex.body = *req.body;
    const DWORD bodySize = static_cast<DWORD>(ex.body.size());
    DWORD code = ex.step(
        [&] {
          return WinHttpSendRequest(
              open.request.get(),
              ex.headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : ex.headers.c_str(),
              static_cast<DWORD>(ex.headers.size()),
              bodySize ? ex.body.data() : WINHTTP_NO_REQUEST_DATA, bodySize, bodySize,
              open.context);
        },
        deadline);
    if (!code)
      code = ex.step([&] { return WinHttpReceiveResponse(open.request.get(), nullptr); }, deadline);
    return code;
  }

  static DWORD readStatus(HINTERNET request, core::HttpResponse& response, std::string& location) {
    DWORD status = 0, size = sizeof status;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
      return GetLastError();
    response.status = static_cast<int>(status);
    location = header(request, WINHTTP_QUERY_LOCATION);
    return 0;
  }

  // Reads the body, decoded, up to `readLimit` bytes: nothing beyond the limit is read,
  // and the handle closes with the rest unread.
  DWORD readBody(HINTERNET request, Exchange& ex, size_t readLimit, Clock::time_point deadline,
                 std::string& body) const {
    std::optional<GzipInflater> gunzip;
    if (!nativeGzip_ && isGzipEncoding(header(request, WINHTTP_QUERY_CONTENT_ENCODING)))
      gunzip.emplace(readLimit);
    ex.buffer.resize(kReadChunk);
    while (body.size() < readLimit) {
      const DWORD want = gunzip ? kReadChunk
                                : static_cast<DWORD>(std::min<size_t>(kReadChunk,
                                                                      readLimit - body.size()));
      const DWORD code = ex.step(
          [&] { return WinHttpReadData(request, ex.buffer.data(), want, nullptr); }, deadline);
      if (code) return code;
      std::lock_guard lock(ex.mu);
      const DWORD got = std::min<DWORD>(ex.bytesRead, want);
      if (got == 0) break;
      if (!gunzip) {
        body.append(ex.buffer.data(), got);
      } else if (!gunzip->add(ex.buffer.data(), got, body)) {
        return kCorruptGzip;
      }
    }
    // A stream that stops short gives what it held, as libcurl does.
    return 0;
  }

  base::MaybeError once(const core::HttpRequest& req, const HttpURL& url, size_t readLimit,
                        Clock::time_point deadline, core::HttpResponse& response,
                        std::string& location) {
    if (auto err = ready()) return err;
    auto ex = std::make_shared<Exchange>();
    const auto fail = [&](DWORD code) {
      DWORD secureFailure;
      {
        std::lock_guard lock(ex->mu);
        secureFailure = ex->secureFailure;
      }
      return base::Error(req.method + " " + base::quote(req.url) + ": " +
                         describe(code, secureFailure));
    };
    OpenRequest open;
    if (DWORD code = openRequest(req, url, deadline, ex, open)) return fail(code);
    if (DWORD code = sendRequest(req, open, *ex, deadline)) return fail(code);
    if (DWORD code = readStatus(open.request.get(), response, location)) return fail(code);
    if (DWORD code = readBody(open.request.get(), *ex, readLimit, deadline, response.body))
      return fail(code);
    return std::nullopt;
  }

  // A response header's first value, empty when absent.
  static std::string header(HINTERNET request, DWORD which) {
    DWORD size = 0;
    WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                        &size, WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                             WINHTTP_NO_HEADER_INDEX))
      return {};
    value.resize(size / sizeof(wchar_t));
    return narrow(value);
  }

  std::chrono::milliseconds timeout_;
  std::once_flag readyOnce_;
  base::MaybeError openError_;
  WinHttpHandle session_;
  bool nativeGzip_ = false;  // set once by ready()
};

}  // namespace

std::shared_ptr<core::HttpClient> makeHttpClient(std::chrono::milliseconds timeout) {
  return std::make_shared<WinHttpClient>(timeout);
}

}  // namespace telvo::cad
