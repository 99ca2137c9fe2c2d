#include "test_env.h"
#include "test_registry.h"
#include "ui_test_window.h"

#include "base/task_util.h"
#include "ui/accessibility.h"
#include "ui/accessible_rows.h"
#include "ui/in_window_dialog.h"
#include "ui/layer_host.h"
#include "ui/plain_label.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSignalSpy>
#include <QStringListModel>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// The widget that a click at pos (in host coordinates) reaches: the deepest visible child there.
QWidget *hit(LayerHost *host, QPoint pos)
{
    QWidget *w = host->childAt(pos);
    return w ? w : host;
}

bool isInside(const QWidget *w, const QWidget *container) { return w == container || container->isAncestorOf(w); }

QWidget *strip(const QString &name)
{
    auto *w = new QWidget;
    w->setObjectName(name);
    w->setAutoFillBackground(true);
    return w;
}

// A rectangle across the top of the host, like the banners.
QRect topStrip(const QRect &host, QWidget *) { return QRect(host.x() + 16, host.y() + 8, host.width() - 32, 48); }

// A page of controls under the layers: a button with a shortcut of its own (F5), an action's
// shortcut (F6), a QShortcut (F7), a text field, a choice and a painted list with a control in
// its row. What each was made to do is counted in ran.
struct ControlsPage {
    QWidget *page = new QWidget;
    QToolButton *reload = new QToolButton(page);
    QLineEdit *field = new QLineEdit(page);
    QPlainTextEdit *notes = new QPlainTextEdit(page);
    QComboBox *choice = new QComboBox(page);
    QListView *list = new QListView(page);
    QStringListModel model{QStringList{QStringLiteral("山田 太郎")}};
    QStringList ran;

    ControlsPage()
    {
        auto *layout = new QVBoxLayout(page);
        reload->setText(QStringLiteral("再読み込み"));
        reload->setShortcut(QKeySequence(Qt::Key_F5));
        QObject::connect(reload, &QToolButton::clicked, page, [this] { ran << QStringLiteral("F5"); });
        auto *action = new QAction(QStringLiteral("並べ替え"), page);
        action->setShortcut(QKeySequence(Qt::Key_F6));
        page->addAction(action);
        QObject::connect(action, &QAction::triggered, page, [this] { ran << QStringLiteral("F6"); });
        auto *shortcut = new QShortcut(QKeySequence(Qt::Key_F7), page);
        QObject::connect(shortcut, &QShortcut::activated, page, [this] { ran << QStringLiteral("F7"); });
        field->setAccessibleName(QStringLiteral("名前"));
        notes->setAccessibleName(QStringLiteral("メモ"));
        choice->setAccessibleName(QStringLiteral("並び順"));
        choice->addItems({QStringLiteral("新しい順"), QStringLiteral("古い順")});
        list->setModel(&model);
        Accessibility::describeRows(list, QStringLiteral("メンバー"));
        Accessibility::onRowPressed(
            list, [this](const QModelIndex &, std::optional<QPoint>) { ran << QStringLiteral("row"); });
        Accessibility::setRowControls(list, [this](int) {
            RowControl remove;
            remove.name = QStringLiteral("削除");
            remove.rect = QRect(0, 0, 20, 20);
            remove.press = [this] { ran << QStringLiteral("row control"); };
            return QList<RowControl>{remove};
        });
        for (QWidget *w : {static_cast<QWidget *>(reload), static_cast<QWidget *>(field), static_cast<QWidget *>(notes),
                           static_cast<QWidget *>(choice), static_cast<QWidget *>(list)}) {
            layout->addWidget(w);
        }
    }
};

// A shown window with the page pushed on its navigator, active so that keys and focus reach it.
struct ActiveWindow {
    UiTestWindow w;
    ControlsPage controls;
    ActiveWindow()
    {
        w.navigator()->push(controls.page, QStringLiteral("controls"));
        w.window->activateWindow();
    }
    bool ready() { return w.exposed() && QTest::qWaitForWindowActive(w.window.get()); }
};

