#include "test_env.h"
#include "test_registry.h"
#include "ui/action_walk.h"

#include "ui/app_style.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

namespace {
// A button whose mouse click shows one thing and whose action (Press) another, every time.
class SplitButton : public QPushButton {
public:
    SplitButton(QLabel *shown, QWidget *parent) : QPushButton(QStringLiteral("送る"), parent), m_shown(shown) {}

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        m_shown->setText(QStringLiteral("マウスで押した"));
        event->accept();
        setDown(false);
    }

private:
    QLabel *m_shown;
};

enum class Kind { same, split, lateOnce };

// How often the late button's action ran; its first one shows nothing, as an answer that comes
// after the walk has settled.
int lateActions = 0;

std::unique_ptr<QWidget> buildWindow(Kind kind)
{
    auto window = std::make_unique<QWidget>();
    auto *layout = new QVBoxLayout(window.get());
    auto *shown = new QLabel(QStringLiteral("まだ"), window.get());
    layout->addWidget(shown);
    QPushButton *button = nullptr;
    if (kind == Kind::split) {
        button = new SplitButton(shown, window.get());
        QObject::connect(button, &QPushButton::clicked, shown,
                         [shown] { shown->setText(QStringLiteral("操作で押した")); });
    } else {
        button = new QPushButton(QStringLiteral("送る"), window.get());
        const bool late = kind == Kind::lateOnce;
        QObject::connect(button, &QPushButton::clicked, shown, [shown, late] {
            if (late && QApplication::mouseButtons() == Qt::NoButton && lateActions++ == 0) {
                return;
            }
            shown->setText(QStringLiteral("押した"));
        });
    }
    layout->addWidget(button);
    window->resize(240, 120);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) {
        return nullptr;
    }
    return window;
}
} // namespace

// The walk itself: a control whose action does not do what its click does is reported however
// often it is tried, while a difference that one late answer made once is not.
class TestActionWalk : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { applyAppStyle(*qApp); }

    void pressThatDiffersFromTheClick_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("reported");
        QTest::newRow("the same either way") << int(Kind::same) << false;
        QTest::newRow("different every time") << int(Kind::split) << true;
        QTest::newRow("late once") << int(Kind::lateOnce) << false;
    }
    void pressThatDiffersFromTheClick()
    {
        QFETCH(int, kind);
        QFETCH(bool, reported);
        lateActions = 0;
        ActionWalk::Screen screen{[kind] { return buildWindow(Kind(kind)); }};
        const ActionWalk::Result result = ActionWalk::check(screen);
        const bool differs =
            result.problems.join(QLatin1Char('\n')).contains(QStringLiteral("does not do what a click does"));
        QVERIFY2(differs == reported, qPrintable(result.report()));
        if (Kind(kind) == Kind::lateOnce) {
            QVERIFY2(lateActions >= 2, "the late button's action was not tried again");
        }
    }
};

APP_TEST(TestActionWalk);

#include "test_action_walk.moc"
