// The owner of a loopback connection's client socket, on Windows.
// clang-format off
// Winsock first: windows.h alone would bring in the old winsock.h.
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <ws2tcpip.h>
// clang-format on

#include "platform/peer_owner_windows.hpp"

#include <cstring>
#include <vector>

#include "platform/peer_endpoint.hpp"
#include "platform/windows_error.hpp"

namespace telvo::platform {

namespace windows_peer {

namespace {

using tcp_end::describe;
using tcp_end::Endpoint;

// The system's table of TCP connections of one family, with the owning process of each.
core::MaybeError connectionTable(ULONG family, std::vector<char>& table) {
  ULONG size = 0;
  DWORD rc = ERROR_INSUFFICIENT_BUFFER;
  // The table may grow between asking its size and reading it.
  for (int attempt = 0; attempt < 4 && rc == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
    table.resize(size);
    rc = GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size, FALSE, family,
                             TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
  }
  if (rc != NO_ERROR) return core::Error("TCP table: " + systemMessage(rc));
  return std::nullopt;
}

// The row whose own end is `peer` and whose remote end is `local`, in a table of `family`.
bool findOwner(ULONG family, const std::vector<char>& table, const Endpoint& local,
               const Endpoint& peer, uint32_t& pid) {
  if (family == AF_INET) {
    const auto* t = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.data());
    for (DWORD i = 0; i < t->dwNumEntries; ++i) {
      const auto& row = t->table[i];
      if (std::memcmp(&row.dwLocalAddr, peer.addr, 4) == 0 &&
          static_cast<u_short>(row.dwLocalPort) == htons(peer.port) &&
          std::memcmp(&row.dwRemoteAddr, local.addr, 4) == 0 &&
          static_cast<u_short>(row.dwRemotePort) == htons(local.port)) {
        pid = row.dwOwningPid;
        return true;
      }
    }
    return false;
  }
  const auto* t = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(table.data());
  for (DWORD i = 0; i < t->dwNumEntries; ++i) {
    const auto& row = t->table[i];
    if (std::memcmp(row.ucLocalAddr, peer.addr, 16) == 0 &&
        static_cast<u_short>(row.dwLocalPort) == htons(peer.port) &&
        std::memcmp(row.ucRemoteAddr, local.addr, 16) == 0 &&
        static_cast<u_short>(row.dwRemotePort) == htons(local.port)) {
      pid = row.dwOwningPid;
      return true;
    }
  }
  return false;
}

// The user SID of a process's token, in `out`.
core::MaybeError tokenUser(HANDLE process, std::vector<char>& out) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token))
    return core::Error("token: " + systemMessage(GetLastError()));
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  out.resize(size);
  const bool ok = size > 0 && GetTokenInformation(token, TokenUser, out.data(), size, &size);
  const DWORD code = GetLastError();
  CloseHandle(token);
  if (!ok) return core::Error("token user: " + systemMessage(code));
  return std::nullopt;
}

PSID sidOf(std::vector<char>& user) {
  return reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
}

}  // namespace

core::MaybeError connectionOwner(const TcpEndpoint& local, const TcpEndpoint& peer, uint32_t& pid) {
  Endpoint l, p;
  if (auto err = tcp_end::parseEnds(local, peer, l, p)) return err;
  std::vector<char> table;
  if (auto err = connectionTable(static_cast<ULONG>(p.family), table)) return err;
  if (findOwner(static_cast<ULONG>(p.family), table, l, p, pid)) return std::nullopt;
  // An IPv6 client socket may carry an IPv4 connection: the system lists it among its own.
  if (p.family == AF_INET) {
    if (auto err = connectionTable(AF_INET6, table)) return err;
    if (findOwner(AF_INET6, table, tcp_end::mappedToV6(l), tcp_end::mappedToV6(p), pid))
      return std::nullopt;
  }
  return core::Error("no open connection from " + describe(peer) + " to " + describe(local));
}

core::MaybeError processIsThisUser(uint32_t pid) {
  if (pid == GetCurrentProcessId()) return std::nullopt;
  // Process 0 is the system's idle process: what the table says when it names no owner.
  if (pid == 0) return core::Error("the connection has no owning process");
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process)
    return core::Error("process " + std::to_string(pid) + ": " + systemMessage(GetLastError()));
  std::vector<char> theirs, ours;
  auto err = tokenUser(process, theirs);
  CloseHandle(process);
  if (err) return core::Error("process " + std::to_string(pid) + ": " + err->message);
  if (auto own = tokenUser(GetCurrentProcess(), ours)) return own;
  if (!EqualSid(sidOf(theirs), sidOf(ours)))
    return core::Error("process " + std::to_string(pid) + " belongs to another user");
  return std::nullopt;
}

std::optional<std::string> wineVersion() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (!ntdll) return std::nullopt;
  using Version = const char*(__cdecl*)();
  auto get =
      reinterpret_cast<Version>(reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")));
  if (!get) return std::nullopt;
  const char* v = get();
  return std::string(v ? v : "");
}

}  // namespace windows_peer

std::optional<std::string> peerOwnerCheckUnavailable() {
  static const std::optional<std::string> why = []() -> std::optional<std::string> {
    if (auto wine = windows_peer::wineVersion())
      return "Wine " + *wine + " names no owning process for loopback connections";
    return std::nullopt;
  }();
  return why;
}

core::MaybeError checkPeerIsSameUser(const TcpEndpoint& local, const TcpEndpoint& peer) {
  if (peerOwnerCheckUnavailable()) {
    // Addresses are still checked: what could never be looked up is refused everywhere.
    tcp_end::Endpoint l, p;
    return tcp_end::parseEnds(local, peer, l, p);
  }
  uint32_t pid = 0;
  if (auto err = windows_peer::connectionOwner(local, peer, pid))
    return core::Error("owner of the connection from " + tcp_end::describe(peer) +
                       " unknown: " + err->message);
  if (auto err = windows_peer::processIsThisUser(pid))
    return core::Error("connection from " + tcp_end::describe(peer) + ": " + err->message);
  return std::nullopt;
}

}  // namespace telvo::platform