// Opens the layer named ("dialog", "incoming call") over the window; a call layer holds a button
// that takes the focus, as the incoming call screen does.
QWidget *openLayer(UiTestWindow &w, const QString &layer)
{
    if (layer == QLatin1String("dialog")) {
        fireAndForget("test", InWindowDialog::showMessage(w.home, QStringLiteral("削除"),
                                                          QStringLiteral("削除しますか？"), {QStringLiteral("OK")}));
        return w.host->findChild<InWindowDialog *>();
    }
    QWidget *incoming = strip(QStringLiteral("incoming"));
    auto *answer = new QPushButton(QStringLiteral("応答"), incoming);
    answer->setObjectName(QStringLiteral("answer"));
    w.host->setIncomingCallOverlay(incoming);
    incoming->show();
    answer->setFocus(Qt::OtherFocusReason);
    return incoming;
}

void closeLayer(QWidget *layer)
{
    if (auto *dialog = qobject_cast<InWindowDialog *>(layer)) {
        dialog->cancel();
    } else {
        layer->hide();
    }
    TestEnv::drainEvents();
}

bool inside(const QWidget *w, const QWidget *container) { return w && (w == container || container->isAncestorOf(w)); }

// The focus events a widget itself receives.
struct FocusEvents : QObject {
    QList<QEvent::Type> seen;
    explicit FocusEvents(QWidget *widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
            seen << event->type();
        }
        return false;
    }
};
} // namespace

class TestLayerHost : public QObject {
    Q_OBJECT
private slots:
    void layersStackInTheirOrder()
    {
        UiTestWindow w;
        QVERIFY(w.exposed());
        LayerHost *host = w.host;
        const QPoint bannerPoint(100, 30);
        const QPoint middle = host->rect().center();

        auto dialogTask =
            InWindowDialog::showMessage(w.home, QStringLiteral("t"), QStringLiteral("x"), {QStringLiteral("OK")});
        auto *dialog = host->findChild<InWindowDialog *>();
        QVERIFY(isInside(hit(host, bannerPoint), dialog));

        // The app message lies above the dialog, on its own rectangle only.
        QWidget *message = strip(QStringLiteral("message"));
        host->addToLayer(LayerHost::Layer::AppMessage, message, topStrip);
        message->show();
        QVERIFY(isInside(hit(host, bannerPoint), message));
        QVERIFY(isInside(hit(host, middle), dialog));

        // The room-call banner lies above the message, the incoming-call overlay above everything.
        QWidget *callBanner = strip(QStringLiteral("callBanner"));
        host->setRoomCallBanner(callBanner, topStrip);
        callBanner->show();
        QVERIFY(isInside(hit(host, bannerPoint), callBanner));
        QWidget *incoming = strip(QStringLiteral("incoming"));
        host->setIncomingCallOverlay(incoming);
        incoming->show();
        QVERIFY(isInside(hit(host, bannerPoint), incoming));
        QVERIFY(isInside(hit(host, middle), incoming));

        // Added later to a lower layer still stays below the call layers.
        QWidget *second = strip(QStringLiteral("second"));
        host->addToLayer(LayerHost::Layer::AppMessage, second, topStrip);
        second->show();
        incoming->hide();
        QVERIFY(isInside(hit(host, bannerPoint), callBanner));

        QCOMPARE(host->widgetsIn(LayerHost::Layer::AppMessage), QList<QWidget *>({message, second}));
        QCOMPARE(host->roomCallBanner(), callBanner);
        QCOMPARE(host->incomingCallOverlay(), incoming);
        dialog->cancel();
        QCOMPARE(TestEnv::await(std::move(dialogTask)), InWindowDialog::Cancelled);
    }

    // A hidden call overlay lets a real click through the window reach the page below it; a shown
    // one takes it.
    void hiddenOverlayLetsClicksThrough()
    {
        UiTestWindow w;
        auto *page = new QWidget;
        auto *layout = new QVBoxLayout(page);
        auto *button = new QPushButton(QStringLiteral("押す"), page);
        button->setMinimumHeight(200);
        layout->addWidget(button);
        w.navigator()->push(page, QStringLiteral("page"));
        QWidget *overlay = strip(QStringLiteral("incoming"));
        w.host->setIncomingCallOverlay(overlay);
        overlay->hide();
        QVERIFY(w.exposed());

        QSignalSpy clicked(button, &QPushButton::clicked);
        const QPoint inWindow = button->mapTo(w.window.get(), button->rect().center());
        QTest::mouseClick(w.window->windowHandle(), Qt::LeftButton, {}, inWindow);
        QCOMPARE(clicked.count(), 1);

        overlay->show();
        QTest::mouseClick(w.window->windowHandle(), Qt::LeftButton, {}, inWindow);
        QCOMPARE(clicked.count(), 1);
    }

