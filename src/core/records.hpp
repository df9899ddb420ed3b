#pragma once
// The records that several modules exchange. Their JSON field tables are in
// core/record_fields.hpp, for the code that reads or writes them.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/any_json.hpp"
#include "core/config.hpp"
#include "core/time.hpp"

namespace telvo::core {

// The CAD session handed over by the browser. Memory only; the token is never serialised.
struct Session {
  std::string APIBaseURL;
  std::string CADURL;
  std::string AccessToken;
  std::string TenantID;
  std::string UserID;
  std::string DisplayName;
  Time LastHandoff;

  bool present() const { return !APIBaseURL.empty() && !AccessToken.empty(); }
};

struct CADUnit {
  std::string ID;
  std::string Callsign;
  std::string DisplayName;
  std::string Status;
  std::string StatusDisplay;
  std::string Department;
  std::string DepartmentAbbreviation;
  std::string DepartmentType;
  std::string CurrentCallID;
  std::string EmergencyState;
};

struct CADAssignment {
  std::string ID;
  std::string CallID;
  std::string Number;
  std::string CallNumber;
  std::string Type;
  int64_t Priority = 0;
  std::string Status;
  std::string LocationText;
  std::string Address;
  std::string AssignmentStatus;
  AnyJSON AcknowledgedAt;
  AnyJSON EnrouteAt;
  AnyJSON ArrivedAt;
  AnyJSON TransportingAt;
  AnyJSON AtDestinationAt;

  // The identifier used wherever the service matches or names a call.
  const std::string& resolvedCallID() const { return CallID.empty() ? ID : CallID; }
};

struct CADActivity {
  std::string ID;
  std::string Code;
  std::string Label;
  std::string AvailabilityEffect;
  AnyJSON StartedAt;
};

struct CADActivityDefinition {
  std::string Code;
  std::string Label;
  std::string AvailabilityEffect;
};

struct ActionLog {
  Time At;
  std::string Source;
  std::string Action;
  std::string Value;
  std::string Route;
  std::string UnitID;
  std::string CallID;
  bool Success = false;
  std::string Error;
};

struct BrowserState {
  int64_t CAD = 0;
  int64_t MDT = 0;
};

// One field action as a local control posts it.
struct ActionRequest {
  std::string Action;
  std::string Value;
  std::string Target;
  std::string UnitID;
  std::string CallID;
  std::string Source;
};

struct NavCommand {
  std::string Type;
  std::string Target;
  std::string CallID;
  std::string At;
};

// A command with its event text, encoded once however many streams it goes to.
struct NavEvent {
  NavCommand command;
  std::string wire;
};
using SharedNavEvent = std::shared_ptr<const NavEvent>;

// Where an open event stream takes its commands. The core only offers; the stream's
// transport, which implements this, delivers them in order.
class NavSink {
 public:
  virtual ~NavSink() = default;
  // Takes the event unless the stream already holds as many as it may keep; any thread may
  // call it, and it never waits.
  virtual bool offer(SharedNavEvent event) = 0;
};

// One open browser event stream.
struct subscriber {
  int64_t id = 0;
  std::string surface;
  // Commands waiting to be written to the stream; shared with any broadcast holding it.
  std::shared_ptr<NavSink> queue;
};

struct PublicState {
  std::string Version;
  bool Running = false;
  bool CADConnected = false;
  bool Authenticated = false;
  int64_t SessionAgeSeconds = 0;
  std::optional<Time> LastSyncAt;
  std::string LastError;
  std::optional<std::vector<CADUnit>> Units;
  std::optional<CADUnit> SelectedUnit;
  std::optional<std::vector<CADAssignment>> Assignments;
  std::optional<CADAssignment> CurrentAssignment;
  std::optional<CADActivity> CurrentActivity;
  std::optional<std::vector<CADActivityDefinition>> ActivityDefinitions;
  bool ActivityDefinitionsLoaded = false;
  bool StreamDeckConnected = false;
  std::optional<Time> StreamDeckLastSeenAt;
  std::optional<ActionLog> LastAction;
  std::vector<ActionLog> RecentActions;
  BrowserState Browser;
  ::telvo::core::Config Config;
};

}  // namespace telvo::core
