/*
 * Turns the command line into a Parameters record, driven entirely by the g_rgOptions table.
 * _get_params resets the record, walks argv, and matches each word that begins with a hyphen
 * against the table, exactly or as an unambiguous abbreviation. It takes the argument from after
 * '=' or from the next word, then hands the row to _apply_option, whose per-action readers check
 * and store the value. Words that match nothing, and options that lack or refuse their argument,
 * are passed over without a message. A rejected value marks the parse failed, yet later words are
 * still read, so every bad value is reported; help ends the parse at once.
 */
#include "Options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Log.h"
#include "ServerURL.h"
#include "aDirectory.h"
#include "aTransport.h"

namespace {

// Only OPTION_END is tested by the code here: it is the sentinel that stops the scan of the table.
enum OptionIdentifier : int32_t {
  OPTION_END = -1,
  OPTION_HELP = 0,
  OPTION_COMMAND = 1,
  OPTION_PARAMETER = 2,
};
// NO_ARGUMENT rows refuse a "=value"; REQUIRED_ARGUMENT rows take one from after '=' or from the
// following word.
enum OptionArgument : int32_t { NO_ARGUMENT = 0, REQUIRED_ARGUMENT = 1 };

// What a matched option does; one per row so the table alone decides the parse.
enum OptionAction {
  SET_COMMAND,
  SET_OVERRIDE,
  REJECT,
  HELP,
  VERSION,
  SET_N_FLAG,
  LOG_MASK,
  SET_Z,
  BUILD,
  SERIAL,
  TRANSPORT,
  BIRD_FILE,
  ROUTER_SERIAL,
  SERIAL_PORT,
  BAUD_RATE,
  ECHO,
  LOG_MESSAGE,
  LOG_FILE,
  SERVER_URL,
  JSON,
  IF_NEEDED,
};

// One row of the table; text is compared case-sensitively, so -n and -N are different rows, while
// -h and -H are two rows with the same action.
struct Option {
  int32_t identifier;
  const char* text;
  int32_t argument;
  OptionAction action;
  uint32_t command;  // the bit SET_COMMAND sets
};

// Only the sentinel's place matters: it must stay last. An exact match wins wherever its row sits,
// and abbreviations are judged over all rows.
const Option g_rgOptions[] = {
    {OPTION_COMMAND, "-B", NO_ARGUMENT, SET_COMMAND, CMD_BUILD_LIST},
    {OPTION_COMMAND, "-D", NO_ARGUMENT, SET_COMMAND, CMD_DISCOVER},
    {OPTION_COMMAND, "-G", NO_ARGUMENT, SET_COMMAND, CMD_GET_BUILD},
    {OPTION_COMMAND, "-I", NO_ARGUMENT, SET_COMMAND, CMD_INFO},
    {OPTION_COMMAND, "-U", NO_ARGUMENT, SET_COMMAND, CMD_UPDATE},
    {OPTION_COMMAND, "-OVERRIDE", NO_ARGUMENT, SET_OVERRIDE, 0},
    {OPTION_COMMAND, "-N", NO_ARGUMENT, SET_COMMAND, CMD_FINGERPRINT},
    {OPTION_COMMAND, "-Y", NO_ARGUMENT, REJECT, 0},
    {OPTION_COMMAND, "-C", NO_ARGUMENT, SET_COMMAND, CMD_CHECK},
    {OPTION_HELP, "-h", NO_ARGUMENT, HELP, 0},
    {OPTION_HELP, "-H", NO_ARGUMENT, HELP, 0},
    {OPTION_PARAMETER, "-n", NO_ARGUMENT, SET_N_FLAG, 0},
    {OPTION_PARAMETER, "-X", REQUIRED_ARGUMENT, LOG_MASK, 0},
    {OPTION_PARAMETER, "-Z", REQUIRED_ARGUMENT, SET_Z, 0},
    {OPTION_PARAMETER, "-b", REQUIRED_ARGUMENT, BUILD, 0},
    {OPTION_PARAMETER, "-d", REQUIRED_ARGUMENT, SERIAL, 0},
    {OPTION_PARAMETER, "-t", REQUIRED_ARGUMENT, TRANSPORT, 0},
    {OPTION_PARAMETER, "-f", REQUIRED_ARGUMENT, BIRD_FILE, 0},
    {OPTION_PARAMETER, "-r", REQUIRED_ARGUMENT, ROUTER_SERIAL, 0},
    {OPTION_PARAMETER, "-s", REQUIRED_ARGUMENT, SERIAL_PORT, 0},
    {OPTION_PARAMETER, "-o", REQUIRED_ARGUMENT, BAUD_RATE, 0},
    {OPTION_PARAMETER, "-e", REQUIRED_ARGUMENT, ECHO, 0},
    {OPTION_PARAMETER, "-l", REQUIRED_ARGUMENT, LOG_MESSAGE, 0},
    {OPTION_PARAMETER, "-k", REQUIRED_ARGUMENT, LOG_FILE, 0},
    {OPTION_PARAMETER, "-u", REQUIRED_ARGUMENT, SERVER_URL, 0},
    {OPTION_HELP, "--help", NO_ARGUMENT, HELP, 0},
    {OPTION_PARAMETER, "--json", NO_ARGUMENT, JSON, 0},
    // Long options differ in their first letter, so every abbreviation keeps its meaning.
    {OPTION_HELP, "--version", NO_ARGUMENT, VERSION, 0},
    {OPTION_PARAMETER, "--if-needed", NO_ARGUMENT, IF_NEEDED, 0},
    {OPTION_END, nullptr, NO_ARGUMENT, REJECT, 0},
};

// Room handed to aDirectory_GetHomeDirectory for the home path.
constexpr size_t kHomeBuffer = 2048;

// The row whose text the word names, exactly or as an unambiguous abbreviation that goes
// beyond the leading hyphens; null when none or several fit.
const Option* _match_option(const char* word, size_t length) {
  // Example: "--j" (length 3) is a prefix of "--json", reaches beyond its two hyphens and begins
  // no other row, so JSON is returned. "--" reaches no further than the hyphens of any long row,
  // so nothing fits and null comes back.
  const Option* abbreviated = nullptr;
  int candidates = 0;
  for (const Option* option = g_rgOptions; option->identifier != OPTION_END; ++option) {
    const size_t optionLength = strlen(option->text);
    if (length > optionLength || strncmp(word, option->text, length) != 0) continue;
    // An exact match returns at once, even when abbreviation candidates were counted before it.
    if (length == optionLength) return option;
    // A word made only of the row's leading hyphens, such as "-" against "-B", abbreviates
    // nothing.
    if (length <= strspn(option->text, "-")) continue;
    abbreviated = option;
    ++candidates;
  }
  return candidates == 1 ? abbreviated : nullptr;
}

// Callers pass NUL-terminated text, and text[1] is read only after text[0] was found to be '0'.
bool _has_hex_prefix(const char* text) {
  return text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

// Accepts only text made wholly of the given digits. Any other character, a sign or a space gives
// 0 with *end untouched; a clean parse sets *end past the digits. The empty text passes the digit
// test, parses to 0 and sets *end, which is why callers test for it.
uint32_t _whole_word(const char* text, const char** end, const char* digits, int base) {
  if (end == nullptr || text == nullptr || text[strspn(text, digits)] != '\0') return 0;
  // Cleared first so that an ERANGE left by an earlier call is not taken for this one.
  errno = 0;
  char* stop = nullptr;
  // ERANGE covers overflow of unsigned long long; the bound below also catches values that fit 64
  // bits but not 32, such as hex "100000000".
  const unsigned long long value = strtoull(text, &stop, base);
  // A value too wide for 32 bits is refused rather than cut, so no other device is named.
  if (errno == ERANGE || value > UINT32_MAX) return 0;
  *end = stop;
  return static_cast<uint32_t>(value);
}

// -d and -r: hexadecimal with an optional 0x prefix; 0 is no serial number at all.
bool _read_serial(UpdaterDisplayInterface& display, const char* argument, uint32_t& serial,
                  const char* prefixNote, const char* invalidFormat) {
  // Stripped here because _get_hex_arg's digit set has no 'x'. "0x40F5849A" reads as 0x40F5849A,
  // while "0x" alone leaves the empty text, which parses to 0 and is refused.
  if (_has_hex_prefix(argument)) {
    argument += 2;
    Log::log(DEBUG_Updater, "%s", prefixNote);
  }
  const char* end = nullptr;
  // Non-hex text, a value past 32 bits and "0" all come back as 0, so the single test below
  // refuses them together.
  serial = _get_hex_arg(argument, &end);
  if (serial != 0) return true;
  display.message(UpdaterDisplayInterface::ERROR, invalidFormat, argument);
  return false;
}

bool _read_transport(UpdaterDisplayInterface& display, const char* argument,
                     Parameters& parameters) {
  // Set before the check, so even a refused name counts as given.
  parameters.transportGiven = true;
  const aTransport* transport = aTransport_Parse(argument);
  if (transport != nullptr) {
    parameters.transport = transport->type;
  } else if (strncmp(argument, "RECOVER", 7) == 0) {
    parameters.transport = kTransportRecover;
  } else {
    display.message(UpdaterDisplayInterface::ERROR,
                    "Invalid transport type:[%s]\n"
                    "Must be one of the following: USB, TCPIP, RECOVER",
                    argument);
    parameters.transport = 0;
    return false;
  }
  return true;
}

// -b: decimal digits naming a 32-bit build; "0" still means "choose automatically". Anything
// else fails, since taking it for 0 would install a build the operator never named.
bool _read_build(UpdaterDisplayInterface& display, const char* argument, Parameters& parameters) {
  // end stays null for non-digits or for a value past 32 bits. The empty text leaves end set but
  // names no build, hence the second test: "0" passes and stores "0", while "12a" and "4294967296"
  // fail.
  const char* end = nullptr;
  const uint32_t build = _get_int_arg(argument, &end);
  if (end == nullptr || *argument == '\0') {
    display.message(UpdaterDisplayInterface::ERROR,
                    "Invalid build number obtained from argument [%s]\n"
                    "Must be a decimal number from 0 to 4294967295",
                    argument);
    return false;
  }
  // Stored as decimal text rebuilt from the number, so "007" becomes "7".
  parameters.build = std::to_string(build);
  return true;
}

// -o: only the rates a boot ROM's serial port is driven at, so that a typo can neither switch
// a chip to a rate nobody asked for nor quietly run at another one.
bool _read_baud_rate(UpdaterDisplayInterface& display, const char* argument,
                     Parameters& parameters) {
  // Only these exact values pass: "115200" does, but "115201" fails, as does "fast" (end left
  // null) and "" (it parses to 0, which is not listed).
  static const uint32_t kRates[] = {2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};
  const char* end = nullptr;
  const uint32_t rate = _get_int_arg(argument, &end);
  for (uint32_t allowed : kRates) {
    if (end != nullptr && rate == allowed) {
      parameters.baudRate = rate;
      return true;
    }
  }
  display.message(UpdaterDisplayInterface::ERROR,
                  "Invalid baud rate obtained from argument [%s]\n"
                  "Must be one of the following: 2400, 4800, 9600, 19200, 38400, 57600, 115200, "
                  "230400",
                  argument);
  return false;
}

// -u: the updater speaks only HTTP to its server; any other scheme, or none, would send the
// device's serial number somewhere nobody meant. The refusal never shows a password.
bool _read_server_url(UpdaterDisplayInterface& display, const char* argument,
                      Parameters& parameters) {
  if (server_url::IsHTTP(argument)) {
    parameters.serverURL = argument;
    return true;
  }
  display.message(UpdaterDisplayInterface::ERROR,
                  "Invalid server URL obtained from argument [%s]\n"
                  "Must begin with http:// or https://",
                  server_url::WithoutCredentials(argument).c_str());
  return false;
}

// A mask with stray characters activates nothing, but does not fail the parse.
void _read_log_mask(UpdaterDisplayInterface& display, const char* argument,
                    Parameters& parameters) {
  char* rest = nullptr;
  // Hexadecimal when the text starts with 0x (strtoull at base 16 skips that prefix itself),
  // decimal otherwise, so "0x10000" and "65536" give the same mask.
  parameters.logMask =
      static_cast<uint32_t>(strtoull(argument, &rest, _has_hex_prefix(argument) ? 16 : 10));
  // logMask keeps the part read before the stray characters: "0x20q" leaves 0x20 stored but
  // activates no package.
  if (*rest != '\0') {
    display.message(UpdaterDisplayInterface::ERROR,
                    "Invalid format for \"%s\" parameter, unprocessed characters [%s]", "-X", rest);
    return;
  }
  Log::ActivatePackage(parameters.logMask);
}

// Applies one matched option; false when it is rejected.
bool _apply_option(UpdaterDisplayInterface& display, const Option& option, const char* argument,
                   Parameters& parameters) {
  // Each case stores the value or calls a reader that checks it. A false return only marks the
  // parse failed; the caller keeps reading.
  switch (option.action) {
    case SET_COMMAND: parameters.commands.Set(option.command); return true;
    case SET_OVERRIDE: parameters.override = true; return true;
    // Of the rows before the sentinel, only -Y carries this action.
    case REJECT:
      display.message(UpdaterDisplayInterface::ERROR, "Unhandled command: [%s]", option.text);
      return false;
    // helpRequested makes _get_params return 0 right after this word, so later words are never
    // read and no trace of the words or validation follows.
    case HELP:
      parameters.commands.Set(CMD_HELP);
      parameters.helpRequested = true;
      return true;
    // Unlike help, --version does not stop the parse; the remaining words are still read.
    case VERSION: parameters.versionRequested = true; return true;
    case SET_N_FLAG: parameters.nFlag = true; return true;
    case LOG_MASK: _read_log_mask(display, argument, parameters); return true;
    case SET_Z: parameters.commands.Set(CMD_Z); return true;
    case BUILD: return _read_build(display, argument, parameters);
    case SERIAL:
      return _read_serial(display, argument, parameters.serialNumber,
                          "Discarding '0x' serial number prefix\n",
                          "Invalid serial number obtained from argument [%s]");
    case ROUTER_SERIAL:
      return _read_serial(display, argument, parameters.routerSerialNumber,
                          "Discarding '0x' router serial number prefix\n",
                          "Invalid router serial number obtained from argument [%s]");
    case TRANSPORT: return _read_transport(display, argument, parameters);
    case BIRD_FILE: parameters.birdFile = argument; return true;
    case SERIAL_PORT: parameters.serialPort = argument; return true;
    case BAUD_RATE: return _read_baud_rate(display, argument, parameters);
    case ECHO: parameters.echo = true; return true;
    case LOG_MESSAGE: parameters.logMessage = argument; return true;
    case LOG_FILE:
      parameters.logFileName = argument;
      parameters.logFileGiven = true;
      return true;
    case SERVER_URL: return _read_server_url(display, argument, parameters);
    case JSON: parameters.json = true; return true;
    case IF_NEEDED: parameters.ifNeeded = true; return true;
  }
  // Reached only for an action value outside the enum, which is then ignored.
  return true;
}

// A URL among the words (the -u argument) is traced without its user name and password.
std::string _traced_word(const char* word) {
  // Any word containing "://" is treated as a URL, whichever option it follows.
  if (word == nullptr) return std::string();
  return strstr(word, "://") != nullptr ? server_url::WithoutCredentials(word) : word;
}

// Keeps what follows the last '/' or '\', so both path styles work. "C:\tools\Updater.exe" gives
// "Updater.exe", and a path ending in a separator gives the empty name.
std::string _app_name(const char* path) {
  if (path == nullptr) return std::string();
  const char* name = path;
  for (const char* c = path; *c != '\0'; ++c) {
    if (*c == '/' || *c == '\\') name = c + 1;
  }
  return name;
}

}  // namespace

// Whole-word hexadecimal with no prefix, sign or space; "0" and invalid text both give 0, told
// apart by *end.
uint32_t _get_hex_arg(const char* text, const char** end) {
  return _whole_word(text, end, "0123456789ABCDEFabcdef", 16);
}

// Whole-word decimal: "42" gives 42, while "+42" and "4 2" give 0 and leave *end untouched.
uint32_t _get_int_arg(const char* text, const char** end) {
  return _whole_word(text, end, "0123456789", 10);
}

int _get_params(UpdaterDisplayInterface& display, int argc, const char* const* argv,
                Parameters& parameters) {
  // Starts from the defaults, so nothing from an earlier parse carries over.
  parameters = Parameters();
  parameters.appName = _app_name(argc > 0 ? argv[0] : nullptr);
  // The buffer starts empty, so homeDirectory is empty unless the call fills it.
  char home[kHomeBuffer] = "";
  aDirectory_GetHomeDirectory(home, sizeof home);
  parameters.homeDirectory = home;
  Log::log(DEBUG_APP, "Home directory:[%s]\n", home);

  bool failed = false;
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    // Words without a leading hyphen are skipped. An option's separate argument never reaches this
    // test, because ++i below has already consumed it.
    if (word == nullptr || word[0] != '-') continue;
    const char* equals = strchr(word, '=');
    // Example: "-b=42" gives a name of length 2, matched as -b with argument "42"; "--json" has no
    // '=' and is matched whole.
    const size_t nameLength = equals != nullptr ? static_cast<size_t>(equals - word) : strlen(word);
    const Option* option = _match_option(word, nameLength);
    if (option == nullptr) continue;

    const char* argument = equals != nullptr ? equals + 1 : nullptr;
    // An option that takes no argument but was written with '=' is passed over, not applied.
    if (option->argument == NO_ARGUMENT && argument != nullptr) continue;
    if (option->argument == REQUIRED_ARGUMENT && argument == nullptr) {
      // Without '=', the next word is the argument whatever it is, even one starting with '-': "-d
      // -U" reads "-U" as the serial and refuses it. An option with a required argument that ends
      // argv is dropped.
      if (i + 1 >= argc || argv[i + 1] == nullptr) continue;
      argument = argv[++i];
    }

    // A failure is remembered but the loop continues, so each bad value gets its own message.
    if (!_apply_option(display, *option, argument, parameters)) failed = true;
    if (parameters.helpRequested) return 0;
  }

  Log::log(DEBUG_APP, "\nApplication parameters:[%s]\n", parameters.appName.c_str());
  // argv[0] is traced too; any URL word loses its credentials first.
  for (int i = 0; i < argc; ++i) { Log::log(DEBUG_APP, "\t[%s]\n", _traced_word(argv[i]).c_str()); }
  // Validation runs only when every value was accepted.
  return failed ? 1 : _validate_params(parameters);
}

// Accepts any record as it was read.
int _validate_params(Parameters&) { return 0; }

// Puts the record back to the defaults of an empty command line.
int _release_params(Parameters& parameters) {
  parameters = Parameters();
  return 0;
}
