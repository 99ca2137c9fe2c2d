#pragma once

#include "ui/action_area.h"

class CircleAvatar;

// The round avatar of the profile card with its camera badge or upload ring; a press reports
// pressed().
class AccountAvatarSlot : public ActionArea {
    Q_OBJECT
public:
    static constexpr int avatarSize = 44;

    explicit AccountAvatarSlot(QWidget *parent = nullptr);
    CircleAvatar *avatar() const { return m_avatar; }
    // Camera badge or upload ring over the picture (neither while signed out).
    void setOverlay(bool signedIn, bool uploading);

signals:
    void pressed();

private:
    CircleAvatar *m_avatar = nullptr;
    QWidget *m_overlay = nullptr;
};
