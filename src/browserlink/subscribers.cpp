#include "browserlink/subscribers.hpp"

#include "base/text.hpp"
#include "core/json_write.hpp"
#include "core/records.hpp"

namespace telvo::browserlink {

int64_t addSubscriber(core::App& app, std::string surface, std::shared_ptr<core::NavSink> queue) {
  core::WriteLock lock(app.mu);
  const int64_t id = ++app.nextSub;
  app.subs[id] = core::subscriber{id, std::move(surface), std::move(queue)};
  return id;
}

void removeSubscriber(core::App& app, int64_t id) {
  std::shared_ptr<core::NavSink> queue;
  {
    core::WriteLock lock(app.mu);
    auto it = app.subs.find(id);
    if (it == app.subs.end()) return;
    queue = std::move(it->second.queue);
    app.subs.erase(it);
  }
  // The queue may be the last reference; let it go outside the lock.
}

std::string readyEvent(std::string_view surface) {
  return "event: ready\ndata: {\"surface\":" + base::quote(surface) + "}\n\n";
}

std::string commandEvent(const core::NavCommand& cmd) {
  return "event: command\ndata: " + core::json::encode(cmd) + "\n\n";
}

core::SharedNavEvent makeNavEvent(core::NavCommand cmd) {
  std::string wire = commandEvent(cmd);
  return std::make_shared<const core::NavEvent>(core::NavEvent{std::move(cmd), std::move(wire)});
}

}  // namespace telvo::browserlink
