#pragma once
#include <functional>
#include <string>

#include "StreamSettings.h"

namespace virtualmodule {

// Takes one of the stream options of the program's command line into the settings; false for
// any other option. value() fetches the option's argument. Throws std::invalid_argument
// naming the option for a bad argument.
bool parseStreamOption(const std::string& option, const std::function<std::string()>& value,
                       StreamSettings& settings);
// The usage lines of those options.
const char* streamUsage();

}  // namespace virtualmodule
