#pragma once

#include "base/observable.h"

#include <QSize>

#include <qcoro/qcorotask.h>

// The window's two user preferences: the two-pane layout and keeping the window above others.
// The two-pane choice is published as an observable value that the application shell follows.
class WindowSettings {
public:
    WindowSettings() = delete;

    static constexpr QSize twoPaneSize{1040, 720};
    static constexpr QSize singlePaneSize{430, 780};
    // The smallest the window may be made: the narrow layout (tab bar, phone, lists) is whole down
    // to this size, and nothing of it scrolls sideways.
    static constexpr QSize minimumSize{360, 640};

    // False until initTwoPane() has read the store, then the stored value.
    static Observable<bool> &twoPaneEnabled();

    // Reads "desktop_two_pane" (false when absent) into twoPaneEnabled.
    static QCoro::Task<> initTwoPane();
    // Stores "desktop_two_pane", then publishes the value. A store failure reaches the caller and
    // leaves twoPaneEnabled as it was.
    static QCoro::Task<> saveTwoPane(bool enabled);
    // Resizes the window to the size of the layout and centres it.
    static QCoro::Task<> applyTwoPaneWindowSize(bool enabled);

    // The stored "always_on_top", false when absent.
    static QCoro::Task<bool> loadAlwaysOnTop();
    // Stores "always_on_top"; the window itself is not changed.
    static QCoro::Task<> saveAlwaysOnTop(bool enabled);

    // Test support: twoPaneEnabled back to false.
    static void resetForTests();
};
