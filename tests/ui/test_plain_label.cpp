/*
 * Compares PlainLabel's size hints with reference hints worked out from QLabel's own, over every
 * pairing of sample text, wrapping and setting. The reference takes its heights from the label's
 * heightForWidth(), so what is tested is the choice of width and the handling of margins rather
 * than the breaking itself. Each row then changes text, font and margin in turn on the same label,
 * which catches sizes remembered for too long.
 */
#include "test_env.h"
#include "test_registry.h"

#include "ui/app_style.h"
#include "ui/plain_label.h"

#include <QApplication>
#include <QTest>

#include <algorithm>

namespace {

// The hints as the label first gave them, from QLabel's own measures: the reference of the label
// that measures its wrapped text itself.
QSize referenceSizeHint(const PlainLabel &label)
{
    // The qualified name calls QLabel's version directly; a plain sizeHint() would reach the
    // label's own and compare it with itself.
    QSize hint = label.QLabel::sizeHint();
    if (label.wordWrap() && !label.text().isEmpty()) {
        const QMargins m = label.contentsMargins();
        int widest = 0;
        for (const QString &line : label.text().split(QLatin1Char('\n'))) {
            // Each paragraph is measured unwrapped, so the widest one decides how much width the
            // text would like.
            widest = std::max(widest, label.fontMetrics().horizontalAdvance(line));
        }
        // The wish is capped at 80 average characters, or at QLabel's own width if that is larger.
        // The cap applies to the sum with margins.
        const int limit = std::max(hint.width(), label.fontMetrics().averageCharWidth() * 80);
        // Text 100 wide with contents margins 7 and 11 and a margin of 4 gives 100 + 1 + 18 + 8 =
        // 127, if that is below the limit.
        hint.setWidth(std::min(widest + 1 + m.left() + m.right() + 2 * label.margin(), limit));
        // The height depends on the width just chosen, so it must be set second.
        hint.setHeight(label.heightForWidth(hint.width()));
    }
    return hint;
}

QSize referenceMinimumSizeHint(const PlainLabel &label)
{
    QSize hint = label.QLabel::minimumSizeHint();
    if (label.wordWrap() && !label.text().isEmpty()) {
        // At the largest width a widget can have, lines end at the newlines, which gives the
        // smallest height the text can do with.
        hint.setHeight(label.heightForWidth(QWIDGETSIZE_MAX));
    }
    return hint;
}

// Each row applies one of these settings, so a failure points to a single cause. The test data
// carries it as an int, which Qt Test handles without registering the type.
enum Setup { plain, withMargins, withMinimumWidth, withMaximumWidth, withIndent, withFrame, centred };

const QString longJapanese =
    QStringLiteral("通話には SIP アカウントが必要です。組織から配信される場合は、ログインすると自動で同期されます。"
                   "ご自身で設定が必要か分からないときは、組織の管理者にお問い合わせください。");

} // namespace

// A plain label's size hints: a wrapped text measured by the label itself gives the sizes QLabel's
// measures gave, for every kind of text and every setting that changes them.
class TestPlainLabel : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { applyAppStyle(*qApp); }

    void hintsAsQLabelMeasuresThem_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("wrapped");
        QTest::addColumn<int>("setup");
        const QList<std::pair<const char *, QString>> texts{
            {"empty", QString()},
            {"short Japanese", QStringLiteral("SIP 設定を確認")},
            {"long Japanese", longJapanese},
            {"long Latin words",
             QStringLiteral("The account could not be registered because the server answered with a refusal "
                            "that names no reason, so the settings may be wrong or the server may be down.")},
            {"a long piece that cannot be broken",
             QStringLiteral("https://example.jp/guide/sip-sync/personal/accounts/registration/troubleshooting/"
                            "unauthorized-answers-from-the-registrar?from=phone-screen&section=first-steps")},
            {"paragraphs", QStringLiteral("一行目です。\n") + longJapanese + QStringLiteral("\n\n最後の行")},
            {"text that looks like markup",
             QStringLiteral("<b>営業</b> &amp; <a href=\"https://example.jp\">リンク</a> ") + longJapanese},
            {"tabs", QStringLiteral("名前\t山田\t内線\t2001\t") + longJapanese},
        };
        const QList<std::pair<const char *, Setup>> setups{
            {"plain", plain},
            {"margins", withMargins},
            {"minimum width", withMinimumWidth},
            {"maximum width", withMaximumWidth},
            {"indent", withIndent},
            {"frame", withFrame},
            {"centred", centred},
        };
        // Eight texts, wrapped or not, under seven settings make 112 rows. The three parts are
        // joined into the row's name, as in "tabs, wrapped, frame".
        for (const auto &[textName, text] : texts) {
            for (const bool wrapped : {true, false}) {
                for (const auto &[setupName, setup] : setups) {
                    QTest::newRow(qPrintable(
                        QStringLiteral("%1, %2, %3")
                            .arg(QLatin1String(textName), wrapped ? "wrapped" : "one line", QLatin1String(setupName))))
                        << text << wrapped << int(setup);
                }
            }
        }
    }
    void hintsAsQLabelMeasuresThem()
    {
        QFETCH(QString, text);
        QFETCH(bool, wrapped);
        QFETCH(int, setup);
        PlainLabel label(text, wrapped ? PlainLabel::Wrap::WordWrap : PlainLabel::Wrap::NoWrap);
        switch (static_cast<Setup>(setup)) {
        case plain:
            break;
        case withMargins:
            // The sides add up to 18 across and 8 down, so swapping the two directions would show.
            // The margin of 4 then adds 8 to each.
            label.setContentsMargins(7, 3, 11, 5);
            label.setMargin(4);
            break;
        case withMinimumWidth:
            label.setMinimumWidth(120);
            break;
        case withMaximumWidth:
            label.setMaximumWidth(200);
            break;
        case withIndent:
            label.setIndent(9);
            break;
        case withFrame:
            label.setFrameShape(QFrame::Box);
            break;
        case centred:
            label.setAlignment(Qt::AlignCenter);
            break;
        }
        QCOMPARE(label.sizeHint(), referenceSizeHint(label));
        QCOMPARE(label.minimumSizeHint(), referenceMinimumSizeHint(label));

        // And again after the text and the font change: nothing measured before is taken for them.
        label.setText(text + QStringLiteral(" 追記したテキスト"));
        QCOMPARE(label.sizeHint(), referenceSizeHint(label));
        QCOMPARE(label.minimumSizeHint(), referenceMinimumSizeHint(label));
        QFont larger = label.font();
        larger.setPixelSize(22);
        label.setFont(larger);
        QCOMPARE(label.sizeHint(), referenceSizeHint(label));
        QCOMPARE(label.minimumSizeHint(), referenceMinimumSizeHint(label));
        // A margin changes neither text nor font, so remembered hints must be dropped for it as
        // well.
        label.setMargin(label.margin() + 6);
        QCOMPARE(label.sizeHint(), referenceSizeHint(label));
        QCOMPARE(label.minimumSizeHint(), referenceMinimumSizeHint(label));
    }
};

APP_TEST(TestPlainLabel);

#include "test_plain_label.moc"
