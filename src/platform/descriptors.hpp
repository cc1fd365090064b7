// The process's descriptors: how many it may hold, and keeping them out of the programs it starts.
#pragma once
#include <cstddef>

namespace tavrin::platform {

// Raises the soft limit on open descriptors to the hard limit.
void raiseDescriptorLimit();
// The soft limit on open descriptors.
std::size_t descriptorLimit();

// Every descriptor below is close-on-exec: the programs this one starts never hold them, so a
// socket closed here is closed for its peer, and a listening port is freed when this process ends.

// Marks a descriptor close-on-exec; false, with errno set, on failure.
bool setCloseOnExec(int fd);
// Marks every descriptor but the standard streams close-on-exec: for those that a library makes
// without the flag and never shows.
void setCloseOnExecOnAll();
// A pipe (ends[0] reads, ends[1] writes); false, with errno set, on failure.
bool makePipe(int (&ends)[2]);
// A connected pair of local stream sockets; false, with errno set, on failure.
bool makeSocketPair(int (&ends)[2]);
// A socket, as socket(2) makes it from the same arguments; -1, with errno set, on failure.
int openSocket(int family, int type, int protocol);
// The next connection waiting on a listening socket; -1, with errno set, when none waits
// (EAGAIN on a non-blocking listener) or on failure.
int acceptConnection(int listener);
// Writes up to size bytes to a descriptor, as they are (no line-end translation): the count
// written, or -1 with errno set.
long writeDescriptor(int fd, const char* data, std::size_t size);

// Closes a descriptor that nothing else owns.
void closeDescriptor(int fd);

}  // namespace tavrin::platform
