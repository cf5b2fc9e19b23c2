#pragma once

// For a tool that times the window (bench_startup): with NMC_TIMING_STALLS=MS
// set, a thread watches the window's thread and, whenever that thread has not
// come back to its event loop for MS ms, samples its stack every 10 ms until
// it does. The stall is then logged as one line "Window stall for a timing
// tool:" with its length, the thread's scheduler states and its most frequent
// stacks (each frame as library+offset and symbol where known). Nothing
// runs unless the tool asks for it.
namespace WindowStallWatch {
// Starts the watch from the window's thread, once.
void startIfAsked();
}
