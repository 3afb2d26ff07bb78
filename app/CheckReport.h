#pragma once

#include "ImageCheck.h"
#include "UpdaterDisplayInterface.h"

// What a check of a bird file found, at INFO level, as far as the file got; then whether an
// update would take it, or why not at ERROR level with the cause on the line after.
void _display_image_check(UpdaterDisplayInterface& display, const ImageCheck& check);