    void layerWidgetsFollowTheHostSize()
    {
        UiTestWindow w;
        QWidget *overlay = strip(QStringLiteral("incoming"));
        w.host->setIncomingCallOverlay(overlay);
        QWidget *banner = strip(QStringLiteral("banner"));
        w.host->setRoomCallBanner(banner, topStrip);
        w.window->resize(700, 500);
        QCOMPARE(overlay->geometry(), w.host->rect());
        QCOMPARE(banner->geometry(), QRect(16, 8, w.host->width() - 32, 48));
        QCOMPARE(w.navigator()->geometry(), w.host->rect());
    }

    void replacingACallLayerDeletesTheOldOne()
    {
        UiTestWindow w;
        QPointer<QWidget> first = strip(QStringLiteral("a"));
        w.host->setRoomCallBanner(first);
        w.host->setRoomCallBanner(strip(QStringLiteral("b")));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(first.isNull());
        QCOMPARE(w.host->widgetsIn(LayerHost::Layer::RoomCallBanner).size(), 1);
    }

    void hostIsFoundFromAnyWidgetOfTheWindow()
    {
        UiTestWindow w;
        QCOMPARE(LayerHost::of(w.home), w.host);
        QCOMPARE(LayerHost::of(w.window.get()), w.host);
        QWidget lonely;
        QCOMPARE(LayerHost::of(&lonely), nullptr);
        QCOMPARE(LayerHost::of(nullptr), nullptr);
    }

    // While a dialog or the incoming call is open, nothing the layer covers takes a key: a
    // button's own shortcut, an action's and a QShortcut of a covered page do nothing; they act
    // again once the layer is gone.
    void coveredShortcutsDoNothing_data()
    {
        QTest::addColumn<QString>("layer");
        QTest::newRow("dialog") << "dialog";
        QTest::newRow("incoming call") << "incoming call";
    }
    void coveredShortcutsDoNothing()
    {
        QFETCH(QString, layer);
        ActiveWindow a;
        QVERIFY(a.ready());
        a.controls.field->setFocus(Qt::OtherFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), a.controls.field);
        const auto pressAll = [] {
            for (Qt::Key key : {Qt::Key_F5, Qt::Key_F6, Qt::Key_F7}) {
                QTest::keyClick(QApplication::focusWidget(), key);
            }
        };
        // A button's shortcut presses it down and clicks it a moment later.
        pressAll();
        QVERIFY(a.controls.reload->isDown());
        QTRY_COMPARE(a.controls.ran, (QStringList{"F6", "F7", "F5"}));
        a.controls.ran.clear();

        QWidget *over = openLayer(a.w, layer);
        QVERIFY(over);
        QTRY_VERIFY(inside(QApplication::focusWidget(), over));
        pressAll();
        QVERIFY(!a.controls.reload->isDown());
        TestEnv::drainEvents();
        QCOMPARE(a.controls.ran, QStringList());

