/*
 * Builds the connection diagnosis sheet and the microphone dialog, both awaited by their caller.
 * The sheet's constructor turns a diagnosis into labels on the layer's card, leaving out the
 * checks and the technical line when they are empty, and showIn() opens it over a widget. The
 * microphone dialog puts its text and links in a content widget, opens and waits; the links start
 * work of their own without ending that wait.
 */
#include "phone/phone_dialogs.h"

#include "base/one_shot.h"
#include "base/task_util.h"
#include "core/brand/app_variant.h"
#include "core/brand/brand.h"
#include "core/theme/app_theme.h"
#include "onboarding/microphone_permission.h"
#include "platform/url_launcher.h"
#include "ui/app_icons.h"
#include "ui/app_style.h"
#include "ui/in_window_dialog.h"
#include "ui/plain_label.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

ConnectionDiagnosisSheet::ConnectionDiagnosisSheet(const RegistrationDiagnosis &diagnosis, QWidget *parent)
    : ModalLayer(Placement::Bottom, parent)
{
    setObjectName(QStringLiteral("connectionDiagnosisSheet"));
    setAccessibleName(QStringLiteral("接続診断"));
    card()->setObjectName(QStringLiteral("diagnosisCard"));
    auto *layout = new QVBoxLayout(card());
    layout->setContentsMargins(20, 20, 20, 24);
    layout->setSpacing(10);

    auto *header = new QHBoxLayout;
    auto *icon = new QLabel(card());
    icon->setPixmap(appIconPixmap(AppIcon::Diagnosis, QColor::fromRgba(ThemeColors::primary), 24, devicePixelRatioF()));
    header->addWidget(icon);
    auto *heading = new PlainLabel(QStringLiteral("接続診断"), card());
    heading->setObjectName(QStringLiteral("diagnosisHeading"));
    header->addWidget(heading);
    header->addStretch(1);
    auto *confidence = new PlainLabel(confidenceLabel(diagnosis.confidence), card());
    confidence->setObjectName(QStringLiteral("diagnosisConfidence"));
    header->addWidget(confidence);
    layout->addLayout(header);

    auto *title = new PlainLabel(diagnosis.title, PlainLabel::Wrap::WordWrap, card());
    title->setObjectName(QStringLiteral("diagnosisTitle"));
    layout->addWidget(title);
    auto *explanation = new PlainLabel(diagnosis.explanation, PlainLabel::Wrap::WordWrap, card());
    explanation->setObjectName(QStringLiteral("diagnosisExplanation"));
    layout->addWidget(explanation);
    // Without checks the heading is left out too, so it never stands alone.
    if (!diagnosis.checks.isEmpty()) {
        auto *checksTitle = new PlainLabel(QStringLiteral("確認してください"), card());
        checksTitle->setObjectName(QStringLiteral("diagnosisChecksTitle"));
        layout->addWidget(checksTitle);
        for (const QString &item : diagnosis.checks) {
            auto *line = new PlainLabel(QStringLiteral("・ ") + item, PlainLabel::Wrap::WordWrap, card());
            line->setObjectName(QStringLiteral("diagnosisCheck"));
            layout->addWidget(line);
        }
    }
    if (!diagnosis.technicalDetails.isEmpty()) {
        auto *details = new PlainLabel(diagnosis.technicalDetails, PlainLabel::Wrap::WordWrap, card());
        details->setObjectName(QStringLiteral("diagnosisDetails"));
        // The mouse can select this line, so that it can be copied.
        details->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(details);
    }
}

QString ConnectionDiagnosisSheet::confidenceLabel(DiagnosisConfidence confidence)
{
    // There is no default case, so a compiler can warn when an enumerator is added without a
    // label. Low, and a value outside the enumerators, reach the last return.
    switch (confidence) {
    case DiagnosisConfidence::high:
        return QStringLiteral("可能性: 高");
    case DiagnosisConfidence::medium:
        return QStringLiteral("可能性: 中");
    case DiagnosisConfidence::low:
        break;
    }
    return QStringLiteral("可能性: 低");
}

QCoro::Task<> ConnectionDiagnosisSheet::showIn(QWidget *context)
{
    // The slot is held in the coroutine's frame across the wait, and nothing of the sheet is used
    // after it. The result itself is dropped.
    auto slot = resultSlot();
    openOver(context);
    co_await *slot;
}

QString microphoneDialogText()
{
    return QStringLiteral("マイクへのアクセスが許可されていない可能性があります。OS の設定で ")
           + AppVariant::displayName() + QStringLiteral(" のマイク使用を許可してから、もう一度発信してください。");
}

QCoro::Task<> showMicrophoneDialog(QWidget *context)
{
    auto *dialog = new InWindowDialog();
    dialog->setObjectName(QStringLiteral("microphoneDialog"));
    dialog->setTitle(QStringLiteral("マイクを使用できませんでした"));
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PlainLabel(microphoneDialogText(), PlainLabel::Wrap::WordWrap, content));
    // The two links leave the dialog open.
    auto *settings = makeButton(QStringLiteral("マイク設定を開く"), ButtonKind::Text, content);
    // With content as the context object, the connection ends when content is destroyed. The inner
    // coroutine lambda captures nothing: open is destroyed when the click handler returns, while
    // its coroutine may still be waiting, and captures would be gone by then.
    QObject::connect(settings, &QPushButton::clicked, content, [] {
        auto open = []() -> QCoro::Task<> {
            try {
                co_await MicrophonePermission::instance().openAppSettings();
            } catch (...) {}
        };
        // The click handler does not wait; an exception from opening the settings ends inside the
        // coroutine.
        fireAndForget(TASK_LABEL(MicrophonePermission::openAppSettings), open());
    });
    layout->addWidget(settings, 0, Qt::AlignLeft);
    // The guide link needs both the brand and a URL for its page; otherwise the settings link
    // stands alone.
    if (Brand::isFernio()) {
        if (const auto guide = Brand::guideUrl(QStringLiteral("/guide/microphone"))) {
            auto *how = makeButton(QStringLiteral("許可方法を見る"), ButtonKind::Text, content);
            // The handler runs after guide has gone out of scope, so it captures a copy of the
            // text.
            const QString url = *guide;
            QObject::connect(how, &QPushButton::clicked, content, [url] { UrlLauncher::open(QUrl(url)); });
            layout->addWidget(how, 0, Qt::AlignLeft);
        }
    }
    dialog->setContent(content);
    dialog->addButton(QStringLiteral("閉じる"), InWindowDialog::ButtonRole::Filled);
    co_await dialog->showIn(context);
}
