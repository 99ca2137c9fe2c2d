#pragma once

// Whether a screen-reader or switch user can do on a screen everything a mouse user can, for the
// tests of every screen. The walk builds the screen, reads its accessible tree and then, for
// every accessible action of every object (a button's "Press" or "Toggle", "ShowMenu", a painted
// row's "Press"), builds the screen twice more from a clean slate: in one it clicks the object as
// a mouse user would (the middle of the part of it that is seen and not covered, see clickPoint;
// a secondary click for a painted object's "ShowMenu"), in the other it runs the action through
// Qt's accessibility interface (QAccessibleActionInterface::doAction). What each changed must be
// the same: the pages of the navigators, the dialogs, sheets and menus, every name, value and
// check state the tree reads, the preferences and the secure store, the URLs opened and what
// the screen adds (the fake hub's requests, the fake SIP channel's commands). A painted row
// without an action is clicked too: when its click changes something, the row lacks its action.
// A control whose click and action both change nothing fails (save the tab or choice already
// chosen): what it does must show in the window or in outside(), beyond what the same screen,
// built and left alone for as long, changes by itself. A screen that does not come to rest
// within 5 s of its build or of a press fails (a press that hangs). A difference between the
// click and the action is tried again on new builds; it is reported when it comes back in any of
// the tries, and taken for a late answer when it never does. Each build, and the state after
// each click, is also read for the problems a screen reader, a magnifier or a switch user meets
// (AccessibilityWalk::allProblems: what an open dialog or sheet covers must not be read), and a
// build with a dialog open is tabbed through: Tab never reaches what it covers.
//
// A screen test adds its screens as rows of a table, one row per screen (see Screen below for
// the fields: build, skip, outside, mustPress):
//
//     void actionsDoWhatClicksDo_data()
//     {
//         QTest::addColumn<ActionWalk::Screen>("screen");
//         QTest::newRow("account") << ActionWalk::Screen{[this] { return accountScreen(); }};
//         QTest::newRow("history") << ActionWalk::Screen{[this] { return history(); },
//                                                        {},                                      // skip
//                                                        [this] { return ActionWalk::hubRequests(hub); },
//                                                        {"0312345678"}};                         // mustPress
//     }
//     void actionsDoWhatClicksDo()
//     {
//         QFETCH(ActionWalk::Screen, screen);
//         const ActionWalk::Result result = ActionWalk::check(screen);
//         QVERIFY2(result.problems.isEmpty(), qPrintable(result.report()));
//     }
//
// build() starts from a clean slate every time (it resets the stores, fakes and in-memory state
// the screen reads, as the test's init() does; a click and its action that differ only by what
// an earlier build left behind point at a reset missing there) and returns a new shown window
// once the screen shows what it should (its rows loaded), or none when it does not get there.
// The walk owns the window and deletes it after each try. outside() lists what the screen
// changes beyond the window; leave out what depends on timing rather than on the press (a
// picture fetched when a row is first painted).

#include "counting_network_backend.h"
#include "fake_hub/fake_hub.h"
#include "fake_sip_channel.h"
#include "test_env.h"
#include "ui/accessibility_walk.h"

#include "base/clock.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "platform/url_launcher.h"
#include "ui/accessibility.h"
#include "ui/navigator.h"

#include <QAbstractAnimation>
#include <QAbstractEventDispatcher>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QMenu>
#include <QMetaType>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace ActionWalk {

struct Screen {
    // A new shown window with the screen, from a clean slate (see above).
    std::function<std::unique_ptr<QWidget>()> build;
    // Objects left alone, by accessible name: what a click on them does cannot be built twice
    // (it ends the test process) or is shown by a test of its own. Say why beside the row.
    QStringList skip = {};
    // What the screen changes outside the window, as lines (hubRequests(), sipCommands()).
    std::function<QStringList()> outside = {};
    // Objects the walk must reach and press, by a part of their accessible name (a painted row
    // the table row is there for): the walk fails when one was not pressed, or when pressing it
    // changed nothing (the effect the row is there to compare never came).
    QStringList mustPress = {};
    // For a screen whose steps wait on timers (a sync's steps, a status line that goes after a
    // while): how far the walk moves the virtual clock, a step at a time, once the screen is
    // built and after each press. The build switches to virtual time (Clock::useVirtualTime).
    int clockMs = 0;
    // Which of the screen's controls this row walks: every parts-th one from the part-th on
    // (see addRows), so that a screen with many controls stays well within a test function's
    // time. The first build's checks run in every part.
    int part = 0;
    int parts = 1;
};

