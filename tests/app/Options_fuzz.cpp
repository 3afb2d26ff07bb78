// Takes arbitrary bytes as a command line: the words are the input split at zero bytes, after
// the program name. Every word an operator can type must be taken or refused with a message,
// and the values kept must be ones the commands can use.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Log.h"
#include "Options.h"
#include "Parameters.h"
#include "UpdaterDisplayInterface.h"

namespace {

// Counts the messages; the texts themselves are the unit tests' business.
class CountingDisplay : public UpdaterDisplayInterface {
 public:
  void display_progress(bool) override {}
  void update_progress(double, const char*) override {}
  void update_spinner(bool, const char*) override {}
  void info_message(const char* text) override { Check(text); }
  void error_message(const char* text) override {
    Check(text);
    ++errors;
  }
  int errors = 0;

 private:
  static void Check(const char* text) {
    if (text == nullptr) abort();
  }
};

FILE* _trace() {
  static FILE* sink = fopen("/dev/null", "w");
  return sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Log::SetOutput(_trace());
  Log::DeactivatePackage(~0u);
  std::vector<std::string> words = {"updater"};
  std::string word;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word += static_cast<char>(data[i]);
    }
  }
  words.push_back(word);
  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  argv.push_back(nullptr);

  CountingDisplay display;
  Parameters parameters;
  const int result = _get_params(display, static_cast<int>(words.size()), argv.data(), parameters);
  if (result != 0 && result != 1) abort();
  if (result == 1 && display.errors == 0) abort();  // a refusal always says why
  // The update reads the build back as a decimal number.
  if (parameters.build.find_first_not_of("0123456789") != std::string::npos) abort();
  if (parameters.transport != USB && parameters.transport != TCPIP && parameters.transport != 0 &&
      parameters.transport != kTransportRecover)
    abort();
  _release_params(parameters);
  return 0;
}
