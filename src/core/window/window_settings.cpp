/*
 * Keeps the two-pane choice in one process-wide observable and moves both preferences to and from
 * Preferences. initTwoPane() has to run before the observable reflects the store.
 */
#include "core/window/window_settings.h"

#include "platform/app_window.h"
#include "platform/preferences.h"

namespace {
// The keys name values already stored, so changing one loses the user's choice.
const QString twoPaneKey = QStringLiteral("desktop_two_pane");
const QString alwaysOnTopKey = QStringLiteral("always_on_top");
} // namespace

Observable<bool> &WindowSettings::twoPaneEnabled()
{
    static Observable<bool> value(false);
    return value;
}

QCoro::Task<> WindowSettings::initTwoPane()
{
    twoPaneEnabled().set(Preferences::instance().getBool(twoPaneKey).value_or(false));
    co_return;
}

QCoro::Task<> WindowSettings::saveTwoPane(bool enabled)
{
    // Listeners must find the value already stored, so the write comes first.
    Preferences::instance().setBool(twoPaneKey, enabled);
    twoPaneEnabled().set(enabled);
    co_return;
}

QCoro::Task<> WindowSettings::applyTwoPaneWindowSize(bool enabled)
{
    // Touches the window alone; the choice is neither stored nor published here.
    co_await AppWindow::setWindowSize(enabled ? twoPaneSize : singlePaneSize);
}

QCoro::Task<bool> WindowSettings::loadAlwaysOnTop()
{
    co_return Preferences::instance().getBool(alwaysOnTopKey).value_or(false);
}

QCoro::Task<> WindowSettings::saveAlwaysOnTop(bool enabled)
{
    Preferences::instance().setBool(alwaysOnTopKey, enabled);
    co_return;
}

// The stored preference stays, so a later initTwoPane() brings it back.
void WindowSettings::resetForTests() { twoPaneEnabled().set(false); }
