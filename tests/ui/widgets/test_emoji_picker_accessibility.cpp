#include "late_fifo.h"
#include "test_env.h"
#include "test_registry.h"
#include "ui/accessibility_walk.h"
#include "ui/ui_test_window.h"

#include "base/task_util.h"
#include "core/log/debug_logger.h"
#include "ui/accessibility.h"
#include "ui/app_style.h"
#include "ui/widgets/emoji_catalog.h"
#include "ui/widgets/emoji_names.h"
#include "ui/widgets/emoji_picker.h"

#include <QAccessibleActionInterface>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <atomic>
#include <memory>
#include <stdexcept>

namespace {
// The names the grid reads for its emoji, as assistive technology reads them.
QStringList gridNames(EmojiPicker &picker)
{
    QStringList out;
    QAccessibleInterface *grid = QAccessible::queryAccessibleInterface(picker.grid());
    for (int i = 0; grid && i < picker.grid()->count(); ++i) {
        out << grid->child(i)->text(QAccessible::Name);
    }
    return out;
}

QString nameOf(EmojiPicker &picker, const QString &emoji)
{
    const QStringList names = gridNames(picker);
    return names.value(static_cast<int>(picker.shownEmoji().indexOf(emoji)));
}

int checkedCount(EmojiPicker &picker)
{
    int checked = 0;
    for (QToolButton *b : picker.categoryButtons()) {
        checked += b->isChecked() ? 1 : 0;
    }
    return checked;
}
} // namespace

