/*
 * Checks the stored window settings and their effect on the application's window. The first tests
 * read and write the two preferences through WindowSettings against the test store. The later ones
 * attach a real widget to AppWindow, change it through the settings or AppWindow, and inspect its
 * geometry and state. Preferences and settings are reset before each test row, and the window is
 * detached after it.
 */
#include "test_env.h"
#include "test_registry.h"

#include "core/window/window_settings.h"
#include "platform/app_window.h"
#include "platform/preferences.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <memory>

class TestWindowSettings : public QObject {
    Q_OBJECT

    std::unique_ptr<QWidget> m_window;

    // The test keeps ownership of the widget while AppWindow is handed a bare pointer, so cleanup
    // has to detach it before it is destroyed.
    QWidget &attachedWindow()
    {
        m_window = std::make_unique<QWidget>();
        AppWindow::attach(m_window.get());
        return *m_window;
    }

private slots:
    void init()
    {
        TestEnv::reset();
        WindowSettings::resetForTests();
    }

    void cleanup()
    {
        // The faked screen area is held outside this class and would otherwise carry over into
        // later tests.
        AppWindow::setAvailableGeometryForTests(std::nullopt);
        // Must come before the reset below, or AppWindow would be left with a pointer to a
        // destroyed widget.
        AppWindow::attach(nullptr);
        m_window.reset();
    }

    // An invalid QVariant stands for a key that is not in the store at all, which reads as false
    // for both settings.
    void storedPreferencesAreRead_data()
    {
        QTest::addColumn<QVariant>("twoPane");
        QTest::addColumn<QVariant>("onTop");
        QTest::addColumn<bool>("expectTwoPane");
        QTest::addColumn<bool>("expectOnTop");
        QTest::newRow("empty store") << QVariant() << QVariant() << false << false;
        QTest::newRow("both on") << QVariant(true) << QVariant(true) << true << true;
        QTest::newRow("both off") << QVariant(false) << QVariant(false) << false << false;
        // Stored texts are not converted, so even "true" and "1" read as false.
        QTest::newRow("texts are not booleans")
            << QVariant(QStringLiteral("true")) << QVariant(QStringLiteral("1")) << false << false;
    }
    void storedPreferencesAreRead()
    {
        QFETCH(QVariant, twoPane);
        QFETCH(QVariant, onTop);
        QFETCH(bool, expectTwoPane);
        QFETCH(bool, expectOnTop);
        if (twoPane.isValid()) {
            TestEnv::preferences().setValue(QStringLiteral("desktop_two_pane"), twoPane);
        }
        if (onTop.isValid()) {
            TestEnv::preferences().setValue(QStringLiteral("always_on_top"), onTop);
        }
        // The two settings are read differently: this call loads the two-pane value into the
        // observable twoPaneEnabled, while loadAlwaysOnTop hands its value straight back.
        TestEnv::await(WindowSettings::initTwoPane());
        QCOMPARE(WindowSettings::twoPaneEnabled().value(), expectTwoPane);
        QCOMPARE(TestEnv::await(WindowSettings::loadAlwaysOnTop()), expectOnTop);
    }

    void saveTwoPaneStoresBeforeListenersHear()
    {
        QObject context;
        QList<std::optional<bool>> storedWhenTold;
        // The listener reads the store at the moment it is told. Had the value been announced
        // before the write, the first entry would be empty instead of true.
        WindowSettings::twoPaneEnabled().listen(
            &context, [&] { storedWhenTold << Preferences::instance().getBool(QStringLiteral("desktop_two_pane")); });

        TestEnv::await(WindowSettings::saveTwoPane(true));
        // One entry also shows that listening does not call back at once and that one save tells
        // the listener once.
        QCOMPARE(storedWhenTold, (QList<std::optional<bool>>{true}));
        QCOMPARE(WindowSettings::twoPaneEnabled().value(), true);

        TestEnv::await(WindowSettings::saveTwoPane(false));
        QCOMPARE(storedWhenTold, (QList<std::optional<bool>>{true, false}));
        QCOMPARE(WindowSettings::twoPaneEnabled().value(), false);
    }

