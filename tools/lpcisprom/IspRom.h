#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "IspMemory.h"
#include "RomSettings.h"

namespace lpcisprom {

struct RomStats {
  uint64_t bytesIn = 0;
  uint64_t bytesAtWrongRate = 0;  // came while the chip listened at another rate: lost
  unsigned checksumsAccepted = 0;
  unsigned resendsAsked = 0;
};

// The boot ROM's serial ISP side, with no I/O of its own: the transport hands in the host's
// bytes with the time they came and the line rate they were sent at, and takes out the bytes
// whose time has come (a busy chip answers late, a paced line one byte time after another).
// Not thread-safe: one transport drives it.
class IspRom {
 public:
  using Clock = std::chrono::steady_clock;

  explicit IspRom(RomSettings settings = {});

  // lineBaud 0: the transport can't tell; the bytes count as sent at the chip's rate.
  void receive(const uint8_t* data, size_t count, Clock::time_point now, uint32_t lineBaud = 0);
  std::vector<uint8_t> takeDue(Clock::time_point now);
  std::optional<Clock::time_point> nextDue() const;

  // 0 until the host synchronised.
  uint32_t baud() const { return baud_; }
  bool echo() const { return echo_; }
  // Set once "G" started code: the ROM answers nothing after that.
  std::optional<uint32_t> startedAt() const { return startedAt_; }
  const std::vector<uint8_t>& flash() const { return memory_.flash(); }
  IspMemory& memory() { return memory_; }
  const std::vector<std::string>& commands() const { return commands_; }
  // Called with each command line as it comes, before the command is carried out.
  void setCommandHook(std::function<void(const std::string&)> hook) {
    commandHook_ = std::move(hook);
  }
  const RomStats& stats() const { return stats_; }
  RomSettings& settings() { return settings_; }

 private:
  enum class State {
    AwaitQuestion,
    AwaitSynchronized,
    AwaitCrystal,
    Command,
    WriteData,
    ReadAnswer,
    Started
  };

  void byteIn(uint8_t byte, Clock::time_point now, uint32_t lineBaud);
  void lineIn(const std::string& line, Clock::time_point now);
  void command(const std::string& line, Clock::time_point now);
  int execute(char letter, const std::vector<uint32_t>& args, const std::string& modeWord,
              Clock::time_point now);
  void writeLine(const std::string& line);
  void sendReadBlock();
  void answerRead(const std::string& line, Clock::time_point now);
  void send(const std::string& text, Clock::time_point due);
  void send(const std::string& text) { send(text, now_); }
  bool prepared(int first, int last) const;

  RomSettings settings_;
  IspMemory memory_;
  RomStats stats_;
  State state_ = State::AwaitQuestion;
  uint32_t baud_ = 0;
  bool echo_ = true;
  bool unlocked_ = false;
  std::vector<bool> prepared_;
  std::optional<uint32_t> startedAt_;
  std::string line_;
  std::vector<std::string> commands_;
  std::function<void(const std::string&)> commandHook_;
  Clock::time_point now_{};

  struct Transfer {
    uint32_t address = 0, count = 0, position = 0, blockStart = 0;
    int lines = 0;
    uint32_t sum = 0;
    bool damaged = false;
  } transfer_;

  struct Pending {
    Clock::time_point due;
    uint8_t byte;
  };
  std::deque<Pending> output_;
  Clock::time_point lastDue_{};
};

}  // namespace lpcisprom
