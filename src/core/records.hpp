/*
 * Holds plain data structs, most of them paired with a constexpr table that maps JSON keys to
 * members. The JSON code walks the table and not the struct, so a new member stays out of the JSON
 * until it is added there. Renaming a key changes the JSON that others see, while renaming a
 * member does not. Fields marked Omit::Empty lose their key when empty; the others are written
 * whatever they hold.
 */
#pragma once
// The records that several modules exchange, each with its JSON field table
// (core/json_schema.hpp) beside it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/any_json.hpp"
#include "core/config.hpp"
#include "core/json_schema.hpp"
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

  // Both the address and the token are needed. A session with a tenant and user but an empty
  // AccessToken does not count as present.
  bool present() const { return !APIBaseURL.empty() && !AccessToken.empty(); }
};
// AccessToken has no entry here, and that absence is what keeps it out of the encoded text. Don't
// add it for completeness.
constexpr auto jsonSchema(const Session*) {
  using T = Session;
  return json::schema("Session", json::field("apiBaseUrl", &T::APIBaseURL),
                      json::field("cadUrl", &T::CADURL),
                      json::field("tenantId", &T::TenantID, json::Omit::Empty),
                      json::field("userId", &T::UserID, json::Omit::Empty),
                      json::field("displayName", &T::DisplayName, json::Omit::Empty),
                      json::field("lastHandoff", &T::LastHandoff));
}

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
// No field is left out when empty: a unit without a call is written with "currentCallId":"", so
// the set of keys is the same for every unit.
constexpr auto jsonSchema(const CADUnit*) {
  using T = CADUnit;
  return json::schema(
      "CADUnit", json::field("id", &T::ID), json::field("callsign", &T::Callsign),
      json::field("displayName", &T::DisplayName), json::field("status", &T::Status),
      json::field("statusDisplay", &T::StatusDisplay), json::field("department", &T::Department),
      json::field("departmentAbbreviation", &T::DepartmentAbbreviation),
      json::field("departmentType", &T::DepartmentType),
      json::field("currentCallId", &T::CurrentCallID),
      json::field("emergencyState", &T::EmergencyState));
}

// ID and CallID can differ, so compare calls through resolvedCallID: with ID "a1" and CallID "c7"
// it gives "c7", and with CallID empty it gives "a1". It returns a reference to this record's own
// string, which must not be kept beyond the record.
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
  // The five times are kept as arbitrary JSON and not parsed into Time, so they are written back
  // as the value they hold, and a null one is written as null with its key.
  AnyJSON AcknowledgedAt;
  AnyJSON EnrouteAt;
  AnyJSON ArrivedAt;
  AnyJSON TransportingAt;
  AnyJSON AtDestinationAt;

  // The identifier used wherever the service matches or names a call.
  const std::string& resolvedCallID() const { return CallID.empty() ? ID : CallID; }
};
constexpr auto jsonSchema(const CADAssignment*) {
  using T = CADAssignment;
  return json::schema(
      "CADAssignment", json::field("id", &T::ID), json::field("callId", &T::CallID),
      json::field("number", &T::Number), json::field("callNumber", &T::CallNumber),
      json::field("type", &T::Type), json::field("priority", &T::Priority),
      json::field("status", &T::Status), json::field("locationText", &T::LocationText),
      json::field("address", &T::Address), json::field("assignmentStatus", &T::AssignmentStatus),
      json::field("acknowledgedAt", &T::AcknowledgedAt), json::field("enrouteAt", &T::EnrouteAt),
      json::field("arrivedAt", &T::ArrivedAt), json::field("transportingAt", &T::TransportingAt),
      json::field("atDestinationAt", &T::AtDestinationAt));
}

struct CADActivity {
  std::string ID;
  std::string Code;
  std::string Label;
  std::string AvailabilityEffect;
  AnyJSON StartedAt;
};
// Here availabilityEffect is written even when empty, unlike in CADActivityDefinition below, where
// an empty one loses its key.
constexpr auto jsonSchema(const CADActivity*) {
  using T = CADActivity;
  return json::schema("CADActivity", json::field("id", &T::ID), json::field("code", &T::Code),
                      json::field("label", &T::Label),
                      json::field("availabilityEffect", &T::AvailabilityEffect),
                      json::field("startedAt", &T::StartedAt));
}

struct CADActivityDefinition {
  std::string Code;
  std::string Label;
  std::string AvailabilityEffect;
};
constexpr auto jsonSchema(const CADActivityDefinition*) {
  using T = CADActivityDefinition;
  return json::schema("CADActivityDefinition", json::field("code", &T::Code),
                      json::field("label", &T::Label),
                      json::field("availabilityEffect", &T::AvailabilityEffect, json::Omit::Empty));
}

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
// The success key has no Omit::Empty, because false counts as empty and a failed action would then
// lose it. A failure without text gives "success":false and no "error" key.
constexpr auto jsonSchema(const ActionLog*) {
  using T = ActionLog;
  return json::schema(
      "ActionLog", json::field("at", &T::At), json::field("source", &T::Source),
      json::field("action", &T::Action), json::field("value", &T::Value, json::Omit::Empty),
      json::field("route", &T::Route, json::Omit::Empty),
      json::field("unitId", &T::UnitID, json::Omit::Empty),
      json::field("callId", &T::CallID, json::Omit::Empty), json::field("success", &T::Success),
      json::field("error", &T::Error, json::Omit::Empty));
}

struct BrowserState {
  int64_t CAD = 0;
  int64_t MDT = 0;
};
// Zeros are written too: a fresh record encodes as {"cad":0,"mdt":0}.
constexpr auto jsonSchema(const BrowserState*) {
  return json::schema("BrowserState", json::field("cad", &BrowserState::CAD),
                      json::field("mdt", &BrowserState::MDT));
}

