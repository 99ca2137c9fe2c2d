#include "core/theme/app_theme.h"

#include <QStringList>

// The rules of screens' own widgets (by object name or by a property the screen sets), so that
// no screen calls setStyleSheet. Each block names the screen it serves.
namespace ThemeBuilder {

QStringList screenRules()
{
    using namespace ThemeColors;
    const QString P = cssColor(primary);
    const QString white = cssColor(surface);
    const QString strong = cssColor(strongText);
    QStringList rules;

    // Feedback form, history and thread.
    rules << QStringLiteral("QFrame#feedbackCard { background: #FFFFFF; border-radius: 12px; }")
          << QStringLiteral("QToolButton#removeScreenshot { background: rgba(0,0,0,0.6); border-radius: 11px; }")
          << QStringLiteral("QToolButton[feedbackCategory=\"true\"] { border: 1px solid #C9C2B4; border-radius: 14px; "
                            "padding: 4px 10px; background: #FFFFFF; }")
          << QStringLiteral("QToolButton[feedbackCategory=\"true\"]:checked { background: #213A70; color: #FFFFFF; "
                            "border-color: #213A70; }")
          << QStringLiteral("QPlainTextEdit#feedbackMessage { background: #FFFFFF; border: 1px solid #C9C2B4; "
                            "border-radius: 8px; padding: 6px; }")
          << QStringLiteral("QToolButton#addScreenshot { background: #F3EFE6; border: 1px dashed #B5AD9E; "
                            "border-radius: 8px; }")
          << QStringLiteral("QListView#historyList { background: #FFFFFF; }")
          << QStringLiteral("QFrame#feedbackThreadDivider { color: #E0D9CC; }")
          << QStringLiteral("QPlainTextEdit#replyField { background: #FFFFFF; border: 1px solid #C9C2B4; "
                            "border-radius: 8px; padding: 4px; }")
          << QStringLiteral("QFrame#userBubble { background: #FFFFFF; border-radius: 12px; }")
          << QStringLiteral("QFrame#operatorBubble { background: #DCE3F2; border-radius: 12px; }");

    // The room-call banner's end button.
    rules << QStringLiteral("QPushButton#roomCallEnd { background: white; color: %1; font-weight: bold; "
                            "font-size: 14px; border: none; border-radius: 8px; padding: 6px 16px; }")
                 .arg(cssColor(StateColors::callEndText))
          << QStringLiteral("QPushButton#roomCallEnd:pressed { background: #EDEDED; }");

    // Room settings, participants and files (the room admin widgets).
    const QString grey = cssColor(ScreenColors::roomAdminGrey);
    struct AdminText {
        const char *kind;
        QString color;
        int size;
        int weight;
    };
    const AdminText adminTexts[] = {
        {"body", strong, 14, 400},
        {"bold", strong, 14, 700},
        {"semiBold", strong, 14, 600},
        {"title", strong, 16, 700},
        {"small", grey, 12, 400},
        {"danger", cssColor(secondary), 14, 400},
        {"success", cssColor(StateColors::success), 14, 400},
    };
    for (const AdminText &t : adminTexts) {
        rules << QStringLiteral("QLabel[roomAdminText=\"%1\"] { color: %2; font-size: %3px; font-weight: %4; "
                                "background: transparent; }")
                     .arg(QLatin1String(t.kind), t.color)
                     .arg(t.size)
                     .arg(t.weight);
    }
    rules << QStringLiteral("QLabel[roomAdminOnOff=\"on\"], QLabel[roomAdminOnOff=\"off\"] { font-size: 14px; "
                            "font-weight: 700; background: transparent; }")
          << QStringLiteral("QLabel[roomAdminOnOff=\"on\"] { color: %1; }").arg(P)
          << QStringLiteral("QLabel[roomAdminOnOff=\"off\"] { color: %1; }").arg(grey)
          << QStringLiteral("QLabel[roomAdminIcon=\"true\"] { background: transparent; }")
          << QStringLiteral(
                 "QFrame[roomAdminCard=\"true\"] { background-color: %1; border: none; border-radius: 16px; }")
                 .arg(white)
          << QStringLiteral("QToolButton[roomAdminIconButton=\"true\"] { border: none; border-radius: 18px; "
                            "background: transparent; }")
          << QStringLiteral("QToolButton[roomAdminIconButton=\"true\"]:hover { background-color: %1; }")
                 .arg(cssColor(primary, 0.08));
    // Segments of one choice: joined into one pill, the chosen one tinted.
    rules << QStringLiteral("QPushButton[roomAdminSegment] { background-color: transparent; color: %1; "
                            "border: 1px solid %1; border-radius: 0px; padding: 8px 12px; font-size: 14px; }")
                 .arg(P)
          << QStringLiteral("QPushButton[roomAdminSegment=\"first\"], QPushButton[roomAdminSegment=\"only\"] { "
                            "border-top-left-radius: 18px; border-bottom-left-radius: 18px; }")
          << QStringLiteral("QPushButton[roomAdminSegment=\"last\"], QPushButton[roomAdminSegment=\"only\"] { "
                            "border-top-right-radius: 18px; border-bottom-right-radius: 18px; }")
          << QStringLiteral("QPushButton[roomAdminSegment=\"middle\"], QPushButton[roomAdminSegment=\"last\"] { "
                            "border-left: none; }")
          << QStringLiteral("QPushButton[roomAdminSegment]:checked { background-color: %1; font-weight: 700; }")
                 .arg(cssColor(primary, 0.14))
          << QStringLiteral("QPushButton[roomAdminSegment]:disabled { color: rgba(0, 0, 0, 0.38); "
                            "border-color: rgba(0, 0, 0, 0.2); }");
    rules << QStringLiteral("QPushButton[roomAdminChip=\"true\"] { background-color: transparent; color: %1; "
                            "border: 1px solid %2; border-radius: 16px; padding: 6px 12px; min-width: 20px; "
                            "font-size: 14px; }")
                 .arg(P, cssColor(0xFFBDBDBD))
          << QStringLiteral("QPushButton[roomAdminChip=\"true\"]:checked { background-color: %1; border-color: %2; "
                            "font-weight: 700; }")
                 .arg(cssColor(primary, 0.14), P)
          << QStringLiteral("QScrollArea#roomAdminScroll, QWidget#roomAdminContent { background: transparent; }")
          << QStringLiteral("QPlainTextEdit#announceText { border: 1px solid #BDBDBD; border-radius: 8px; "
                            "padding: 6px; background: white; }")
          << QStringLiteral("QPlainTextEdit#announceText:focus { border-color: #213A70; }");

    return rules;
}

} // namespace ThemeBuilder
