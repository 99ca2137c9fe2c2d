/*
 * Builds the fax send screen and the cover sheet form, each a set of widgets around a logic object
 * that it owns and serves as view. Input goes to the logic through setters and started tasks; the
 * logic answers with signals, on which refresh() redraws from its state, and with view calls for
 * messages, pickers and closing. In both screens a stack shows a busy page until the first load
 * ends and the scrolling form from then on. The Navigator moves between the screens and carries a
 * finished cover sheet back as a QVariant.
 */
#include "fax/ui/fax_send_screen.h"

#include "base/task_util.h"
#include "core/theme/app_theme.h"
#include "core/theme/theme_paint.h"
#include "fax/ui/fax_directory_pick.h"
#include "ui/app_icons.h"
#include "ui/app_style.h"
#include "ui/navigator.h"
#include "ui/plain_label.h"
#include "ui/text_limit.h"
#include "ui/top_bar.h"
#include "ui/widgets/app_message.h"
#include "ui/widgets/form_helpers.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTextCursor>
#include <QVBoxLayout>

namespace {
// The form stops widening here and stays centred in a wider window.
constexpr int columnWidth = 520;

using ThemePaint::primary;
QColor errorRed() { return QColor(0xB0, 0x00, 0x20); }

// An invalid colour, which is the default, leaves the palette's own text colour in place.
PlainLabel *makeLabel(const QString &text, QWidget *parent, bool bold = false, QColor color = QColor(),
                      bool wrap = false)
{
    auto *label = new PlainLabel(text, wrap ? PlainLabel::Wrap::WordWrap : PlainLabel::Wrap::NoWrap, parent);
    if (bold) {
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    }
    if (color.isValid()) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, color);
        label->setPalette(palette);
    }
    return label;
}

QPushButton *makeTextButton(const QString &text, AppIcon icon, QWidget *parent)
{
    auto *button = makeButton(text, ButtonKind::Text, parent);
    button->setIcon(appIcon(icon, primary(), 20));
    // Keeps 64 pixels beyond the text for the 20-pixel icon and the padding, so a crowded row
    // cannot squeeze the caption.
    button->setMinimumWidth(button->fontMetrics().horizontalAdvance(text) + 64);
    return button;
}

// A page with a scrolling, centred column; returns the column's layout.
QVBoxLayout *makeScrollingColumn(QStackedWidget *stack)
{
    auto *scroll = new QScrollArea(stack);
    // The page follows the width of the viewport, which is why the horizontal scroll bar can be
    // switched off.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus); // no Tab stop of its own
    auto *page = new QWidget;
    scroll->setWidget(page);
    auto *centre = new QHBoxLayout(page);
    centre->setContentsMargins(16, 16, 16, 24);
    auto *column = new QWidget(page);
    column->setMaximumWidth(columnWidth);
    // A box layout centres a widget whose maximum size is below its cell, so the capped column
    // needs no stretches beside it.
    centre->addWidget(column);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    // The column never gets less than its content needs; the page scrolls instead.
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    stack->addWidget(scroll);
    return layout;
}

QWidget *makeBusyPage(QStackedWidget *stack)
{
    auto *page = new QWidget(stack);
    auto *layout = new QVBoxLayout(page);
    auto *busy = makeBusyBar(page);
    // This bar is not switched by refresh(); it appears and disappears with its page in the stack.
    busy->show();
    layout->addWidget(busy, 0, Qt::AlignCenter);
    stack->addWidget(page);
    return page;
}

void closeAndTell(QWidget *screen, const QVariant &result, const std::optional<QString> &message)
{
    // Looked up before the pop, since the screen may be gone afterwards. The message is shown over
    // the navigator for the same reason.
    QPointer<Navigator> navigator = Navigator::of(screen);
    if (!navigator) {
        return;
    }
    navigator->pop(result);
    if (message) {
        showAppMessage(navigator, *message);
    }
}
} // namespace

// ---- send ------------------------------------------------------------------------------------

