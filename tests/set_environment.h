#pragma once

#include <string>

// Sets `name` to `value` in this process's environment, or removes it when
// `value` is empty, as the C library's getenv sees it.
void set_environment(const std::string &name, const std::string &value);