struct Result {
    QStringList problems;
    // The actions run and the rows clicked, "name: action", in order.
    QStringList tried;
    // The names of the objects whose click changed something.
    QStringList acted;
    QString report() const
    {
        return problems.join(QLatin1Char('\n')) + QStringLiteral("\ntried: ") + tried.join(QStringLiteral(" | "));
    }
};

// What the fake hub received, one line per request: method, path, query and body.
inline QStringList hubRequests(const FakeHub &hub)
{
    QStringList lines;
    for (const RecordedRequest &r : hub.requests()) {
        lines << QStringLiteral("hub: %1 %2 %3")
                     .arg(QString::fromLatin1(r.method), QString::fromUtf8(r.target), QString::fromUtf8(r.body));
    }
    return lines;
}

// What the fake SIP channel was asked, one line per command with its arguments.
inline QStringList sipCommands(const FakeSipChannel &channel)
{
    QStringList lines;
    for (const FakeSipInvocation &i : channel.invocations()) {
        lines << QStringLiteral("sip: ") + i.method + QLatin1Char(' ')
                     + QString::fromUtf8(QJsonDocument::fromVariant(i.args()).toJson(QJsonDocument::Compact));
    }
    return lines;
}

namespace detail {

inline bool isContainer(QAccessible::Role role)
{
    return role == QAccessible::Client || role == QAccessible::NoRole || role == QAccessible::Pane
           || role == QAccessible::Grouping || role == QAccessible::Window;
}

// The tree as a user takes it in: role, name, value and the states a click may change (not the
// focus, the hover or the scroll position).
inline void treeLines(QAccessibleInterface *iface, int depth, QStringList &lines)
{
    if (!iface || !iface->isValid() || depth > 80 || iface->state().invisible) {
        return;
    }
    const QAccessible::State s = iface->state();
    const QString name = iface->text(QAccessible::Name);
    const QString value = iface->text(QAccessible::Value);
    if (!isContainer(iface->role()) || !name.isEmpty() || !value.isEmpty()) {
        QString line = QString(depth, QLatin1Char(' ')) + QString::number(int(iface->role())) + QLatin1Char(' ') + name;
        if (!value.isEmpty()) {
            line += QStringLiteral(" = ") + value;
        }
        const QList<std::pair<bool, const char *>> flags{{bool(s.checked), "checked"},
                                                         {bool(s.checkStateMixed), "mixed"},
                                                         {bool(s.selected), "selected"},
                                                         {bool(s.disabled), "disabled"},
                                                         {bool(s.expanded), "expanded"}};
        for (const auto &[on, flag] : flags) {
            if (on) {
                line += QStringLiteral(" [") + QLatin1String(flag) + QLatin1Char(']');
            }
        }
        lines << line;
    }
    for (int i = 0; i < iface->childCount(); ++i) {
        treeLines(iface->child(i), depth + 1, lines);
    }
}

inline bool isToolTip(const QWidget *widget) { return widget->inherits("QTipLabel"); }

// Everything the walk compares, as lines.
inline QStringList state(QWidget *window, const Screen &screen)
{
    QStringList lines;
    treeLines(QAccessible::queryAccessibleInterface(window), 0, lines);
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top != window && top->isVisible() && !isToolTip(top)) {
            lines << QStringLiteral("window ") + QString::fromLatin1(top->metaObject()->className());
            treeLines(QAccessible::queryAccessibleInterface(top), 1, lines);
        }
    }
    for (Navigator *navigator : window->findChildren<Navigator *>()) {
        lines << QStringLiteral("pages: ") + navigator->routeNames().join(QStringLiteral(" > "));
    }
    if (auto *preferences = dynamic_cast<MemoryPreferencesBackend *>(Preferences::backend())) {
        for (const QString &key : preferences->keys()) {
            const QVariant value = preferences->value(key).value_or(QVariant());
            lines << QStringLiteral("preference %1 = %2")
                         .arg(key, value.typeId() == QMetaType::QStringList
                                       ? value.toStringList().join(QLatin1Char('|'))
                                       : value.toString());
        }
    }
    for (const auto &[key, value] : TestEnv::secureStore().values()) {
        lines << QStringLiteral("secret %1 = %2").arg(key, value);
    }
    for (const QUrl &url : UrlLauncher::openedForTests()) {
        lines << QStringLiteral("opened ") + url.toString();
    }
    if (screen.outside) {
        lines << screen.outside();
    }
    // A value made afresh every time (an installation id) differs between two builds.
    static const QRegularExpression uuid(
        QStringLiteral("[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}"));
    for (QString &line : lines) {
        line.replace(uuid, QStringLiteral("<uuid>"));
    }
    return lines;
}

