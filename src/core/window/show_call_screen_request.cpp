/*
 * Holds the process-wide request counter, created on first use and never destroyed.
 */
#include "core/window/show_call_screen_request.h"

Counter &ShowCallScreenRequest::requests()
{
    static auto *counter = new Counter();
    return *counter;
}
