#pragma once

#include <qcoro/qcorotask.h>

// The user's feedback threads at the hub. All static.
class FeedbackThreadService {
public:
    FeedbackThreadService() = delete;

    // The number of replies to the user's feedback that the user has not read yet. Every outcome
    // writes one "feedback-thread: " line; any failure yields 0. Never throws.
    static QCoro::Task<int> unreadCount();
};