// What changed from before to after: the lines gone ("- ") and the lines new ("+ "), in order.
inline QStringList change(const QStringList &before, const QStringList &after)
{
    std::map<QString, int> count;
    for (const QString &line : before) {
        ++count[line];
    }
    QStringList added;
    for (const QString &line : after) {
        auto it = count.find(line);
        if (it != count.end() && it->second > 0) {
            --it->second;
        } else {
            added << QStringLiteral("+ ") + line;
        }
    }
    QStringList removed;
    for (const auto &[line, left] : count) {
        for (int i = 0; i < left; ++i) {
            removed << QStringLiteral("- ") + line;
        }
    }
    added.sort();
    return removed + added;
}

// What a press may have started and not finished: an HTTP request out and not answered (save
// those a hub holds back on purpose), work on Qt's thread pool (a file read, a picture decoded),
// an animation of the window that ends by itself (a sheet sliding in), a single-shot timer of
// the window about to fire (a search's pause), or events waiting in the queue. Runs what is
// waiting in the queue as it looks.
inline bool underWay(QWidget *window)
{
    bool ran = false;
    for (int turn = 0; turn < 50; ++turn) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!QAbstractEventDispatcher::instance()->processEvents(QEventLoop::AllEvents)) {
            break;
        }
        ran = true;
    }
    if (ran || CountingNetworkBackend::inFlight() > FakeHub::answersHeldBack()
        || QThreadPool::globalInstance()->activeThreadCount() > 0) {
        return true;
    }
    const auto animating = [](const QObject *root) {
        const QList<QAbstractAnimation *> animations = root->findChildren<QAbstractAnimation *>();
        return std::any_of(animations.cbegin(), animations.cend(), [](const QAbstractAnimation *a) {
            // A spinner turns for as long as what it waits on: that is waited on instead.
            return a->state() == QAbstractAnimation::Running && a->totalDuration() >= 0;
        });
    };
    if (animating(window) || animating(QCoreApplication::instance())) {
        return true;
    }
    constexpr int soonMs = 1000;
    const QList<QTimer *> timers = window->findChildren<QTimer *>();
    return std::any_of(timers.cbegin(), timers.cend(), [](const QTimer *t) {
        return t->isActive() && t->isSingleShot() && t->remainingTime() <= soonMs;
    });
}

inline QString shown(const QStringList &change)
{
    if (change.isEmpty()) {
        return QStringLiteral("    (nothing)");
    }
    QStringList lines = change.mid(0, 12);
    if (change.size() > 12) {
        lines << QStringLiteral("... %1 more").arg(change.size() - 12);
    }
    return QStringLiteral("    ") + lines.join(QStringLiteral("\n    "));
}

// What the walk read once the screen came to rest, or once its bound ran out.
struct Settled {
    QStringList state;
    // Whether it came to rest within the bound; when not, why not (work under way, or the state
    // still changing) and for how long the walk waited.
    bool rested = true;
    QString why;
};

