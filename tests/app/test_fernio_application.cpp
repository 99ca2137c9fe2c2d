#include "test_env.h"
#include "test_registry.h"

#include "app/fernio_application.h"
#include "app/startup.h"
#include "base/app_exception.h"
#include "base/slot_guard.h"
#include "base/task_util.h"
#include "core/log/debug_logger.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

// Every test of this folder runs under the application object of the program.
APP_TEST_APPLICATION(FernioApplication);

namespace {

// Handlers that throw, as a fault in our own event code would.
class ThrowingWidget : public QWidget {
protected:
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::User) {
            throw AppException(QStringLiteral("ハンドラで失敗"));
        }
        return QWidget::event(event);
    }
};

class ThrowingObject : public QObject {
protected:
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::User) {
            throw AppException(QStringLiteral("処理で失敗"));
        }
        return QObject::event(event);
    }
};

QStringList lines() { return DebugLogger::instance().recentForTests(); }

} // namespace

class TestFernioApplication : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        TestEnv::reset();
        Startup::installGuardedZone();
        FernioApplication::installErrorHooks();
    }
    void cleanup()
    {
        setUncaughtErrorSink({});
        FernioApplication::resetErrorHooksForTests();
    }

    void theTestsRunUnderTheProgramsApplication() { QVERIFY(qobject_cast<FernioApplication *>(qApp)); }

    // The exception leaves the widget's handler, is caught by notify and logged; the event loop
    // goes on and delivers what comes after it.
    void throwingEventHandlerIsLoggedAndTheLoopGoesOn()
    {
        ThrowingWidget widget;
        widget.show();
        QCoreApplication::postEvent(&widget, new QEvent(QEvent::User));
        bool later = false;
        QTimer::singleShot(0, &widget, [&] { later = true; });
        QTRY_VERIFY(later);
        QVERIFY2(lines().contains(
                     QStringLiteral("QtWidgetError: Exception: ハンドラで失敗  ERROR: Exception: ハンドラで失敗")),
                 qPrintable(lines().join('\n')));

        // Sent directly, it is reported as not handled.
        QEvent direct(QEvent::User);
        QCOMPARE(QCoreApplication::sendEvent(&widget, &direct), false);
        QCOMPARE(lines().filter(QStringLiteral("QtWidgetError: ")).size(), 2);
    }

    void throwingHandlerOfAnObjectIsAPlatformError()
    {
        ThrowingObject object;
        QEvent event(QEvent::User);
        QCoreApplication::sendEvent(&object, &event);
        QVERIFY(lines().contains(QStringLiteral("Uncaught platform error  ERROR: Exception: 処理で失敗")));
    }

    // Before start-up has installed the hooks, such an error belongs to the guarded start-up.
    void beforeTheHooksItIsAZoneError()
    {
        FernioApplication::resetErrorHooksForTests();
        ThrowingWidget widget;
        QEvent event(QEvent::User);
        QCoreApplication::sendEvent(&widget, &event);
        QVERIFY(lines().contains(QStringLiteral("Uncaught zone error  ERROR: Exception: ハンドラで失敗")));
    }

    // Our own slots catch at their boundary: the exception never travels through Qt's frames,
    // so notify has nothing to report and the widget's own handling completes.
    void guardedSlotsCatchAtTheirBoundary()
    {
        QPushButton button(QStringLiteral("押す"));
        button.show();
        int after = 0;
        QObject::connect(&button, &QPushButton::clicked, guardedSlot(QStringLiteral("test.clicked"), [] {
            throw AppException(QStringLiteral("スロットで失敗"));
        }));
        QObject::connect(&button, &QPushButton::clicked, [&] { ++after; });
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(after, 1); // the next slot of the same click still ran
        QVERIFY(lines().contains(QStringLiteral("Uncaught zone error  ERROR: Exception: スロットで失敗")));
        QVERIFY(lines().filter(QStringLiteral("QtWidgetError: ")).isEmpty());
        QVERIFY(!button.isDown());

        // The signal's arguments reach a handler that takes them; one that takes none gets none.
        QLineEdit field;
        QString seen;
        QObject::connect(&field, &QLineEdit::textChanged,
                         guardedSlot(QStringLiteral("test.text"), [&](const QString &text) { seen = text; }));
        QObject::connect(&field, &QLineEdit::textChanged, guardedSlot(QStringLiteral("test.text2"), [] {
            throw AppException(QStringLiteral("引数なしで失敗"));
        }));
        field.setText(QStringLiteral("12"));
        QCOMPARE(seen, QStringLiteral("12"));
        QVERIFY(lines().contains(QStringLiteral("Uncaught zone error  ERROR: Exception: 引数なしで失敗")));
    }
};

APP_TEST(TestFernioApplication);

#include "test_fernio_application.moc"
