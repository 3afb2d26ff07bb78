/*
 * Prints the usage text to standard error in up to four parts. The summary always appears; a full
 * listing adds the parameters and commands and the sample command lines. Extended adds, in
 * between, the extended parameters, the default server's host and port, and the extended commands.
 * The texts are fixed strings; only the summary's application name and the default server line are
 * filled in at run time, the latter through _server_host_and_port.
 */
#include "Usage.h"

#include <cstdio>
#include <string>

namespace {

// "%s" is the application name.
const char kSummary[] =
    "\n"
    "Application Usage:\n"
    "%s <-B | -D | -G | -U > [-Hh | --help] [-b build_num]\n"
    "    [-d serial_num]\n"
    "    [-t transport] [-r router_serial]\n"
    "    [-s serial_port] [-o baud_rate]\n"
    "\n"
    "  Zepric Update and Maintenance Application\n"
    "    -H -h or --help for full usage information.\n"
    "\n";

// Printed with fputs, so a '%' here would show as written; only kSummary goes through fprintf.
const char kParameters[] =
    "  Parameters to commands:\n"
    "     -b <build number>        - Build version of the firmware to transfer.\n"
    "                                [Default: latest version available].\n"
    "     -d <device>              - Device serial number of the device to access.\n"
    "     -t <transport type>      - communications method [USB,TCP,RECOVER].\n"
    "     -r <router serial>       - indirect connection through router device\n"
    "     -s <serial port>         - name of serial port to use for recovery\n"
    "     -o <baud rate>           - baud rate for serial port (2400, 4800, 9600,\n"
    "                                19200, 38400, 57600, 115200, 230400)\n"
    "  Commands:\n"
    "     -B                       - list the Builds available for given device.\n"
    "\n"
    "     -D                       - Discover devices that are currently connected.\n"
    "\n"
    "     -G                       - Get build file from the Halvik server and\n"
    "                                store on local machine for download to device.\n"
    "                                Must specify a specific device [\"-d\" option].\n"
    "                                Default is to obtain the latest build for the\n"
    "                                given device, override with \"-b\" option.\n"
    "\n"
    "     -U                       - Update the firmware on device specified.\n"
    "                                Must specify a specific device [\"-d\" option].\n"
    "                                Default is to download the latest build for the\n"
    "                                given device, override with \"-b\" option or\n"
    "                                specify specific BIRD file using \"-f\" option.\n"
    "     -H or -h                 - Display extended usage information.\n"
    "\n";

// Followed by the default server's host:port line.
const char kExtendedParameters[] =
    "  Extended Parameters:\n"
    "     -f <bird file>           - Firmware file to be transferred to device.\n"
    "     -e                       - echoing of bytes enabled during recovery.\n"
    "     --json                   - print the result as one JSON document on standard\n"
    "                                output; every other line goes to standard error.\n"
    "     --if-needed              - with -U, send nothing to a device that already\n"
    "                                runs the build the update would install.\n"
    "\n"
    "     -l 'log message'         - message to place in device history log\n"
    "     -k <filename>            - log messages written into given filename\n"
    "                                Default:[APP.log]\n"
    "     -u <host:port>           - The hostname and port of the update server\n";

// Also printed with fputs, right after the default server line.
const char kExtendedCommands[] =
    "  Extended Commands:\n"
    "     -I                       - View stored device information.\n"
    "                                Must either use DISCOVER command [\"-D\"] or\n"
    "                                specify a specific device [\"-d\" option].\n"
    "\n"
    "     -OVERRIDE                - Override the model checks for BIRD firmware files.\n"
    "                                This option should only be used when authorized by\n"
    "                                Halvik development engineers.\n"
    "\n"
    "     -N                       - Get fingerprint from a device, requires -s\n"
    "\n"
    "     --version                - Print the version line and exit.\n"
    "\n"
    "     -X <BIT_MASK>            - Bitmask for Logging\n"
    "                                DEBUG_Updater       0x00000001\n"
    "                                DEBUG_History       0x00000002\n"
    "                                DEBUG_Attributes    0x00000004\n"
    "                                DEBUG_BirdFile      0x00000008\n"
    "                                DEBUG_Network       0x00000010\n"
    "                                DEBUG_ServerComm    0x00000020\n"
    "\n"
    "                                DEBUG_Network       0x00000100\n"
    "                                DEBUG_Network_SR    0x00000200\n"
    "                                DEBUG_Network_FIRM  0x00000400\n"
    "\n"
    "                                DEBUG_NXPSerial     0x00001000\n"
    "                                DEBUG_NXPSerial_E   0x00002000\n"
    "                                DEBUG_NXPSerial_SR  0x00004000\n"
    "\n"
    "                                DEBUG_APP           0x00010000\n"
    "\n"
    "                                DEBUG_iMXSerial     0x10000000\n"
    "\n"
    "     -C                       - Check the given BIRDFILE\n"
    "\n";

// Printed with every full listing, extended or not; each sample shows only the words after the
// application name.
const char kSamples[] =
    " Sample usage:\n"
    "\n"
    "-D                             Discover all devices connected by either USB or TCPIP.\n"
    "                               Records the device information into the settings for that "
    "device.\n"
    "\n"
    "-D -t USB                      Discover all the devices connected by USB. Records the\n"
    "                               device information into the settings for that device.\n"
    "\n"
    "-D -t USB -d 0F5849A           Discover settings of the specific device (serial number "
    "0x40F5849A)\n"
    "\n"
    "-G -d 40F5849A                 Get the latest firmware for the given device.\n"
    "                               Downloads the firmware file into the updater specific device "
    "directory.\n"
    "\n"
    "-U -d 40F5849A                 Update the firmware on the specific device.\n"
    "                               Without other options, this command will try to locate\n"
    "                               the latest firmware version to be used for updating the "
    "device.\n"
    "\n"
    "-G -d 40F5849A -b 99528558     Get the specified build's firmware for the given device.\n"
    "                               Downloads the firmware file into the updater's specific\n"
    "                               device directory with the build number as the filename.\n"
    "\n"
    "-G -U -d 40F5849A              Get the latest firmware for the given device.\n"
    "                               Downloads the firmware file into the updater specific\n"
    "                               device directory. After download, update the firmware\n"
    "                               using the latest release.\n"
    "\n"
    "-U -t RECOVER -s /dev/serial   Update the firmware as described above, but uses the serial "
    "interface\n"
    "                               in communicating with the device to install the latest "
    "firmware.\n"
    "\n"
    " Sample usage for network discovery and updates:\n"
    "\n"
    "-D -r D272031D                 Discover all devices connected to the I2C Zepric network\n"
    "                               of the given routing device D272031D.\n"
    "\n";

// As wide as the indent of the description continuation lines, so the Default line sits under the
// -u description.
const char kDefaultServerIndent[] = "                                ";

}  // namespace