// Runs the event loop until what the press started is done (see underWay) and the state has
// stayed the same for quietMs since, at most boundMs.
inline Settled settleNow(QWidget *window, const Screen &screen, int boundMs, int quietMs)
{
    // A screen that shows progress (読み込み中) waits for an answer: what it waits on may be
    // outside what underWay sees (a SIP command), so the walk waits longer then. A progress that
    // stays as it is this much longer is the screen's own.
    constexpr int progressGraceMs = 1500;
    const QString progress = QString::number(int(QAccessible::ProgressBar)) + QLatin1Char(' ');
    const auto showsProgress = [&progress](const QStringList &lines) {
        return std::any_of(lines.cbegin(), lines.cend(),
                           [&](const QString &line) { return line.trimmed().startsWith(progress); });
    };
    Settled result;
    result.state = state(window, screen);
    // Counted from the last change of the state, or from the last time work was under way.
    QElapsedTimer quiet;
    quiet.start();
    const QDeadlineTimer deadline(boundMs);
    const auto settled = [&] {
        return quiet.elapsed() >= quietMs
               && (!showsProgress(result.state) || quiet.elapsed() >= quietMs + progressGraceMs);
    };
    bool busy = false;
    QStringList lastChange;
    while (!deadline.hasExpired()) {
        busy = underWay(window);
        QStringList now = state(window, screen);
        if (busy || now != result.state) {
            if (now != result.state) {
                lastChange = change(result.state, now);
            }
            result.state = std::move(now);
            quiet.restart();
        } else if (settled()) {
            return result;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    result.rested = false;
    result.why = busy ? QStringLiteral("work was still under way")
                      : QStringLiteral("the state still changed, last:\n") + shown(lastChange.mid(0, 6));
    return result;
}

// The same, moving the virtual clock on as the screen asks (Screen::clockMs): after every step
// what the timers started (a request, the next step) is let come before the next one.
inline Settled settleReport(QWidget *window, const Screen &screen, int boundMs = 5000)
{
    constexpr int clockStepMs = 500;
    Settled last = settleNow(window, screen, boundMs, 150);
    bool rested = last.rested;
    QString why = last.why;
    if (screen.clockMs > 0 && Clock::isVirtual()) {
        for (int moved = 0; moved < screen.clockMs; moved += clockStepMs) {
            Clock::advance(clockStepMs);
            last = settleNow(window, screen, boundMs, 40);
            if (!last.rested && rested) {
                rested = false;
                why = last.why;
            }
        }
        last = settleNow(window, screen, boundMs, 150);
    }
    if (!last.rested && rested) {
        rested = false;
        why = last.why;
    }
    last.rested = rested;
    last.why = why;
    return last;
}

inline QStringList settle(QWidget *window, const Screen &screen, int boundMs = 5000)
{
    return settleReport(window, screen, boundMs).state;
}

// The lines of from that are not in to (each line as often as it is missing).
inline QStringList missingFrom(const QStringList &to, const QStringList &from)
{
    QStringList missing;
    for (const QString &line : detail::change(to, from)) {
        if (line.startsWith(QLatin1String("+ "))) {
            missing << line.mid(2);
        }
    }
    return missing;
}

inline void tearDown(std::unique_ptr<QWidget> window)
{
    window.reset();
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && !isToolTip(top) && top->inherits("QMenu")) {
            top->close();
        }
    }
    TestEnv::drainEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    TestEnv::drainEvents();
}

// The object at path in the window's tree, when it is still the one read there.
inline QAccessibleInterface *find(QWidget *window, const AccessibilityWalk::Item &item)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(window);
    if (!item.path.isEmpty()) {
        for (const QString &step : item.path.split(QLatin1Char('/'))) {
            iface = iface ? iface->child(step.toInt()) : nullptr;
        }
    }
    if (!iface || !iface->isValid() || iface->role() != item.role
        || iface->text(QAccessible::Name).trimmed() != item.name) {
        return nullptr;
    }
    return iface;
}

// Scrolls every scroll area that holds the object's widget until it is shown.
inline void bringIntoView(QAccessibleInterface *iface)
{
    auto *widget = qobject_cast<QWidget *>(iface->object());
    if (!widget) {
        return;
    }
    for (QWidget *a = widget->parentWidget(); a; a = a->parentWidget()) {
        if (auto *area = qobject_cast<QScrollArea *>(a)) {
            area->ensureWidgetVisible(widget, 0, 0);
        }
    }
    TestEnv::drainEvents();
}

// The interaction itself, guarded: a popup that runs its own event loop (QMenu::exec) inside
// it would hold the walk; it is noted and closed.
inline void guarded(const std::function<void()> &interact, QStringList &problems, const QString &what)
{
    QTimer guard;
    guard.setInterval(100);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        if (QWidget *popup = QApplication::activePopupWidget()) {
            problems << QStringLiteral("%1 runs a popup in an event loop of its own (%2)")
                            .arg(what, QString::fromLatin1(popup->metaObject()->className()));
            popup->close();
        }
    });
    guard.start();
    interact();
}

