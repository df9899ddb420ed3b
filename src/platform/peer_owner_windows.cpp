// The owner of a loopback connection's client socket, on Windows.
// clang-format off
// Winsock first: windows.h alone would bring in the old winsock.h.
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <sddl.h>
#include <ws2tcpip.h>
// clang-format on

#include "platform/peer_owner_windows.hpp"

#include <cstring>
#include <map>
#include <vector>

#include "platform/peer_endpoint.hpp"
#include "platform/scoped_handle_windows.hpp"
#include "platform/utf16.hpp"
#include "platform/windows_error.hpp"

namespace telvo::platform {

namespace windows_peer {

namespace {

using tcp_end::describe;
using tcp_end::Endpoint;

// The system's table of TCP connections of one family, with the owning process of each.
base::MaybeError connectionTable(ULONG family, std::vector<char>& table) {
  ULONG size = 0;
  DWORD rc = ERROR_INSUFFICIENT_BUFFER;
  // The table may grow between asking its size and reading it, the more so when many
  // connections come at once: each try leaves room for some more rows than asked for.
  for (int attempt = 0; attempt < 8 && rc == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
    table.resize(size == 0 ? 0 : size + size / 4 + 4096);
    size = static_cast<ULONG>(table.size());
    rc = GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size, FALSE, family,
                             TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
  }
  if (rc != NO_ERROR) return base::Error("TCP table: " + systemMessage(rc));
  return std::nullopt;
}

// The two families' rows differ only in where and how wide their addresses are.
struct V4Row {
  using Table = MIB_TCPTABLE_OWNER_PID;
  static constexpr size_t kAddressBytes = 4;
  static const void* own(const MIB_TCPROW_OWNER_PID& row) { return &row.dwLocalAddr; }
  static const void* remote(const MIB_TCPROW_OWNER_PID& row) { return &row.dwRemoteAddr; }
};
struct V6Row {
  using Table = MIB_TCP6TABLE_OWNER_PID;
  static constexpr size_t kAddressBytes = 16;
  static const void* own(const MIB_TCP6ROW_OWNER_PID& row) { return row.ucLocalAddr; }
  static const void* remote(const MIB_TCP6ROW_OWNER_PID& row) { return row.ucRemoteAddr; }
};

template <class Row>
bool findOwnerIn(const std::vector<char>& table, const Endpoint& local, const Endpoint& peer,
                 uint32_t& pid) {
  const auto* t = reinterpret_cast<const typename Row::Table*>(table.data());
  for (DWORD i = 0; i < t->dwNumEntries; ++i) {
    const auto& row = t->table[i];
    if (std::memcmp(Row::own(row), peer.addr, Row::kAddressBytes) == 0 &&
        static_cast<u_short>(row.dwLocalPort) == htons(peer.port) &&
        std::memcmp(Row::remote(row), local.addr, Row::kAddressBytes) == 0 &&
        static_cast<u_short>(row.dwRemotePort) == htons(local.port)) {
      pid = row.dwOwningPid;
      return true;
    }
  }
  return false;
}

// The row whose own end is `peer` and whose remote end is `local`, in a table of `family`.
bool findOwner(ULONG family, const std::vector<char>& table, const Endpoint& local,
               const Endpoint& peer, uint32_t& pid) {
  if (family == AF_INET) return findOwnerIn<V4Row>(table, local, peer, pid);
  return findOwnerIn<V6Row>(table, local, peer, pid);
}

// The system's TCP tables, each read at most once, when first needed: the connections of
// one burst are all looked up in one read. A connection accepted before the read is in it,
// and its row is its own (the accepted socket holds the four-tuple), so the read is never
// too old for them.
class Tables {
 public:
  // The owning process of the connection whose own end is `peer` and remote end `local`.
  // The error names no address.
  base::MaybeError find(const Endpoint& local, const Endpoint& peer, uint32_t& pid) {
    if (auto err = read(static_cast<ULONG>(peer.family))) return err;
    if (findOwner(static_cast<ULONG>(peer.family), table(peer.family), local, peer, pid))
      return std::nullopt;
    // An IPv6 client socket may carry an IPv4 connection: the system lists it among its own.
    if (peer.family == AF_INET) {
      if (auto err = read(AF_INET6)) return err;
      if (findOwner(AF_INET6, v6_, tcp_end::mappedToV6(local), tcp_end::mappedToV6(peer), pid))
        return std::nullopt;
    }
    return base::Error("not in the system's TCP table");
  }

 private:
  std::vector<char>& table(int family) { return family == AF_INET ? v4_ : v6_; }

