/*
 * Turns a batch of accepted connections into one verdict each, in the same order. admit gets its
 * answers from the given check or, when that is empty, from the platform's owner check, and admits
 * a connection only if its answer holds no error. A std::exception thrown by either check becomes
 * an error answer.
 */
#include "edge/peer_gate.hpp"

#include <exception>
#include <string>

#include "edge/host_port.hpp"

namespace telvo::edge {

namespace {

base::Error failure(const char* what) {
  return base::Error(std::string("owner of the connection unknown: ") + what);
}

}  // namespace

PeerGate::PeerGate(PeerCheck check, RefusalLog::Clock::duration logPeriod)
    : check_(std::move(check)), log_(logPeriod) {
  if (!check_) owners_ = std::make_unique<platform::PeerOwnerCheck>();
}

std::vector<platform::PeerOwnerAnswer> PeerGate::answers(
    const std::vector<platform::TcpConnection>& connections) {
  std::vector<platform::PeerOwnerAnswer> out;
  if (owners_) {
    try {
      out = owners_->check(connections);
    } catch (const std::exception& e) {
      // One call covers the whole batch, so its failure refuses each connection in it; admit reads
      // the answers by index and needs one per connection.
      out.assign(connections.size(), {failure(e.what())});
    }
    return out;
  }
  out.reserve(connections.size());
  for (const auto& c : connections) {
    // The try stands inside the loop so that a throw refuses this connection alone.
    try {
      out.push_back({check_(c)});
    } catch (const std::exception& e) {
      out.push_back({failure(e.what())});
    } catch (...) {
      out.push_back({failure("unknown exception")});
    }
  }
  return out;
}

std::vector<bool> PeerGate::admit(const std::vector<platform::TcpConnection>& connections) {
  const auto found = answers(connections);
  std::vector<bool> out(connections.size(), false);
  for (size_t i = 0; i < connections.size(); ++i) {
    if (!found[i].error) {
      out[i] = true;
      continue;
    }
    if (!found[i].clientGone)
      log_.refused(joinHostPort(connections[i].peer.address, connections[i].peer.port),
                   found[i].error->message);
  }
  return out;
}

}  // namespace telvo::edge
