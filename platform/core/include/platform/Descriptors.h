#pragma once

// Whole reads and writes on a file descriptor. Each call the kernel cuts short is continued,
// and one a signal interrupts is made again.

#include <platform/Export.h>

#include <cstddef>

#include <sys/types.h>

// Reads exactly Size bytes. False at the end of the file before that (errno 0) or on an error
// (errno says which); what was read by then is in Buffer.
RYVO_API bool ReadAll(int Fd, void* Buffer, std::size_t Size);
// The same from Offset on, leaving the file position alone.
RYVO_API bool ReadAllAt(int Fd, void* Buffer, std::size_t Size, off_t Offset);
// Writes all Size bytes; false on an error (errno says which). On a socket whose peer is gone
// it fails with EPIPE and raises no SIGPIPE.
RYVO_API bool WriteAll(int Fd, const void* Data, std::size_t Size);
