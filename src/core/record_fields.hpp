#pragma once
// The JSON field tables of the configuration and the shared records: the one description
// of each record's JSON form, read and written by core/json.hpp. Include it where records
// are encoded or decoded; the records themselves are in core/records.hpp.
#include "core/config.hpp"
#include "core/json.hpp"
#include "core/records.hpp"

namespace telvo::core::json {

template <>
struct Schema<Config> {
  using C = Config;
  static constexpr std::string_view name = "Config";
  static constexpr auto fields =
      std::make_tuple(field("listen", &C::Listen), field("cadBaseUrl", &C::CadBaseURL),
                      field("allowedOrigins", &C::AllowedOrigins),
                      field("selectedUnitId", &C::SelectedUnitID, Omit::Empty),
                      field("pollIntervalMs", &C::PollIntervalMS));
};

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
      field("selectedUnit", &T::SelectedUnit, Omit::Empty), field("assignments", &T::Assignments),
      field("currentAssignment", &T::CurrentAssignment, Omit::Empty),
      field("currentActivity", &T::CurrentActivity, Omit::Empty),
      field("activityDefinitions", &T::ActivityDefinitions),
      field("activityDefinitionsLoaded", &T::ActivityDefinitionsLoaded),
      field("streamDeckConnected", &T::StreamDeckConnected),
      field("streamDeckLastSeenAt", &T::StreamDeckLastSeenAt, Omit::Empty),
      field("lastAction", &T::LastAction, Omit::Empty), field("recentActions", &T::RecentActions),
      field("browser", &T::Browser), field("config", &T::Config));
};

}  // namespace telvo::core::json
