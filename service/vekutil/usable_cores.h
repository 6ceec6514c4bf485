// How many threads of a pool can run at once: the process's own share of the machine.
#pragma once

namespace vek {

// The cores this process may run on: those of its CPU affinity (a daemon pinned with taskset or a
// cpuset has fewer than the machine), else the machine's. At least 1.
int UsableCores();

}  // namespace vek
