#include "set_environment.h"

#include <cstdlib>
#include <stdexcept>

void set_environment(const std::string &name, const std::string &value)
{
    // An empty value removes the name.
    if (_putenv_s(name.c_str(), value.c_str()) != 0)
        throw std::runtime_error("cannot set " + name);
}
