// Must not compile under -Werror=thread-safety: a store to a guarded field without the lock.
#include "core/app.hpp"

void store(telvo::core::App& app) {
  app.lastError = "stored without the lock";
}
