#pragma once

#include <cstdint>
#include <string>

#include "BirdFile.h"
#include "Failure.h"

// Whether an image belongs to a device: the rules an update applies before it sends anything and
// a check of a file applies without a module. Each answers why not, naming the file; no failure
// when the image fits.
namespace image_fit {

// The image must hold blocks and, unless it is generic (takes any device's serial number), be
// made for this device.
Failure ForDevice(const BirdFile& image, uint32_t serialNumber);

// The image's descriptor must name the device's model (a name of the model table, as a module
// reports it or a stored image's descriptor names it).
Failure ForModel(const BirdFile& image, const std::string& model);

// A generic image gets the device's serial number written in; it fails when no firmware image
// holds the addresses the image gives for it. Changes the loaded image only.
Failure WriteSerialNumber(BirdFile& image, uint32_t serialNumber);

}  // namespace image_fit
