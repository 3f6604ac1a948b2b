/*
 * Removes the variable when the value is empty, otherwise overwrites it; a failure of either call
 * throws.
 */
#include "set_environment.h"

#include <cstdlib>
#include <stdexcept>

void set_environment(const std::string &name, const std::string &value)
{
    if ((value.empty() ? unsetenv(name.c_str()) : setenv(name.c_str(), value.c_str(), 1)) != 0)
        throw std::runtime_error("cannot set " + name);
}