FaxSendScreen::FaxSendScreen(qint64 roomId, QByteArray pdfBytes, QString documentName, bool isCoverSheet,
                             QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("faxSendScreen"));
    // This screen is passed twice, as the view and as the QObject parent, so the logic goes away
    // together with the view it points to.
    m_logic = new FaxSendLogic(FaxSendSettings{roomId, std::move(pdfBytes), std::move(documentName), isCoverSheet},
                               this, this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(new TopBar(QStringLiteral("FAX で送信"), this));
    m_stack = new QStackedWidget(this);
    outer->addWidget(m_stack, 1);
    // The order of these two calls fixes the stack indexes, 0 for the busy page and 1 for the
    // form, and refresh() selects pages by those numbers.
    makeBusyPage(m_stack);
    QVBoxLayout *layout = makeScrollingColumn(m_stack);

    m_document = makeLabel(QStringLiteral("原稿: ") + m_logic->settings().documentName, this, true, QColor(), true);
    m_document->setObjectName(QStringLiteral("faxDocument"));
    layout->addWidget(m_document);
    m_cover = makeTextButton(QStringLiteral("送付状を付ける"), AppIcon::Fax, this);
    m_cover->setObjectName(QStringLiteral("faxAddCoverSheet"));
    // The answer depends only on the settings, which stay fixed after construction, so refresh()
    // does not need to repeat it.
    m_cover->setVisible(!m_logic->isCoverSheet());
    // A slot cannot wait for a coroutine, so the task is started and left to run, here and at the
    // other buttons. Its outcome comes back through the logic's signals and its calls to the view.
    connect(m_cover, &QPushButton::clicked, this,
            [this] { fireAndForget(TASK_LABEL(FaxSendLogic::createCoverSheet), m_logic->createCoverSheet()); });
    layout->addWidget(m_cover, 0, Qt::AlignLeft);
    m_error = makeLabel(QString(), this, false, errorRed(), true);
    m_error->setObjectName(QStringLiteral("faxError"));
    layout->addWidget(m_error);

    // Groups everything that sending needs, so that refresh() can hide it with one call when the
    // room cannot send.
    m_destinationBlock = new QWidget(this);
    auto *block = new QVBoxLayout(m_destinationBlock);
    block->setContentsMargins(0, 4, 0, 0);
    block->setSpacing(8);
    block->addWidget(makeLabel(QStringLiteral("発信元番号"), m_destinationBlock, true));
    m_senderNumber = makeLabel(QString(), m_destinationBlock);
    m_senderNumber->setObjectName(QStringLiteral("faxSenderNumber"));
    block->addWidget(m_senderNumber);
    auto *row = new QHBoxLayout;
    row->addWidget(makeLabel(QStringLiteral("送信先 FAX 番号"), m_destinationBlock, true));
    row->addStretch();
    m_directory = makeTextButton(QStringLiteral("連絡帳から選ぶ"), AppIcon::Person, m_destinationBlock);
    m_directory->setObjectName(QStringLiteral("faxPickFromDirectory"));
    connect(m_directory, &QPushButton::clicked, this,
            [this] { fireAndForget(TASK_LABEL(FaxSendLogic::pickFromDirectory), m_logic->pickFromDirectory()); });
    row->addWidget(m_directory);
    block->addLayout(row);
    m_destination = new QLineEdit(m_destinationBlock);
    m_destination->setObjectName(QStringLiteral("faxDestination"));
    m_destination->setAccessibleName(QStringLiteral("送信先 FAX 番号"));
    m_destination->setPlaceholderText(QStringLiteral("0XXXXXXXXXX"));
    m_destination->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    // ASCII digits only: full-width digits must not slip through.
    m_destination->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_destination));
    // The logic keeps its own copy of the number and never reads the edit, so each change is
    // passed on, whether typed or picked.
    connect(m_destination, &QLineEdit::textChanged, this,
            [this](const QString &text) { m_logic->setDestination(text); });
    // Enter does the same as the send button; the checks in send() serve both.
    connect(m_destination, &QLineEdit::returnPressed, this,
            [this] { fireAndForget(TASK_LABEL(FaxSendLogic::send), m_logic->send()); });
    // setText() fires textChanged, which stores the same digits in the logic again. It ends there,
    // because setDestination() emits nothing.
    connect(m_logic, &FaxSendLogic::destinationChanged, this,
            [this](const QString &text) { m_destination->setText(text); });
    block->addWidget(m_destination);
    m_send = makeButton(QStringLiteral("FAX を送信"), ButtonKind::Filled, m_destinationBlock);
    m_send->setObjectName(QStringLiteral("faxSend"));
    m_send->setIcon(appIcon(AppIcon::Send, QColor::fromRgba(ThemeColors::onPrimary), 20));
    connect(m_send, &QPushButton::clicked, this,
            [this] { fireAndForget(TASK_LABEL(FaxSendLogic::send), m_logic->send()); });
    block->addWidget(m_send);
    m_sendBusy = makeBusyBar(m_destinationBlock);
    block->addWidget(m_sendBusy, 0, Qt::AlignHCenter);
    layout->addWidget(m_destinationBlock);
    layout->addStretch();

    // The connection comes before the load, or a change reported early would be missed. The direct
    // refresh() gives the widgets their first state, with the busy page in front.
    connect(m_logic, &FaxSendLogic::changed, this, [this] { refresh(); });
    refresh();
    fireAndForget(TASK_LABEL(FaxSendLogic::loadSender), m_logic->loadSender());
}

