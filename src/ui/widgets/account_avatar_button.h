#pragma once

#include <QString>
#include <QToolButton>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// The account button of the tab bar: the user's picture, 24 by 24 and cut to a circle, or a
// generic account icon in the brand colour when there is no picture or it cannot be loaded. The
// picture is fetched without credentials. Its tooltip is the brand's user label.
class AccountAvatarButton : public QToolButton {
    Q_OBJECT
public:
    static constexpr int avatarSize = 24;

    AccountAvatarButton(std::optional<QString> avatarUrl, std::function<void()> onPressed, QWidget *parent = nullptr);

    // Whether the user's picture is shown (else the generic icon).
    bool showsPicture() const { return m_showsPicture; }

signals:
    // The picture's loading has ended; showsPicture() tells how.
    void pictureLoadFinished();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void showGenericIcon();
    void loadPicture();
    QCoro::Task<> showPictureFrom(QUrl url);

    std::optional<QString> m_avatarUrl;
    std::function<void()> m_onPressed;
    bool m_showsPicture = false;
};
