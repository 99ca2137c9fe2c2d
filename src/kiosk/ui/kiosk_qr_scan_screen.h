#pragma once

#include "kiosk/ui/kiosk_qr_scan_logic.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class KioskController;
class LayerHost;
class PlainLabel;
class QPushButton;
class QrScanner;

// The scanner's picture, scaled to cover the whole area (cut at the edges, never stretched).
// Without a camera it says so in its place and offers to read the code from an image file (a
// screenshot of the QR code the organisation sent).
class QrCameraView : public QWidget {
    Q_OBJECT
public:
    static inline const QString noCameraText = QStringLiteral("カメラを利用できません");
    static inline const QString pictureHintText =
        QStringLiteral("QR が写った画像ファイル（届いた QR のスクリーンショットなど）から読み取れます。");
    static inline const QString pickPictureText = QStringLiteral("画像ファイルから読み取る");

    explicit QrCameraView(bool available, QWidget *parent = nullptr);
    void setFrame(const QImage &frame);

    // Without a camera: its text and the button that picks a picture (null with a camera).
    PlainLabel *noCameraLabel() const { return m_noCamera; }
    QPushButton *pickPictureButton() const { return m_pickPicture; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_available;
    QImage m_frame;
    PlainLabel *m_noCamera = nullptr;
    QPushButton *m_pickPicture = nullptr;
};

// The kiosk set-up page: the camera's QR scanner over the whole page (or, without a camera, the
// way to pick a picture of the code), the guidance, and the state of the provisioning below it.
class KioskQrScanScreen : public QWidget {
    Q_OBJECT
public:
    struct Options {
        // Null: the system's camera. The page takes ownership.
        QrScanner *scanner = nullptr;
        KioskQrScanLogic::Dependencies dependencies;
    };

    static inline const QString titleText = QStringLiteral("据え置きモードで登録");
    static inline const QString guidanceText =
        QStringLiteral("管理画面（Chat > 電話機）で発行した QR を読み取ってください。");

    KioskQrScanScreen(KioskController *controller, std::function<void()> onActivated, QWidget *parent = nullptr);
    KioskQrScanScreen(KioskController *controller, std::function<void()> onActivated, Options options,
                      QWidget *parent = nullptr);
    ~KioskQrScanScreen() override;

    KioskQrScanLogic *logic() const { return m_logic; }
    QrCameraView *cameraView() const { return m_camera; }
    PlainLabel *statusLabel() const { return m_status; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    // The file dialog for a picture of the code; the picture goes to the scanner.
    QCoro::Task<> pickPicture();

    bool m_picking = false;
    KioskQrScanLogic *m_logic = nullptr;
    QrScanner *m_scanner = nullptr;
    QrCameraView *m_camera = nullptr;
    PlainLabel *m_status = nullptr;
    // The window's layers, for what the provisioning says after the page has gone.
    std::shared_ptr<QPointer<LayerHost>> m_host = std::make_shared<QPointer<LayerHost>>();
};