// Host and port of a URL, adding the scheme's usual port when none is written. For https with host
// h and no port, it gives "h:443"; a text without "://" is read as http, so "h" gives "h:80".
std::string _server_host_and_port(const std::string& url) {
  const std::string::size_type schemeEnd = url.find("://");
  const std::string scheme = schemeEnd == std::string::npos ? "http" : url.substr(0, schemeEnd);
  const std::string::size_type hostStart = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
  // When no '/' follows the host, find returns npos and the length wraps to a huge value, which
  // substr clamps, so the rest of the text is taken.
  std::string authority = url.substr(hostStart, url.find('/', hostStart) - hostStart);
  // Any ':' in the authority counts as a port already written.
  if (authority.find(':') == std::string::npos) authority += scheme == "https" ? ":443" : ":80";
  return authority;
}

// With full false only the summary prints; extended matters only when full is true.
void _display_usage(bool extended, bool full) {
  fprintf(stderr, kSummary, "Updater");
  if (!full) return;
  fputs(kParameters, stderr);
  if (extended) {
    fputs(kExtendedParameters, stderr);
    // The default comes from UPDATER_DEFAULT_SERVER_URL, the same value a fresh Parameters starts
    // with.
    fprintf(stderr, "%sDefault: %s\n", kDefaultServerIndent,
            _server_host_and_port(UPDATER_DEFAULT_SERVER_URL).c_str());
    fputs(kExtendedCommands, stderr);
  }
  fputs(kSamples, stderr);
}
