#include "test_env.h"
#include "test_registry.h"
#include "ui/ui_test_window.h"

#include "ui/app_style.h"
#include "ui/in_window_dialog.h"
#include "ui/line_break.h"
#include "ui/plain_label.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace {
QFont japaneseFont()
{
    QFont font(QStringLiteral("Noto Sans CJK JP"));
    font.setPixelSize(14);
    return font;
}
} // namespace

// Japanese lines never start with small kana or closing punctuation, and a paragraph never ends
// in a line of one or two characters.
class TestLineBreak : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { applyAppStyle(*qApp); }

    void rules_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("widthInChars");
        QTest::newRow("tail of one character") << "通信できませんでした。電波状況をご確認ください。" << 11.4;
        QTest::newRow("tail of two") << "ブラウザを開けませんでした。" << 12.2;
        QTest::newRow("small kana") << "アップデートが必要です。ちょっと待ってください" << 3.5;
        QTest::newRow("closing bracket") << "「退会予約を取り消す」でいつでも取り消せます。" << 9.5;
        QTest::newRow("long vowel") << "ユーザーグループのメンバー" << 4.5;
        QTest::newRow("narrow") << "メールアドレスでログインしてください。" << 5.0;
        QTest::newRow("two paragraphs") << "2024年4月1日 に退会予定です。\nそれまで通常どおりご利用いただけます。"
                                        << 10.6;
    }
    void rules()
    {
        QFETCH(QString, text);
        QFETCH(double, widthInChars);
        const QFont font = japaneseFont();
        const qreal width = QFontMetricsF(font).horizontalAdvance(QStringLiteral("あ")) * widthInChars;
        const QStringList lines = LineBreak::lineTexts(text, font, width);
        QVERIFY(lines.size() > 1);
        QString joined;
        for (int i = 0; i < lines.size(); ++i) {
            const QString &line = lines[i];
            QVERIFY2(!line.isEmpty(), qPrintable(lines.join('|')));
            QVERIFY2(QFontMetricsF(font).horizontalAdvance(line) <= width + 0.5, qPrintable(lines.join('|')));
            QVERIFY2(!LineBreak::cannotStartLine(line.front()), qPrintable(lines.join('|')));
            QVERIFY2(!LineBreak::cannotEndLine(line.back()), qPrintable(lines.join('|')));
            const bool paragraphEnd = i == lines.size() - 1 || text.contains(line + QLatin1Char('\n'));
            if (paragraphEnd && i > 0 && !text.contains(QLatin1Char('\n') + line)) {
                QVERIFY2(line.size() >= 3, qPrintable(lines.join('|')));
            }
            joined += line;
        }
        QString expected = text;
        expected.remove(QLatin1Char('\n')).remove(QLatin1Char(' '));
        QCOMPARE(joined.remove(QLatin1Char(' ')), expected);
    }

    // A wrapped label draws and measures by these lines.
    void labelFollowsTheRules()
    {
        PlainLabel label(QStringLiteral("通信できませんでした。電波状況をご確認ください。"),
                         PlainLabel::Wrap::WordWrap);
        label.setFont(japaneseFont());
        const int width = qRound(QFontMetricsF(label.font()).horizontalAdvance(QStringLiteral("あ")) * 11.4);
        const int lines = static_cast<int>(LineBreak::lines(label.text(), label.font(), width).size());
        QCOMPARE(label.heightForWidth(width), lines * label.fontMetrics().lineSpacing());
    }

    // A dialog whose text fits shows no scroll bar (a bar for a few pixels narrowed the text,
    // which then wrapped into a few more pixels and kept the bar).
    void dialogWithoutScrollBarWhenItFits()
    {
        UiTestWindow w(QSize(480, 900));
        QVERIFY(w.exposed());
        auto *dialog = new InWindowDialog;
        dialog->setTitle(QStringLiteral("ログアウト"));
        dialog->setText(QStringLiteral("Fernio ユーザーからログアウトしますか？"));
        dialog->addButton(QStringLiteral("キャンセル"));
        dialog->addButton(QStringLiteral("ログアウト"), InWindowDialog::ButtonRole::Destructive);
        auto task = dialog->showIn(w.home);
        TestEnv::drainEvents();
        auto *scroll = dialog->findChild<QScrollArea *>();
        QVERIFY(scroll);
        QVERIFY(!scroll->verticalScrollBar()->isVisible());
        QCOMPARE(dialog->button(0)->height(), dialog->button(1)->height());
        QCOMPARE(dialog->button(0)->geometry().center().y(), dialog->button(1)->geometry().center().y());
        dialog->cancel();
        TestEnv::await(std::move(task));
    }
};

APP_TEST(TestLineBreak);

#include "test_line_break.moc"
