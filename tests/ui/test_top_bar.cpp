/*
 * Puts a TopBar into a shown window and checks where its title and buttons end up, and that
 * tooltips carry text literally. A test opens a UiTestWindow, and pushBar places a fresh page with
 * the bar on its navigator and processes the pending events. Only after that are the geometry, the
 * elided text and the tooltip worth reading. The data functions supply the rows for the test
 * function of the same name.
 */
#include "shown_tool_tip.h"
#include "test_env.h"
#include "test_registry.h"
#include "ui/app_icons.h"
#include "ui_test_window.h"

#include "ui/app_style.h"
#include "ui/plain_label.h"
#include "ui/top_bar.h"

#include <QApplication>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// A pushed page (so it has a back button) with the title and the number of actions.
TopBar *pushBar(UiTestWindow &w, const QString &title, int actions)
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *bar = new TopBar(title, page);
    for (int i = 0; i < actions; ++i) {
        bar->addAction(appIcon(AppIcon::Check, Qt::black), QStringLiteral("操作%1").arg(i + 1));
    }
    layout->addWidget(bar);
    layout->addStretch(1);
    fireAndForget(QStringLiteral("test.push"), w.navigator()->push(page, QStringLiteral("page")));
    // The push is not awaited, so its pending work is processed here; the callers read positions
    // and visibility straight after this returns.
    TestEnv::drainEvents();
    return bar;
}

// The bar's buttons that are shown, the back button among them.
QList<QToolButton *> shownButtons(TopBar *bar)
{
    QList<QToolButton *> out;
    for (QToolButton *b : bar->findChildren<QToolButton *>()) {
        // isVisible() also needs every ancestor to be shown, so this finds nothing before the page
        // is on screen.
        if (b->isVisible()) {
            out << b;
        }
    }
    return out;
}
} // namespace

class TestTopBar : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { applyAppStyle(*qApp); }

    // The title is always seen: centred while the buttons leave room for it, else between the
    // back button and the actions, cut with an ellipsis when it does not fit there.
    void titleIsSeenBesideTheActions_data()
    {
        // "whole" means the title appears uncut, "centred" that it sits in the middle of the bar.
        // With five actions at 430 the short title is still whole but has to give up the middle.
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("actions");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("whole");
        QTest::addColumn<bool>("centred");
        QTest::newRow("one action") << 430 << 1 << "営業部" << true << true;
        QTest::newRow("five actions") << 430 << 5 << "営業部" << true << false;
        QTest::newRow("five actions, long name")
            << 430 << 5 << "東日本営業本部 第二営業部 法人チーム" << false << false;
        QTest::newRow("five actions, narrowest window") << 360 << 5 << "東日本営業本部" << false << false;
    }
    void titleIsSeenBesideTheActions()
    {
        QFETCH(int, width);
        QFETCH(int, actions);
        QFETCH(QString, title);
        QFETCH(bool, whole);
        QFETCH(bool, centred);
        UiTestWindow w(QSize(width, 780));
        QVERIFY(w.exposed());
        TopBar *bar = pushBar(w, title, actions);
        QVERIFY(bar->backButton()->isVisible());
        PlainLabel *label = bar->titleLabel();
        QVERIFY(label->width() > 0);
        // Measures the text the label holds now, already shortened if need be, so a shortened text
        // must fit as well.
        QVERIFY(label->width() >= label->fontMetrics().horizontalAdvance(label->text()));
        if (whole) {
            QCOMPARE(label->text(), title);
        } else {
            QVERIFY2(label->text().endsWith(QChar(0x2026)), qPrintable(label->text()));
            // Without its last character, the ellipsis, the text must be the start of the title;
            // the size check then rules out a lone ellipsis.
            QVERIFY(title.startsWith(label->text().chopped(1)));
            QVERIFY(label->text().size() > 1);
        }
        for (QToolButton *b : shownButtons(bar)) {
            QVERIFY2(!b->geometry().intersects(label->geometry()), qPrintable(b->toolTip()));
        }
        const int centre = label->geometry().center().x();
        // One pixel of slack absorbs integer halves: in a bar 430 wide, a label from 165 to 264
        // has its centre at 214 against 215. Rows that expect false must be off by two or more.
        QCOMPARE(qAbs(centre - bar->width() / 2) <= 1, centred);
        Screenshots::save(w.window.get(), QStringLiteral("top_bar_%1_%2").arg(width).arg(actions));
    }

    // Outside text in a tooltip reads as it is, whatever markup it seems to hold.
    void toolTipsShowTheTextAsItIs_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("tags") << "<b>営業部</b>";
        QTest::newRow("entity") << "A &amp; B";
        QTest::newRow("ampersand") << "研究 & 開発";
        QTest::newRow("less than") << "1 < 2 のチーム";
        QTest::newRow("escaped tag") << "&lt;i&gt;";
        QTest::newRow("image") << "<img src=\"x.png\">画像";
        QTest::newRow("two lines") << "一行目\n二行目";
        QTest::newRow("spaces") << "営業  二課";
    }
    void toolTipsShowTheTextAsItIs()
    {
        QFETCH(QString, text);
        UiTestWindow w(QSize(430, 780));
        QVERIFY(w.exposed());
        TopBar *bar = pushBar(w, text, 1);
        QCOMPARE(shownToolTip(bar->titleLabel()), text);

        auto *other = new QWidget(w.home);
        other->show();
        setPlainToolTip(other, text);
        QCOMPARE(shownToolTip(other), text);
        // Empty text has to come back empty, with no markup wrapped round it.
        QCOMPARE(plainToolTip(QString()), QString());
    }
};

APP_TEST(TestTopBar);
#include "test_top_bar.moc"
