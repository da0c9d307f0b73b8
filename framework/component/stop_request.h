#pragma once
// The user's request to stop the process (SIGINT, SIGTERM), shared by every copy of the framework in
// the process as the process singleton "StopRequest": work that runs before the simulation has a
// loop to check (loading an image) looks at it and ends early.

namespace vk {

// Finds the shared flag, so that requestStop() may set it.  Call before the signal handler that
// calls requestStop() is installed; not from a signal handler.
void prepareStopRequest();
// Sets the flag; async-signal-safe.  Nothing before prepareStopRequest().
void requestStop();
// Whether a stop was requested.  The first call in a copy of the framework finds the flag; every
// later one is a single load.
bool stopRequested();
// A load was cut short by the stop: memory holds part of an image, and the outputs of the run
// (dumps, checkpoints) would pass for those of the whole.  Seen by every copy of the framework.
void noteLoadCutByStop();
bool loadCutByStop();

} // namespace vk