// Takes everything from the logic and remembers nothing between calls, so it may run after any
// change and in any state.
void FaxSendScreen::refresh()
{
    m_stack->setCurrentIndex(m_logic->loading() ? 0 : 1);
    const bool sending = m_logic->sending();
    // Cover sheet, directory and number are locked during a send, so the screen keeps showing the
    // number in use and is not replaced by a cover sheet halfway.
    m_cover->setEnabled(!sending);
    // The error and the destination block never show together: once loaded, the logic has an error
    // text exactly when there is no sender that can send.
    m_error->setVisible(m_logic->errorText().has_value());
    m_error->setText(m_logic->errorText().value_or(QString()));
    m_destinationBlock->setVisible(m_logic->showsDestination());
    if (m_logic->sender()) {
        m_senderNumber->setText(m_logic->sender()->phoneNumber.value_or(QString()));
    }
    m_directory->setEnabled(!sending);
    m_destination->setEnabled(!sending);
    m_send->setEnabled(!sending);
    m_send->setText(sending ? QStringLiteral("送信中…") : QStringLiteral("FAX を送信"));
    m_sendBusy->setVisible(sending);
}

void FaxSendScreen::showMessage(const QString &text) { showAppMessage(this, text); }

// Closes with an empty result, since the message is all that the screen below gets from a send.
void FaxSendScreen::closeWithMessage(const QString &text) { closeAndTell(this, {}, text); }

QCoro::Task<std::optional<DirectoryEntry>> FaxSendScreen::pickEntry(QList<DirectoryEntry> entries)
{
    co_return co_await pickFaxEntry(this, QStringLiteral("連絡帳から FAX 番号を選ぶ"), std::move(entries));
}

QCoro::Task<std::optional<FaxCoverSheetResult>> FaxSendScreen::openCoverSheet(QByteArray pdf, QString name)
{
    // Hands on the form's own task without awaiting it, so this function is not a coroutine
    // itself.
    return FaxCoverSheetScreen::open(this, std::move(pdf), std::move(name));
}

QCoro::Task<std::optional<FaxCoverSheetResult>>
FaxCoverSheetScreen::open(QWidget *from, std::optional<QByteArray> pdfBytes, QString documentName)
{
    Navigator *navigator = Navigator::of(from);
    // With no navigator above the calling widget the form cannot be shown, which the caller sees
    // as a form left without a result.
    if (!navigator) {
        co_return std::nullopt;
    }
    const QVariant result = co_await navigator->push(
        new FaxCoverSheetScreen(std::move(pdfBytes), std::move(documentName)), FaxCoverSheetScreen::routeName);
    // closeWithResult() pops the form with a FaxCoverSheetResult. A form left without finishing
    // gives a variant that does not convert, and that becomes none.
    if (!result.canConvert<FaxCoverSheetResult>()) {
        co_return std::nullopt;
    }
    co_return result.value<FaxCoverSheetResult>();
}

