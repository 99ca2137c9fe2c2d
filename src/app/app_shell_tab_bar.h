#pragma once

#include <QWidget>

#include <functional>
#include <optional>

class QToolButton;
class QVariantAnimation;

// The shell's tab bar: a segmented control of "連絡帳", "電話" (narrow layout only) and
// "チャット" with the unread badge, flexible space, then the account avatar button. Assistive
// technology reads the segments as a tab list, the selected segment's tab as selected.
class AppShellTabBar : public QWidget {
    Q_OBJECT
public:
    AppShellTabBar(bool showPhoneSegment, std::function<void(int)> onSelect, std::function<void()> onAccount,
                   QWidget *parent = nullptr);

    void setSelectedIndex(int index);
    void setUnreadCount(int count);
    void setAvatarUrl(const std::optional<QString> &url);
    bool showsPhoneSegment() const { return m_showPhone; }
    // The text the chat segment's badge shows; empty when none is shown.
    QString badgeText() const;
    QToolButton *segmentButton(int index) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    class Segments;
    void rebuildAvatar();
    void updateSegments(bool animate);
    void updateChecks();

    bool m_showPhone;
    std::function<void(int)> m_onSelect;
    std::function<void()> m_onAccount;
    int m_selected = -1;
    int m_unread = 0;
    std::optional<QString> m_avatarUrl;
    Segments *m_segments = nullptr;
    QWidget *m_avatarSlot = nullptr;
    QWidget *m_avatar = nullptr;
};
