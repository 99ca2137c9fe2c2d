#pragma once

// The reconnection back-off of the hub's sockets (the call-control channel and the realtime
// client): 1, 2, 4, 8 and 16 s for the first five retries, then 30 s for every further one.
// retryCount counts the reconnections scheduled since the last confirmed connection (0 first).
constexpr int backoffSeconds(int retryCount)
{
    constexpr int steps[] = {1, 2, 4, 8, 16};
    if (retryCount < 0) {
        return steps[0];
    }
    return retryCount < 5 ? steps[retryCount] : 30;
}