void FaxSendScreen::replaceWithCoverSheet(const FaxCoverSheetResult &result)
{
    Navigator *navigator = Navigator::of(this);
    if (!navigator) {
        return;
    }
    // Copied before the pop, because m_logic belongs to this screen and may go with it.
    const qint64 roomId = m_logic->settings().roomId;
    // The new send screen takes this one's place, so back returns to the screen that opened the fax.
    navigator->pop();
    // The push ends only when the new screen is popped, so it is started and not awaited. The last
    // argument marks the document as a cover sheet, which keeps the new screen from offering
    // another one.
    fireAndForget(TASK_LABEL(FaxSendScreen::replaceWithCoverSheet),
                  navigator->push(new FaxSendScreen(roomId, result.pdfBytes, result.title(), true), routeName));
}

// ---- cover sheet -----------------------------------------------------------------------------

FaxCoverSheetScreen::FaxCoverSheetScreen(std::optional<QByteArray> pdfBytes, QString documentName, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("faxCoverSheetScreen"));
    m_logic = new FaxCoverSheetLogic(std::move(pdfBytes), std::move(documentName), this, this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(new TopBar(QStringLiteral("FAX 送付状の作成"), this));
    m_stack = new QStackedWidget(this);
    outer->addWidget(m_stack, 1);
    makeBusyPage(m_stack);
    QVBoxLayout *layout = makeScrollingColumn(m_stack);

    // The heading written last. As fields() keeps its groups together, comparing with it gives
    // three headings: "宛先", "差出人" and "内容".
    QString group;
    for (const auto &field : FaxCoverSheetLogic::fields()) {
        if (field.group != group) {
            group = field.group;
            auto *heading = new QHBoxLayout;
            // The first group starts at the top of the column and needs no gap; the later ones get
            // 10 pixels above them.
            heading->setContentsMargins(0, group == QStringLiteral("宛先") ? 0 : 10, 0, 0);
            heading->addWidget(makeLabel(group, this, true, primary()));
            heading->addStretch();
            if (group == QStringLiteral("宛先")) {
                // A directory entry fills recipient fields only, so the button belongs to this
                // heading and is created once.
                m_directory = makeTextButton(QStringLiteral("連絡帳から選ぶ"), AppIcon::Person, this);
                m_directory->setObjectName(QStringLiteral("coverPickFromDirectory"));
                connect(m_directory, &QPushButton::clicked, this, [this] {
                    fireAndForget(TASK_LABEL(FaxCoverSheetLogic::pickAddressee), m_logic->pickAddressee());
                });
                heading->addWidget(m_directory);
            }
            layout->addLayout(heading);
        }
        auto *label = makeLabel(field.label + (field.required ? QStringLiteral(" *") : QString()), this);
        layout->addWidget(label);
        if (field.key == QLatin1String("body")) {
            // The body has its own member and is not in m_lines, so loadValues() updates its
            // counter but never its text.
            m_body = new QPlainTextEdit(this);
            m_body->setObjectName(QStringLiteral("cover_body"));
            m_body->setAccessibleName(FaxCoverSheetLogic::spokenName(field));
            // Eight lines of text, plus 16 pixels for the frame and margins.
            m_body->setFixedHeight(8 * m_body->fontMetrics().lineSpacing() + 16);
            connect(m_body, &QPlainTextEdit::textChanged, this, [this] {
                const QString text = m_body->toPlainText();
                // The limit is read at every change and not captured, because loadDefaults() may
                // replace it after this connection is made.
                const QString cut = TextLimit::truncated(text, m_logic->bodyMax());
                if (cut.size() != text.size()) {
                    // setPlainText() would emit textChanged again. It is blocked because the lines
                    // below go on with the shortened text in this same run. The cursor must be
                    // moved as well, since replacing the text puts it at the start.
                    const QSignalBlocker block(m_body);
                    m_body->setPlainText(cut);
                    m_body->moveCursor(QTextCursor::End);
                }
                // Read from the widget again, so that the logic gets the text as it stands after a
                // cut.
                m_logic->setValue(QStringLiteral("body"), m_body->toPlainText());
                m_bodyCounter->setText(QStringLiteral("%1/%2")
                                           .arg(TextLimit::graphemeCount(m_body->toPlainText()))
                                           .arg(m_logic->bodyMax()));
            });
            layout->addWidget(m_body);
            // The handler above writes to this label, so it has to exist before the body's text
            // first changes.
            m_bodyCounter = makeLabel(QString(), this);
            m_bodyCounter->setAlignment(Qt::AlignRight);
            layout->addWidget(m_bodyCounter);
        } else {
            auto *edit = new QLineEdit(this);
            edit->setObjectName(QStringLiteral("cover_") + field.key);
            edit->setAccessibleName(FaxCoverSheetLogic::spokenName(field));
            if (field.telephone) {
                edit->setInputMethodHints(Qt::ImhDialableCharactersOnly);
            }
            // Captured by value together with edit, so each handler keeps its own field after the
            // loop has moved on.
            const QString key = field.key;
            connect(edit, &QLineEdit::textChanged, this, [this, key, edit](const QString &text) {
                if (key == QLatin1String("subject")) {
                    const QString cut = TextLimit::truncated(text, m_logic->subjectMax());
                    if (cut.size() != text.size()) {
                        // No signal is blocked here, unlike for the body: setText() runs this
                        // handler again. With a limit of 60 and 75 pasted letters, the outer call
                        // cuts the text and returns, and the nested call draws the counter and
                        // stores the shortened subject.
                        edit->setText(cut);
                        return;
                    }
                    m_subjectCounter->setText(
                        QStringLiteral("%1/%2").arg(TextLimit::graphemeCount(text)).arg(m_logic->subjectMax()));
                }
                m_logic->setValue(key, text);
            });
            layout->addWidget(edit);
            // loadValues() finds the edits through this map, so a line edit left out of it would
            // not show defaults or a picked addressee.
            m_lines.insert(field.key, edit);
            if (field.key == QLatin1String("subject")) {
                m_subjectCounter = makeLabel(QString(), this);
                m_subjectCounter->setAlignment(Qt::AlignRight);
                layout->addWidget(m_subjectCounter);
            }
        }
        // validate() reports required fields only, so the others need no label. A hidden label
        // takes no space in the column.
        if (field.required) {
            auto *error = makeLabel(QString(), this, false, errorRed());
            error->setObjectName(QStringLiteral("coverError_") + field.key);
            error->hide();
            layout->addWidget(error);
            m_errors.insert(field.key, error);
        }
    }

    layout->addWidget(makeLabel(QStringLiteral("本文の書類"), this, true, primary()));
    m_noDocument = makeLabel(QStringLiteral("書類がありません。送付状だけを作ります。"), this);
    m_noDocument->setObjectName(QStringLiteral("coverNoDocument"));
    layout->addWidget(m_noDocument);
    m_documentRow = new QWidget(this);
    auto *docRow = new QHBoxLayout(m_documentRow);
    docRow->setContentsMargins(0, 0, 0, 0);
    auto *icon = new QLabel(m_documentRow);
    // A pixmap has a fixed resolution, so it is given the pixel ratio to look sharp on dense
    // displays.
    icon->setPixmap(appIconPixmap(AppIcon::Document, primary(), 22, devicePixelRatioF()));
    docRow->addWidget(icon);
    m_documentName = new PlainLabel(QString(), m_documentRow);
    m_documentName->setObjectName(QStringLiteral("coverDocumentName"));
    // The Ignored policy lets a long name become narrower than its text; otherwise it would push
    // the button beside it out of the column.
    m_documentName->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    docRow->addWidget(m_documentName, 1);
    m_drop = makeTextButton(QStringLiteral("外す"), AppIcon::Close, m_documentRow);
    m_drop->setObjectName(QStringLiteral("coverDropDocument"));
    connect(m_drop, &QPushButton::clicked, this, [this] { m_logic->dropDocument(); });
    docRow->addWidget(m_drop);
    layout->addWidget(m_documentRow);

    // The caption is left empty because refresh() chooses it by the document and the running
    // state.
    m_create = makeButton(QString(), ButtonKind::Filled, this);
    m_create->setObjectName(QStringLiteral("coverCreate"));
    m_create->setIcon(appIcon(AppIcon::Document, QColor::fromRgba(ThemeColors::onPrimary), 20));
    connect(m_create, &QPushButton::clicked, this,
            [this] { fireAndForget(TASK_LABEL(FaxCoverSheetLogic::create), m_logic->create()); });
    layout->addSpacing(8);
    layout->addWidget(m_create);
    m_createBusy = makeBusyBar(this);
    layout->addWidget(m_createBusy, 0, Qt::AlignHCenter);
    layout->addStretch();

    // Both connections must stand before loadDefaults() starts. Its signals are what fills the
    // edits and brings the form to the front, and without them the busy page would stay.
    connect(m_logic, &FaxCoverSheetLogic::changed, this, [this] { refresh(); });
    connect(m_logic, &FaxCoverSheetLogic::valuesChanged, this, [this] { loadValues(); });
    loadValues();
    refresh();
    fireAndForget(TASK_LABEL(FaxCoverSheetLogic::loadDefaults), m_logic->loadDefaults());
}

