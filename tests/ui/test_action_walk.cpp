#include "test_env.h"
#include "test_registry.h"
#include "ui/action_walk.h"

#include "ui/app_style.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// A button that knows whether the mouse clicked it or something else (its accessible action).
class MouseAwareButton : public QPushButton {
public:
    explicit MouseAwareButton(QWidget *parent) : QPushButton(QStringLiteral("送る"), parent) {}
    bool byMouse() const { return m_byMouse; }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        m_byMouse = true;
        QPushButton::mouseReleaseEvent(event);
        m_byMouse = false;
    }

private:
    bool m_byMouse = false;
};

enum class Kind {
    // A click and the action do the same.
    same,
    // The mouse shows one thing, the action another, every time.
    split,
    // The action's first effect comes after the walk has looked, as a late answer does.
    lateOnce,
    // The action does what a click does only every other time: a race it loses half the time.
    halfTheTime,
    // The button does nothing, on a screen that stays as it is built.
    deadOnAStillScreen,
    // The button does nothing, on a screen whose text changes by itself a moment after its build.
    deadOnAChangingScreen,
    // The button shows what it did, on that screen.
    workingOnAChangingScreen,
    // The press starts something that never comes to rest.
    hangs,
};

// How often the action ran (the mouse aside).
int actions = 0;

std::unique_ptr<QWidget> buildWindow(Kind kind)
{
    auto window = std::make_unique<QWidget>();
    auto *layout = new QVBoxLayout(window.get());
    auto *shown = new QLabel(QStringLiteral("まだ"), window.get());
    layout->addWidget(shown);
    auto *button = new MouseAwareButton(window.get());
    QObject::connect(button, &QPushButton::clicked, shown, [kind, shown, button, window = window.get()] {
        const bool action = !button->byMouse();
        switch (kind) {
        case Kind::split:
            shown->setText(action ? QStringLiteral("操作で押した") : QStringLiteral("マウスで押した"));
            break;
        case Kind::lateOnce:
            if (action && actions++ == 0) {
                return;
            }
            shown->setText(QStringLiteral("押した"));
            break;
        case Kind::halfTheTime:
            if (action && actions++ % 2 == 0) {
                return;
            }
            shown->setText(QStringLiteral("押した"));
            break;
        case Kind::deadOnAStillScreen:
        case Kind::deadOnAChangingScreen:
            break;
        case Kind::hangs: {
            auto *ticks = new QTimer(window);
            ticks->setInterval(50);
            QObject::connect(ticks, &QTimer::timeout, shown,
                             [shown, n = 0]() mutable { shown->setText(QString::number(++n)); });
            ticks->start();
            break;
        }
        case Kind::same:
        case Kind::workingOnAChangingScreen:
            button->setText(QStringLiteral("送った"));
            break;
        }
    });
    layout->addWidget(button);
    if (kind == Kind::deadOnAChangingScreen || kind == Kind::workingOnAChangingScreen) {
        QTimer::singleShot(250, shown, [shown] { shown->setText(QStringLiteral("更新しました")); });
    }
    window->resize(240, 120);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) {
        return nullptr;
    }
    return window;
}
} // namespace

// The walk itself: what it reports of a control, and what it does not.
class TestActionWalk : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { applyAppStyle(*qApp); }

    // A control whose action does not do what its click does is reported however often it is
    // tried, and so is one that does it only half the time, while a difference that one late
    // answer made once is not. A control that does nothing is reported, on a screen that changes
    // by itself too; a press after which the screen never comes to rest is named.
    void whatTheWalkReports_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("reported"); // empty: nothing
        const QString differs = QStringLiteral("does not do what a click does");
        const QString nothing = QStringLiteral("neither a click nor its action changes anything");
        QTest::newRow("the same either way") << int(Kind::same) << QString();
        QTest::newRow("different every time") << int(Kind::split) << differs;
        QTest::newRow("late once") << int(Kind::lateOnce) << QString();
        QTest::newRow("different half the time") << int(Kind::halfTheTime) << differs;
        QTest::newRow("dead on a still screen") << int(Kind::deadOnAStillScreen) << nothing;
        QTest::newRow("dead on a screen that changes by itself") << int(Kind::deadOnAChangingScreen) << nothing;
        QTest::newRow("working on a screen that changes by itself") << int(Kind::workingOnAChangingScreen) << QString();
        QTest::newRow("a press that hangs") << int(Kind::hangs) << QStringLiteral("did not come to rest within");
    }
    void whatTheWalkReports()
    {
        QFETCH(int, kind);
        QFETCH(QString, reported);
        actions = 0;
        ActionWalk::Screen screen{[kind] { return buildWindow(Kind(kind)); }};
        const ActionWalk::Result result = ActionWalk::check(screen);
        if (reported.isEmpty()) {
            QVERIFY2(result.problems.isEmpty(), qPrintable(result.report()));
        } else {
            QVERIFY2(result.problems.join(QLatin1Char('\n')).contains(reported), qPrintable(result.report()));
        }
        if (Kind(kind) == Kind::lateOnce) {
            QVERIFY2(actions >= 2, "the late button's action was not tried again");
        }
    }
};

APP_TEST(TestActionWalk);

#include "test_action_walk.moc"