// The emoji picker sheet read the way a screen reader reads it: the sheet, the category
// buttons, the search field and each emoji of the grid named.
class TestEmojiPickerAccessibility : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        applyAppStyle(*qApp);
        Accessibility::install();
    }
    void init() { TestEnv::reset(); }
    void cleanup()
    {
        EmojiNames::setTableReaderForTests(nullptr);
        EmojiNames::setTableFilesForTests(std::nullopt);
    }

    // A category shows whatever checks it: a click, Space on it, its accessible "Press"; a
    // click on the category shown ends a search. Each is read as a page tab, the one shown as
    // selected.
    void categoriesSwitchOnEveryAction_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("click") << "click";
        QTest::newRow("space") << "space";
        QTest::newRow("press") << "press";
    }
    void categoriesSwitchOnEveryAction()
    {
        QFETCH(QString, how);
        UiTestWindow w(QSize(480, 800));
        QVERIFY(w.exposed());
        auto *picker = new EmojiPicker(w.home);
        picker->setGeometry(0, 0, 400, EmojiPicker::pickerHeight);
        picker->show();
        QCOMPARE(picker->currentCategory(), -1);
        for (const int category : {2, 0, 8}) {
            QToolButton *button = picker->categoryButtons().at(category + 1);
            if (how == "click") {
                QTest::mouseClick(button, Qt::LeftButton);
            } else if (how == "space") {
                button->setFocus(Qt::TabFocusReason);
                QTest::keyClick(button, Qt::Key_Space);
            } else {
                QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(button);
                QVERIFY(iface && iface->actionInterface());
                QVERIFY(iface->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
                iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            }
            QCOMPARE(picker->currentCategory(), category);
            QVERIFY(button->isChecked());
            for (QToolButton *b : picker->categoryButtons()) {
                QAccessibleInterface *tab = QAccessible::queryAccessibleInterface(b);
                QCOMPARE(tab->role(), QAccessible::PageTab);
                QCOMPARE(bool(tab->state().selected), b == button);
            }
            QCOMPARE(checkedCount(*picker), 1);
            QCOMPARE(picker->shownEmoji().value(0), EmojiCatalog::groups().at(category).entries.first().emoji);
        }
        if (how == "press") {
            Screenshots::save(w.window.get(), QStringLiteral("emoji_picker_category"));
        }
        picker->searchField()->setText(QStringLiteral("party popper"));
        QCOMPARE(picker->shownEmoji(), QStringList{"🎉"});
        QTest::mouseClick(picker->categoryButtons().last(), Qt::LeftButton);
        QVERIFY(picker->searchField()->text().isEmpty());
        QCOMPARE(picker->shownEmoji().value(0), EmojiCatalog::groups().last().entries.first().emoji);
    }

    // An emoji of the grid is chosen by its accessible "Press" and by Enter, as by a click.
    void gridChoosesWithoutAMouse()
    {
        UiTestWindow w(QSize(480, 800));
        QVERIFY(w.exposed());
        auto *picker = new EmojiPicker(w.home);
        picker->setGeometry(0, 0, 400, EmojiPicker::pickerHeight);
        picker->show();
        picker->showCategory(0);
        QSignalSpy chosen(picker, &EmojiPicker::emojiSelected);
        QAccessibleInterface *grid = QAccessible::queryAccessibleInterface(picker->grid());
        QVERIFY(grid);
        QAccessibleInterface *third = grid->child(2);
        QVERIFY(third && third->actionInterface());
        QCOMPARE(third->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
        third->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(chosen.size(), 1);
        QCOMPARE(chosen.at(0).at(0).toString(), picker->shownEmoji().at(2));

        picker->grid()->setFocus(Qt::TabFocusReason);
        picker->grid()->setCurrentRow(0);
        QTest::keyClick(picker->grid(), Qt::Key_Right);
        QTest::keyClick(picker->grid(), Qt::Key_Return);
        QCOMPARE(chosen.size(), 2);
        QCOMPARE(chosen.at(1).at(0).toString(), picker->shownEmoji().at(1));
    }

    // The grid names its emoji in Japanese from the system's CLDR names (sequences of the
    // derived table too, whatever their presentation selectors), its tooltips alike, the recent
    // ones too; without the table the Unicode names stand.
    void namesInJapanese()
    {
        QVERIFY2(QFile::exists(EmojiNames::tableFiles().value(0)),
                 "the Japanese emoji names come with Debian's unicode-cldr-core (scripts/setup.sh)");
        EmojiPicker picker;
        picker.resize(400, EmojiPicker::pickerHeight);
        picker.show();
        picker.showCategory(0);
        QTRY_VERIFY(EmojiNames::isLoaded());
        QCOMPARE(nameOf(picker, QStringLiteral("😀")), QStringLiteral("にっこり笑う"));
        QCOMPARE(nameOf(picker, QStringLiteral("☺️")), QStringLiteral("スマイリー"));
        QCOMPARE(picker.grid()->item(0)->toolTip(), QStringLiteral("にっこり笑う"));
        picker.showCategory(1);
        QCOMPARE(nameOf(picker, QStringLiteral("👩‍🦰")), QStringLiteral("女性: 赤毛"));
        QCOMPARE(nameOf(picker, QStringLiteral("🙇‍♂️")), QStringLiteral("おじぎする男"));
        picker.showCategory(8);
        QCOMPARE(nameOf(picker, QStringLiteral("🇯🇵")), QStringLiteral("旗: 日本"));
        picker.showCategory(7);
        QCOMPARE(nameOf(picker, QStringLiteral("1️⃣")), QStringLiteral("囲み数字: 1"));
        picker.searchField()->setText(QStringLiteral("thumbs up"));
        picker.choose(0);
        picker.searchField()->clear();
        picker.showCategory(-1);
        QCOMPARE(gridNames(picker), QStringList{"サムズアップ"});

        EmojiNames::setTableFilesForTests(QStringList{QStringLiteral("/nonexistent/ja.xml")});
        picker.showCategory(0);
        QTRY_VERIFY(EmojiNames::isLoaded());
        QCOMPARE(nameOf(picker, QStringLiteral("😀")), QStringLiteral("grinning face"));
        picker.showCategory(-1);
        QCOMPARE(gridNames(picker), QStringList{"👍"});
    }

    // The tables are read off the UI thread: a table that comes slowly (a slow disk) leaves the
    // window answering meanwhile, the grid reads the Unicode names until the Japanese ones are
    // in, and then the names of the emoji it shows, tooltips too, without filling it anew.
    void namesComeInWithoutHoldingTheWindow()
    {
        const QString path = TestEnv::homeDir() + QStringLiteral("/slow-ja.xml");
        LateFifo slow(path, QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><ldml><annotations>"
                                              "<annotation cp=\"😀\" type=\"tts\">にっこり笑う顔</annotation>"
                                              "</annotations></ldml>"));
        QVERIFY(slow.made());
        EmojiNames::setTableFilesForTests(QStringList{path});
        EmojiPicker picker;
        picker.resize(400, EmojiPicker::pickerHeight);
        picker.show();
        picker.showCategory(0);
        QCOMPARE(nameOf(picker, QStringLiteral("😀")), QStringLiteral("grinning face"));
        QTRY_VERIFY(EmojiNames::isLoaded());
        QVERIFY(slow.uiRanWhileReading());
        QCOMPARE(nameOf(picker, QStringLiteral("😀")), QStringLiteral("にっこり笑う顔"));
        QCOMPARE(picker.grid()->item(0)->toolTip(), QStringLiteral("にっこり笑う顔"));
    }

    // A reading of the tables that fails on the worker is logged and leaves the names to be
    // read again: the next name asked for reads the tables, and the Japanese names come in.
    void aFailedReadingIsLoggedAndTriedAgain()
    {
        // The first reading fails on the worker (out of memory, say), the next one reads.
        auto readings = std::make_shared<std::atomic_int>(0);
        EmojiNames::setTableReaderForTests([readings](const QStringList &) {
            if (readings->fetch_add(1) == 0) {
                throw std::runtime_error("std::bad_alloc");
            }
            return QHash<QString, QString>{{QStringLiteral("😀"), QStringLiteral("にっこり笑う顔")}};
        });
        DebugLogger::instance().clearRecentForTests();
        QCOMPARE(EmojiNames::japanese(QStringLiteral("😀"), QStringLiteral("grinning face")),
                 QStringLiteral("grinning face"));
        QTRY_VERIFY(DebugLogger::instance().loggedForTests(QStringLiteral("絵文字: 日本語名の表を読めませんでした")));
        QVERIFY(!EmojiNames::isLoaded());

        EmojiPicker picker;
        picker.resize(400, EmojiPicker::pickerHeight);
        picker.show();
        picker.showCategory(0);
        QTRY_VERIFY(EmojiNames::isLoaded());
        QCOMPARE(readings->load(), 2);
        QCOMPARE(nameOf(picker, QStringLiteral("😀")), QStringLiteral("にっこり笑う顔"));
    }

    void pickerIsRead()
    {
        UiTestWindow w(QSize(480, 800));
        QVERIFY(w.exposed());
        fireAndForget(QStringLiteral("test"), EmojiPickerSheet::pick(w.home));
        EmojiPickerSheet *sheet = nullptr;
        QTRY_VERIFY((sheet = w.window->findChild<EmojiPickerSheet *>()));
        sheet->picker()->showCategory(0);
        TestEnv::drainEvents();
        QVERIFY(sheet->picker()->grid()->count() > 0);
        const AccessibilityWalk::Reading reading = AccessibilityWalk::read(w.window.get());
        QVERIFY2(reading.problems.isEmpty(), qPrintable(reading.report()));
        QVERIFY(!reading.rows.isEmpty());
        sheet->cancel();
        TestEnv::drainEvents();
    }
};

APP_TEST(TestEmojiPickerAccessibility);

#include "test_emoji_picker_accessibility.moc"
