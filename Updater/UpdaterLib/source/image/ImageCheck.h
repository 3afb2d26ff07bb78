#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Failure.h"

// What a look at a BIRD file found, without a module or the network, and whether an update of
// the device asked about would take the file. Each part is filled only when the file got that
// far: a file that can't be read holds just its verdict.
struct ImageCheck {
  struct Block {
    uint8_t type = 0;
    uint8_t flags = 0;
    uint32_t length = 0;
    uint32_t address = 0;  // loader and firmware blocks only
  };
  struct Descriptor {
    uint32_t build = 0;
    std::string version;
    uint32_t serialNumber = 0;
    std::string model;
  };

  std::string path;
  uint32_t serialNumber = 0;  // the device asked about; 0 when none was

  bool read = false;  // the header was sound and the payload inflated
  uint32_t signature = 0;
  uint32_t formatVersion = 0;
  uint32_t payloadSize = 0;

  // The blocks the scan found, in file order, and why they do not add up to the payload (empty
  // when they do).
  std::vector<Block> blocks;
  std::string scanProblem;
  uint32_t checksum = 0;

  bool hasDescriptor = false;
  Descriptor descriptor;
  // A generic image takes the device's serial number at these addresses.
  bool generic = false;
  uint32_t serialNumberOffset = 0;
  uint32_t descriptorOffset = 0;
  // Where a recovery enters the image's loader; loaderStartGiven when a block says so.
  bool loaderStartGiven = false;
  uint32_t loaderStart = 0;

  // The model the store knows for the device asked about; empty when it knows none.
  std::string knownModel;

  // Set once the file was sound enough to be held against the device, rule by rule: the serial
  // number (made for the device, or generic with room for its serial number) and, when the store
  // knows the device's model, the model.
  bool fitJudged = false;
  bool serialNumberFits = false;
  bool modelFits = false;

  // Why the update would refuse the file: the operator's line and its cause; no failure when it
  // would take it.
  std::string refusal;
  Failure verdict;
};

// Checks the file at path as `-U -f path -d serialNumber` would before connecting, and, when the
// store knows the device's model (knownModel not empty), the model as it would once connected.
// serialNumber 0 asks whether the file fits any device: a generic image fits every one, another
// the device its descriptor names. Reads the file only.
ImageCheck CheckBirdFile(const std::string& path, uint32_t serialNumber,
                         const std::string& knownModel);