// One field action as a local control posts it.
struct ActionRequest {
  std::string Action;
  std::string Value;
  std::string Target;
  std::string UnitID;
  std::string CallID;
  std::string Source;
};
// Only the action key is certain to appear in the encoded form; a request with nothing else set is
// just its "action" member.
constexpr auto jsonSchema(const ActionRequest*) {
  using T = ActionRequest;
  return json::schema("ActionRequest", json::field("action", &T::Action),
                      json::field("value", &T::Value, json::Omit::Empty),
                      json::field("target", &T::Target, json::Omit::Empty),
                      json::field("unitId", &T::UnitID, json::Omit::Empty),
                      json::field("callId", &T::CallID, json::Omit::Empty),
                      json::field("source", &T::Source, json::Omit::Empty));
}

struct NavCommand {
  std::string Type;
  std::string Target;
  std::string CallID;
  // A string and not a Time, so whoever fills it in chooses the format; the writer only escapes
  // it.
  std::string At;
};
// An empty target is still written, while an empty callId loses its key.
constexpr auto jsonSchema(const NavCommand*) {
  using T = NavCommand;
  return json::schema(
      "NavCommand", json::field("type", &T::Type), json::field("target", &T::Target),
      json::field("callId", &T::CallID, json::Omit::Empty), json::field("at", &T::At));
}

// A command with its event text, encoded once however many streams it goes to.
struct NavEvent {
  // wire must be the encoding of this command. Streams share one event through a pointer to const,
  // so both are set before it is shared and not changed afterwards.
  NavCommand command;
  std::string wire;
};
using SharedNavEvent = std::shared_ptr<const NavEvent>;

// Where an open event stream takes its commands. The core only offers; the stream's
// transport, which implements this, delivers them in order.
class NavSink {
 public:
  // Lets an implementation be destroyed through a NavSink pointer.
  virtual ~NavSink() = default;
  // Takes the event unless the stream already holds as many as it may keep; any thread may
  // call it, and it never waits.
  virtual bool offer(SharedNavEvent event) = 0;
};

// One open browser event stream.
struct subscriber {
  // This struct has no field table, so passing it to json::writeValue stops at the static_assert
  // there.
  int64_t id = 0;
  std::string surface;
  // Commands waiting to be written to the stream; shared with any broadcast holding it.
  std::shared_ptr<NavSink> queue;
};

// The last member is named like its type, which is why the type is written out in full. The nested
// records are encoded by their own tables, so their omission rules hold here as well.
struct PublicState {
  std::string Version;
  bool Running = false;
  bool CADConnected = false;
  bool Authenticated = false;
  // Zero counts as empty for this field, so its key is missing at 0 and appears from 1 on.
  int64_t SessionAgeSeconds = 0;
  std::optional<Time> LastSyncAt;
  std::string LastError;
  // Three states reach the JSON: no value gives null, an empty list gives [], and a filled list
  // gives its units. Assignments and ActivityDefinitions work the same way, so don't replace a
  // missing list with an empty one.
  std::optional<std::vector<CADUnit>> Units;
  // Without a value the key is left out, not written as null. A unit that is set is written even
  // if all its strings are empty, because only the optional itself is tested.
  std::optional<CADUnit> SelectedUnit;
  std::optional<std::vector<CADAssignment>> Assignments;
  std::optional<CADAssignment> CurrentAssignment;
  std::optional<CADActivity> CurrentActivity;
  std::optional<std::vector<CADActivityDefinition>> ActivityDefinitions;
  bool ActivityDefinitionsLoaded = false;
  bool StreamDeckConnected = false;
  std::optional<Time> StreamDeckLastSeenAt;
  std::optional<ActionLog> LastAction;
  // A plain vector, so with no actions it is written as [] and never as null.
  std::vector<ActionLog> RecentActions;
  BrowserState Browser;
  ::telvo::core::Config Config;
};
// Omit::Empty is given to the optional single values, the age and the error text. The three
// optional lists go without it on purpose of their null form: with it, a list that has no value
// would lose its key.
constexpr auto jsonSchema(const PublicState*) {
  using T = PublicState;
  return json::schema(
      "PublicState", json::field("version", &T::Version), json::field("running", &T::Running),
      json::field("cadConnected", &T::CADConnected),
      json::field("authenticated", &T::Authenticated),
      json::field("sessionAgeSeconds", &T::SessionAgeSeconds, json::Omit::Empty),
      json::field("lastSyncAt", &T::LastSyncAt, json::Omit::Empty),
      json::field("lastError", &T::LastError, json::Omit::Empty), json::field("units", &T::Units),
      json::field("selectedUnit", &T::SelectedUnit, json::Omit::Empty),
      json::field("assignments", &T::Assignments),
      json::field("currentAssignment", &T::CurrentAssignment, json::Omit::Empty),
      json::field("currentActivity", &T::CurrentActivity, json::Omit::Empty),
      json::field("activityDefinitions", &T::ActivityDefinitions),
      json::field("activityDefinitionsLoaded", &T::ActivityDefinitionsLoaded),
      json::field("streamDeckConnected", &T::StreamDeckConnected),
      json::field("streamDeckLastSeenAt", &T::StreamDeckLastSeenAt, json::Omit::Empty),
      json::field("lastAction", &T::LastAction, json::Omit::Empty),
      json::field("recentActions", &T::RecentActions), json::field("browser", &T::Browser),
      json::field("config", &T::Config));
}

}  // namespace telvo::core
