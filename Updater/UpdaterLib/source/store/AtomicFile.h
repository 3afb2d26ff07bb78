#pragma once

#include <cstddef>
#include <string>

// Replaces a file as a whole: the bytes go to a temporary file in the same directory, which
// is flushed to disk and then renamed over the target, so a crash or a full disk leaves
// either the old content or the new one, never a truncated file.
enum class AtomicWriteResult { Written, OpenFailed, WriteFailed };

// `errorNumber` (when given) receives the system error of a failure.
AtomicWriteResult WriteFileAtomically(const std::string& path, const void* data, size_t length,
                                      int* errorNumber = nullptr);

// Makes a rename inside the directory of `path` durable: without it a power cut can bring back
// the old entry, and a later run would trust a file older than the one it was told about.
// False (errno set) when the directory could not be synced, which some file systems refuse.
bool SyncDirectoryOf(const std::string& path);
