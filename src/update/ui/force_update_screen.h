#pragma once

#include "update/app_version_status.h"

#include <QWidget>

class PlainLabel;
class QPushButton;

// The full-window screen of a version that may no longer be used. It refuses the back action, so
// it cannot be left; nothing in the application closes it. With an update URL its button opens
// it in the browser, and the screen stays.
class ForceUpdateScreen : public QWidget {
    Q_OBJECT
public:
    static inline const QString routeName = QStringLiteral("force-update");

    explicit ForceUpdateScreen(AppVersionStatus status, QWidget *parent = nullptr);

    const AppVersionStatus &status() const { return m_status; }
    PlainLabel *titleLabel() const { return m_title; }
    PlainLabel *messageLabel() const { return m_message; }
    // Absent (null) without a latest version.
    PlainLabel *latestLabel() const { return m_latest; }
    // Absent (null) without an update URL.
    QPushButton *updateButton() const { return m_updateButton; }

    // The sentence under the title for the running variant.
    static QString message();

    // Opens the update URL in the browser; a launcher that fails is only logged.
    void openUpdate();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    AppVersionStatus m_status;
    PlainLabel *m_title = nullptr;
    PlainLabel *m_message = nullptr;
    PlainLabel *m_latest = nullptr;
    QPushButton *m_updateButton = nullptr;
};
