#pragma once
// The records that several modules exchange, each with its JSON field table.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "core/json.hpp"
#include "core/time.hpp"

namespace telvo::browserlink {
class NavQueue;
}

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
  json::Any AcknowledgedAt;
  json::Any EnrouteAt;
  json::Any ArrivedAt;
  json::Any TransportingAt;
  json::Any AtDestinationAt;

  // The identifier used wherever the service matches or names a call.
  const std::string& resolvedCallID() const { return CallID.empty() ? ID : CallID; }
};

struct CADActivity {
  std::string ID;
  std::string Code;
  std::string Label;
  std::string AvailabilityEffect;
  json::Any StartedAt;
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

// One open browser event stream.
struct subscriber {
  int64_t id = 0;
  std::string surface;
  // Commands waiting to be written to the stream; shared with any broadcast holding it.
  std::shared_ptr<browserlink::NavQueue> queue;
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

namespace telvo::core::json {

template <>
struct Schema<Session> {
  using T = Session;
  static constexpr std::string_view name = "Session";
  static constexpr auto fields = std::make_tuple(
      field("apiBaseUrl", &T::APIBaseURL), field("cadUrl", &T::CADURL),
      field("tenantId", &T::TenantID, Omit::Empty), field("userId", &T::UserID, Omit::Empty),
      field("displayName", &T::DisplayName, Omit::Empty), field("lastHandoff", &T::LastHandoff));
};

template <>
struct Schema<CADUnit> {
  using T = CADUnit;
  static constexpr std::string_view name = "CADUnit";
  static constexpr auto fields = std::make_tuple(
      field("id", &T::ID), field("callsign", &T::Callsign), field("displayName", &T::DisplayName),
      field("status", &T::Status), field("statusDisplay", &T::StatusDisplay),
      field("department", &T::Department),
      field("departmentAbbreviation", &T::DepartmentAbbreviation),
      field("departmentType", &T::DepartmentType), field("currentCallId", &T::CurrentCallID),
      field("emergencyState", &T::EmergencyState));
};

template <>
struct Schema<CADAssignment> {
  using T = CADAssignment;
  static constexpr std::string_view name = "CADAssignment";
  static constexpr auto fields = std::make_tuple(
      field("id", &T::ID), field("callId", &T::CallID), field("number", &T::Number),
      field("callNumber", &T::CallNumber), field("type", &T::Type), field("priority", &T::Priority),
      field("status", &T::Status), field("locationText", &T::LocationText),
      field("address", &T::Address), field("assignmentStatus", &T::AssignmentStatus),
      field("acknowledgedAt", &T::AcknowledgedAt), field("enrouteAt", &T::EnrouteAt),
      field("arrivedAt", &T::ArrivedAt), field("transportingAt", &T::TransportingAt),
      field("atDestinationAt", &T::AtDestinationAt));
};

template <>
struct Schema<CADActivity> {
  using T = CADActivity;
  static constexpr std::string_view name = "CADActivity";
  static constexpr auto fields = std::make_tuple(
      field("id", &T::ID), field("code", &T::Code), field("label", &T::Label),
      field("availabilityEffect", &T::AvailabilityEffect), field("startedAt", &T::StartedAt));
};

template <>
struct Schema<CADActivityDefinition> {
  using T = CADActivityDefinition;
  static constexpr std::string_view name = "CADActivityDefinition";
  static constexpr auto fields =
      std::make_tuple(field("code", &T::Code), field("label", &T::Label),
                      field("availabilityEffect", &T::AvailabilityEffect, Omit::Empty));
};

template <>
struct Schema<ActionLog> {
  using T = ActionLog;
  static constexpr std::string_view name = "ActionLog";
  static constexpr auto fields = std::make_tuple(
      field("at", &T::At), field("source", &T::Source), field("action", &T::Action),
      field("value", &T::Value, Omit::Empty), field("route", &T::Route, Omit::Empty),
      field("unitId", &T::UnitID, Omit::Empty), field("callId", &T::CallID, Omit::Empty),
      field("success", &T::Success), field("error", &T::Error, Omit::Empty));
};

template <>
struct Schema<BrowserState> {
  using T = BrowserState;
  static constexpr std::string_view name = "BrowserState";
  static constexpr auto fields = std::make_tuple(field("cad", &T::CAD), field("mdt", &T::MDT));
};

template <>
struct Schema<ActionRequest> {
  using T = ActionRequest;
  static constexpr std::string_view name = "ActionRequest";
  static constexpr auto fields = std::make_tuple(
      field("action", &T::Action), field("value", &T::Value, Omit::Empty),
      field("target", &T::Target, Omit::Empty), field("unitId", &T::UnitID, Omit::Empty),
      field("callId", &T::CallID, Omit::Empty), field("source", &T::Source, Omit::Empty));
};

template <>
struct Schema<NavCommand> {
  using T = NavCommand;
  static constexpr std::string_view name = "NavCommand";
  static constexpr auto fields =
      std::make_tuple(field("type", &T::Type), field("target", &T::Target),
                      field("callId", &T::CallID, Omit::Empty), field("at", &T::At));
};

template <>
struct Schema<PublicState> {
  using T = PublicState;
  static constexpr std::string_view name = "PublicState";
  static constexpr auto fields = std::make_tuple(
      field("version", &T::Version), field("running", &T::Running),
      field("cadConnected", &T::CADConnected), field("authenticated", &T::Authenticated),
      field("sessionAgeSeconds", &T::SessionAgeSeconds, Omit::Empty),
      field("lastSyncAt", &T::LastSyncAt, Omit::Empty),
      field("lastError", &T::LastError, Omit::Empty), field("units", &T::Units),
      field("selectedUnit", &T::SelectedUnit, Omit::Empty),
      field("assignments", &T::Assignments),
      field("currentAssignment", &T::CurrentAssignment, Omit::Empty),
      field("currentActivity", &T::CurrentActivity, Omit::Empty),
      field("activityDefinitions", &T::ActivityDefinitions),
      field("activityDefinitionsLoaded", &T::ActivityDefinitionsLoaded),
      field("streamDeckConnected", &T::StreamDeckConnected),
      field("streamDeckLastSeenAt", &T::StreamDeckLastSeenAt, Omit::Empty),
      field("lastAction", &T::LastAction, Omit::Empty),
      field("recentActions", &T::RecentActions), field("browser", &T::Browser),
      field("config", &T::Config));
};

}  // namespace telvo::core::json
