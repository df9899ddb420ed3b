// A minimal HTTP client for the black-box run under Wine: requests to the service have to
// come from a Windows process, whose owner the service can tell.
// Usage: http_fetch PORT METHOD PATH [JSON-BODY]
// Prints the status code on the first line, then the body as received. With METHOD "STREAM"
// it sends a GET, prints the status once the header is in, and reads until the service
// closes the connection.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string port = argv[1], method = argv[2], path = argv[3];
  const std::string body = argc > 4 ? argv[4] : "";
  const bool stream = method == "STREAM";
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 3;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(std::atoi(port.c_str())));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 4;
  std::string req = (stream ? std::string("GET") : method) + " " + path +
                    " HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nConnection: close\r\n";
  if (argc > 4)
    req +=
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n" + body;
  send(s, req.data(), static_cast<int>(req.size()), 0);
  std::string got;
  bool headerDone = false;
  char buf[8192];
  for (;;) {
    const int n = recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
    if (!headerDone) {
      const auto end = got.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      headerDone = true;
      const auto sp = got.find(' ');
      std::printf("%s\n", got.substr(sp + 1, 3).c_str());
      std::fflush(stdout);
      got.erase(0, end + 4);
    }
    if (!stream) continue;
    std::fwrite(got.data(), 1, got.size(), stdout);
    std::fflush(stdout);
    got.clear();
  }
  if (!headerDone) return 5;
  // Chunked answers keep their chunk sizes: the service's JSON replies have a length.
  std::fwrite(got.data(), 1, got.size(), stdout);
  closesocket(s);
  return 0;
}
