#pragma once
// The shortest texts of a double that read back as the same double, in the two forms the
// program writes: JSON numbers, and numbers shown as text (valueText).
#include <string>

namespace telvo::core::json {

// Shortest text of a double as %v prints it (exponent form below 1e-4 and from 1e6 on).
std::string formatFloatG(double d);
// Shortest text of a double as JSON writes it (exponent form below 1e-6 and from 1e21 on).
std::string formatFloatJSON(double d);

}  // namespace telvo::core::json
