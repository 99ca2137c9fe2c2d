#include "message_table_builders.h"
#include "test_env.h"
#include "test_registry.h"

#include "chat/widgets/message_delegate.h"
#include "chat/widgets/message_list_model.h"
#include "chat/widgets/message_list_rows.h"
#include "chat/widgets/message_list_view.h"

#include <QScrollBar>
#include <QTest>

#include <climits>
#include <functional>

using namespace MessageTable;

namespace {
// Texts of different heights: one line, a few wrapped lines, a long text that folds (mixed for
// consecutive ids and for even ones alike).
QString textOf(qint64 id)
{
    switch (id * 7 / 2 % 4) {
    case 0:
        return QStringLiteral("了解です #%1").arg(id);
    case 1:
        return QStringLiteral(
                   "明日の会議は 10 時からです。会議室 B に集合してください。資料は共有フォルダに置きました。#%1")
            .arg(id);
    case 2:
        return QStringLiteral("短い #%1").arg(id);
    default:
        return QString(40, QChar(0x3042)).repeated(12) + QStringLiteral(" #%1").arg(id);
    }
}

Message numbered(qint64 id)
{
    Message m = message(QStringLiteral("%1:x").arg(id));
    m.content = textOf(id);
    return m;
}

// Messages with the ids first, first + step, ... (count of them).
QList<Message> numbered(qint64 first, int count, qint64 step = 1)
{
    QList<Message> out;
    for (int i = 0; i < count; ++i) {
        out << numbered(first + i * step);
    }
    return out;
}

// Where every list row is: its y in the list (not the viewport) and its height.
QList<QPair<int, int>> geometry(const MessageListView &view)
{
    QList<QPair<int, int>> out;
    for (int i = 0; i < view.model()->rowCount(); ++i) {
        const QRect r = view.visualRect(view.model()->index(i, 0));
        out << qMakePair(r.top() + view.offset(), r.height());
    }
    return out;
}

// A shown list over a model, small enough that most rows are off screen.
struct ShownList {
    MessageListModel model;
    MessageListView view;
    ShownList()
    {
        view.resize(420, 300);
        view.setMessageModel(&model);
        view.show();
    }
    bool exposed() { return QTest::qWaitForWindowExposed(&view); }
    int made() const { return view.messageDelegate()->layoutsMade(); }
    void paint() { view.viewport()->repaint(); }
};
} // namespace

// The room's message list follows the rows' changes one by one: what arrives is measured and
// nothing else, the rows around it move by what came or went, and the layouts it holds are those
// of the rows near what it shows.
class TestMessageListView : public QObject {
    Q_OBJECT

private slots:
    void init() { TestEnv::reset(); }