    // The write comes first, so when it fails nothing else may change: the caller gets the error,
    // the value stays false, no listener is told and the store has no entry.
    void saveTwoPaneFailureLeavesTheValue()
    {
        QObject context;
        int told = 0;
        WindowSettings::twoPaneEnabled().listen(&context, [&] { ++told; });
        TestEnv::preferences().setFailWrites(true);

        const auto error = TestEnv::awaitError(WindowSettings::saveTwoPane(true));
        QVERIFY(error.has_value());
        QCOMPARE(*error, QStringLiteral("Exception: 設定を保存できませんでした"));
        QCOMPARE(WindowSettings::twoPaneEnabled().value(), false);
        QCOMPARE(told, 0);
        QVERIFY(!TestEnv::preferences().value(QStringLiteral("desktop_two_pane")).has_value());
    }

    // Saving stores the choice and nothing more; the window flag stays as it was although a window
    // is attached.
    void saveAlwaysOnTopLeavesTheWindowAlone()
    {
        QWidget &w = attachedWindow();
        TestEnv::await(WindowSettings::saveAlwaysOnTop(true));
        QCOMPARE(TestEnv::await(WindowSettings::loadAlwaysOnTop()), true);
        QVERIFY(!w.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    }

    // Each layout's size where the screen's free area holds it with the window's frame; where it
    // does not (a 1366 x 768 laptop, a 1920 x 1080 one at 150 % with a panel), the window and its
    // frame fill the free area that way; centred on it.
    void windowSizeFollowsTheLayout_data()
    {
        QTest::addColumn<bool>("twoPane");
        QTest::addColumn<QRect>("available");
        // True where the layout's size fits that way together with the frame, false where the
        // frame has to fill the free area instead. Width and height are judged separately.
        QTest::addColumn<bool>("fitsAcross");
        QTest::addColumn<bool>("fitsDown");
        const QRect large(0, 0, 1920, 1080);
        const QRect laptop(0, 0, 1366, 768);
        // 1920 x 1080 at 150 % is 1280 x 720, and a panel of 32 at the top leaves 688. The area
        // then starts at y = 32, so centring has to respect its origin as well as its size.
        const QRect scaled(0, 32, 1280, 688);
        QTest::newRow("two-pane off, large screen") << false << large << true << true;
        QTest::newRow("two-pane on, large screen") << true << large << true << true;
        // The layout's 780 is more than the 768 available, so the height is cut while the width of
        // 430 stays.
        QTest::newRow("two-pane off, 1366x768") << false << laptop << true << false;
        // Passes as long as the frame adds no more than 48 to the height of 720.
        QTest::newRow("two-pane on, 1366x768") << true << laptop << true << true;
        QTest::newRow("two-pane off, 1920x1080 at 150%") << false << scaled << true << false;
        QTest::newRow("two-pane on, 1920x1080 at 150%") << true << scaled << true << false;
        QTest::newRow("two-pane on, narrow screen") << true << QRect(0, 0, 1024, 768) << false << true;
    }
    void windowSizeFollowsTheLayout()
    {
        QFETCH(bool, twoPane);
        QFETCH(QRect, available);
        QFETCH(bool, fitsAcross);
        QFETCH(bool, fitsDown);
        AppWindow::setAvailableGeometryForTests(available);
        QWidget &w = attachedWindow();
        // Starts with a size and place that no row expects, so a window left untouched fails the
        // checks.
        w.resize(300, 200);
        w.move(0, 0);
        w.show();
        // The frame's measures are known once the window system has shown the window; before that
        // frameGeometry may equal the bare window.
        QVERIFY(QTest::qWaitForWindowExposed(&w));

        TestEnv::await(WindowSettings::applyTwoPaneWindowSize(twoPane));

        const QSize layout = twoPane ? QSize(1040, 720) : QSize(430, 780);
        const QRect frame = w.frameGeometry();
        // Put into the failure messages, since QVERIFY2 on a plain condition would not show the
        // sizes.
        const QString where = QStringLiteral("window %1x%2, with its frame %3,%4 %5x%6")
                                  .arg(w.width())
                                  .arg(w.height())
                                  .arg(frame.x())
                                  .arg(frame.y())
                                  .arg(frame.width())
                                  .arg(frame.height());
        QVERIFY2(available.contains(frame), qPrintable(where));
        // Where it fits, the window without its frame has the layout's width; where it does not,
        // the window with its frame is as wide as the area.
        QVERIFY2(fitsAcross ? w.width() == layout.width() : frame.width() == available.width(), qPrintable(where));
        QVERIFY2(fitsDown ? w.height() == layout.height() : frame.height() == available.height(), qPrintable(where));
        const QPoint offset = frame.center() - available.center();
        // One pixel is allowed because centres are whole numbers and an odd difference in size
        // cannot be split evenly.
        QVERIFY2(qAbs(offset.x()) <= 1 && qAbs(offset.y()) <= 1,
                 qPrintable(QStringLiteral("off centre by %1,%2").arg(offset.x()).arg(offset.y())));
    }

    // The window with its frame fits the free area: the frame's bars count against its room.
    void aFittedSizeLeavesRoomForTheFrame_data()
    {
        QTest::addColumn<QSize>("wanted");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QMargins>("frame");
        QTest::addColumn<QSize>("size");
        // Left, top, right and bottom: 2 in width and 28 in height are lost to the frame.
        const QMargins frame(1, 24, 1, 4);
        QTest::newRow("fits with its frame") << QSize(430, 780) << QRect(0, 0, 1920, 1080) << frame << QSize(430, 780);
        // 740 - 24 - 4 = 712, while the width of 430 has room and is kept.
        QTest::newRow("taller than the room") << QSize(430, 780) << QRect(0, 0, 1366, 740) << frame << QSize(430, 712);
        // The limit itself: 712 + 28 is exactly 740, so nothing is cut.
        QTest::newRow("just fits") << QSize(430, 712) << QRect(0, 0, 1366, 740) << frame << QSize(430, 712);
        // Both ways are cut: 1000 - 2 = 998 and 700 - 28 = 672. The area's offset of 30 does not
        // affect the size.
        QTest::newRow("wider and taller") << QSize(1040, 720) << QRect(0, 30, 1000, 700) << frame << QSize(998, 672);
        QTest::newRow("no frame") << QSize(1040, 720) << QRect(0, 0, 1366, 768) << QMargins() << QSize(1040, 720);
    }
    void aFittedSizeLeavesRoomForTheFrame()
    {
        QFETCH(QSize, wanted);
        QFETCH(QRect, available);
        QFETCH(QMargins, frame);
        QFETCH(QSize, size);
        QCOMPARE(AppWindow::fittedSize(wanted, available, frame), size);
    }

    // Either way the window must end up visible, not minimised and at its earlier size, so the
    // call must not resize a window that was already open.
    void bringToFrontRestoresAMinimisedWindow_data()
    {
        QTest::addColumn<bool>("minimised");
        QTest::newRow("minimised") << true;
        QTest::newRow("not minimised") << false;
    }
    void bringToFrontRestoresAMinimisedWindow()
    {
        QFETCH(bool, minimised);
        QWidget &w = attachedWindow();
        w.resize(430, 780);
        if (minimised) {
            w.showMinimized();
            // Makes sure the starting state was reached; otherwise this row would repeat the other
            // one.
            QVERIFY(w.isMinimized());
        } else {
            w.show();
        }

        TestEnv::await(AppWindow::bringToFront());

        QVERIFY(!w.isMinimized());
        QVERIFY(w.isVisible());
        QCOMPARE(w.size(), QSize(430, 780));
    }
};

APP_TEST(TestWindowSettings);
#include "test_window_settings.moc"
