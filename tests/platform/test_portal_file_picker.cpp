#include "private_session_bus.h"
#include "test_env.h"
#include "test_registry.h"

#include "platform/portal_file_picker.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QTest>
#include <QTimer>

namespace {
// The desktop portal's file chooser on the test's own bus: records what it is asked and answers
// as scripted, the way the portal does (the request object's path from the caller's unique name
// and its token, the Response signal after the call's reply).
class FakeFileChooser : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")
public:
    struct Call {
        QString method;
        QString parentWindow;
        QString title;
        QVariantMap options;
        // The filters option, read back: name and patterns.
        QList<QPair<QString, QStringList>> filters;
    };
    QList<Call> calls;
    // The connection it answers on.
    QString connectionName;

    // The answer: 0 chosen, 1 cancelled; the chosen URIs.
    uint response = 0;
    QStringList uris;
    // Names the request otherwise than the caller expects (an older portal).
    bool otherRequestPath = false;
    // Takes the request and never answers.
    bool silent = false;
    // Refuses the call with a D-Bus error.
    bool refuse = false;

public slots:
    QDBusObjectPath OpenFile(const QString &parentWindow, const QString &title, const QVariantMap &options)
    {
        return take(QStringLiteral("OpenFile"), parentWindow, title, options);
    }
    QDBusObjectPath SaveFile(const QString &parentWindow, const QString &title, const QVariantMap &options)
    {
        return take(QStringLiteral("SaveFile"), parentWindow, title, options);
    }

private:
    QDBusObjectPath take(const QString &method, const QString &parentWindow, const QString &title,
                         const QVariantMap &options)
    {
        calls.append({method, parentWindow, title, options, readFilters(options.value(QStringLiteral("filters")))});
        if (refuse) {
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotAllowed"), QStringLiteral("not allowed"));
            return {};
        }
        QString sender = message().service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString token = options.value(QStringLiteral("handle_token")).toString();
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender + QLatin1Char('/')
                             + (otherRequestPath ? QStringLiteral("older") : token);
        if (!silent) {
            // After the reply, as the portal answers once the user has chosen. A request named
            // otherwise than the caller expected is heard only once the caller has read the
            // reply, so that answer is told again until the test ends.
            auto *answer = new QTimer(this);
            answer->setSingleShot(!otherRequestPath);
            connect(answer, &QTimer::timeout, this, [this, path] {
                QDBusMessage signal = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Request"),
                                                                 QStringLiteral("Response"));
                signal << response << QVariantMap{{QStringLiteral("uris"), uris}};
                QDBusConnection(connectionName).send(signal);
            });
            answer->start(otherRequestPath ? 20 : 0);
        }
        return QDBusObjectPath(path);
    }

    static QList<QPair<QString, QStringList>> readFilters(const QVariant &value)
    {
        QList<QPair<QString, QStringList>> filters;
        if (!value.canConvert<QDBusArgument>()) {
            return filters;
        }
        const auto argument = value.value<QDBusArgument>();
        argument.beginArray();
        while (!argument.atEnd()) {
            QString name;
            QStringList patterns;
            argument.beginStructure();
            argument >> name;
            argument.beginArray();
            while (!argument.atEnd()) {
                uint kind = 0;
                QString pattern;
                argument.beginStructure();
                argument >> kind >> pattern;
                argument.endStructure();
                patterns << (kind == 0 ? pattern : QStringLiteral("mime:") + pattern);
            }
            argument.endArray();
            argument.endStructure();
            filters.append({name, patterns});
        }
        argument.endArray();
        return filters;
    }
};

// The dialog where no portal answers: counts what it is asked and picks a fixed file.
class CountingDialog : public FilePickerBackend {
public:
    int opens = 0;
    int saves = 0;
    QCoro::Task<std::optional<QStringList>> pickFiles(QWidget *, FilePickOptions) override
    {
        ++opens;
        co_return QStringList{QStringLiteral("/from/the/dialog")};
    }
    QCoro::Task<std::optional<QString>> pickSavePath(QWidget *, FilePickOptions, QString) override
    {
        ++saves;
        co_return QStringLiteral("/saved/by/the/dialog");
    }
};
} // namespace

class TestPortalFilePicker : public QObject {
    Q_OBJECT
    std::unique_ptr<PrivateBus> m_bus;
    std::unique_ptr<FakeFileChooser> m_portal;
    PrivateBusService m_service;
    CountingDialog *m_dialog = nullptr;

