/*
 * Builds the style sheet rules for the widgets of individual screens, as a list of strings that
 * each hold a complete rule. screenRules() adds its own rules first and then appends the lists
 * from phoneRules() and chatRules(). Colours mostly come from the theme constants and pass through
 * cssColor(), with some written as plain values inside the rules. The phoneTones table is the one
 * piece of shared data: phoneRules() reads it by name to write selectors, and phoneToneName()
 * reads it by colour to give widgets the matching property value. Object names and property values
 * in the selectors must equal those set on the widgets, or a rule simply does not apply.
 */
#include "core/theme/app_theme.h"

#include <QStringList>

#include <initializer_list>

namespace {

// One row that ties a colour to its property value. The table is searched in both directions, by
// name in toneColor() and by colour in phoneToneName(), so names and colours both have to stay
// unique; with a duplicate, the search would stop at the first row and never reach the second.
struct PhoneTone {
    // Used both as the search key and as the text written into selectors. When it is renamed, the
    // name lists in the loops of phoneRules() must change too, because toneColor() has to find
    // every name they pass.
    const char *name;
    // The full ARGB value, alpha included. The rows hold opaque colours; tints are made later by
    // giving cssColor() an opacity, so a tint never needs a row of its own.
    QRgb color;
};

// The colours a phone widget takes at run time, each under the property value that picks it.
constexpr PhoneTone phoneTones[] = {
    {"green", ScreenColors::phoneGreen},    {"amber", ScreenColors::phoneAmber},
    {"red", ScreenColors::phoneRed},        {"darkBlue", ScreenColors::phoneDarkBlue},
    {"grey", ScreenColors::phoneGrey},      {"formBlue", ScreenColors::formBlue},
    {"formGreen", ScreenColors::formGreen}, {"formOrange", ScreenColors::formOrange},
};

// Finds a tone's colour by a linear search of phoneTones. The name must be in the table: there is
// no fallback value. The callers pass fixed names such as "green" or "formBlue", so a new name
// needs its table row before it is used in a loop.
QRgb toneColor(const char *name)
{
    for (const PhoneTone &tone : phoneTones) {
        // Compares the characters, not the pointers: the same literal written in a loop and in the
        // table need not share one address.
        if (qstrcmp(tone.name, name) == 0) {
            return tone.color;
        }
    }
    // Tells the compiler that the loop always returns. Reaching this point is undefined behaviour,
    // not an empty colour, which is why only names known to be in the table may be passed.
    Q_UNREACHABLE();
}

// The phone screens: the dialler (status chips, call card, dial pad, call buttons), the SIP
// account list, edit and advanced settings forms, call history, directory and the connection
// diagnosis sheet.
QStringList phoneRules()
{
    using namespace ThemeColors;
    using namespace ThemeBuilder;
    using ScreenColors::formDivider;
    using ScreenColors::formGrey;
    // The primary colour as style sheet text, converted once and reused for focus lines, hover
    // outlines and the SIP address text.
    const QString P = cssColor(primary);
    QStringList rules;

    // Texts by their part in a form or page.
    struct PhoneText {
        // The value of the label's phoneText property. A label whose value is not listed gets no
        // rule from this table.
        const char *kind;
        // Must end with a semicolon, because the loop below puts another declaration directly
        // after it.
        QString declarations;
    };
    // Kinds without a colour, such as "rowTitle", "emptyTitle" and "cardText", set only the font
    // and leave the text colour to other rules or the palette. The two codec kinds share one size
    // and differ in colour alone, so switching between them does not change the font size.
    const PhoneText texts[] = {
        {"sectionTitle",
         QStringLiteral("color: %1; font-size: 12px; font-weight: 700; padding-left: 4px;").arg(cssColor(formGrey))},
        {"sectionNote", QStringLiteral("color: %1; font-size: 12px; padding: 0 4px;").arg(cssColor(formGrey))},
        {"fieldCaption", QStringLiteral("color: %1; font-size: 12px;").arg(cssColor(softText))},
        {"fieldError", QStringLiteral("color: %1; font-size: 12px;").arg(cssColor(ScreenColors::formRed))},
        {"subtitle", QStringLiteral("color: %1; font-size: 12px;").arg(cssColor(formGrey))},
        {"rowTitle", QStringLiteral("font-size: 15px;")},
        {"switchTitle", QStringLiteral("color: %1; font-size: 15px;").arg(cssColor(strongText))},
        {"codecOn", QStringLiteral("color: %1; font-size: 15px;").arg(cssColor(strongText))},
        {"codecOff", QStringLiteral("color: %1; font-size: 15px;").arg(cssColor(formGrey))},
        {"emptyText", QStringLiteral("color: %1; font-size: 15px;").arg(cssColor(softText))},
        {"emptyTitle", QStringLiteral("font-size: 16px; font-weight: 600;")},
        {"emptyHint", QStringLiteral("color: %1; font-size: 13px;").arg(cssColor(softText))},
        {"cardText", QStringLiteral("font-size: 14px;")},
        {"sipUri", QStringLiteral("color: %1; font-size: 13px; padding-left: 4px;").arg(P)},
    };
    // Icons (a disabled one is greyed over its transparent background, not over the page colour).
    rules << QStringLiteral("QLabel[phoneIcon=\"true\"] { background: transparent; }");
    for (const PhoneText &t : texts) {
        // Adds the transparent background to every kind, so a label shows the card or page behind
        // it. For "rowTitle" the result is: QLabel[phoneText="rowTitle"] { font-size: 15px;
        // background: transparent; }. Both values go into one arg() call, which fills the
        // placeholders in a single pass and does not search the inserted text again.
        rules << QStringLiteral("QLabel[phoneText=\"%1\"] { %2 background: transparent; }")
                     .arg(QLatin1String(t.kind), t.declarations);
    }

    // Form cards, their fields, choices and buttons.
    rules << QStringLiteral("QFrame#formCard, QFrame#syncSection, QFrame#switchingCard { background-color: %1; "
                            "border-radius: 14px; }")
                 .arg(cssColor(surface))
          << QStringLiteral("QLineEdit#formLineEdit { background: transparent; border: none; "
                            "border-bottom: 1px solid %1; border-radius: 0px; padding: 4px 0px; "
                            "font-size: 15px; min-height: 24px; }")
                 .arg(cssColor(formDivider))
          << QStringLiteral("QLineEdit#formLineEdit:focus { border-bottom: 2px solid %1; }").arg(P)
          << QStringLiteral("QLineEdit#formLineEdit:read-only { border-bottom: 1px solid transparent; }")
          << QStringLiteral("QComboBox#formChoice { background-color: %1; color: %2; border: 1px solid %3; "
                            "border-radius: 8px; padding: 4px 10px; font-size: 15px; }")
                 .arg(cssColor(surface), cssColor(strongText), cssColor(formDivider))
          << QStringLiteral("QComboBox#formChoice:hover { border-color: %1; }").arg(P)
          << QStringLiteral("QComboBox#formChoice QAbstractItemView { background-color: %1; color: %2; "
                            "selection-background-color: %3; selection-color: %2; }")
                 .arg(cssColor(surface), cssColor(strongText), cssColor(primary, 0.12))
          << QStringLiteral("QScrollArea#centeredColumnScroll, QWidget#centeredColumnContent { background: "
                            "transparent; }")
          // A destructive wide button: red text and outline in every state.
          << QStringLiteral("QPushButton[phoneDanger=\"true\"], QPushButton[phoneDanger=\"true\"]:hover, "
                            "QPushButton[phoneDanger=\"true\"]:pressed, QPushButton[phoneDanger=\"true\"]:focus, "
                            "QPushButton[phoneDanger=\"true\"]:disabled { color: %1; border: 1px solid %1; "
                            "border-radius: 16px; background: transparent; }")
                 .arg(cssColor(ScreenColors::formRed))
          // Small flat icon buttons (the codec order arrows).
          << QStringLiteral("QPushButton[phoneIconButton=\"true\"] { background: transparent; border: none; "
                            "border-radius: 16px; }")
          << QStringLiteral("QPushButton[phoneIconButton=\"true\"]:hover { background-color: %1; }")
                 .arg(cssColor(primary, 0.08))
          << QStringLiteral("QPushButton#passwordEye { background: transparent; border: none; }")
          << QStringLiteral("QPushButton#advancedRow { background: transparent; border: none; text-align: left; }")
          << QStringLiteral("QPushButton#advancedRow:hover { background-color: %1; }").arg(cssColor(primary, 0.05))
          << QStringLiteral("QPushButton#addAccountButton { border-radius: 24px; padding: 0 22px; }");
    // The account edit screen's banners, tinted in their colour.
    for (const char *tone : {"formBlue", "formGreen", "formOrange"}) {
        // One lookup feeds both rules below, so a banner's tint and its text cannot drift apart.
        const QRgb color = toneColor(tone);
        // The frame takes the colour at a tenth of its strength and the text takes it in full. The
        // label has a property name of its own because QLabel derives from QFrame: a label
        // carrying phoneBanner would also match the frame rule and paint the tint a second time
        // over the banner.
        rules << QStringLiteral("QFrame[phoneBanner=\"%1\"] { background-color: %2; border-radius: 12px; }")
                     .arg(QLatin1String(tone), cssColor(color, 0.10))
              << QStringLiteral("QLabel[phoneBannerText=\"%1\"] { color: %2; font-size: 13px; "
                                "background: transparent; }")
                     .arg(QLatin1String(tone), cssColor(color));
    }

    // Lists.
    rules << QStringLiteral("QListView#callHistoryList { background-color: %1; }").arg(cssColor(surface))
          << QStringLiteral("QListView#directoryList, QListView#accountList { background: transparent; }");

    // The dialler: status row, sign-in prompt, call card, number and dial pad.
    const QString darkBlue = cssColor(ScreenColors::phoneDarkBlue);
    // Colours written as #555555 or #2B2B2B equal softText and strongText but are fixed text, so a
    // change to those constants does not reach them. The :disabled rules for the digit and the
    // letters look at the state of the label itself; Qt passes the disabled state of a parent
    // widget on to its children. A dial key's radius of 38 needs a key at least 76 pixels high and
    // wide, since Qt drops a radius larger than half the side.
    rules << QStringLiteral("QLabel#activeAccountLabel { color: #555555; font-size: 12px; }")
          << QStringLiteral("QFrame#loginPrompt { background: %1; border-radius: 12px; }")
                 .arg(cssColor(ScreenColors::phoneDarkBlue, 0.08))
          << QStringLiteral("QLabel#loginPromptText { color: %1; }").arg(darkBlue)
          // A stopped SIP agent, with its reconnect button.
          << QStringLiteral("QFrame#agentStoppedNotice { background: %1; border-radius: 12px; }")
                 .arg(cssColor(toneColor("red"), 0.10))
          << QStringLiteral("QLabel#agentStoppedText { color: %1; font-size: 13px; background: transparent; }")
                 .arg(cssColor(toneColor("red")))
          << QStringLiteral("QFrame#activeCallCard { background: white; border-radius: 12px; }")
          << QStringLiteral("QLabel#activeCallName { font-size: 16px; font-weight: 600; color: #2B2B2B; }")
          << QStringLiteral("QLabel#dialNumber { font-size: 30px; font-weight: 300; color: #2B2B2B; }")
          << QStringLiteral("QPushButton#dialKey { background: white; border: none; border-radius: 38px; }")
          << QStringLiteral("QPushButton#dialKey:pressed { background: #E6E6E6; }")
          << QStringLiteral("QLabel#dialKeyDigit { font-size: 26px; color: #2B2B2B; background: transparent; }")
          << QStringLiteral("QLabel#dialKeyLetters { font-size: 10px; color: #888888; background: transparent; }")
          // The keys wait while a call is being placed.
          << QStringLiteral("QLabel#dialKeyDigit:disabled { color: #B8B8B8; }")
          << QStringLiteral("QLabel#dialKeyLetters:disabled { color: #CCCCCC; }");
    // The tones that a status chip can show. "darkBlue" and the form tones have names in the table
    // but no chip rules, so a chip given one of them would get neither tint nor text colour here.
    // A new chip state needs its tone added to this list.
    for (const char *tone : {"green", "amber", "red", "grey"}) {
        const QRgb color = toneColor(tone);
        // A chip is a frame and a label with two separate properties, and both must be set to the
        // same tone. The frame is tinted at 12 percent, and the label stays transparent so that
        // this tint is not covered.
        rules << QStringLiteral("QFrame[phoneChip=\"%1\"] { background: %2; border-radius: 12px; }")
                     .arg(QLatin1String(tone), cssColor(color, 0.12))
              << QStringLiteral("QLabel[phoneChipText=\"%1\"] { color: %2; font-size: 12px; font-weight: 600; "
                                "background: transparent; }")
                     .arg(QLatin1String(tone), cssColor(color));
    }
    // The call card knows these two tones only. Any other value leaves the icon without its disc
    // and the label without its colour and size.
    for (const char *tone : {"darkBlue", "green"}) {
        const QRgb color = toneColor(tone);
        // The radius of 22 makes a full circle on a 44 pixel square icon; a smaller label would
        // lose its rounding, since Qt drops a radius beyond half the height.
        rules << QStringLiteral("QLabel[callCardIcon=\"%1\"] { background: %2; border-radius: 22px; }")
                     .arg(QLatin1String(tone), cssColor(color, 0.15))
              << QStringLiteral("QLabel[callCardLabel=\"%1\"] { color: %2; font-size: 13px; }")
                     .arg(QLatin1String(tone), cssColor(color));
    }
    // The round call buttons, in the colour of their action (the hold button changes it).
    for (const char *tone : {"green", "red", "darkBlue"}) {
        // The plain tone colour is kept as a QRgb here because the pressed state computes a darker
        // shade from it, which cannot be done on the finished text.
        const QRgb color = toneColor(tone);
        const QString name = QLatin1String(tone);
        // darker(115) divides the brightness by 1.15: the green's strongest channel, 201, falls to
        // about 175 while the hue stays. The disabled state keeps the colour at 0.4 opacity, so
        // the page shows through. The focus rule sets only the border, so it combines with the
        // pressed fill instead of replacing it. The radius of 35 fits a button of 70 by 70 pixels.
        rules << QStringLiteral("QPushButton[phoneRoundButton=\"%1\"] { background: %2; border: none; "
                                "border-radius: 35px; }")
                     .arg(name, cssColor(color))
              << QStringLiteral("QPushButton[phoneRoundButton=\"%1\"]:pressed { background: %2; }")
                     .arg(name, cssColor(QColor::fromRgba(color).darker(115)))
              << QStringLiteral("QPushButton[phoneRoundButton=\"%1\"]:disabled { background: %2; }")
                     .arg(name, cssColor(color, 0.4))
              << QStringLiteral("QPushButton[phoneRoundButton=\"%1\"]:focus { border: 3px solid %2; }").arg(name, P);
    }

    // The connection diagnosis sheet.
    rules << QStringLiteral("QFrame#diagnosisCard { background: white; border-top-left-radius: 16px; "
                            "border-top-right-radius: 16px; }")
          << QStringLiteral("QLabel#diagnosisHeading { font-size: 17px; font-weight: 600; }")
          << QStringLiteral("QLabel#diagnosisConfidence { background: #EEEEEE; color: #555555; border-radius: 10px; "
                            "padding: 2px 10px; font-size: 12px; }")
          << QStringLiteral("QLabel#diagnosisTitle { font-weight: bold; font-size: 15px; }")
          << QStringLiteral("QLabel#diagnosisExplanation { color: #555555; }")
          << QStringLiteral("QLabel#diagnosisChecksTitle { font-weight: bold; }")
          << QStringLiteral("QLabel#diagnosisDetails { color: #888888; font-size: 11px; }");
    return rules;
}

// The chat screens: the room list, a room (messages, composer, banners, sheets), search, the
// image viewers, the files list, the profile sheet and the AI agent settings.
QStringList chatRules()
{
    using namespace ThemeColors;
    using namespace ThemeBuilder;
    // Used below for the "on" notification chip. The room list's tabs and add button spell the
    // same colour as #213A70, so a change of the primary colour has to be made there as well.
    const QString P = cssColor(primary);
    QStringList rules;

    // Texts by their part on a page (centred empty and error texts, banner lines).
    struct ChatText {
        // The value of the label's chatText property; it selects exactly one row of the table.
        const char *kind;
        // The complete body of the rule. Unlike the phone texts, nothing is appended to it, so a
        // kind that must let a coloured banner show through has to state its transparent
        // background itself.
        QString declarations;
    };
    // The call banner's text colour. The fill of the join button further down is written as
    // #1B7F4B, the same value, so the two have to be changed together.
    const QString green = cssColor(StateColors::callInProgress);
    const QString soft = cssColor(softText);
    // The call, member, "secret" and "phoneHint" kinds declare a transparent background, while the
    // empty, plain and list kinds leave the background unset. A new kind meant for a tinted
    // surface should follow the first group.
    const ChatText texts[] = {
        {"empty", QStringLiteral("color: #8A8A8A; font-size: 15px;")},
        {"plain", QStringLiteral("font-size: 15px;")},
        {"listTitle", QStringLiteral("color: #2B2B2B; font-size: 16px; font-weight: 600;")},
        {"listHint", QStringLiteral("color: #6B6B6B; font-size: 13px;")},
        {"listError", QStringLiteral("color: #555555; font-size: 13px;")},
        {"callTitle",
         QStringLiteral("color: %1; font-size: 14px; font-weight: 600; background: transparent;").arg(green)},
        {"callMore",
         QStringLiteral("color: %1; font-size: 13px; font-weight: 600; background: transparent;").arg(green)},
        {"callJoin", QStringLiteral("color: #FFFFFF; font-size: 13px; font-weight: 600; background: transparent;")},
        {"membersMore",
         QStringLiteral("color: %1; font-size: 13px; font-weight: 600; background: transparent;").arg(soft)},
        {"membersCount",
         QStringLiteral("color: %1; font-size: 13px; font-weight: 400; background: transparent;").arg(soft)},
        {"secret", QStringLiteral("color: #4A3B7A; font-size: 13px; background: transparent;")},
        {"phoneHint", QStringLiteral("color: #2B2B2B; font-size: 13px; background: transparent;")},
    };
    for (const ChatText &t : texts) {
        // Both placeholders are filled in one pass, so the declarations are inserted exactly as
        // they stand in the table.
        rules << QStringLiteral("QLabel[chatText=\"%1\"] { %2 }").arg(QLatin1String(t.kind), t.declarations);
    }

    // The room list: its tab bar, tiles, sort button and the round add button.
    rules << QStringLiteral("QTabBar#chatRoomListTabs::tab { background: transparent; border: none; "
                            "padding: 14px 18px 12px 18px; font-size: 16px; color: #555555; "
                            "border-bottom: 3px solid transparent; }")
          << QStringLiteral("QTabBar#chatRoomListTabs::tab:selected { color: #213A70; border-bottom: 3px solid "
                            "#213A70; }")
          << QStringLiteral("QListView[roomTileList=\"true\"] { background: white; border: none; }")
          << QStringLiteral("QToolButton#chatRoomSort::menu-indicator { image: none; width: 0; }")
          << QStringLiteral("QToolButton#chatRoomAddButton { background: #213A70; border: none; border-radius: 16px; }")
          << QStringLiteral("QToolButton#chatRoomAddButton:hover { background: #2D4B8C; }");

    // A room: the message list, the banners and the business-closed mark.
    rules << QStringLiteral("MessageListView#messageList { background: transparent; }")
          << QStringLiteral("QWidget#callingBannerJoin { background: #1B7F4B; border-radius: 14px; }")
          << QStringLiteral("QToolButton#businessClosedIcon { border: none; background: transparent; padding: 0; }");

    // The composer: its field, round icon buttons (one radius per size), attachment chips,
    // notification chips and mention candidates.
    rules << QStringLiteral("QPlainTextEdit#composerText { background: #F2F2F2; border: none; border-radius: 18px; "
                            "padding: 6px 10px; color: #1A1A1A; }");
    // The numbers are the values of the composerIcon property. A button with another value matches
    // none of these rules, so a new size has to be added here.
    for (int size : {14, 18, 22}) {
        // Built once per size so that the normal, hover and disabled rules are sure to name the
        // same button.
        const QString selector = QStringLiteral("QToolButton[composerIcon=\"%1\"]").arg(size);
        // The radius is half of the size plus 14: size 14 gives 14, 18 gives 16 and 22 gives 18.
        // That is a full circle when the button is 14 pixels larger than its size value. The
        // disabled rule comes after the hover rule because both are equally specific and the later
        // one wins, so a disabled button under the pointer shows no tint. The hover colour is the
        // primary colour, 33, 58, 112, with a low alpha.
        rules << QStringLiteral("%1 { border: none; border-radius: %2px; background: transparent; }")
                     .arg(selector)
                     .arg((size + 14) / 2)
              << QStringLiteral("%1:hover { background: rgba(33, 58, 112, 20); }").arg(selector)
              << QStringLiteral("%1:disabled { background: transparent; }").arg(selector);
    }
    // A notification chip must hold "on" or "off", as both the outline and the padding come from
    // those two rules. They use the same border width and padding, so toggling a chip does not
    // change its size. Only the "off" chip reacts to hover; the "on" chip is already tinted.
    rules << QStringLiteral("QScrollArea[composerChips=\"true\"], QWidget[composerChipsContent=\"true\"] { "
                            "background: transparent; }")
          << QStringLiteral("QFrame#keptAttachmentChip, QFrame#pendingFileChip { border: 1px solid rgba(0, 0, 0, 40); "
                            "border-radius: 14px; background: #F7F7F7; }")
          << QStringLiteral("QToolButton[notifyChip=\"on\"] { border: 1px solid %1; border-radius: 14px; "
                            "padding: 3px 10px; background: rgba(33, 58, 112, 30); color: %1; }")
                 .arg(P)
          << QStringLiteral("QToolButton[notifyChip=\"off\"] { border: 1px solid rgba(0, 0, 0, 40); "
                            "border-radius: 14px; padding: 3px 10px; background: white; color: #333333; }")
          << QStringLiteral("QToolButton[notifyChip=\"off\"]:hover { background: rgba(33, 58, 112, 16); }")
          << QStringLiteral("QListWidget#mentionCandidates { border: 1px solid rgba(0, 0, 0, 40); "
                            "border-radius: 8px; background: white; margin: 0 12px; padding: 2px; }")
          << QStringLiteral("QListWidget#mentionCandidates::item { padding: 3px 6px; }");

    // The message and reaction sheets.
    rules << QStringLiteral("QWidget#quickReactionRow QToolButton { border: none; border-radius: 22px; }")
          << QStringLiteral("QWidget#quickReactionRow QToolButton:hover { background: rgba(0, 0, 0, 14); }")
          << QStringLiteral("QLabel#reactionUsersHeader { font-size: 16px; font-weight: 600; }")
          << QStringLiteral("QLabel#reactionUsersEmpty { color: #8A8A8A; font-size: 14px; padding: 12px 0; }")
          << QStringLiteral("QLabel#reactionUserName { font-size: 14px; }");

    // The image viewers (a picture of a message, a picture of the files list) on black.
    rules << QStringLiteral("QWidget#imageViewerScreen { background: black; }")
          << QStringLiteral("QToolButton#imageViewerBack { border: none; padding: 8px; }")
          << QStringLiteral("QToolButton#imageViewerBack:hover { background: rgba(255, 255, 255, 30); "
                            "border-radius: 20px; }")
          << QStringLiteral("QLabel#imageViewerFailure { color: white; font-size: 15px; background: transparent; }")
          << QStringLiteral("QToolButton#imageBack { background: transparent; border: none; padding: 12px; }")
          << QStringLiteral("QLabel#imageFailed { color: white; font-size: 14px; }")
          << QStringLiteral("QListView#roomFileList { background: white; }");

    // The profile sheet and the dialog that confirms a tapped number.
    rules << QStringLiteral("QLabel#profileName { font-size: 18px; font-weight: 700; color: #1A1A1A; }")
          << QStringLiteral("QLabel#profileRole { color: #555555; font-size: 13px; }")
          << QStringLiteral("QLabel#tappedNumber { font-size: 24px; font-weight: 600; }");

    // The AI agent settings: outlined boxes, tinted notes and the "count/limit" counters.
    rules << QStringLiteral("QFrame[aiAgentBox=\"true\"] { border: 1px solid #DDD6C8; border-radius: 12px; "
                            "background: transparent; }")
          << QStringLiteral("QLabel[aiAgentNote] { color: #2B2B2B; border-radius: 8px; padding: 10px 12px; "
                            "font-size: 13px; }")
          << QStringLiteral("QLabel[aiAgentNote=\"info\"] { background-color: #E3EEFB; }")
          << QStringLiteral("QLabel[aiAgentNote=\"warning\"] { background-color: #FFF3CD; }")
          << QStringLiteral("QLabel[aiAgentCounter] { font-size: 12px; font-weight: 400; background: transparent; }")
          << QStringLiteral("QLabel[aiAgentCounterBold=\"true\"] { font-weight: 700; }");
    // The counter's colour (below, at and over the limit) names its rule.
    for (const char *color : {"#757575", "#e64a19", "#e53935"}) {
        // The one argument fills both places, which gives for example:
        // QLabel[aiAgentCounter="#757575"] { color: #757575; }. The property value is compared as
        // text, so the screen has to set the same lower-case spelling; "#E53935" would match no
        // colour rule. Size and weight come from the general counter rule above, whatever the
        // value.
        rules << QStringLiteral("QLabel[aiAgentCounter=\"%1\"] { color: %1; }").arg(QLatin1String(color));
    }
    return rules;
}
} // namespace

