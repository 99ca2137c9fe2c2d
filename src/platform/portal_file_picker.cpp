#include "platform/portal_file_picker.h"

#include "base/app_exception.h"
#include "base/one_shot.h"
#include "platform/dbus_call.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDebug>
#include <QGuiApplication>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>
#include <QWidget>

namespace {

// The portal's filter rules, a(sa(us)): a name and its rules, each a glob pattern (0) or a MIME
// type (1).
struct PortalFilterRule {
    uint kind = 0;
    QString pattern;
};
struct PortalFilter {
    QString name;
    QList<PortalFilterRule> rules;
};

QDBusArgument &operator<<(QDBusArgument &argument, const PortalFilterRule &rule)
{
    argument.beginStructure();
    argument << rule.kind << rule.pattern;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, PortalFilterRule &rule)
{
    argument.beginStructure();
    argument >> rule.kind >> rule.pattern;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const PortalFilter &filter)
{
    argument.beginStructure();
    argument << filter.name << filter.rules;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, PortalFilter &filter)
{
    argument.beginStructure();
    argument >> filter.name >> filter.rules;
    argument.endStructure();
    return argument;
}

} // namespace

Q_DECLARE_METATYPE(PortalFilterRule)
Q_DECLARE_METATYPE(PortalFilter)

namespace {

void registerFilterTypes()
{
    static const bool registered = [] {
        qDBusRegisterMetaType<PortalFilterRule>();
        qDBusRegisterMetaType<QList<PortalFilterRule>>();
        qDBusRegisterMetaType<PortalFilter>();
        qDBusRegisterMetaType<QList<PortalFilter>>();
        return true;
    }();
    Q_UNUSED(registered);
}

// The dialog's name filters as the portal's "filters" option; no option without filters.
QVariantMap filterOptions(const QStringList &nameFilters)
{
    if (nameFilters.isEmpty()) {
        return {};
    }
    QList<PortalFilter> filters;
    for (const QString &nameFilter : nameFilters) {
        const PortalFilePickerBackend::Filter parsed = PortalFilePickerBackend::filterFrom(nameFilter);
        PortalFilter filter{parsed.name, {}};
        for (const QString &pattern : parsed.patterns) {
            filter.rules.append(PortalFilterRule{0, pattern});
        }
        filters.append(filter);
    }
    return {{QStringLiteral("filters"), QVariant::fromValue(filters)}};
}

// The window the dialog belongs to, as the portal names windows ("x11:<id>"); empty where it has
// no name for it (Wayland needs an exported handle, which Qt 6.4 cannot give).
QString parentWindow(QWidget *context)
{
    QWidget *window = context ? context->window() : nullptr;
    if (window && QGuiApplication::platformName() == QLatin1String("xcb")) {
        return QStringLiteral("x11:") + QString::number(window->winId(), 16);
    }
    return {};
}

// Waits for the portal's answer to one request: the Response signal of its request object, or the
// portal leaving the bus (no answer will come then).
class PortalResponse : public QObject {
    Q_OBJECT
public:
    OneShot<std::optional<QStringList>> picked;

public slots:
    void onResponse(uint response, const QVariantMap &results)
    {
        // 0: chosen, 1: cancelled by the user, 2: ended otherwise.
        if (response != 0) {
            picked.set(std::nullopt);
            return;
        }
        QStringList paths;
        for (const QString &uri : results.value(QStringLiteral("uris")).toStringList()) {
            const QUrl url(uri);
            // Only files on this machine can be read; anything else the portal names is left out.
            if (url.isLocalFile()) {
                paths << url.toLocalFile();
            }
        }
        picked.set(paths);
    }
    void onPortalGone() { picked.set(std::nullopt); }
};

constexpr const char *requestInterface = "org.freedesktop.portal.Request";

} // namespace

PortalFilePickerBackend::PortalFilePickerBackend(std::function<QDBusConnection()> bus,
                                                 std::unique_ptr<FilePickerBackend> fallback)
    : m_bus(std::move(bus)), m_fallback(fallback ? std::move(fallback) : std::make_unique<DialogFilePickerBackend>())
{}

PortalFilePickerBackend::~PortalFilePickerBackend() = default;