  base::MaybeError read(ULONG family) {
    const int i = family == AF_INET ? 0 : 1;
    if (!read_[i]) {
      read_[i] = true;
      error_[i] = connectionTable(family, table(static_cast<int>(family)));
    }
    return error_[i];
  }

  std::vector<char> v4_, v6_;
  bool read_[2] = {false, false};
  base::MaybeError error_[2];
};

// The user SID of a process's token, in `out`.
base::MaybeError tokenUser(HANDLE process, std::vector<char>& out) {
  ScopedHandle token;
  if (!OpenProcessToken(process, TOKEN_QUERY, token.put()))
    return base::Error("token: " + systemMessage(GetLastError()));
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  out.resize(size);
  const bool ok = size > 0 && GetTokenInformation(token.get(), TokenUser, out.data(), size, &size);
  const DWORD code = GetLastError();
  if (!ok) return base::Error("token user: " + systemMessage(code));
  return std::nullopt;
}

PSID sidOf(std::vector<char>& user) {
  return reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
}

// "S-1-5-21-…", the account's name in the log.
std::string sidText(PSID sid) {
  LocalMemory<LPWSTR> text;
  if (!ConvertSidToStringSidW(sid, text.put())) return "unknown SID";
  return narrow(text.get());
}

}  // namespace

base::MaybeError connectionOwner(const TcpEndpoint& local, const TcpEndpoint& peer, uint32_t& pid) {
  Endpoint l, p;
  if (auto err = tcp_end::parseEnds(local, peer, l, p)) return err;
  Tables tables;
  if (auto err = tables.find(l, p, pid))
    return base::Error("no open connection from " + describe(peer) + " to " + describe(local) +
                       ": " + err->message);
  return std::nullopt;
}

base::MaybeError processIsThisUser(uint32_t pid) {
  if (pid == GetCurrentProcessId()) return std::nullopt;
  // Process 0 is the system's idle process: what the table says when it names no owner.
  if (pid == 0) return base::Error("owner of the connection unknown: it has no owning process");
  const ScopedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process)
    return base::Error("owner of the connection unknown: its process: " +
                       systemMessage(GetLastError()));
  std::vector<char> theirs, ours;
  if (auto err = tokenUser(process.get(), theirs))
    return base::Error("owner of the connection unknown: its process's " + err->message);
  if (auto own = tokenUser(GetCurrentProcess(), ours)) return own;
  if (!EqualSid(sidOf(theirs), sidOf(ours)))
    return base::Error("the connection belongs to another user (" + sidText(sidOf(theirs)) + ")");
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

namespace {

// One check with the tables of its burst; `verdicts` keeps each process's answer for the
// rest of the burst.
base::MaybeError checkWith(windows_peer::Tables& tables,
                           std::map<uint32_t, base::MaybeError>& verdicts, const TcpEndpoint& local,
                           const TcpEndpoint& peer) {
  tcp_end::Endpoint l, p;
  if (auto err = tcp_end::parseEnds(local, peer, l, p)) return err;
  // Addresses are still checked: what could never be looked up is refused everywhere.
  if (peerOwnerCheckUnavailable()) return std::nullopt;
  uint32_t pid = 0;
  if (auto err = tables.find(l, p, pid))
    return base::Error("owner of the connection unknown: " + err->message);
  auto known = verdicts.find(pid);
  if (known == verdicts.end())
    known = verdicts.emplace(pid, windows_peer::processIsThisUser(pid)).first;
  return known->second;
}

}  // namespace

base::MaybeError checkPeerIsSameUser(const TcpEndpoint& local, const TcpEndpoint& peer) {
  windows_peer::Tables tables;
  std::map<uint32_t, base::MaybeError> verdicts;
  return checkWith(tables, verdicts, local, peer);
}

struct PeerOwnerCheck::Impl {};
PeerOwnerCheck::PeerOwnerCheck() = default;
PeerOwnerCheck::~PeerOwnerCheck() = default;

std::vector<PeerOwnerAnswer> PeerOwnerCheck::check(const std::vector<TcpConnection>& connections) {
  // Read here, after every connection of the burst was accepted; nothing is kept for later
  // bursts, whose rows this read could not hold.
  windows_peer::Tables tables;
  std::map<uint32_t, base::MaybeError> verdicts;
  std::vector<PeerOwnerAnswer> out;
  out.reserve(connections.size());
  for (const auto& c : connections) out.push_back({checkWith(tables, verdicts, c.local, c.peer)});
  return out;
}

}  // namespace telvo::platform
