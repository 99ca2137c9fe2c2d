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

// The send button is there to press only while a press sends something: text that is more than
// blanks, or files waiting; while editing, text or the attachments kept. Otherwise it reads as
// disabled, since a press would do nothing.
class TestComposerSendButton : public QObject {
    Q_OBJECT
private slots:
    void enabledOnlyWithSomethingToSend_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("editing");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("nothing") << QString() << false << QStringList() << false;
        QTest::newRow("blanks") << QStringLiteral("  \n ") << false << QStringList() << false;
        QTest::newRow("text") << QStringLiteral("こんにちは") << false << QStringList() << true;
        QTest::newRow("a file waiting") << QString() << false << QStringList{QStringLiteral("見積書.pdf")} << true;
        QTest::newRow("editing, nothing") << QString() << true << QStringList() << false;
        QTest::newRow("editing, text") << QStringLiteral("直しました") << true << QStringList() << true;
        QTest::newRow("editing, an attachment kept")
            << QString() << true << QStringList{QStringLiteral("写真.png")} << true;
    }
    void enabledOnlyWithSomethingToSend()
    {
        QFETCH(QString, text);
        QFETCH(bool, editing);
        QFETCH(QStringList, files);
        QFETCH(bool, enabled);
        ComposerWidget composer;
        ComposerState state;
        state.editing = editing;
        (editing ? state.keptAttachments : state.pendingFiles) = files;
        composer.setState(state);
        composer.setText(text, static_cast<int>(text.size()));
        QCOMPARE(composer.sendButton()->isEnabled(), enabled);
        // What is typed and then taken away leaves it as it was.
        composer.setText(QStringLiteral("x"), 1);
        QVERIFY(composer.sendButton()->isEnabled());
        composer.setText(text, static_cast<int>(text.size()));
        QCOMPARE(composer.sendButton()->isEnabled(), enabled);
    }
};

APP_TEST(TestComposerIcons);
APP_TEST(TestComposerSendButton);

#include "test_composer_widget.moc"
