#pragma once

#include "base/observable.h"

// Asks the shell to show the phone: every change of the counter is one request.
class ShowCallScreenRequest {
public:
    static Counter &requests();
    static void request() { requests().raise(); }
};
