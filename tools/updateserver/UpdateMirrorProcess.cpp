/*
 * Starts the mirror program as a child with the root and port 0 placed ahead of any extra
 * arguments, then reads the listening address back from the child's ready text. url() joins that
 * address and port with the service path.
 */
#include "UpdateMirrorProcess.h"

#include "MirrorService.h"

namespace updatemirror {

namespace {

std::vector<std::string> mirrorArguments(const std::string& root,
                                         const std::vector<std::string>& extraArguments) {
  // Port 0 lets the program take a free port, and the extra arguments follow these defaults.
  std::vector<std::string> arguments = {"--root", root, "--port", "0"};
  arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
  return arguments;
}

}  // namespace

// child_ is declared before listening_, so the child has started and produced its ready text
// before listening_ parses it.
UpdateMirrorProcess::UpdateMirrorProcess(const std::string& program, const std::string& root,
                                         const std::vector<std::string>& extraArguments,
                                         int readySeconds)
    : child_(program, mirrorArguments(root, extraArguments), readySeconds),
      listening_(toolcommon::parseListenAddress(child_.readyText())) {}

std::string UpdateMirrorProcess::url() const {
  return "http://" + listening_.address + ":" + std::to_string(listening_.port) +
         MirrorService::kPath;
}

}  // namespace updatemirror
