#include "kiosk/ui/kiosk_qr_scan_screen.h"

#include "core/theme/app_theme.h"
#include "platform/qr_scanner.h"
#include "ui/app_style.h"
#include "ui/plain_label.h"
#include "ui/top_bar.h"

#include <QApplication>
#include <QMetaObject>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace {

QFont pixelFont(int pixelSize)
{
    QFont f = QApplication::font();
    f.setPixelSize(pixelSize);
    return f;
}

} // namespace

QrCameraView::QrCameraView(bool available, QWidget *parent) : QWidget(parent), m_available(available)
{
    setObjectName(QStringLiteral("kioskQrCameraView"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumHeight(120);
}

void QrCameraView::setFrame(const QImage &frame)
{
    m_frame = frame;
    update();
}

void QrCameraView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0x20, 0x20, 0x20));
    if (!m_frame.isNull()) {
        // Scaled to cover: the larger of the two ratios, centred, cut at the edges.
        const QSize covered = m_frame.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
        const QRect target(QPoint((width() - covered.width()) / 2, (height() - covered.height()) / 2), covered);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(target, m_frame);
        return;
    }
    p.setPen(QColor(0xEE, 0xEE, 0xEE));
    p.setFont(pixelFont(ThemeMetrics::bodyLargeSize));
    p.drawText(rect().adjusted(16, 16, -16, -16), Qt::AlignCenter | Qt::TextWordWrap,
               m_available ? QString() : noCameraText);
}

KioskQrScanScreen::KioskQrScanScreen(KioskController *controller, std::function<void()> onActivated, QWidget *parent)
    : KioskQrScanScreen(controller, std::move(onActivated), Options{}, parent)
{}

KioskQrScanScreen::KioskQrScanScreen(KioskController *controller, std::function<void()> onActivated, Options options,
                                     QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("kioskQrScanScreen"));
    setAttribute(Qt::WA_StyledBackground);

    // The activated action takes this page away: it runs from the event loop, after the step
    // that finished the provisioning has returned.
    QPointer<QWidget> self(this);
    auto activated = [self, onActivated = std::move(onActivated)] {
        if (!self || !onActivated) {
            return;
        }
        QMetaObject::invokeMethod(qApp, onActivated, Qt::QueuedConnection);
    };
    m_logic = new KioskQrScanLogic(controller, activated, std::move(options.dependencies), this);
    m_scanner = options.scanner ? options.scanner : QrScanner::createCamera();
    m_scanner->setParent(this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new TopBar(titleText, this));
    m_camera = new QrCameraView(m_scanner->isAvailable(), this);
    layout->addWidget(m_camera, 1);

    auto *texts = new QWidget(this);
    auto *textLayout = new QVBoxLayout(texts);
    textLayout->setContentsMargins(24, 16, 24, 24);
    textLayout->setSpacing(8);
    auto *guidance = new PlainLabel(guidanceText, PlainLabel::Wrap::WordWrap, texts);
    guidance->setObjectName(QStringLiteral("kioskQrGuidance"));
    guidance->setAlignment(Qt::AlignCenter);
    guidance->setFont(pixelFont(ThemeMetrics::bodyMediumSize));
    textLayout->addWidget(guidance);
    m_status = new PlainLabel(QString(), PlainLabel::Wrap::WordWrap, texts);
    m_status->setObjectName(QStringLiteral("kioskQrStatus"));
    m_status->setAlignment(Qt::AlignCenter);
    m_status->setFont(pixelFont(ThemeMetrics::bodyMediumSize));
    textLayout->addWidget(m_status);
    layout->addWidget(texts);

    connect(m_scanner, &QrScanner::detected, m_logic, &KioskQrScanLogic::handleDetection);
    connect(m_scanner, &QrScanner::frame, m_camera, &QrCameraView::setFrame);
    connect(m_logic, &KioskQrScanLogic::changed, this, &KioskQrScanScreen::refresh);
    refresh();
    m_scanner->start();
}

KioskQrScanScreen::~KioskQrScanScreen()
{
    if (m_scanner) {
        m_scanner->stop();
    }
}

void KioskQrScanScreen::refresh()
{
    const auto &status = m_logic->statusText();
    m_status->setVisible(status.has_value());
    m_status->setText(status.value_or(QString()));
    setTextTone(m_status, m_logic->statusIsError() ? TextTone::Danger : TextTone::Strong);
}
