#pragma once

#include <QFrame>
#include <QPushButton>

class PlainLabel;
class ToggleSwitch;

// The device-sync card under the account list: the cloud mark (a progress ring while a run is
// going on), "デバイス間で設定を同期する" with its help, the last-synced line and the switch.
class SipSyncSection : public QFrame {
    Q_OBJECT
public:
    explicit SipSyncSection(QWidget *parent = nullptr);

    ToggleSwitch *syncSwitch() const { return m_switch; }
    PlainLabel *subtitle() const { return m_subtitle; }
    // The stored switch value, whether a run is going on (the switch waits meanwhile), and the line
    // under the title.
    void showState(bool enabled, bool busy, const QString &subtitle);

private:
    QWidget *m_leading = nullptr;
    ToggleSwitch *m_switch = nullptr;
    PlainLabel *m_subtitle = nullptr;
};

// "今すぐ同期": its sync icon gives way to a small progress ring while a run is going on, and it
// waits meanwhile.
class SyncNowButton : public QPushButton {
    Q_OBJECT
public:
    explicit SyncNowButton(QWidget *parent = nullptr);
    void setBusy(bool busy);
};