    // Each change measures only the rows it brings or changes, keeps the scroll offset, and
    // leaves every row where a full layout of all rows would put it.
    void changesMeasureOnlyTheirRows_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("measured");
        QTest::newRow("older page") << "older page" << 50;
        QTest::newRow("older page, some of it held") << "older page overlapping" << 20;
        QTest::newRow("live message") << "append" << 1;
        QTest::newRow("catch-up, an older message in its place") << "catch-up older" << 1;
        QTest::newRow("edit in the middle") << "edit" << 1;
        QTest::newRow("fold opened") << "expand" << 1;
        QTest::newRow("deleted in the middle") << "delete middle" << 0;
        QTest::newRow("deleted, the first") << "delete first" << 0;
        QTest::newRow("deleted, the last") << "delete last" << 0;
        QTest::newRow("spinner row shown") << "spinner" << 0;
    }
    void changesMeasureOnlyTheirRows()
    {
        QFETCH(QString, change);
        QFETCH(int, measured);
        ShownList list;
        QVERIFY(list.exposed());
        // Ids 1000, 1002, ... 1398: an older message can go in between.
        list.model.replaceAll(numbered(1000, 200, 2));
        list.view.doItemsLayout();
        list.view.verticalScrollBar()->setValue(900);
        list.paint();
        const int offset = list.view.offset();
        QCOMPARE(offset, 900);
        const QList<QPair<int, int>> before = geometry(list.view);
        const int made = list.made();

        const QHash<QString, std::function<void()>> changes{
            {"older page", [&] { QCOMPARE(list.model.prependOlder(numbered(900, 50, 2)), 50); }},
            {"older page overlapping", [&] { QCOMPARE(list.model.prependOlder(numbered(960, 40, 2)), 20); }},
            {"append", [&] { QVERIFY(list.model.appendIfNew(numbered(2000))); }},
            {"catch-up older",
             [&] {
                 QCOMPARE(list.model.applyCatchUp({numbered(1101), numbered(1398)}).inserted, 1);
             }},
            {"edit",
             [&] {
                 Message edited = numbered(1200);
                 edited.content = textOf(1201);
                 QVERIFY(list.model.replaceFirstWithId(1200, edited));
             }},
            {"expand", [&] { list.model.setExpanded(list.model.rowOfId(1202), true); }},
            {"delete middle", [&] { list.model.removeDeleted(1200); }},
            {"delete first", [&] { list.model.removeDeleted(1000); }},
            {"delete last", [&] { list.model.removeDeleted(1398); }},
            {"spinner", [&] { list.view.setLoadingMore(true); }},
        };
        changes.value(change)();
        QCOMPARE(list.made() - made, measured);
        QCOMPARE(list.view.offset(), offset);
        const QList<QPair<int, int>> after = geometry(list.view);
        QCOMPARE(after.size(), list.view.model()->rowCount());
        // Rows follow each other without gaps, as a full layout of every row puts them.
        for (int i = 1; i < after.size(); ++i) {
            QCOMPARE(after[i].first, after[i - 1].first + after[i - 1].second);
        }
        if (change == QLatin1String("expand")) {
            const int row = list.model.rowOfId(1202);
            QVERIFY(after[row].second > before[row].second);
        }
        list.view.doItemsLayout();
        QCOMPARE(geometry(list.view), after);
        QCOMPARE(list.view.contentHeight(), after.last().first + after.last().second);
    }

    // Paging as the room does it: at the top, a page goes in at the front, the offset stays, and
    // the jump that follows lands where it is asked to. The messages keep their order, the rows
    // that were there move down by the page's height with their own heights, and a page with
    // what is painted after it costs the page's layouts.
    void olderPagesKeepOrderAndOffset()
    {
        ShownList list;
        QVERIFY(list.exposed());
        const int pageSize = 50;
        const int pages = 6;
        list.model.replaceAll(numbered(1 + pages * pageSize, pageSize));
        list.view.doItemsLayout();
        list.paint();
        for (int page = pages - 1; page >= 0; --page) {
            list.view.verticalScrollBar()->setValue(40);
            list.paint();
            const QList<QPair<int, int>> before = geometry(list.view);
            const int made = list.made();
            QCOMPARE(list.model.prependOlder(numbered(1 + page * pageSize, pageSize)), pageSize);
            QCOMPARE(list.view.offset(), 40);
            list.view.jumpToOffsetLater(40 + 100);
            QTRY_COMPARE_WITH_TIMEOUT(list.view.offset(), 140, 5000);
            list.paint();
            QCOMPARE(list.made() - made, pageSize);

            const QList<QPair<int, int>> after = geometry(list.view);
            const int pageHeight = after[pageSize].first;
            QVERIFY(pageHeight > 0);
            for (int i = 0; i < before.size(); ++i) {
                QCOMPARE(after[pageSize + i], qMakePair(before[i].first + pageHeight, before[i].second));
            }
            QCOMPARE(list.view.maxExtent(), list.view.contentHeight() - list.view.viewport()->height());
        }
        QCOMPARE(list.model.count(), (pages + 1) * pageSize);
        for (int i = 0; i < list.model.count(); ++i) {
            QCOMPARE(*list.model.at(i).id, qint64(i + 1));
        }
        // What is shown at the offset is the row there.
        const QModelIndex shown = list.view.indexAt(QPoint(10, 0));
        QVERIFY(shown.isValid());
        const QRect rect = list.view.visualRect(shown);
        QVERIFY(rect.top() <= 0 && rect.bottom() >= 0);
    }

    // The layouts held are those of the rows around the viewport: scrolling through a long list
    // does not keep them all, and going back a screen lays out nothing again.
    void layoutsHeldNearTheViewport()
    {
        ShownList list;
        QVERIFY(list.exposed());
        list.model.replaceAll(numbered(1, 400));
        list.view.doItemsLayout();
        QScrollBar *bar = list.view.verticalScrollBar();
        const int screen = list.view.viewport()->height();
        for (int value = 0; value <= bar->maximum(); value += screen / 3) {
            bar->setValue(value);
            list.paint();
        }
        bar->setValue(bar->maximum());
        list.paint();
        int lowest = INT_MAX;
        for (const auto &[top, height] : geometry(list.view)) {
            lowest = std::min(lowest, height);
        }
        const int held = list.view.messageDelegate()->layoutsHeld();
        QVERIFY2(held <= MessageListView::heldViewports * screen / lowest + 1,
                 qPrintable(QStringLiteral("%1 layouts held, rows from %2 px").arg(held).arg(lowest)));
        const int made = list.made();
        bar->setValue(bar->maximum() - screen);
        list.paint();
        QCOMPARE(list.made(), made);
    }
};

APP_TEST(TestMessageListView);
#include "test_message_list_view.moc"
