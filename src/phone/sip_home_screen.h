#pragma once

#include <QWidget>

#include <functional>
#include <optional>

// The phone home screen. This build shows a neutral page in its place; the shell already builds
// it with the settings the real screen takes.
class SIPHomeScreen : public QWidget {
    Q_OBJECT
public:
    struct Settings {
        // The dial pad takes the keyboard focus after the first frame and whenever this turns on.
        bool autofocus = false;
        // Absent: the build's variant decides; true: the SIP flavour; false: the chat flavour.
        std::optional<bool> sipFlavorOverride;
        // Handed on to the sign-in screen that the phone screen opens.
        std::function<void()> onEnterKioskSetup;
    };

    explicit SIPHomeScreen(Settings settings, QWidget *parent = nullptr);

    const Settings &settings() const { return m_settings; }
    void setAutofocus(bool autofocus);

private:
    Settings m_settings;
};
