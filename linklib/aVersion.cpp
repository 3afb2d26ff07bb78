/*
 * Reports the library's version from the aVERSION_ constants as numbers, as text or as a packed
 * 32-bit word, and compares versions against it. It also answers questions about a fixed table of
 * named features. The packed word keeps major in the top 4 bits, minor in the next 4 and patch in
 * the low 24. Pack and the three Parse functions therefore undo each other for values within those
 * widths.
 */
#include "aVersion.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct sFeature {
  const char* name;
  const char* description;
} sFeature;

static const sFeature FEATS[] = {
    {"VERSION", "Version Query API"},
};
static const size_t NUM_FEATS = sizeof(FEATS) / sizeof(FEATS[0]);

static const char FEATURE_SEPARATOR[] = " - ";

uint8_t aVersion_GetMajor(void) { return aVERSION_MAJOR; }

uint8_t aVersion_GetMinor(void) { return aVERSION_MINOR; }

uint8_t aVersion_GetPatch(void) { return aVERSION_PATCH; }

const char* aVersion_GetString(void) {
  // A function-local static is built exactly once even when several threads
  // ask for it first at the same time.
  static const struct sVersionText {
    // 15 bytes hold the text and its terminator; snprintf cuts off anything longer instead of
    // overrunning.
    char text[15];
    sVersionText() {
      snprintf(text, sizeof(text), "%d.%d%s%d", aVERSION_MAJOR, aVERSION_MINOR, aVERSION_PHASE,
               aVERSION_PATCH);
    }
  } version;
  return version.text;
}

uint32_t aVersion_Pack(uint32_t major, uint32_t minor, uint32_t patch) {
  // Wider values are masked: a major of 17 packs as 1, and Pack(2, 5, 300) gives 0x2500012C.
  return ((major & 0xFu) << 28) | ((minor & 0xFu) << 24) | (patch & 0xFFFFFFu);
}

uint32_t aVersion_ParseMajor(uint32_t packed) { return packed >> 28; }

uint32_t aVersion_ParseMinor(uint32_t packed) { return (packed >> 24) & 0xFu; }

uint32_t aVersion_ParsePatch(uint32_t packed) { return packed & 0xFFFFFFu; }

int aVersion_ParseString(uint32_t packed, char* buf, size_t size) {
  // A null buffer with size 0 is accepted. snprintf then writes nothing and answers the length
  // needed, so callers can size a buffer first.
  if (buf == nullptr && size > 0) { return -1; }
  // The text here is always three dotted numbers, unlike aVersion_GetString, which puts
  // aVERSION_PHASE between minor and patch.
  return snprintf(buf, size, "%u.%u.%u", aVersion_ParseMajor(packed), aVersion_ParseMinor(packed),
                  aVersion_ParsePatch(packed));
}

bool aVersion_IsAtLeastCompare(uint8_t a1, uint8_t a2, uint8_t a3, uint8_t b1, uint8_t b2,
                               uint8_t b3) {
  // Compares major, then minor, then patch, and stops at the first field that differs. So 2.0.0 is
  // at least 1.9.9, and equal versions answer true.
  if (a1 != b1) { return a1 > b1; }
  if (a2 != b2) { return a2 > b2; }
  return a3 >= b3;
}

bool aVersion_IsAtLeast(uint8_t major, uint8_t minor, uint8_t patch) {
  return aVersion_IsAtLeastCompare(aVERSION_MAJOR, aVERSION_MINOR, aVERSION_PATCH, major, minor,
                                   patch);
}

bool aVersion_HasFeature(const char* name) {
  if (name == nullptr) { return false; }
  for (size_t i = 0; i < NUM_FEATS; i++) {
    if (strcmp(FEATS[i].name, name) == 0) { return true; }
  }
  return false;
}

char* aVersion_GetFeatureList(void) {
  // The count starts at 1 for the terminator; each entry adds its name, the separator and its
  // description.
  size_t length = 1;
  for (size_t i = 0; i < NUM_FEATS; i++) {
    length += strlen(FEATS[i].name) + strlen(FEATURE_SEPARATOR) + strlen(FEATS[i].description);
  }
  char* list = static_cast<char*>(malloc(length));
  if (list == nullptr) { return nullptr; }
  list[0] = '\0';
  for (size_t i = 0; i < NUM_FEATS; i++) {
    strcat(list, FEATS[i].name);
    strcat(list, FEATURE_SEPARATOR);
    strcat(list, FEATS[i].description);
  }
  // The caller owns the list and gives it back with aVersion_DestroyFeatureList.
  return list;
}

aErr aVersion_DestroyFeatureList(char** list) {
  // Clearing *list after the free makes a second call on the same pointer answer aErrParam instead
  // of freeing twice.
  if (list == nullptr || *list == nullptr) { return aErrParam; }
  free(*list);
  *list = nullptr;
  return aErrNone;
}
