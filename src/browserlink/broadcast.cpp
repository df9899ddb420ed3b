#include "browserlink/broadcast.hpp"

#include <memory>
#include <vector>

#include "browserlink/subscribers.hpp"

namespace telvo::browserlink {

int broadcast(core::App& app, std::string_view surface, core::NavCommand cmd) {
  std::vector<std::shared_ptr<core::NavSink>> queues;
  {
    core::ReadLock lock(app.mu);
    for (const auto& [id, sub] : app.subs)
      if (sub.surface == surface && sub.queue) queues.push_back(sub.queue);
  }
  if (queues.empty()) return 0;
  // Offered outside the lock: a queue shared with its stream stays valid while held here.
  const core::SharedNavEvent event = makeNavEvent(std::move(cmd));
  int taken = 0;
  for (const auto& q : queues)
    if (q->offer(event)) ++taken;
  return taken;
}

}  // namespace telvo::browserlink
