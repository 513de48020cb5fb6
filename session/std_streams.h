// Standard descriptors that are never left closed.  A tool started with
// descriptor 0, 1 or 2 closed would hand that number to the next file it
// opens, such as the simulated card's backing file, and its console text
// would then land in that file.  So the POSIX entry point of every tool
// first opens /dev/null on each of the three that is closed.
#pragma once

// POSIX only; call before anything opens a file.  Returns 0, or -1 when a
// closed descriptor could not be filled (the tool should then stop).
int std_streams_guard(void);