// The widget the object is or is painted on (a list for its rows and their parts).
inline QWidget *ownerOf(QAccessibleInterface *iface)
{
    for (QAccessibleInterface *a = iface; a; a = a->parent()) {
        if (auto *widget = qobject_cast<QWidget *>(a->object())) {
            return widget;
        }
    }
    return nullptr;
}

// Whether a mouse at the global point reaches the owner (or what it holds) rather than something
// lying over it.
inline bool reaches(QWidget *owner, const QPoint &point)
{
    QWidget *top = owner->window();
    for (QWidget *w = top->childAt(top->mapFromGlobal(point)); w; w = w->parentWidget()) {
        if (w == owner) {
            return true;
        }
    }
    return false;
}

// Where a mouse user clicks the object: a point of its rectangle that is seen and that the click
// reaches (not past the edge of its list or window, not under a row, a bar or an overlay lying
// over it), the middle of its visible part when that will do, else the point nearest it. A
// painted row is clicked beside the parts painted in it, which take clicks of their own. None
// when no part of it can be clicked.
inline std::optional<QPoint> clickPoint(QAccessibleInterface *iface)
{
    QWidget *owner = ownerOf(iface);
    if (!owner) {
        return std::nullopt;
    }
    const bool painted = !qobject_cast<QWidget *>(iface->object());
    QWidget *canvas = owner;
    if (auto *area = qobject_cast<QAbstractScrollArea *>(owner); area && painted) {
        canvas = area->viewport();
    }
    const QRect seen = canvas->visibleRegion().boundingRect();
    const QRect visible = iface->rect() & QRect(canvas->mapToGlobal(seen.topLeft()), seen.size())
                          & AccessibilityWalk::globalRect(owner->window());
    if (visible.isEmpty()) {
        return std::nullopt;
    }
    QList<QRect> parts;
    if (painted) {
        for (int i = 0; i < iface->childCount(); ++i) {
            if (QAccessibleInterface *part = iface->child(i)) {
                parts << part->rect();
            }
        }
    }
    const auto usable = [&](const QPoint &p) {
        return visible.contains(p) && reaches(owner, p)
               && std::none_of(parts.cbegin(), parts.cend(), [&](const QRect &r) { return r.contains(p); });
    };
    const QPoint middle = visible.center();
    if (usable(middle)) {
        return middle;
    }
    constexpr int steps = 12;
    QList<QPoint> points;
    for (int i = 0; i <= steps; ++i) {
        for (int j = 0; j <= steps; ++j) {
            points << QPoint(visible.left() + (visible.width() - 1) * i / steps,
                             visible.top() + (visible.height() - 1) * j / steps);
        }
    }
    std::stable_sort(points.begin(), points.end(), [&](const QPoint &a, const QPoint &b) {
        return (a - middle).manhattanLength() < (b - middle).manhattanLength();
    });
    for (const QPoint &p : points) {
        if (usable(p)) {
            return p;
        }
    }
    return std::nullopt;
}

// "ShowMenu" of a painted row or part is what a secondary click on it does; of a widget (a
// button with a menu, a combo box) what a click does.
inline Qt::MouseButton buttonFor(const AccessibilityWalk::Item &item, const QString &action)
{
    return action == QAccessibleActionInterface::showMenuAction() && !item.widget ? Qt::RightButton : Qt::LeftButton;
}

enum class Way { click, action };

struct Try {
    QStringList change;
    bool found = false;
    QStringList problems;
    // The screen did not come to rest after the press (see Settled); the change is then only
    // what it was when the walk stopped waiting.
    bool hung = false;
    // How long the walk looked at the screen, from its reading before the press to the one after.
    qint64 lookedMs = 0;
};

// How long the walk waits for a screen to come to rest (after its build, after a press).
constexpr int restBoundMs = 5000;

