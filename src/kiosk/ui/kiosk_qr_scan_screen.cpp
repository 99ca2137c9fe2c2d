/*
 * Builds the kiosk set-up page and connects a QR scanner to the logic that provisions the device.
 * Frames go from the scanner to the view, while codes and picture failures go to the logic, whose
 * changed signal leads back to refresh. Without a camera the view offers a button instead, and the
 * chosen file is decoded on another thread and handed to the same scanner, so both routes end in
 * the same signals. The buttons and the status text follow two flags, the logic's busy state and
 * the page's own picking state.
 */
#include "kiosk/ui/kiosk_qr_scan_screen.h"

#include "base/task_util.h"
#include "core/log/debug_logger.h"
#include "core/theme/app_theme.h"
#include "core/theme/theme_paint.h"
#include "platform/file_picker.h"
#include "platform/off_thread.h"
#include "platform/qr_scanner.h"
#include "ui/app_style.h"
#include "ui/layer_host.h"
#include "ui/plain_label.h"
#include "ui/top_bar.h"
#include "ui/widgets/app_message.h"

#include <QApplication>
#include <QFile>
#include <QMetaObject>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

// Availability is fixed here for the view's lifetime. With a camera no child widgets are made, so
// the label and button pointers stay null and callers must test them.
QrCameraView::QrCameraView(bool available, QWidget *parent) : QWidget(parent), m_available(available)
{
    setObjectName(QStringLiteral("kioskQrCameraView"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumHeight(120);
    if (m_available) {
        return;
    }
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 24, 32, 24);
    layout->setSpacing(12);
    layout->addStretch(1);
    m_noCamera = new PlainLabel(noCameraText, TextStyle::BodyLarge, PlainLabel::Wrap::WordWrap, this);
    m_noCamera->setObjectName(QStringLiteral("kioskQrNoCamera"));
    m_noCamera->setAlignment(Qt::AlignCenter);
    m_noCamera->setTextTone(TextTone::Strong);
    layout->addWidget(m_noCamera);
    auto *hint = new PlainLabel(pictureHintText, TextStyle::Body, PlainLabel::Wrap::WordWrap, this);
    hint->setObjectName(QStringLiteral("kioskQrPictureHint"));
    hint->setAlignment(Qt::AlignCenter);
    hint->setTextTone(TextTone::Soft);
    layout->addWidget(hint);
    layout->addSpacing(4);
    m_pickPicture = makeButton(pickPictureText, ButtonKind::Filled, this);
    m_pickPicture->setObjectName(QStringLiteral("kioskQrPickPicture"));
    layout->addWidget(m_pickPicture, 0, Qt::AlignHCenter);
    layout->addStretch(1);
}

void QrCameraView::setFrame(const QImage &frame)
{
    // Only the latest frame is kept: update() merges pending repaints, so frames that arrive
    // faster than the view paints are skipped rather than queued.
    m_frame = frame;
    update();
}

void QrCameraView::paintEvent(QPaintEvent *)
{
    if (!m_available) {
        // The page's background behind the labels and the button.
        return;
    }
    QPainter p(this);
    p.fillRect(rect(), QColor(0x20, 0x20, 0x20));
    if (!m_frame.isNull()) {
        // Scaled to cover: the larger of the two ratios, centred, cut at the edges.
        const QSize covered = m_frame.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
        // The offsets are zero or negative, which cuts the overhang evenly. A 640x480 frame in a
        // 300x400 view becomes 533x400 and starts at x = (300 - 533) / 2 = -116, y = 0. Before the
        // first frame only the dark fill shows.
        const QRect target(QPoint((width() - covered.width()) / 2, (height() - covered.height()) / 2), covered);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(target, m_frame);
    }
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
        // Queued on the application, not on the page: the page is checked only when the logic
        // calls this, and once queued the action runs even if the page is deleted first.
        QMetaObject::invokeMethod(qApp, onActivated, Qt::QueuedConnection);
    };
    if (!options.dependencies.tellStaff) {
        // The lambda holds its own share of m_host instead of the page pointer, so it still works
        // after the page is destroyed. The inner QPointer turns null with the window's layers, and
        // is null until the first show; the text is then dropped.
        options.dependencies.tellStaff = [host = m_host](const QString &text) {
            if (LayerHost *shown = *host) {
                showAppMessage(shown, text, std::nullopt, AppMessage::actionDurationMs);
            }
        };
    }
    // Must come after the tellStaff default is filled in, because the dependencies are moved away
    // here.
    m_logic = new KioskQrScanLogic(controller, activated, std::move(options.dependencies), this);
    m_scanner = options.scanner ? options.scanner : QrScanner::createCamera();
    // Reparenting takes ownership of a scanner passed in through the options as well as of one
    // created here.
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
    guidance->setFont(ThemePaint::pixelFont(QApplication::font(), ThemeMetrics::bodyMediumSize));
    textLayout->addWidget(guidance);
    m_status = new PlainLabel(QString(), PlainLabel::Wrap::WordWrap, texts);
    m_status->setObjectName(QStringLiteral("kioskQrStatus"));
    m_status->setAlignment(Qt::AlignCenter);
    m_status->setFont(ThemePaint::pixelFont(QApplication::font(), ThemeMetrics::bodyMediumSize));
    textLayout->addWidget(m_status);
    layout->addWidget(texts);

    connect(m_scanner, &QrScanner::detected, m_logic, &KioskQrScanLogic::handleDetection);
    connect(m_scanner, &QrScanner::pictureWithoutCode, m_logic, &KioskQrScanLogic::pictureWithoutCode);
    connect(m_scanner, &QrScanner::pictureNotRead, m_logic, &KioskQrScanLogic::pictureNotRead);
    connect(m_scanner, &QrScanner::frame, m_camera, &QrCameraView::setFrame);
    if (QPushButton *pick = m_camera->pickPictureButton()) {
        connect(pick, &QPushButton::clicked, this,
                [this] { fireAndForget(TASK_LABEL(KioskQrScanScreen::pickPicture), pickPicture()); });
    }
    connect(m_logic, &KioskQrScanLogic::changed, this, &KioskQrScanScreen::refresh);
    // Brings the widgets in line with the logic before any signal: there is no status yet, so the
    // empty label is hidden.
    refresh();
    // Started last, when the signals are connected and the widgets they reach exist.
    m_scanner->start();
}

