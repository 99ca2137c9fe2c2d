#pragma once

#include "platform/file_picker.h"

#include <QDBusConnection>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// The desktop's own file dialog, through the XDG desktop portal's file chooser on the session bus
// (org.freedesktop.portal.FileChooser): the dialog the user's desktop shows every program, which
// also works inside a sandbox. Where no portal answers (no session bus, no portal service, a
// portal without the file chooser) the fallback shows its dialog instead.
//
// The portal's dialog is never modal to the window: an incoming call stays answerable while it is
// open.
class PortalFilePickerBackend : public FilePickerBackend {
public:
    // bus: the connection to ask on; none takes the session bus, at the first pick. fallback: the
    // dialog where no portal answers; none takes the Qt file dialog.
    explicit PortalFilePickerBackend(std::function<QDBusConnection()> bus = {},
                                     std::unique_ptr<FilePickerBackend> fallback = {});
    ~PortalFilePickerBackend() override;

    QCoro::Task<std::optional<QStringList>> pickFiles(QWidget *context, FilePickOptions options) override;
    QCoro::Task<std::optional<QString>> pickSavePath(QWidget *context, FilePickOptions options,
                                                     QString suggestedName) override;

    static constexpr const char *service = "org.freedesktop.portal.Desktop";
    static constexpr const char *objectPath = "/org/freedesktop/portal/desktop";
    static constexpr const char *interfaceName = "org.freedesktop.portal.FileChooser";
    // How long the portal may take to accept a request (the dialog itself may stay open as long
    // as the user likes).
    static constexpr int callTimeoutMs = 10000;

    // One name filter of the dialog ("画像 (*.png *.jpg)") as the portal's filter: its name and
    // its glob patterns.
    struct Filter {
        QString name;
        QStringList patterns;
    };
    static Filter filterFrom(const QString &nameFilter);

private:
    // The chosen files' paths; none when cancelled. Throws when no portal answered.
    QCoro::Task<std::optional<QStringList>> ask(QWidget *context, QString method, QString title, QVariantMap options);

    std::function<QDBusConnection()> m_bus;
    std::unique_ptr<FilePickerBackend> m_fallback;
};
