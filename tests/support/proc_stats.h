// What /proc tells of a running process: its threads, descriptors and CPU time; and setting its
// resource limits from outside, as prlimit does.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

namespace testing_support {

int ThreadCount(pid_t pid);
// Resident memory (VmRSS) in KiB.
long ResidentKiB(pid_t pid);
int DescriptorCount(pid_t pid);
// User and system time so far.
double CpuSeconds(pid_t pid);
// Connections whose local end is loopback TCP `port` and that someone still holds open (neither
// listening nor in TIME_WAIT): for a server, the client connections it has not closed.
int OpenConnectionsOnPort(unsigned short port);
// Sets both the soft and the hard limit of `resource` of another process; false on failure.
bool SetLimit(pid_t pid, int resource, rlim_t limit);

}  // namespace testing_support