    std::unique_ptr<PortalFilePickerBackend> picker(const QString &clientName)
    {
        auto dialog = std::make_unique<CountingDialog>();
        m_dialog = dialog.get();
        return std::make_unique<PortalFilePickerBackend>([clientName] { return QDBusConnection(clientName); },
                                                         std::move(dialog));
    }
    std::unique_ptr<PortalFilePickerBackend> picker() { return picker(m_service.clientName()); }

private slots:
    void initTestCase()
    {
        m_bus = std::make_unique<PrivateBus>();
        QVERIFY2(m_bus->start(), "dbus-daemon did not start");
    }
    void init()
    {
        m_portal = std::make_unique<FakeFileChooser>();
        QVERIFY(m_service.start(*m_bus, m_portal.get(), QString::fromLatin1(PortalFilePickerBackend::objectPath),
                                QString::fromLatin1(PortalFilePickerBackend::service)));
        m_portal->connectionName = m_service.serverName();
    }
    void cleanup()
    {
        m_service.stop();
        m_portal.reset();
    }

    // The desktop's dialog is asked with the title, the filters and several files at once, never
    // modal to the window; of what it names, the files on this machine are picked.
    void theDesktopsDialogPicksTheFiles()
    {
        m_portal->uris = {QStringLiteral("file:///tmp/a%20b.png"), QStringLiteral("file:///tmp/c.jpg"),
                          QStringLiteral("https://example.org/x.png")};
        auto backend = picker();
        FilePickOptions options;
        options.title = QStringLiteral("画像を選ぶ");
        options.nameFilters = {QStringLiteral("画像 (*.png *.jpg)"), QStringLiteral("すべて (*)")};
        options.multiple = true;
        const auto picked = TestEnv::await(backend->pickFiles(nullptr, options));
        QCOMPARE(picked, std::optional<QStringList>({QStringLiteral("/tmp/a b.png"), QStringLiteral("/tmp/c.jpg")}));
        QCOMPARE(m_dialog->opens, 0);

        QCOMPARE(m_portal->calls.size(), 1);
        const FakeFileChooser::Call &call = m_portal->calls.first();
        QCOMPARE(call.method, QStringLiteral("OpenFile"));
        QCOMPARE(call.title, QStringLiteral("画像を選ぶ"));
        QCOMPARE(call.parentWindow, QString());
        QCOMPARE(call.options.value(QStringLiteral("multiple")), QVariant(true));
        QCOMPARE(call.options.value(QStringLiteral("modal")), QVariant(false));
        QVERIFY(!call.options.value(QStringLiteral("handle_token")).toString().isEmpty());
        const QList<QPair<QString, QStringList>> filters{
            {QStringLiteral("画像"), {QStringLiteral("*.png"), QStringLiteral("*.jpg")}},
            {QStringLiteral("すべて"), {QStringLiteral("*")}}};
        QCOMPARE(call.filters, filters);
    }

    void theSaveDialogOffersTheSuggestedName()
    {
        m_portal->uris = {QStringLiteral("file:///home/u/%E5%A0%B1%E5%91%8A.pdf")};
        auto backend = picker();
        FilePickOptions options;
        options.title = QStringLiteral("保存");
        options.nameFilters = {QStringLiteral("PDF (*.pdf)")};
        const auto path = TestEnv::await(backend->pickSavePath(nullptr, options, QStringLiteral("報告.pdf")));
        QCOMPARE(path, std::optional<QString>(QStringLiteral("/home/u/報告.pdf")));
        QCOMPARE(m_portal->calls.first().method, QStringLiteral("SaveFile"));
        QCOMPARE(m_portal->calls.first().options.value(QStringLiteral("current_name")),
                 QVariant(QStringLiteral("報告.pdf")));
        QCOMPARE(m_dialog->saves, 0);
    }

