#pragma once
#include <functional>
#include <string>

#include "LoaderSettings.h"

namespace virtualmodule {

// The loader's command-line options. True when option is one of them; its value, if it takes
// one, comes from value(). Throws std::invalid_argument naming the option for a bad value.
bool parseLoaderOption(const std::string& option, const std::function<std::string()>& value,
                       LoaderSettings& settings, LoaderFaults& faults);
const char* loaderUsage();

}  // namespace virtualmodule