inline Try run(const Screen &screen, const AccessibilityWalk::Item &item, Way way, const QString &action,
               const QString &what)
{
    Try result;
    std::unique_ptr<QWidget> window = screen.build();
    if (!window) {
        result.problems << what + QStringLiteral(": the screen was not built");
        return result;
    }
    const QStringList before = settle(window.get(), screen, restBoundMs);
    QElapsedTimer looked;
    looked.start();
    QAccessibleInterface *iface = find(window.get(), item);
    if (!iface) {
        tearDown(std::move(window));
        return result;
    }
    result.found = true;
    bringIntoView(iface);
    if (way == Way::click) {
        // Some of Qt's own objects (a tab bar's tabs) leave their window to their parent.
        QWindow *handle = nullptr;
        for (QAccessibleInterface *a = iface; a && !handle; a = a->parent()) {
            handle = a->window();
        }
        const std::optional<QPoint> point = clickPoint(iface);
        if (!handle) {
            result.problems << what + QStringLiteral(": no window to click in");
        } else if (!point) {
            result.problems << what + QStringLiteral(": no part of it can be clicked");
        } else {
            const Qt::MouseButton button = buttonFor(item, action);
            guarded([&] { QTest::mouseClick(handle, button, {}, handle->mapFromGlobal(*point)); }, result.problems,
                    what);
        }
    } else {
        guarded([&] { iface->actionInterface()->doAction(action); }, result.problems, what);
    }
    const Settled after = settleReport(window.get(), screen, restBoundMs);
    result.lookedMs = looked.elapsed();
    result.change = change(before, after.state);
    if (!after.rested) {
        result.hung = true;
        result.problems << QStringLiteral("%1: the screen did not come to rest within %2 ms of the %3 (%4)")
                               .arg(what)
                               .arg(restBoundMs)
                               .arg(way == Way::click ? QStringLiteral("click")
                                                      : QStringLiteral("action \"%1\"").arg(action),
                                    after.why);
    }
    if (way == Way::click) {
        for (const QString &problem : AccessibilityWalk::allProblems(window.get())) {
            result.problems << QStringLiteral("after a click on %1: %2").arg(what, problem);
        }
    }
    tearDown(std::move(window));
    return result;
}

// What the screen changes by itself: it is built and read as for a press, then left alone for
// lookedMs (as long as the walk looked at a press) and read again once it has come to rest.
inline QStringList leftAlone(const Screen &screen, qint64 lookedMs)
{
    std::unique_ptr<QWidget> window = screen.build();
    if (!window) {
        return {};
    }
    const QStringList before = settle(window.get(), screen, restBoundMs);
    QElapsedTimer alone;
    alone.start();
    while (alone.elapsed() < std::min<qint64>(lookedMs, restBoundMs)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    const QStringList after = settle(window.get(), screen, restBoundMs);
    tearDown(std::move(window));
    return change(before, after);
}

// Whether the widget the mouse would hit at the object's centre is the object's own (or part of
// its picture); a covered object is clicked through something else.
inline QString coveredBy(QWidget *window, const AccessibilityWalk::Item &item)
{
    if (!item.owner || item.owner->window() != window) {
        return {};
    }
    QWidget *hit = window->childAt(window->mapFromGlobal(item.rect.center()));
    for (QWidget *w = hit; w; w = w->parentWidget()) {
        if (w == item.owner) {
            return {};
        }
    }
    return hit ? AccessibilityWalk::widgetPath(hit) : QStringLiteral("nothing");
}

} // namespace detail