    // Cancelled, or a choice of nothing this machine can read: nothing is picked, and the other
    // dialog is not asked in its place.
    void nothingChosenPicksNothing_data()
    {
        QTest::addColumn<uint>("response");
        QTest::addColumn<QStringList>("uris");
        QTest::newRow("cancelled") << 1u << QStringList();
        QTest::newRow("ended otherwise") << 2u << QStringList();
        QTest::newRow("only a remote file") << 0u << QStringList{QStringLiteral("sftp://host/x")};
    }
    void nothingChosenPicksNothing()
    {
        QFETCH(uint, response);
        QFETCH(QStringList, uris);
        m_portal->response = response;
        m_portal->uris = uris;
        auto backend = picker();
        const auto picked = TestEnv::await(backend->pickFiles(nullptr, {}));
        QVERIFY(!picked || picked->isEmpty());
        QVERIFY(!TestEnv::await(backend->pickSavePath(nullptr, {}, QStringLiteral("a.txt"))));
        QCOMPARE(m_dialog->opens + m_dialog->saves, 0);
    }

    // A portal that names the request otherwise (older versions) is heard where it says.
    void anOlderPortalsRequestPathIsFollowed()
    {
        m_portal->otherRequestPath = true;
        m_portal->uris = {QStringLiteral("file:///tmp/x.txt")};
        auto backend = picker();
        QCOMPARE(TestEnv::await(backend->pickFiles(nullptr, {})),
                 std::optional<QStringList>(QStringList{"/tmp/x.txt"}));
    }

    // A portal that takes the request and then leaves the bus picks nothing rather than waiting
    // for ever.
    void aPortalThatLeavesPicksNothing()
    {
        m_portal->silent = true;
        auto backend = picker();
        auto pick = backend->pickFiles(nullptr, {});
        QTRY_COMPARE(m_portal->calls.size(), 1);
        m_service.withdraw();
        QCOMPARE(TestEnv::await(std::move(pick), 5000), std::optional<QStringList>());
        QCOMPARE(m_dialog->opens, 0);
    }

    // Where no portal answers, the other dialog asks instead: no portal on the bus, a portal that
    // refuses, no session bus at all.
    void withoutAPortalTheDialogAsks_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::newRow("no portal on the bus") << "no portal";
        QTest::newRow("the portal refuses") << "refuses";
        QTest::newRow("no session bus") << "no bus";
    }
    void withoutAPortalTheDialogAsks()
    {
        QFETCH(QString, setting);
        QString client = m_service.clientName();
        if (setting == QLatin1String("no portal")) {
            m_service.withdraw();
        } else if (setting == QLatin1String("refuses")) {
            m_portal->refuse = true;
        } else {
            client = QStringLiteral("nobus-picker");
            QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/fernio-bus"), client);
        }
        auto backend = picker(client);
        QCOMPARE(TestEnv::await(backend->pickFiles(nullptr, {}), 15000),
                 std::optional<QStringList>(QStringList{"/from/the/dialog"}));
        QCOMPARE(TestEnv::await(backend->pickSavePath(nullptr, {}, QStringLiteral("a.txt")), 15000),
                 std::optional<QString>("/saved/by/the/dialog"));
        QCOMPARE(m_dialog->opens, 1);
        QCOMPARE(m_dialog->saves, 1);
        if (setting == QLatin1String("no bus")) {
            QDBusConnection::disconnectFromBus(client);
        }
    }

    void nameFiltersBecomePortalFilters_data()
    {
        QTest::addColumn<QString>("nameFilter");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("patterns");
        QTest::newRow("named") << "画像 (*.png *.jpg)"
                               << "画像" << QStringList{"*.png", "*.jpg"};
        QTest::newRow("trailing blank") << "PDF (*.pdf) "
                                        << "PDF" << QStringList{"*.pdf"};
        QTest::newRow("parentheses in the name") << "文書 (PDF) (*.pdf)"
                                                 << "文書 (PDF)" << QStringList{"*.pdf"};
        QTest::newRow("no name") << "(*.txt)"
                                 << "*.txt" << QStringList{"*.txt"};
        QTest::newRow("bare patterns") << "*.wav *.mp3"
                                       << "*.wav *.mp3" << QStringList{"*.wav", "*.mp3"};
    }
    void nameFiltersBecomePortalFilters()
    {
        QFETCH(QString, nameFilter);
        QFETCH(QString, name);
        QFETCH(QStringList, patterns);
        const PortalFilePickerBackend::Filter filter = PortalFilePickerBackend::filterFrom(nameFilter);
        QCOMPARE(filter.name, name);
        QCOMPARE(filter.patterns, patterns);
    }
};

APP_TEST(TestPortalFilePicker);
#include "test_portal_file_picker.moc"
