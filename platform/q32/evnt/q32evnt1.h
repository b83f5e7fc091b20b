#pragma once
// Q32EVNT1, the outside event library: event objects by event number, each
// with a callback the library calls when the event happens.
//
// Event 0x201, a program started: the callback's second word is the address
// of the event's data, native to this machine:
//   offset 0  uint32 event number (0x201)
//   offset 4  uint32 sub-number (0)
//   offset 8  uint32 process id of the program
//   offset 12 pointer to the program's path, zero-terminated (unaligned:
//             read it with memcpy)
// valid for the length of the call. Programs are seen through the kernel's
// process connector, which only a privileged process may listen to; without
// the privilege the objects are made all the same and never called.
#include <stdint.h>

#define Q32EVNT_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

#define Q32EVNT_PROGRAM_START 0x201u

// The first word is the handle of the event object; the result is ignored.
typedef int32_t (*Q32EventCallback)(uintptr_t handle, uintptr_t eventData);

// Creates an event object; 0 when the event number is unknown, the callback
// is null or the object cannot be made. The last two words are 0.
Q32EVNT_API uintptr_t EventObjectCreate(uint32_t event, uint32_t subNumber, Q32EventCallback callback,
                                        uintptr_t reserved1, uintptr_t reserved2);

// Destroys the object; once it returns its callback is not called again (so
// it must not be called from inside that callback). 1, or 0 for an unknown
// handle.
Q32EVNT_API int32_t EventObjectDestroy(uintptr_t handle);

#ifdef __cplusplus
}
#endif