// Runs the walk over the screen (see above). Objects that are disabled or scrolled out of sight
// are not pressed; what an open dialog or sheet covers must not be in the tree at all, nor
// reached with Tab.
inline Result check(const Screen &screen)
{
    using AccessibilityWalk::Item;
    Accessibility::install();
    Result result;
    std::unique_ptr<QWidget> window = screen.build();
    if (!window) {
        result.problems << QStringLiteral("the screen was not built");
        return result;
    }
    if (const detail::Settled built = detail::settleReport(window.get(), screen, detail::restBoundMs); !built.rested) {
        result.problems << QStringLiteral("the screen did not come to rest within %1 ms of its build (%2)")
                               .arg(detail::restBoundMs)
                               .arg(built.why);
    }
    const AccessibilityWalk::Reading reading = AccessibilityWalk::read(window.get());
    result.problems << AccessibilityWalk::allProblems(window.get());
    if (std::any_of(reading.items.cbegin(), reading.items.cend(),
                    [](const Item &item) { return item.role == QAccessible::Dialog; })) {
        window->activateWindow();
        if (QTest::qWaitForWindowActive(window.get(), 2000)) {
            result.problems << AccessibilityWalk::tabProblems(window.get());
        }
    }
    QList<Item> targets;
    for (const Item &item : reading.items) {
        if (item.state.disabled || item.state.offscreen || screen.skip.contains(item.name)) {
            continue;
        }
        const bool clickable =
            std::any_of(item.actions.cbegin(), item.actions.cend(), AccessibilityWalk::isClickAction);
        if (clickable || (item.role == QAccessible::ListItem && !item.widget)) {
            QAccessibleInterface *iface = detail::find(window.get(), item);
            if (iface) {
                // A control below the fold of a form is clicked once scrolled to.
                detail::bringIntoView(iface);
            }
            if (iface && !detail::clickPoint(iface)) {
                const QString cover = detail::coveredBy(window.get(), item);
                result.problems << QStringLiteral("no part of %1 can be clicked (its middle lands on %2)")
                                       .arg(AccessibilityWalk::itemPath(item),
                                            cover.isEmpty() ? QStringLiteral("a part painted in it") : cover);
                continue;
            }
            targets << item;
        }
    }
    detail::tearDown(std::move(window));

    // A control another part walks is pressed there, and so is a name it stands for.
    QStringList elsewhere;
    QList<Item> share;
    for (int i = 0; i < targets.size(); ++i) {
        if (i % std::max(screen.parts, 1) == screen.part) {
            share << targets.at(i);
        } else {
            elsewhere << targets.at(i).name;
        }
    }
    // What each control changed, pressed each way; judged against what the screen does alone
    // once every control has been tried.
    struct Pressed {
        QString name;
        QString what;
        QList<QStringList> changes;
        // Doing nothing is a fault of it (not of a tab already shown, a choice already made).
        bool mustChange = true;
    };
    QList<Pressed> toJudge;
    qint64 lookedMs = 0;
    for (const Item &item : share) {
        const QString what = QStringLiteral("\"%1\" (role %2, %3)").arg(item.name).arg(int(item.role)).arg(item.path);
        const detail::Try click =
            detail::run(screen, item, detail::Way::click, QAccessibleActionInterface::pressAction(), what);
        result.problems << click.problems;
        if (!click.found && click.problems.isEmpty()) {
            result.problems << what + QStringLiteral(": not in the tree of a new build (the tree differs each time)");
            continue;
        }
        lookedMs = std::max(lookedMs, click.lookedMs);
        QStringList actions;
        for (const QString &action : item.actions) {
            if (AccessibilityWalk::isClickAction(action)) {
                actions << action;
            }
        }
        if (actions.isEmpty()) {
            result.tried << item.name + QStringLiteral(": click");
            if (!click.change.isEmpty()) {
                result.acted << item.name;
            }
            if (!click.change.isEmpty() && !click.hung) {
                result.problems << QStringLiteral("%1 changes this when clicked but has no action:\n%2")
                                       .arg(what, detail::shown(click.change));
            }
            continue;
        }
        // A press that never comes to rest is named above; what it changed by then says nothing.
        bool hung = click.hung;
        Pressed pressed{item.name, what, {click.change}};
        for (const QString &action : actions) {
            result.tried << item.name + QStringLiteral(": ") + action;
            if (hung) {
                continue;
            }
            const bool leftClick = detail::buttonFor(item, action) == Qt::LeftButton;
            const QString clickAction = leftClick ? QAccessibleActionInterface::pressAction() : action;
            const detail::Try act = detail::run(screen, item, detail::Way::action, action, what);
            result.problems << act.problems;
            // A secondary click is tried only for the action it stands for.
            const detail::Try secondary =
                leftClick ? detail::Try() : detail::run(screen, item, detail::Way::click, action, what);
            const detail::Try &same = leftClick ? click : secondary;
            result.problems << secondary.problems;
            lookedMs = std::max({lookedMs, act.lookedMs, secondary.lookedMs});
            pressed.changes << act.change << secondary.change;
            if (act.hung || secondary.hung) {
                hung = true;
                continue;
            }
            if (act.change != same.change) {
                // On a loaded machine an answer can come after one try has settled and before the
                // next began: both ways are tried again on new builds, and a difference that never
                // comes back is taken for that. One that comes back in any of the tries (a race the
                // control loses half the time) is reported.
                constexpr int retries = 3;
                for (int again = 0; again < retries; ++again) {
                    const detail::Try actAgain = detail::run(screen, item, detail::Way::action, action, what);
                    const detail::Try sameAgain = detail::run(screen, item, detail::Way::click, clickAction, what);
                    if (actAgain.hung || sameAgain.hung) {
                        result.problems << actAgain.problems << sameAgain.problems;
                        break;
                    }
                    if (actAgain.change != sameAgain.change) {
                        result.problems
                            << QStringLiteral("%1: \"%2\" does not do what a click does (in %3 of %4 tries).\n"
                                              "  only the click:\n%5\n  only the action:\n%6")
                                   .arg(what, action)
                                   .arg(2)
                                   .arg(again + 2)
                                   .arg(detail::shown(detail::missingFrom(actAgain.change, sameAgain.change)),
                                        detail::shown(detail::missingFrom(sameAgain.change, actAgain.change)));
                        break;
                    }
                }
            }
        }
        // The tab already selected shows its page already; the choice already made is made.
        const bool madeAlready = (item.role == QAccessible::PageTab && item.state.selected)
                                 || (item.role == QAccessible::RadioButton && item.state.checked);
        pressed.mustChange = !madeAlready;
        if (!hung) {
            toJudge << pressed;
        } else {
            result.acted << item.name;
        }
    }
    // A control that does nothing, pressed either way, leaves the user waiting for what it says
    // it does (or the walk blind to what it does: add that to the screen's outside()). What the
    // screen changes by itself in the time the walk looked at a press (a text that comes late, a
    // time that moves on) is none of the control's doing.
    const auto changedNothing = [](const Pressed &p) {
        return std::all_of(p.changes.cbegin(), p.changes.cend(), [](const QStringList &c) { return c.isEmpty(); });
    };
    const bool anyChanged = !std::all_of(toJudge.cbegin(), toJudge.cend(), changedNothing);
    const QStringList byItself = anyChanged ? detail::leftAlone(screen, lookedMs) : QStringList();
    for (const Pressed &p : std::as_const(toJudge)) {
        const bool changed = std::any_of(p.changes.cbegin(), p.changes.cend(), [&](const QStringList &c) {
            return !detail::missingFrom(byItself, c).isEmpty();
        });
        if (changed) {
            result.acted << p.name;
        } else if (p.mustChange) {
            result.problems << p.what
                                   + (changedNothing(p)
                                          ? QStringLiteral(": neither a click nor its action changes anything")
                                          : QStringLiteral(": neither a click nor its action changes anything "
                                                           "the screen does not change by itself:\n")
                                                + detail::shown(byItself));
        }
    }
    for (const QString &name : screen.mustPress) {
        if (std::any_of(elsewhere.cbegin(), elsewhere.cend(),
                        [&](const QString &other) { return other.contains(name); })) {
            continue;
        }
        const bool pressed = std::any_of(result.tried.cbegin(), result.tried.cend(),
                                         [&](const QString &tried) { return tried.contains(name); });
        const bool acted = std::any_of(result.acted.cbegin(), result.acted.cend(),
                                       [&](const QString &acted) { return acted.contains(name); });
        if (!pressed) {
            result.problems << QStringLiteral("\"%1\" was not pressed").arg(name);
        } else if (!acted) {
            result.problems << QStringLiteral("pressing \"%1\" changed nothing").arg(name);
        }
    }
    result.problems.removeDuplicates();
    return result;
}

} // namespace ActionWalk

Q_DECLARE_METATYPE(ActionWalk::Screen)

namespace ActionWalk {

// Adds the screen to the table as parts rows ("room, 1 of 3"), each walking its share of the
// screen's controls; together they walk all of them.
inline void addRows(const QString &name, const Screen &screen, int parts)
{
    for (int i = 0; i < parts; ++i) {
        Screen share = screen;
        share.part = i;
        share.parts = parts;
        QTest::newRow(qPrintable(QStringLiteral("%1, %2 of %3").arg(name).arg(i + 1).arg(parts))) << share;
    }
}

} // namespace ActionWalk
