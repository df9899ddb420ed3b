// Must not compile under -Werror=thread-safety: a store under the shared side of the lock.
#include "core/app.hpp"

void store(telvo::core::App& app) {
  telvo::core::ReadLock lock(app.mu);
  app.lastError = "stored while only reading";
}