KioskQrScanScreen::~KioskQrScanScreen()
{
    // Stops the scanner while the page's children are still alive; QWidget's destructor deletes
    // them afterwards.
    if (m_scanner) {
        m_scanner->stop();
    }
}

void KioskQrScanScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    *m_host = LayerHost::of(this);
}

// Must be called after each change of m_picking too, since the logic's changed signal covers only
// the logic's own state.
void KioskQrScanScreen::refresh()
{
    const auto &status = m_logic->statusText();
    m_status->setVisible(status.has_value());
    m_status->setText(status.value_or(QString()));
    setTextTone(m_status, m_logic->statusIsError() ? TextTone::Danger : TextTone::Strong);
    if (QPushButton *pick = m_camera->pickPictureButton()) {
        // A picture picked while a code is being registered would be dropped.
        pick->setEnabled(!m_logic->busy() && !m_picking);
    }
}

QCoro::Task<> KioskQrScanScreen::pickPicture()
{
    if (m_picking || m_logic->busy()) {
        co_return;
    }
    // Set before the first wait, so a second click while the dialog is open returns at the check
    // above. Each path that goes on with the page has to clear it again and refresh, or the button
    // would stay disabled.
    m_picking = true;
    refresh();
    FilePickOptions options;
    options.title = QStringLiteral("QR の画像を選択");
    options.nameFilters = {QStringLiteral("画像 (*.png *.jpg *.jpeg *.bmp *.gif *.webp)")};
    std::optional<QStringList> paths;
    bool failed = false;
    try {
        paths = co_await whileAlive(this, FilePicker::backend()->pickFiles(this, options));
    } catch (const std::exception &e) {
        DebugLogger::instance().log(QStringLiteral("kiosk-setup: 画像の選択に失敗"), e);
        failed = true;
    }
    if (failed) {
        m_picking = false;
        refresh();
        showAppMessage(this, QStringLiteral("ファイルを選択できませんでした"));
        co_return;
    }
    // No value, an empty list and an empty first path all count as nothing chosen and end without
    // a message. Of several paths only the first is read.
    if (!paths || paths->isEmpty() || paths->first().isEmpty()) {
        m_picking = false;
        refresh();
        co_return;
    }
    // Reading and decoding a large picture takes longer than a frame: off the UI thread. The page
    // stays "picking" meanwhile; it may be gone when the picture is ready.
    const auto readPicture = [path = paths->first()] {
        QFile file(path);
        // A file that cannot be opened and data that is no image both give a null QImage, so one
        // check after the wait covers both. The lambda owns a copy of the path and touches no
        // member, as it runs off the UI thread.
        return file.open(QIODevice::ReadOnly) ? QImage::fromData(file.readAll()) : QImage();
    };
    auto reading = runOffThread(readPicture);
    const QImage picture = co_await whileAlive(this, std::move(reading));
    // Cleared before the picture is handed on; from here the logic's busy state alone decides
    // whether the button is enabled.
    m_picking = false;
    refresh();
    if (picture.isNull()) {
        m_logic->pictureWithoutCode();
        co_return;
    }
    // Nothing is returned here: the outcome reaches the logic through the scanner signals
    // connected in the constructor.
    m_scanner->scanPicture(picture);
}
