// Load generator: several keep-alive connections sending GET /v1/state for a fixed time.
// Usage: state_load PORT [connections=8] [seconds=5]
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// Each thread owns its io_context, socket and buffer, and shares just the two counters and the end
// time. A connection sends its next request only after the previous reply, so the rate depends on
// reply time and connection count.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PORT [connections] [seconds]\n", argv[0]);
    return 2;
  }
  const auto port = static_cast<unsigned short>(std::atoi(argv[1]));
  const int connections = argc > 2 ? std::atoi(argv[2]) : 8;
  const int seconds = argc > 3 ? std::atoi(argv[3]) : 5;
  std::atomic<long> done{0}, failed{0};
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::vector<std::thread> threads;
  for (int i = 0; i < connections; ++i) {
    threads.emplace_back([&] {
      asio::io_context ioc;
      asio::ip::tcp::socket s(ioc);
      s.connect({asio::ip::make_address("127.0.0.1"), port});
      // Kept outside the loop because a read may leave bytes beyond the current message in it,
      // which belong to the next one.
      beast::flat_buffer buf;
      http::request<http::empty_body> req{http::verb::get, "/v1/state", 11};
      req.set(http::field::host, "127.0.0.1");
      while (std::chrono::steady_clock::now() < end) {
        beast::error_code ec;
        http::write(s, req, ec);
        http::response<http::string_body> res;
        if (!ec) http::read(s, buf, res, ec);
        // The first error or non-200 reply ends this connection, so failed grows by at most one
        // per thread.
        if (ec || res.result_int() != 200) {
          ++failed;
          return;
        }
        ++done;
      }
    });
  }
  for (auto& t : threads) t.join();
  // For example, 50000 replies in 5 seconds print as 10000 req/s.
  std::printf("connections=%d seconds=%d requests=%ld failed=%ld rate=%.0f req/s\n", connections,
              seconds, done.load(), failed.load(), static_cast<double>(done) / seconds);
  return failed ? 1 : 0;
}
