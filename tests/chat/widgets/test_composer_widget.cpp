#include "test_registry.h"

#include "chat/widgets/composer_widget.h"

#include <QTest>
#include <QToolButton>

namespace {
QImage shown(const QToolButton *button) { return button->icon().pixmap(QSize(22, 22), 1.0).toImage(); }
} // namespace

// The composer's buttons keep the icon they have while the rest of the state changes around them
// (the room passes its state on every new message), and take another one when what they show
// changes.
class TestComposerIcons : public QObject {
    Q_OBJECT
private slots:
    void iconsChangeOnlyWithWhatTheyShow()
    {
        ComposerWidget composer;
        composer.resize(480, 200);
        composer.show();
        ComposerState state;
        composer.setState(state);
        const qint64 send = composer.sendButton()->icon().cacheKey();
        const qint64 options = composer.optionsButton()->icon().cacheKey();
        const QImage sendImage = shown(composer.sendButton());
        const QImage optionsImage = shown(composer.optionsButton());

        state.pendingFiles << QStringLiteral("見積書.pdf");
        state.mentionCandidates << QStringLiteral("山田");
        composer.setState(state);
        composer.setState(state);
        QCOMPARE(composer.sendButton()->icon().cacheKey(), send);
        QCOMPARE(composer.optionsButton()->icon().cacheKey(), options);

        state.editing = true;
        composer.setState(state);
        QVERIFY(shown(composer.sendButton()) != sendImage);
        state.editing = false;
        composer.setState(state);
        QCOMPARE(shown(composer.sendButton()), sendImage);

        state.notifyNow = true;
        composer.setState(state);
        QVERIFY(shown(composer.optionsButton()) != optionsImage);
        QCOMPARE(composer.optionsButton()->property("notifyDot").toBool(), true);
        state.notifyNow = false;
        composer.setState(state);
        QCOMPARE(shown(composer.optionsButton()), optionsImage);
        QCOMPARE(composer.optionsButton()->property("notifyDot").toBool(), false);
    }
};

APP_TEST(TestComposerIcons);

#include "test_composer_widget.moc"
