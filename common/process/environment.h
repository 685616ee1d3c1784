// The process environment.
#pragma once

#include <optional>
#include <string>

namespace damsul {

/// The variable's value, or nothing when it is not set.
std::optional<std::string> get_environment_variable(const std::string& name);

/// Sets the variable for this process and the processes it starts. On Windows
/// both the process environment and the C runtime's copy are updated.
void set_environment_variable(const std::string& name, const std::string& value);

}  // namespace damsul