void FaxCoverSheetScreen::loadValues()
{
    for (auto it = m_lines.cbegin(); it != m_lines.cend(); ++it) {
        // setText() moves the cursor and clears the undo history, so edits that already hold the
        // right text are left alone. Writing a changed one fires textChanged, which stores the
        // value again and cuts a subject over the limit.
        if (it.value()->text() != m_logic->value(it.key())) {
            it.value()->setText(m_logic->value(it.key()));
        }
    }
    // An edit that did not change fires no signal, yet its limit may be new: with a fetched limit
    // of 80, an empty subject goes from "0/60" to "0/80". Both counters are therefore redrawn on
    // every call.
    m_subjectCounter->setText(QStringLiteral("%1/%2")
                                  .arg(TextLimit::graphemeCount(m_lines.value(QStringLiteral("subject"))->text()))
                                  .arg(m_logic->subjectMax()));
    m_bodyCounter->setText(
        QStringLiteral("%1/%2").arg(TextLimit::graphemeCount(m_body->toPlainText())).arg(m_logic->bodyMax()));
}

void FaxCoverSheetScreen::refresh()
{
    m_stack->setCurrentIndex(m_logic->loading() ? 0 : 1);
    const bool creating = m_logic->creating();
    // Every error label is rewritten each time. A key without an error reads as an empty message,
    // which clears and hides the label of a field that has since passed.
    for (auto it = m_errors.cbegin(); it != m_errors.cend(); ++it) {
        const QString message = m_logic->fieldErrors().value(it.key());
        it.value()->setText(message);
        it.value()->setVisible(!message.isEmpty());
    }
    // The note and the document row are opposites, so exactly one is shown. Once the document is
    // dropped the note stays, as the logic takes a document only in its constructor.
    m_noDocument->setVisible(!m_logic->hasDocument());
    m_documentRow->setVisible(m_logic->hasDocument());
    m_documentName->setText(m_logic->shownDocumentName());
    m_drop->setEnabled(!creating);
    // The caption tells whether a document will be joined to the cover sheet. It is blank during
    // creation, when the busy bar below takes over.
    m_create->setText(creating ? QString()
                               : (m_logic->hasDocument() ? QStringLiteral("送付状と書類をまとめる")
                                                         : QStringLiteral("送付状を作る")));
    m_create->setEnabled(!creating);
    m_createBusy->setVisible(creating);
}

void FaxCoverSheetScreen::showMessage(const QString &text) { showAppMessage(this, text); }

void FaxCoverSheetScreen::closeWithResult(const FaxCoverSheetResult &result)
{
    // No message goes along, because the result itself leads the caller on; open() unpacks it from
    // the variant.
    closeAndTell(this, QVariant::fromValue(result), std::nullopt);
}

QCoro::Task<std::optional<DirectoryEntry>> FaxCoverSheetScreen::pickEntry(QList<DirectoryEntry> entries)
{
    co_return co_await pickFaxEntry(this, QStringLiteral("連絡帳から選ぶ"), std::move(entries));
}