// The reverse of toneColor(), for widgets that hold a colour and need the property value for it:
// phoneAmber gives "amber", while formRed, formGrey and formDivider have no row and give an empty
// string. A name in return does not promise a rule for every property; "amber" has chip rules but
// no round button rules. After changing such a property on a widget already shown, its style has
// to be polished again, because Qt does not re-evaluate property selectors by itself.
QString ScreenColors::phoneToneName(QRgb color)
{
    // The whole ARGB value has to match, so a tinted or half transparent version of a tone is not
    // found. Equal values under another constant are found: ThemeColors::primary also gives
    // "darkBlue".
    for (const PhoneTone &tone : phoneTones) {
        if (tone.color == color) {
            return QLatin1String(tone.name);
        }
    }
    // An unknown colour is an ordinary case here, unlike an unknown name in toneColor(): the empty
    // value matches none of the tone selectors.
    return {};
}

// The rules of screens' own widgets (by object name or by a property the screen sets), so that
// no screen calls setStyleSheet. Each block names the screen it serves.
namespace ThemeBuilder {

// Builds a new list on each call and keeps nothing between calls. The rules apply to the whole
// application, so an object name used in a selector here must not be given to an unrelated widget
// of the same type on another screen.
QStringList screenRules()
{
    using namespace ThemeColors;
    // Rules that spell out #213A70, such as the checked feedback category and the focused
    // announcement field, hold this same colour as fixed text and do not follow the constant.
    const QString P = cssColor(primary);
    const QString white = cssColor(surface);
    const QString strong = cssColor(strongText);
    // The order of the entries matters, since the later of two equally specific rules wins. The
    // segments below rely on this: the general rule gives square corners and a full border, and
    // the later ones refine it. "only" is named in both corner rules and so becomes a full pill,
    // while "middle" and "last" drop their left border so that neighbours share one line instead
    // of drawing two.
    QStringList rules;

    // Feedback form, history and thread.
    rules << QStringLiteral("QFrame#feedbackCard { background: #FFFFFF; border-radius: 12px; }")
          << QStringLiteral("QToolButton#removeScreenshot { background: rgba(0,0,0,0.6); border-radius: 11px; }")
          << QStringLiteral("QToolButton[feedbackCategory=\"true\"] { border: 1px solid #C9C2B4; border-radius: 14px; "
                            "padding: 4px 10px; background: #FFFFFF; }")
          << QStringLiteral("QToolButton[feedbackCategory=\"true\"]:checked { background: #213A70; color: #FFFFFF; "
                            "border-color: #213A70; }")
          // (the fax cover sheet's body takes the same look)
          << QStringLiteral("QPlainTextEdit#feedbackMessage, QPlainTextEdit#cover_body { background: #FFFFFF; "
                            "border: 1px solid #C9C2B4; border-radius: 8px; padding: 6px; }")
          << QStringLiteral("QToolButton#addScreenshot { background: #F3EFE6; border: 1px dashed #B5AD9E; "
                            "border-radius: 8px; }")
          << QStringLiteral("QListView#historyList { background: #FFFFFF; }")
          << QStringLiteral("QFrame#feedbackThreadDivider { color: #E0D9CC; }")
          << QStringLiteral("QPlainTextEdit#replyField { background: #FFFFFF; border: 1px solid #C9C2B4; "
                            "border-radius: 8px; padding: 4px; }")
          << QStringLiteral("QFrame#userBubble { background: #FFFFFF; border-radius: 12px; }")
          << QStringLiteral("QFrame#operatorBubble { background: #DCE3F2; border-radius: 12px; }");

    // The kiosk's QR code page.
    rules << QStringLiteral("QWidget#kioskQrScanScreen { background: %1; }").arg(cssColor(pageBackground));

    // The room-call banner's end button.
    rules << QStringLiteral("QPushButton#roomCallEnd { background: white; color: %1; font-weight: bold; "
                            "font-size: 14px; border: none; border-radius: 8px; padding: 6px 16px; }")
                 .arg(cssColor(StateColors::callEndText))
          << QStringLiteral("QPushButton#roomCallEnd:pressed { background: #EDEDED; }");

    // Room settings, participants and files (the room admin widgets).
    const QString grey = cssColor(ScreenColors::roomAdminGrey);
    // One text style of the room admin screens. All four values are required, because the loop
    // below writes size and weight into every rule.
    struct AdminText {
        const char *kind;
        // Already converted to style sheet text, so it can be inserted as it is.
        QString color;
        int size;
        // The style sheet's font weight, where 400 is normal, 600 semi-bold and 700 bold.
        int weight;
    };
    // The body, bold and semi-bold kinds differ in weight alone, so a label can switch between
    // them without changing its colour or font size.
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
        // The first arg() call fills %1 and %2 together, and each later call fills the lowest
        // number left, so size must come before weight. "title" ends up with 16px and 700; with
        // the two calls swapped it would ask for 700px. The transparent background lets the white
        // card show behind the text.
        rules << QStringLiteral("QLabel[roomAdminText=\"%1\"] { color: %2; font-size: %3px; font-weight: %4; "
                                "background: transparent; }")
                     .arg(QLatin1String(t.kind), t.color)
                     .arg(t.size)
                     .arg(t.weight);
    }
    // The shared font is set for the two exact values only, so a label with any other value gets
    // neither font nor colour from here. The icon button's radius of 18 makes a circle on a 36
    // pixel square button, visible only under the pointer because the button is otherwise
    // transparent.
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
    // The checked rule changes the border's colour but not its width, so the outline does not move
    // when a chip is chosen; the bold text can still need more room. A day chip carries both
    // properties: its selector names two attributes and is therefore more specific, which cuts the
    // side padding from 12 to 8 pixels and keeps everything else from the general chip rule.
    rules << QStringLiteral("QPushButton[roomAdminChip=\"true\"] { background-color: transparent; color: %1; "
                            "border: 1px solid %2; border-radius: 16px; padding: 6px 12px; min-width: 20px; "
                            "font-size: 14px; }")
                 .arg(P, cssColor(0xFFBDBDBD))
          << QStringLiteral("QPushButton[roomAdminChip=\"true\"]:checked { background-color: %1; border-color: %2; "
                            "font-weight: 700; }")
                 .arg(cssColor(primary, 0.14), P)
          << QStringLiteral("QPushButton[roomAdminChip=\"true\"][dayChip=\"true\"] { padding: 6px 8px; }")
          << QStringLiteral("QScrollArea#roomAdminScroll, QWidget#roomAdminContent { background: transparent; }")
          << QStringLiteral("QPlainTextEdit#announceText { border: 1px solid #BDBDBD; border-radius: 8px; "
                            "padding: 6px; background: white; }")
          << QStringLiteral("QPlainTextEdit#announceText:focus { border-color: #213A70; }");

    // Appends the strings of both lists one by one, so the result stays a flat list. Coming last,
    // these rules win over the ones above wherever a widget matches equally specific selectors
    // from both.
    rules << phoneRules() << chatRules();
    return rules;
}

} // namespace ThemeBuilder
