#include "cad/selection.hpp"

namespace telvo::cad {

void selectStateLocked(core::App& app) {
  app.selectedUnit.reset();
  const std::string& wanted = app.config.SelectedUnitID;
  if (!wanted.empty()) {
    for (const auto& u : app.units) {
      if (u.ID == wanted) {
        app.selectedUnit = u;
        break;
      }
    }
  }
  if (!app.selectedUnit && !app.units.empty()) app.selectedUnit = app.units.front();

  app.currentAssignment.reset();
  if (app.assignments.empty()) return;
  if (app.selectedUnit && !app.selectedUnit->CurrentCallID.empty()) {
    for (const auto& a : app.assignments) {
      if (a.resolvedCallID() == app.selectedUnit->CurrentCallID) {
        app.currentAssignment = a;
        break;
      }
    }
  }
  if (!app.currentAssignment) app.currentAssignment = app.assignments.front();
}

}  // namespace telvo::cad
