/*
 * Shows "Hint:" error lines that suggest why a module, boot ROM device or serial port could not be
 * opened. Some entries probe the device themselves, and SerialPort is given the errno. The advice
 * depends on whether the open was refused, the device was busy, or the device was missing. Hints
 * go only to the display set by SetDisplay, and each text appears once until the display is set
 * again.
 */
#include "AccessHints.h"

#include <fcntl.h>
#include <grp.h>
#include <hidapi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <set>

#include "aDiscovery.h"
#include "aSerialNumber.h"

namespace {

const char kRuleAdvice[] =
    "install the updater's udev rule (60-updater.rules), then unplug the "
    "device and plug it in again";

UpdaterDisplayInterface* sDisplay = nullptr;
std::set<std::string> sShown;

void _hint(const std::string& text) {
  // insert reports false for a text already shown, so a repeated hint is dropped; with no display
  // set, nothing is remembered either.
  if (sDisplay == nullptr || !sShown.insert(text).second) return;
  sDisplay->message(UpdaterDisplayInterface::ERROR, "Hint: %s", text.c_str());
}

bool _is_permission(int error) { return error == EACCES || error == EPERM; }

std::string _owning_group(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return "";
  const struct group* owner = getgrgid(info.st_gid);
  // A group that has no name in the group database is shown by its number.
  return owner != nullptr ? owner->gr_name : std::to_string(info.st_gid);
}

// The errno of opening the first hidraw node of that device, 0 when it opens or none is there.
int _hid_open_error(uint16_t vendorId, uint16_t productId, std::string& path) {
  // If the HID library fails to start, this counts as no error, so no hint follows.
  if (hid_init() != 0) return 0;
  int error = 0;
  hid_device_info* found = hid_enumerate(vendorId, productId);
  if (found != nullptr && found->path != nullptr) {
    path = found->path;
    const int fd = open(found->path, O_RDWR | O_CLOEXEC);
    // The open is made only to learn its errno; a node that does open is closed at once.
    if (fd < 0) error = errno;
    if (fd >= 0) close(fd);
  }
  hid_free_enumeration(found);
  return error;
}

}  // namespace

namespace access_hints {

void SetDisplay(UpdaterDisplayInterface* display) {
  sDisplay = display;
  sShown.clear();
}

void UsbModule(uint32_t serialNumber) {
  if (sDisplay == nullptr) return;
  // The probe picks the hint: a refusal gets the rule advice, busy names another holder, and not
  // found goes on to ask whether an attached module refused this user.
  const aErr opened = aDiscovery_TryOpenUSB(serialNumber);
  if (opened == aErrPermission)
    _hint(std::string("no permission to open the module's USB device: ") + kRuleAdvice);
  else if (opened == aErrBusy)
    _hint(
        "the module's USB device is busy: another program holds it; close that program and "
        "try again");
  else if (opened == aErrNotFound)
    UnopenableUsbModules();
}

void UnopenableUsbModules() {
  if (sDisplay == nullptr) return;
  if (aDiscovery_USBModuleRefused())
    _hint(std::string("a module is attached on USB but this user may not open it: ") + kRuleAdvice);
}

void ModuleBehindRouter(uint32_t serialNumber) {
  // There is no display check here because _hint itself drops the text when no display is set.
  _hint("module " + std::string(aSerialNumber_Text(serialNumber).text) +
        " was not seen on USB or TCP/IP; a module behind a router is updated through it: give "
        "the router's serial number with -r ROUTER");
}

void HidDevice(uint16_t vendorId, uint16_t productId) {
  if (sDisplay == nullptr) return;
  std::string path;
  const int error = _hid_open_error(vendorId, productId, path);
  if (_is_permission(error))
    _hint("no permission to open the boot ROM's HID device " + path + ": " + kRuleAdvice);
  else if (error == EBUSY)
    _hint("the boot ROM's HID device " + path + " is busy: another program holds it");
}

void SerialPort(const std::string& path, int error) {
  if (error == ENOENT) {
    _hint("serial port " + path + " does not exist");
  } else if (_is_permission(error)) {
    // When the owning group is known, the hint names it in the command to run; when stat fails,
    // only the bare permission line is shown.
    const std::string group = _owning_group(path);
    if (group.empty())
      _hint("no permission to open " + path);
    else
      _hint("no permission to open " + path + ": be a member of the group that owns it (" + group +
            "): sudo usermod -aG " + group + " $USER, then log in again");
  } else if (error == EBUSY) {
    _hint("serial port " + path + " is busy: another program holds it");
  }
}

}  // namespace access_hints