        closeLayer(over);
        QTRY_VERIFY(!inside(QApplication::focusWidget(), over));
        pressAll();
        QTRY_COMPARE(a.controls.ran, (QStringList{"F6", "F7", "F5"}));
    }

    // An assistive tool that held on to the page's controls from before the layer opened finds
    // them gone under it: the text fields, the choice, the painted row and the control painted in
    // it read as invisible and refuse their actions, their editing and their caret; once the
    // layer closes they are there again.
    void coveredControlsRefuseWhatAToolHeldOnTo_data() { coveredShortcutsDoNothing_data(); }
    void coveredControlsRefuseWhatAToolHeldOnTo()
    {
        QFETCH(QString, layer);
        Accessibility::install();
        ActiveWindow a;
        QVERIFY(a.ready());
        ControlsPage &c = a.controls;
        c.field->setText(QStringLiteral("山田"));
        QAccessibleInterface *field = QAccessible::queryAccessibleInterface(c.field);
        QAccessibleInterface *notes = QAccessible::queryAccessibleInterface(c.notes);
        QAccessibleInterface *choice = QAccessible::queryAccessibleInterface(c.choice);
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(c.list);
        QVERIFY(field && notes && choice && list && list->childCount() > 0);
        QAccessibleInterface *row = list->child(0);
        QAccessibleInterface *rowControl = row->child(0);
        QVERIFY(rowControl);
        // Qt's own reading of the field stays: its value, its text and its editing.
        QCOMPARE(field->role(), QAccessible::EditableText);
        QCOMPARE(field->text(QAccessible::Value), QStringLiteral("山田"));
        QVERIFY(field->textInterface() && field->editableTextInterface());
        QCOMPARE(field->textInterface()->characterCount(), 2);
        QCOMPARE(QAccessible::queryAccessibleInterface(c.field), field);

        QWidget *over = openLayer(a.w, layer);
        QVERIFY(over);
        TestEnv::drainEvents();
        for (QAccessibleInterface *held : {field, notes, choice, list, row, rowControl}) {
            QVERIFY2(held->state().invisible, qPrintable(held->text(QAccessible::Name)));
            QAccessibleActionInterface *actions = held->actionInterface();
            QVERIFY2(!actions || actions->actionNames().isEmpty(), qPrintable(held->text(QAccessible::Name)));
        }
        field->editableTextInterface()->insertText(2, QStringLiteral(" 太郎"));
        field->editableTextInterface()->replaceText(0, 2, QStringLiteral("佐藤"));
        field->setText(QAccessible::Value, QStringLiteral("佐藤"));
        field->textInterface()->setCursorPosition(0);
        notes->editableTextInterface()->insertText(0, QStringLiteral("メモ"));
        choice->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        row->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        rowControl->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        TestEnv::drainEvents();
        QCOMPARE(c.field->text(), QStringLiteral("山田"));
        QCOMPARE(c.field->cursorPosition(), 2);
        QCOMPARE(c.notes->toPlainText(), QString());
        QVERIFY(!c.choice->view()->isVisible());
        QCOMPARE(c.ran, QStringList());

        closeLayer(over);
        for (QAccessibleInterface *held : {field, notes, choice, list, row, rowControl}) {
            QVERIFY2(!held->state().invisible, qPrintable(held->text(QAccessible::Name)));
        }
        field->editableTextInterface()->insertText(2, QStringLiteral(" 太郎"));
        QCOMPARE(c.field->text(), QStringLiteral("山田 太郎"));
        row->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        rowControl->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(c.ran, (QStringList{"row", "row control"}));
    }

    // Focus that code gives a covered control (a screen focusing its field after an answer) is
    // given back to the layer inside the field's FocusIn, before Qt announces it to assistive
    // technology (which it does right after that event, and which is dropped then): when setFocus
    // returns, the layer's control has the focus, and the field itself has seen neither a focus
    // nor its loss (no end of an edit). Once the layer is gone the field takes the focus.
    void focusGivenUnderALayerIsRefusedBeforeItIsAnnounced_data() { coveredShortcutsDoNothing_data(); }
    void focusGivenUnderALayerIsRefusedBeforeItIsAnnounced()
    {
        QFETCH(QString, layer);
        ActiveWindow a;
        QVERIFY(a.ready());
        QWidget *over = openLayer(a.w, layer);
        QVERIFY(over);
        QTRY_VERIFY(inside(QApplication::focusWidget(), over));
        QWidget *had = QApplication::focusWidget();
        FocusEvents fieldSaw(a.controls.field);
        QSignalSpy edited(a.controls.field, &QLineEdit::editingFinished);
        a.controls.field->setFocus(Qt::OtherFocusReason);
        QCOMPARE(QApplication::focusWidget(), had);
        TestEnv::drainEvents();
        QCOMPARE(QApplication::focusWidget(), had);
        QCOMPARE(fieldSaw.seen, QList<QEvent::Type>());
        QCOMPARE(edited.count(), 0);

        closeLayer(over);
        a.controls.field->setFocus(Qt::OtherFocusReason);
        QCOMPARE(QApplication::focusWidget(), a.controls.field);
        QCOMPARE(fieldSaw.seen.value(0), QEvent::FocusIn);
    }

    void plainLabelNeverRendersRichText()
    {
        PlainLabel label(QStringLiteral("<img src=\"x\"><a href=\"https://example.invalid\">リンク</a>"));
        QCOMPARE(label.textFormat(), Qt::PlainText);
        QVERIFY(!label.openExternalLinks());
        PlainLabel wrapped(QStringLiteral("長い文章"), PlainLabel::Wrap::WordWrap);
        QVERIFY(wrapped.wordWrap());
    }
};

APP_TEST(TestLayerHost);
#include "test_layer_host.moc"
