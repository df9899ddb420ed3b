#pragma once
// The one application object. The fields from `config` to `nextSub` are guarded by `mu`
// (the compiler checks it: GUARDED_BY); `httpClient` and `configPath` are set once at
// creation and read without it; the members after them keep their own locks. The lock is
// never held across I/O; functions named ...Locked expect the caller to hold it
// exclusively (REQUIRES), those named ...Shared to hold it at least shared.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/thread_annotations.hpp"
#include "core/coalesced_runs.hpp"
#include "core/config.hpp"
#include "core/config_saver.hpp"
#include "core/http_client.hpp"
#include "core/records.hpp"
#include "core/state_key.hpp"
#include "core/state_mutex.hpp"
#include "core/sync_log.hpp"
#include "core/task_group.hpp"

namespace telvo::core {

struct Selection {
  std::optional<CADUnit> unit;
  std::optional<CADAssignment> assignment;
  base::MaybeError error;
};

struct App {
  // Every exclusive section advances its generation (see state_mutex.hpp).
  mutable StateMutex mu;
  Config config GUARDED_BY(mu);
  Session session GUARDED_BY(mu);
  bool authenticated GUARDED_BY(mu) = false;
  bool cadConnected GUARDED_BY(mu) = false;
  std::optional<Time> lastSync GUARDED_BY(mu);
  std::string lastError GUARDED_BY(mu);
  // How the last synchronisation ended, and what the log has said of the outcomes.
  SyncOutcome lastSyncOutcome GUARDED_BY(mu) = SyncOutcome::None;
  SyncLog syncLog GUARDED_BY(mu);
  // A handoff has begun a new session since the CAD service last ended one: the log tells a
  // new session once, however many handoffs follow before it synchronises.
  bool endedSessionRenewed GUARDED_BY(mu) = false;
  std::vector<CADUnit> units GUARDED_BY(mu);
  std::vector<CADAssignment> assignments GUARDED_BY(mu);
  std::optional<CADUnit> selectedUnit GUARDED_BY(mu);
  std::optional<CADAssignment> currentAssignment GUARDED_BY(mu);
  std::optional<CADActivity> currentActivity GUARDED_BY(mu);
  std::vector<CADActivityDefinition> activityDefinitions GUARDED_BY(mu);
  bool activityDefinitionsLoaded GUARDED_BY(mu) = false;
  std::optional<Time> streamDeckLastSeen GUARDED_BY(mu);
  std::vector<ActionLog> actionLog GUARDED_BY(mu);
  std::map<int64_t, subscriber> subs GUARDED_BY(mu);
  int64_t nextSub GUARDED_BY(mu) = 0;
  std::shared_ptr<HttpClient> httpClient;
  std::string configPath;
  // Orders the saves of the settings endpoint; its tickets are taken under `mu`.
  ConfigSaver configSaver;
  // The synchronisations after handoffs: one at a time and one waiting, however many
  // handoffs come. Before `tasks`, whose threads run them.
  CoalescedRuns handoffSync;
  // Tasks started in the background, such as the synchronisation after a handoff. Last,
  // so that it is destroyed first: its tasks use the fields above.
  TaskGroup tasks;

  // A snapshot that shares nothing mutable with the App; `key`, when given, receives the
  // key of the state it was taken from.
  PublicState publicState(StateKey* key = nullptr) const EXCLUDES(mu);
  // The key of the state as it is now: what publicState would give as its key.
  StateKey stateKey() const EXCLUDES(mu);
  // The unit and assignment an action applies to: the named ones, else the defaults.
  Selection currentSelection(const std::string& unitID, const std::string& callID) const
      EXCLUDES(mu);
};

inline constexpr std::string_view kNoUnitError = "no active TELVO unit is available";
inline constexpr size_t kActionLogLimit = 50;

// Builds the App from its configuration, the path that configuration is saved to, and the
// client that carries every CAD request. The caller chooses all three: the service its
// configuration file and the system's CAD client (main.cpp), tests their own.
std::unique_ptr<App> newApp(Config config, std::string configPath,
                            std::shared_ptr<HttpClient> httpClient);

}  // namespace telvo::core
