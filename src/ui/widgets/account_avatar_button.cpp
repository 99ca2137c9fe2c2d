#include "ui/widgets/account_avatar_button.h"

#include "base/task_util.h"
#include "core/brand/brand_terms.h"
#include "core/theme/app_theme.h"
#include "platform/http_client.h"
#include "ui/widgets/decode_pixels_for.h"
#include "ui/widgets/widget_icons.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace {
QCoro::Task<> fetchPicture(QPointer<AccountAvatarButton> button, QUrl url, std::function<void(const QImage &)> done)
{
    QImage image;
    try {
        HttpRequest request;
        request.url = url; // no headers: the picture is public and gets no credentials
        const HttpResponse answer = co_await HttpClient::send(std::move(request));
        if (answer.status == 200 && button) {
            QBuffer buffer;
            buffer.setData(answer.body);
            buffer.open(QIODevice::ReadOnly);
            QImageReader reader(&buffer);
            const QSize original = reader.size();
            const int side = decodePixelsFor(button, AccountAvatarButton::avatarSize);
            if (original.isValid() && (original.width() > side || original.height() > side)) {
                // Decode small: only the covering square's worth of pixels is needed.
                reader.setScaledSize(original.scaled(side, side, Qt::KeepAspectRatioByExpanding));
            }
            image = reader.read();
        }
    } catch (...) {
        image = QImage();
    }
    if (button) {
        done(image);
    }
}
} // namespace

AccountAvatarButton::AccountAvatarButton(std::optional<QString> avatarUrl, std::function<void()> onPressed,
                                         QWidget *parent)
    : QToolButton(parent), m_avatarUrl(std::move(avatarUrl)), m_onPressed(std::move(onPressed))
{
    setObjectName(QStringLiteral("accountAvatarButton"));
    setAutoRaise(true);
    setIconSize(QSize(avatarSize, avatarSize));
    setFixedSize(avatarSize, avatarSize);
    setStyleSheet(QStringLiteral("QToolButton { padding: 0; margin: 0; border: none; }"));
    setCursor(Qt::PointingHandCursor);
    const QString label = BrandTerms::current().userLabel;
    setToolTip(label);
    setAccessibleName(label);
    connect(this, &QToolButton::clicked, this, [this] {
        if (m_onPressed) {
            m_onPressed();
        }
    });
    showGenericIcon();
    loadPicture();
}

void AccountAvatarButton::showGenericIcon()
{
    m_showsPicture = false;
    setIcon(widgetIcon(WidgetIcon::AccountCircle, QColor::fromRgba(ThemeColors::primary), avatarSize));
}

QPixmap AccountAvatarButton::circularPicture(const QImage &image, int size, qreal ratio)
{
    const int side = std::max(1, qRound(size * ratio));
    QPixmap out(side, side);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath circle;
    circle.addEllipse(QRectF(0, 0, side, side));
    painter.setClipPath(circle);
    // Cover the circle: scale the picture to fill it and cut what sticks out.
    const QImage scaled = image.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    painter.drawImage(QPoint((side - scaled.width()) / 2, (side - scaled.height()) / 2), scaled);
    painter.end();
    out.setDevicePixelRatio(ratio);
    return out;
}

void AccountAvatarButton::loadPicture()
{
    if (!m_avatarUrl || m_avatarUrl->trimmed().isEmpty()) {
        return;
    }
    const QUrl url(m_avatarUrl->trimmed());
    if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))) {
        return;
    }
    QPointer<AccountAvatarButton> self(this);
    fireAndForget(QStringLiteral("AccountAvatarButton"), fetchPicture(self, url, [self](const QImage &image) {
                      if (!self) {
                          return;
                      }
                      if (image.isNull()) {
                          self->showGenericIcon();
                      } else {
                          self->setIcon(QIcon(circularPicture(image, avatarSize, self->devicePixelRatioF())));
                          self->m_showsPicture = true;
                      }
                      emit self->pictureLoadFinished();
                  }));
}
