// Must compile clean under -Werror=thread-safety: the twin of unlocked_write.cpp and
// shared_write.cpp, with the lock held exclusively.
#include "core/app.hpp"

void store(telvo::core::App& app) {
  telvo::core::WriteLock lock(app.mu);
  app.lastError = "stored with the lock";
}
