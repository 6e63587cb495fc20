#pragma once
// The requests to stop that reach a program without a window of its own: Ctrl+C in its
// terminal and the polite end a service manager or the user's kill sends.

namespace ivbk::platform {

// Holds the stop requests back from the calling thread and from every thread it starts
// afterwards, so that no thread is interrupted by one and only waitForStopRequest takes
// them. Call before the first thread starts.
void holdStopRequests();

// Waits until a stop request arrives; holdStopRequests must have been called first.
void waitForStopRequest();

}  // namespace ivbk::platform
