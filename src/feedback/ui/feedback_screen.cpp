/*
 * Builds the feedback form and keeps its widgets in step with FeedbackFormLogic, which holds the
 * state. Input goes one way: a chip, the text field, a switch or a button calls the logic. Results
 * come back through its changed signal, on which refresh() sets the widgets again from the logic,
 * thumbnails included. Picking images and sending are coroutines started with fireAndForget(), and
 * the logic can reach the user through the FeedbackView methods at the end. The constructor must
 * create the widgets that refresh() touches before it connects changed and calls refresh() itself.
 */
#include "feedback/ui/feedback_screen.h"

#include "base/task_util.h"
#include "feedback/feedback_service.h"
#include "feedback/ui/feedback_screen_parts.h"
#include "ui/accessibility.h"
#include "ui/app_icons.h"
#include "ui/app_style.h"
#include "ui/navigator.h"
#include "ui/plain_label.h"
#include "ui/text_limit.h"
#include "ui/top_bar.h"
#include "ui/widgets/app_message.h"
#include "ui/widgets/form_helpers.h"

#include <QBuffer>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

using namespace FeedbackScreenParts;

namespace {
// The widest the form grows; in a wider window the rest of the width stays empty.
constexpr int columnWidth = 480;
constexpr int thumbSize = 80;

QFrame *makeCardFrame(QWidget *parent)
{
    auto *card = new QFrame(parent);
    card->setObjectName(QStringLiteral("feedbackCard"));
    return card;
}

PlainLabel *makeHeading(const QString &text, QWidget *parent)
{
    auto *label = new PlainLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// A switch row: the check box with the title and the explanation below.
QCheckBox *addSwitchRow(QVBoxLayout *layout, const QString &title, const QString &note, const QString &name,
                        QWidget *parent)
{
    // The row is a child of parent and ends up at the bottom of layout. Only the check box is
    // returned, since the caller has nothing more to do with the note; the caller connects toggled
    // itself.
    auto *row = new QWidget(parent);
    auto *rowLayout = new QVBoxLayout(row);
    rowLayout->setContentsMargins(0, 4, 0, 4);
    rowLayout->setSpacing(2);
    auto *box = new QCheckBox(title, row);
    box->setObjectName(name);
    rowLayout->addWidget(box);
    auto *noteLabel = makeNote(note, row);
    noteLabel->setContentsMargins(24, 0, 0, 0);
    rowLayout->addWidget(noteLabel);
    layout->addWidget(row);
    return box;
}

// A thumbnail of a picked file with its remove badge.
class Thumbnail : public QWidget {
public:
    Thumbnail(const PickedFile &file, std::function<void()> onRemove, QWidget *parent) : QWidget(parent)
    {
        setFixedSize(thumbSize, thumbSize);
        setObjectName(QStringLiteral("feedbackThumbnail"));
        QImageReader reader;
        QBuffer *buffer = nullptr;
        // The bytes win over the path when both are set. The buffer is a child of the widget, so
        // it outlives the local reader, and QImageReader opens a device that is not open yet.
        if (!file.bytes.isEmpty()) {
            buffer = new QBuffer(this);
            buffer->setData(file.bytes);
            reader.setDevice(buffer);
        } else {
            reader.setFileName(file.path);
        }
        // The format is taken from the content, so an image with a misleading extension can still
        // be decoded. The auto transform applies the orientation stored in the file, so a photo
        // taken sideways is shown upright.
        reader.setDecideFormatFromContent(true);
        reader.setAutoTransform(true);
        // Scaling as part of the read means the widget doesn't keep a large photo at full size.
        // The result must cover a 160 px square: 4000 x 3000 becomes 213 x 160. Because the target
        // is square, a quarter turn by the auto transform doesn't change how it is covered. If the
        // size can't be told beforehand, the image is read unscaled.
        const QSize size = reader.size();
        if (size.isValid()) {
            reader.setScaledSize(size.scaled(thumbSize * 2, thumbSize * 2, Qt::KeepAspectRatioByExpanding));
        }
        // A failed read leaves a null image, and paintEvent() then draws the file name instead.
        m_image = reader.read();
        m_name = file.fileName;
        // Read as the picture of that file, its badge as what removes it.
        const QString name = m_name.isEmpty() ? QStringLiteral("画像") : m_name;
        Accessibility::describe(this, QAccessible::Graphic, name);
        auto *remove = new QToolButton(this);
        remove->setObjectName(QStringLiteral("removeScreenshot"));
        // The name is the user's file's: shown as it is, never read as markup.
        setPlainToolTip(remove, name + QStringLiteral("を削除"));
        remove->setAccessibleName(name + QStringLiteral("を削除"));
        remove->setIcon(appIcon(AppIcon::Close, Qt::white, 14));
        remove->setFixedSize(22, 22);
        remove->setCursor(Qt::PointingHandCursor);
        // Puts the 22 px badge 2 px from the top and right edges. It ends at y = 24, which is
        // where the name text begins in paintEvent().
        remove->move(thumbSize - 24, 2);
        QObject::connect(remove, &QToolButton::clicked, this, [onRemove] { onRemove(); });
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(rect(), 8, 8);
        p.setClipPath(clip);
        p.fillRect(rect(), QColor(0xEE, 0xEA, 0xE1));
        if (!m_image.isNull()) {
            // The image covers the tile and is centred, so what hangs over is clipped evenly. A
            // stored 213 x 160 image becomes 106 x 80 and is drawn at x = (80 - 106) / 2 = -13.
            const QImage shown = m_image.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
            p.drawImage(QPoint((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
        } else {
            QFont font = p.font();
            font.setPixelSize(11);
            p.setFont(font);
            p.setPen(softText());
            // On the 80 px tile this leaves a box 68 px wide and 50 px high, below the badge.
            const QRect box = rect().adjusted(6, 24, -6, -6);
            const QFontMetrics metrics(font);
            QString text = m_name;
            // Up to three lines, the last cut with an ellipsis.
            QStringList lines;
            while (!text.isEmpty() && lines.size() < 3) {
                // Starting at one character makes each pass consume text even if that character is
                // wider than the box. If 8 characters fit on a line, a name of 20 gives lines of
                // 8, 8 and 4; a name of 30 gives 8, 8 and the remaining 14 cut with an ellipsis.
                int n = 1;
                while (n < text.size() && metrics.horizontalAdvance(text.left(n + 1)) <= box.width()) {
                    ++n;
                }
                if (lines.size() == 2 && n < text.size()) {
                    lines << metrics.elidedText(text, Qt::ElideRight, box.width());
                    text.clear();
                } else {
                    lines << text.left(n);
                    text = text.mid(n);
                }
            }
            p.drawText(box, Qt::AlignLeft | Qt::AlignTop, lines.join(QLatin1Char('\n')));
        }
    }

private:
    QImage m_image;
    QString m_name;
};
} // namespace

FeedbackScreen::FeedbackScreen(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("feedbackScreen"));
    // Passed twice: first as the view the logic talks to, then as the QObject parent that deletes
    // it.
    m_logic = new FeedbackFormLogic(this, this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(new TopBar(QStringLiteral("お問い合わせ"), this));

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus); // no Tab stop of its own
    outer->addWidget(scroll, 1);
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("feedbackPage"));
    scroll->setWidget(page);
    auto *centre = new QHBoxLayout(page);
    centre->setContentsMargins(16, 12, 16, 24);
    auto *column = new QWidget(page);
    column->setMaximumWidth(columnWidth);
    centre->addWidget(column);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    layout->addWidget(
        new PlainLabel(QStringLiteral("バグ報告・ご要望などをお送りください。担当より追ってご連絡します。"),
                       PlainLabel::Wrap::WordWrap, column));

    layout->addWidget(makeHeading(QStringLiteral("種別"), column));
    // The chips in two rows, so they fit the narrowest window.
    auto *chips = new QWidget(column);
    auto *chipRows = new QVBoxLayout(chips);
    chipRows->setContentsMargins(0, 0, 0, 0);
    chipRows->setSpacing(6);
    QHBoxLayout *chipRow = nullptr;
    auto *group = new QButtonGroup(this);
    group->setExclusive(true);
    for (const auto &category : FeedbackFormLogic::categories()) {
        // Starts a new row for the first chip and whenever the current row holds three: five
        // categories would give rows of 3 and 2. The stretch counts as a layout item too, so it is
        // added only once the row is complete.
        if (!chipRow || chipRow->count() == 3) {
            if (chipRow) {
                chipRow->addStretch();
            }
            chipRow = new QHBoxLayout;
            chipRow->setSpacing(6);
            chipRows->addLayout(chipRow);
        }
        auto *chip = new QToolButton(chips);
        chip->setObjectName(QStringLiteral("category_") + category.key);
        chip->setText(category.label);
        chip->setCheckable(true);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setProperty("feedbackCategory", QStringLiteral("true"));
        // Whatever checks a chip (a click, Space, assistive technology's "Toggle") picks it.
        Accessibility::describe(chip, QAccessible::CheckBox, category.label);
        group->addButton(chip);
        chipRow->addWidget(chip);
        m_chips.append(chip);
        const QString key = category.key;
        connect(chip, &QToolButton::clicked, this, [this, key] { m_logic->setCategory(key); });
    }
    // Closes the last row, which the loop leaves without a stretch. This relies on categories()
    // not being empty, as chipRow is otherwise still null.
    chipRow->addStretch();
    layout->addWidget(chips);

    m_message = new QPlainTextEdit(column);
    m_message->setObjectName(QStringLiteral("feedbackMessage"));
    m_message->setAccessibleName(QStringLiteral("お問い合わせ内容"));
    m_message->setPlaceholderText(QStringLiteral("例: 設定画面が開けない、ボタンを押しても反応しない"));
    m_message->setFixedHeight(8 * m_message->fontMetrics().lineSpacing() + 16);
    layout->addWidget(m_message);
    m_counter = new PlainLabel(column);
    m_counter->setAlignment(Qt::AlignRight);
    layout->addWidget(m_counter);
    TextLimit::limit(m_message, FeedbackFormLogic::maxMessageLength, appMessageNotice(m_message));
    connect(m_message, &QPlainTextEdit::textChanged, this, [this] { limitMessage(); });

    auto *card = makeCardFrame(column);
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(14, 12, 14, 14);
    cardLayout->setSpacing(6);
    auto *headingRow = new QHBoxLayout;
    headingRow->addWidget(makeHeading(QStringLiteral("スクリーンショットを添付"), card));
    headingRow->addStretch();
    m_shotCount = new PlainLabel(card);
    m_shotCount->setObjectName(QStringLiteral("screenshotCount"));
    headingRow->addWidget(m_shotCount);
    cardLayout->addLayout(headingRow);
    cardLayout->addWidget(makeNote(QStringLiteral("不具合が発生した画面の画像を最大 3 枚まで添付できます。"), card));
    auto *thumbs = new QWidget(card);
    // The fixed height keeps the card from changing size as thumbnails come and go and the add
    // tile is hidden.
    thumbs->setFixedHeight(thumbSize);
    m_thumbRow = new QHBoxLayout(thumbs);
    m_thumbRow->setContentsMargins(0, 0, 0, 0);
    m_thumbRow->setSpacing(8);
    auto *add = new QToolButton(thumbs);
    add->setObjectName(QStringLiteral("addScreenshot"));
    add->setFixedSize(thumbSize, thumbSize);
    add->setIcon(appIcon(AppIcon::AddPhoto, primary(), 28));
    add->setIconSize(QSize(28, 28));
    add->setToolTip(QStringLiteral("画像を追加"));
    add->setAccessibleName(QStringLiteral("画像を追加"));
    add->setCursor(Qt::PointingHandCursor);
    m_addTile = add;
    connect(add, &QToolButton::clicked, this,
            [this] { fireAndForget(TASK_LABEL(FeedbackFormLogic::addScreenshots), m_logic->addScreenshots()); });
    // The tile and the stretch stay last in the row: rebuildThumbnails() inserts the thumbnails at
    // index 0 and up, in front of them.
    m_thumbRow->addWidget(add);
    m_thumbRow->addStretch();
    cardLayout->addWidget(thumbs);
    layout->addWidget(card);

    m_includeLog = addSwitchRow(layout, QStringLiteral("デバッグログを添付"),
                                QStringLiteral("不具合の解決に役立ちます。電話番号や認証情報は自動でマスクされます。"),
                                QStringLiteral("includeDebugLog"), column);
    connect(m_includeLog, &QCheckBox::toggled, this, [this](bool on) { m_logic->setIncludeLog(on); });
    m_includeCall = addSwitchRow(
        layout, QStringLiteral("最新の通話履歴を1件添付"),
        QStringLiteral(
            "発信・着信の不具合調査に役立ちます。直近 1 件のみ（相手番号・日時・発着信・通話時間）を送信します。"
            "通話相手の番号を含むため既定はオフです。"),
        QStringLiteral("includeLatestCall"), column);
    connect(m_includeCall, &QCheckBox::toggled, this, [this](bool on) { m_logic->setIncludeLatestCall(on); });

    auto *sendRow = new QWidget(column);
    auto *sendLayout = new QVBoxLayout(sendRow);
    sendLayout->setContentsMargins(0, 8, 0, 0);
    m_send = makeButton(QStringLiteral("送信"), ButtonKind::Filled, sendRow);
    m_send->setObjectName(QStringLiteral("feedbackSend"));
    connect(m_send, &QPushButton::clicked, this, [this] {
        // Copies the text once more, so that submit() works on exactly what the field holds at the
        // moment of the click.
        m_logic->setMessage(m_message->toPlainText());
        fireAndForget(TASK_LABEL(FeedbackFormLogic::submit), m_logic->submit());
    });
    sendLayout->addWidget(m_send);
    m_sendBusy = makeBusyBar(sendRow);
    sendLayout->addWidget(m_sendBusy, 0, Qt::AlignHCenter);
    layout->addWidget(sendRow);
    layout->addStretch();

    // Connected last, because refresh() dereferences the widgets created above. The direct call
    // then fills in the initial state, for which no signal arrives.
    connect(m_logic, &FeedbackFormLogic::changed, this, [this] { refresh(); });
    refresh();
}

// Cuts nothing itself, despite its name: it passes the current text to the logic and renews the
// counter. The limit is installed in the constructor with TextLimit::limit().
void FeedbackScreen::limitMessage()
{
    m_logic->setMessage(m_message->toPlainText());
    m_counter->setText(QStringLiteral("%1/%2")
                           .arg(TextLimit::graphemeCount(m_message->toPlainText()))
                           .arg(FeedbackFormLogic::maxMessageLength));
}

void FeedbackScreen::refresh()
{
    // Everything the user could edit is locked during a send, so the form can't change under the
    // running submit().
    const bool sending = m_logic->sending();
    for (int i = 0; i < m_chips.size(); ++i) {
        // The chips were appended in the order of categories(), so one index serves both. In an
        // exclusive group Qt ignores unchecking the checked button; the old chip goes off when the
        // new one is checked, so the order of the loop doesn't matter.
        m_chips[i]->setChecked(FeedbackFormLogic::categories().at(i).key == m_logic->category());
        m_chips[i]->setEnabled(!sending);
    }
    m_message->setReadOnly(sending);
    m_message->setEnabled(!sending);
    // Repeated from limitMessage() so that the counter has a text before the first edit.
    m_counter->setText(QStringLiteral("%1/%2")
                           .arg(TextLimit::graphemeCount(m_message->toPlainText()))
                           .arg(FeedbackFormLogic::maxMessageLength));
    // A changed value makes toggled fire and hands the logic the value it already holds. Should
    // that lead to another refresh(), it ends there, since setChecked() emits nothing when the
    // state is the same. The call switch below works alike.
    m_includeLog->setChecked(m_logic->includeLog());
    m_includeLog->setEnabled(!sending);
    m_includeCall->setChecked(m_logic->includeLatestCall());
    m_includeCall->setEnabled(!sending);
    m_shotCount->setText(
        QStringLiteral("%1 / %2").arg(m_logic->screenshots().size()).arg(FeedbackService::maxScreenshots));
    m_addTile->setVisible(m_logic->canAddScreenshot());
    // Also disabled while a picker is open, so a second click can't start another addScreenshots()
    // beside it.
    m_addTile->setEnabled(!sending && !m_logic->picking());
    m_send->setEnabled(!sending);
    // The button stays in its place without text while the busy bar below it is shown.
    m_send->setText(sending ? QString() : QStringLiteral("送信"));
    m_sendBusy->setVisible(sending);
    rebuildThumbnails();
}

void FeedbackScreen::rebuildThumbnails()
{
    // Called on each refresh(), so it returns while the number of screenshots is unchanged.
    // Otherwise toggling a switch, for example, could decode all the images again.
    if (m_shownShots == m_logic->screenshots().size()) {
        return;
    }
    // Deleting a widget also takes it out of its layout, so the thumbnail row needs no clearing of
    // its own.
    qDeleteAll(m_thumbs);
    m_thumbs.clear();
    const auto &shots = m_logic->screenshots();
    for (int i = 0; i < shots.size(); ++i) {
        // The captured index is valid only until the list changes. Removing the first of three
        // moves the others from 1 and 2 to 0 and 1, which is why all the thumbnails are made anew
        // with fresh indexes instead of dropping just one.
        auto *thumb = new Thumbnail(
            shots.at(i), [this, i] { m_logic->removeScreenshot(i); }, m_addTile->parentWidget());
        m_thumbRow->insertWidget(i, thumb);
        thumb->show();
        m_thumbs.append(thumb);
    }
    m_shownShots = static_cast<int>(shots.size());
}

void FeedbackScreen::showMessage(const QString &text) { showMessageOver(this, text); }

void FeedbackScreen::closeWithMessage(const QString &text)
{
    // Without a navigator there is nothing to close, so the message appears over this screen and
    // the screen stays.
    QPointer<Navigator> navigator = Navigator::of(this);
    if (!navigator) {
        showMessageOver(this, text);
        return;
    }
    // The widget for the message is chosen before pop(), and no member of this screen is used
    // afterwards, because the screen may be gone by then.
    QWidget *below = navigator;
    navigator->pop();
    showMessageOver(below, text);
}