PortalFilePickerBackend::Filter PortalFilePickerBackend::filterFrom(const QString &nameFilter)
{
    // "Name (*.a *.b)", as Qt's dialogs take them; a filter without a name is its own name.
    static const QRegularExpression named(QStringLiteral("^(.*)\\(([^()]*)\\)\\s*$"));
    const QRegularExpressionMatch match = named.match(nameFilter);
    const QString patterns = match.hasMatch() ? match.captured(2) : nameFilter;
    Filter filter;
    filter.name = match.hasMatch() ? match.captured(1).trimmed() : nameFilter.trimmed();
    filter.patterns = patterns.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (filter.name.isEmpty()) {
        filter.name = filter.patterns.join(QLatin1Char(' '));
    }
    return filter;
}

QCoro::Task<std::optional<QStringList>> PortalFilePickerBackend::ask(QWidget *context, QString method, QString title,
                                                                     QVariantMap options)
{
    QDBusConnection bus = m_bus ? m_bus() : QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        throw AppException(QStringLiteral("no session bus"));
    }
    registerFilterTypes();
    // The request's object path is known before the call (the portal names it after our unique
    // name and this token), so its answer cannot come before we listen for it.
    const QString token = QStringLiteral("fernio") + QString::number(QRandomGenerator::global()->generate());
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("modal"), false);
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    QString handle = QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender + QLatin1Char('/') + token;

    PortalResponse response;
    const QString portal = QString::fromLatin1(service);
    const auto listen = [&](const QString &path, bool on) {
        const QString request = QString::fromLatin1(requestInterface);
        const char *slot = SLOT(onResponse(uint, QVariantMap));
        if (on) {
            bus.connect(portal, path, request, QStringLiteral("Response"), &response, slot);
        } else {
            bus.disconnect(portal, path, request, QStringLiteral("Response"), &response, slot);
        }
    };
    listen(handle, true);
    QDBusServiceWatcher watcher(portal, bus, QDBusServiceWatcher::WatchForUnregistration);
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceUnregistered, &response, &PortalResponse::onPortalGone);

    QDBusMessage call = QDBusMessage::createMethodCall(portal, QString::fromLatin1(objectPath),
                                                       QString::fromLatin1(interfaceName), method);
    call << parentWindow(context) << title << options;
    QDBusMessage reply;
    try {
        reply = co_await callDBus(bus, call, callTimeoutMs);
    } catch (...) {
        listen(handle, false);
        throw;
    }
    // An older portal may name the request otherwise: listen where it says.
    const QString given = reply.arguments().value(0).value<QDBusObjectPath>().path();
    if (!given.isEmpty() && given != handle) {
        listen(handle, false);
        handle = given;
        listen(handle, true);
    }
    std::optional<QStringList> picked = co_await response.picked;
    listen(handle, false);
    co_return picked;
}

QCoro::Task<std::optional<QStringList>> PortalFilePickerBackend::pickFiles(QWidget *context, FilePickOptions options)
{
    QPointer<QWidget> window(context);
    QVariantMap portalOptions = filterOptions(options.nameFilters);
    portalOptions.insert(QStringLiteral("multiple"), options.multiple);
    try {
        co_return co_await ask(context, QStringLiteral("OpenFile"), options.title, portalOptions);
    } catch (const AppException &e) {
        qInfo().noquote() << "FilePicker: ポータルのファイル選択を使えないので Qt のダイアログを出す:" << e.message();
    }
    co_return co_await m_fallback->pickFiles(window, std::move(options));
}

QCoro::Task<std::optional<QString>> PortalFilePickerBackend::pickSavePath(QWidget *context, FilePickOptions options,
                                                                          QString suggestedName)
{
    QPointer<QWidget> window(context);
    QVariantMap portalOptions = filterOptions(options.nameFilters);
    portalOptions.insert(QStringLiteral("current_name"), suggestedName);
    try {
        const std::optional<QStringList> paths =
            co_await ask(context, QStringLiteral("SaveFile"), options.title, portalOptions);
        if (!paths || paths->isEmpty()) {
            co_return std::nullopt;
        }
        const QString path = paths->first();
        co_return path;
    } catch (const AppException &e) {
        qInfo().noquote() << "FilePicker: ポータルのファイル保存を使えないので Qt のダイアログを出す:" << e.message();
    }
    co_return co_await m_fallback->pickSavePath(window, std::move(options), std::move(suggestedName));
}

#include "portal_file_picker.moc"
