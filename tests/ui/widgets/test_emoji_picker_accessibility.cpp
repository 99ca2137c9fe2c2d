#include "test_env.h"
#include "test_registry.h"
#include "ui/accessibility_walk.h"
#include "ui/ui_test_window.h"

#include "base/task_util.h"
#include "ui/accessibility.h"
#include "ui/app_style.h"
#include "ui/widgets/emoji_picker.h"

#include <QListWidget>
#include <QTest>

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
