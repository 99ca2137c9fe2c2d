/*
 * Shows a room's files as a list filtered by chips and carries out on the screen what the logic
 * asks for. Chips, row presses and menu choices call RoomFilesLogic; its stateChanged leads to
 * refresh(), which copies the state into the chips, the stacked pages and the model. A delegate
 * paints the rows straight from the model, and a thumbnail appears in a later repaint once
 * ImageLoader reports it. Pointer, keyboard and accessibility control all reach the row menu
 * through openFileMenu(). Pictures open on a page of their own above the list.
 */
#include "chat/screens/files/room_files_screen.h"

#include "base/app_exception.h"
#include "base/task_util.h"
#include "chat/screens/room_admin_page.h"
#include "chat/screens/room_admin_widgets.h"
#include "chat/screens/room_pictures.h"
#include "chat/services/chat_api_service.h"
#include "core/log/debug_logger.h"
#include "core/theme/app_theme.h"
#include "platform/downloads.h"
#include "ui/accessibility.h"
#include "ui/accessible_rows.h"
#include "ui/app_icons.h"
#include "ui/app_style.h"
#include "ui/in_window_dialog.h"
#include "ui/navigator.h"
#include "ui/option_sheet.h"
#include "ui/plain_label.h"
#include "ui/top_bar.h"
#include "ui/widgets/app_message.h"

#include <QAbstractListModel>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtMath>

using namespace RoomAdminUi;
using namespace RoomFilesRules;

// The files of the current list as rows of a list view.
class RoomFileListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    void setFiles(const QList<RoomFile> &files)
    {
        // A full reset, as the new list may share nothing with the old one. The view loses its
        // current row with it, so the menu key has no target until a row becomes current again.
        beginResetModel();
        m_files = files;
        endResetModel();
    }
    // The row must be in range. The reference holds until the next setFiles(), so code that waits,
    // such as openFileMenu(), takes the file by value.
    const RoomFile &file(int row) const { return m_files.at(row); }
    int rowCount(const QModelIndex &parent = {}) const override
    {
        // A flat list: rows have no children, so a valid parent has none to count.
        return parent.isValid() ? 0 : static_cast<int>(m_files.size());
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_files.size()) {
            return QVariant();
        }
        const RoomFile &f = m_files.at(index.row());
        // The name serves the view and accessibility; the delegate gets everything else it paints
        // through file().
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
            return f.name;
        }
        return QVariant();
    }
    // The row of the first file shown from that picture URL (thumbnails arrive by URL).
    void pictureArrived(const QString &key)
    {
        for (int i = 0; i < m_files.size(); ++i) {
            // The loop goes on after a match, so that several rows showing the same picture are
            // all repainted.
            if (m_files.at(i).isImage() && RoomPictures::isOf(key, ChatApiService::imageProxyUrl(m_files.at(i).path))) {
                emit dataChanged(index(i), index(i));
            }
        }
    }

private:
    QList<RoomFile> m_files;
};

namespace {
// Also the height of the menu's accessible rectangle. The list is told that its rows are uniform,
// so sizeHint() has to give the same height for each of them.
constexpr int rowHeight = 64;
constexpr int thumbSide = 44;
// Width at the right end of a row that belongs to the menu. Painting, pressRow() and the
// accessible row control all measure with it, so the glyph stays where a press is taken as a menu
// press.
constexpr int menuZone = 48;

AppIcon categoryIcon(const RoomFile &file)
{
    if (file.category == QStringLiteral("写真")) {
        return AppIcon::Image;
    }
    if (file.category == QStringLiteral("書類")) {
        return AppIcon::Document;
    }
    // A file with another category text, or with none, gets the general icon.
    return AppIcon::File;
}

// Paints one file row: the thumbnail or the category icon, the name cut with an ellipsis, the
// subtitle, the menu glyph at the end and a thin divider under the row.
class FileRowDelegate : public QStyledItemDelegate {
public:
    // The delegate reads files from this model by row number alone, so it must be set on a view
    // that shows the same model without sorting or filtering in between.
    FileRowDelegate(RoomFileListModel *model, QObject *parent) : QStyledItemDelegate(parent), m_model(model) {}

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        return QSize(option.rect.width(), rowHeight);
    }

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const RoomFile &file = m_model->file(index.row());
        const QRect r = option.rect;
        const qreal ratio = p->device() ? p->device()->devicePixelRatioF() : 1.0;
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        if (option.state & QStyle::State_MouseOver) {
            p->fillRect(r, QColor(0, 0, 0, 10));
        }
        // Centred in the height: (64 - 44) / 2 leaves 10 pixels above and below.
        const QRect thumb(r.left() + 16, r.top() + (r.height() - thumbSide) / 2, thumbSide, thumbSide);
        bool drewPicture = false;
        if (file.isImage()) {
            // The side is asked for in device pixels: at a ratio of 1.5 it is 44 * 1.5 = 66. While
            // no picture is there the image is null and the category icon stands in; the loaded
            // signal later has the row painted again.
            const QImage image = ImageLoader::instance().image(
                RoomPictures::request(ChatApiService::imageProxyUrl(file.path), qCeil(thumbSide * ratio)));
            if (!image.isNull()) {
                QPainterPath clip;
                clip.addRoundedRect(thumb, 6, 6);
                p->setClipPath(clip);
                // Scaled to cover the square, then cut evenly on both sides of the longer
                // direction. A 400 x 200 picture at ratio 1 becomes 88 x 44, and the source starts
                // at (88 - 44) / 2 = 22, which shows its middle.
                const QImage scaled =
                    image.scaled(thumb.size() * ratio, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
                const QRectF source((scaled.width() - thumb.width() * ratio) / 2,
                                    (scaled.height() - thumb.height() * ratio) / 2, thumb.width() * ratio,
                                    thumb.height() * ratio);
                p->drawImage(QRectF(thumb), scaled, source);
                // Without this the name, the subtitle and the menu glyph would be clipped to the
                // thumbnail's rounded square.
                p->setClipping(false);
                drewPicture = true;
            }
        }
        if (!drewPicture) {
            // The offset of 10 centres the 24-pixel icon in the 44-pixel square.
            p->drawPixmap(thumb.left() + 10, thumb.top() + 10, appIconPixmap(categoryIcon(file), primary(), 24, ratio));
        }
        const int textLeft = thumb.right() + 14;
        // Ends where the menu zone begins, so long names are cut before the glyph. In a row 400
        // wide starting at 0, thumb.right() is 59, the text starts at 73 and has 399 - 48 - 73 =
        // 278 pixels.
        const int textWidth = r.right() - menuZone - textLeft;
        QFont nameFont = option.font;
        nameFont.setPixelSize(14);
        nameFont.setWeight(QFont::DemiBold);
        QFont subFont = option.font;
        subFont.setPixelSize(12);
        const QString sub = subtitle(file);
        const QFontMetrics nameMetrics(nameFont);
        const QFontMetrics subMetrics(subFont);
        // Name and subtitle are centred as one block. With line heights of 20 and 17 it is 20 + 2
        // + 17 = 39 high and starts 12 below the top; without a subtitle the name alone is
        // centred.
        const int block = nameMetrics.height() + (sub.isEmpty() ? 0 : 2 + subMetrics.height());
        int y = r.top() + (r.height() - block) / 2;
        p->setFont(nameFont);
        p->setPen(strongText());
        p->drawText(QRect(textLeft, y, textWidth, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    nameMetrics.elidedText(file.name, Qt::ElideRight, textWidth));
        if (!sub.isEmpty()) {
            y += nameMetrics.height() + 2;
            p->setFont(subFont);
            p->setPen(grey());
            p->drawText(QRect(textLeft, y, textWidth, subMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                        subMetrics.elidedText(sub, Qt::ElideRight, textWidth));
        }
        // The 24-pixel glyph has 12 pixels on either side within the 48-pixel menu zone.
        p->drawPixmap(r.right() - menuZone + 12, r.top() + (r.height() - 24) / 2,
                      appIconPixmap(AppIcon::More, grey(), 24, ratio));
        p->setPen(QColor(0, 0, 0, 20));
        // Starts at the text, leaving the space under the thumbnail free.
        p->drawLine(textLeft, r.bottom(), r.right(), r.bottom());
        if (option.state & QStyle::State_HasFocus) {
            Accessibility::paintFocusRing(*p, QRectF(r), 8);
        }
        p->restore();
    }

private:
    RoomFileListModel *m_model;
};

// The picture of an image file on black, fitted at first, zoomed with the wheel and panned by
// dragging; "画像を表示できません" when it cannot be loaded.
class ImageViewPage : public QWidget {
public:
    explicit ImageViewPage(QString url, QWidget *parent = nullptr) : QWidget(parent), m_url(std::move(url))
    {
        setObjectName(QStringLiteral("roomFileImagePage"));
        setAutoFillBackground(true);
        QPalette pal = palette();
        pal.setColor(QPalette::Window, Qt::black);
        setPalette(pal);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        auto *back = new QToolButton(this);
        back->setObjectName(QStringLiteral("imageBack"));
        back->setIcon(appIcon(AppIcon::Close, Qt::white, 24));
        back->setIconSize(QSize(24, 24));
        back->setAutoRaise(true);
        back->setToolTip(QStringLiteral("戻る"));
        connect(back, &QToolButton::clicked, this, [this] {
            if (Navigator *n = Navigator::of(this)) {
                n->pop();
            }
        });
        column->addWidget(back, 0, Qt::AlignLeft);
        m_scene = new QGraphicsScene(this);
        m_view = new QGraphicsView(m_scene, this);
        m_view->setObjectName(QStringLiteral("imageView"));
        m_view->setBackgroundBrush(Qt::black);
        m_view->setFrameShape(QFrame::NoFrame);
        m_view->setDragMode(QGraphicsView::ScrollHandDrag);
        // Zooming keeps the point under the pointer in place instead of the centre of the view.
        m_view->setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
        m_view->setRenderHint(QPainter::SmoothPixmapTransform);
        // Wheel events arrive at the viewport, not at the view itself, so the filter has to sit
        // there.
        m_view->viewport()->installEventFilter(this);
        column->addWidget(m_view, 1);
        m_failed = new PlainLabel(QStringLiteral("画像を表示できません"), this);
        m_failed->setObjectName(QStringLiteral("imageFailed"));
        m_failed->setAlignment(Qt::AlignCenter);
        m_failed->hide();
        column->addWidget(m_failed, 1);
        // Started last, because load() uses the view, the scene and the failure label created
        // above.
        fireAndForget(TASK_LABEL(ImageViewPage::load), load());
    }

    bool loaded() const { return m_item != nullptr; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        // Fitting sets the scale anew, so a resize also drops the zoom and the position the user
        // had chosen.
        fit();
    }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Wheel && m_item) {
            const auto *wheel = static_cast<QWheelEvent *>(event);
            // The two factors undo each other, 1.25 * 0.8 = 1, so one step in and one step out
            // return to the same size.
            const qreal factor = wheel->angleDelta().y() > 0 ? 1.25 : 0.8;
            m_view->scale(factor, factor);
            // Consumed, or the view would scroll by the same wheel turn as well.
            return true;
        }
        return false;
    }

private:
    QCoro::Task<> load()
    {
        // A picture that cannot be fetched is one the page says it cannot show.
        const auto bytes = co_await tryWhileAlive(this, ChatApiService::fetchBytes(QUrl(m_url)));
        // A failed request and bytes that cannot be decoded both end as a null image, so one
        // branch handles them.
        const QImage image = bytes ? RoomPictures::decodeForView(*bytes) : QImage();
        if (image.isNull()) {
            m_view->hide();
            m_failed->show();
            co_return;
        }
        m_item = m_scene->addPixmap(QPixmap::fromImage(image));
        // Limits panning to the picture's own area.
        m_scene->setSceneRect(m_item->boundingRect());
        // Resizes that came before the picture found no item to fit, so the first fit happens
        // here.
        fit();
    }
    void fit()
    {
        if (m_item) {
            m_view->fitInView(m_item, Qt::KeepAspectRatio);
        }
    }

    QString m_url;
    QGraphicsScene *m_scene = nullptr;
    QGraphicsView *m_view = nullptr;
    // Null until the picture is in the scene; zooming, fitting and loaded() use that as their
    // test. The scene owns the item.
    QGraphicsPixmapItem *m_item = nullptr;
    PlainLabel *m_failed = nullptr;
};
} // namespace

RoomFilesScreen::RoomFilesScreen(qint64 roomId, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("roomFilesScreen"));
    // Created before the widgets, whose handlers call it. The screen is both its view and its
    // parent, so the logic is deleted with the screen.
    m_logic = new RoomFilesLogic(roomId, this, this);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *bar = new TopBar(QStringLiteral("ファイル"), this);
    // The desktop's stand-in for pulling the list down: a reload action, also on F5.
    QToolButton *reload = bar->addAction(appIcon(AppIcon::Refresh, primary(), 24), QStringLiteral("再読み込み"));
    reload->setObjectName(QStringLiteral("reloadFiles"));
    reload->setShortcut(QKeySequence::Refresh);
    connect(reload, &QToolButton::clicked, this,
            [this] { fireAndForget(TASK_LABEL(RoomFilesLogic::reload), m_logic->reload()); });
    QPushButton *cover = makeButton(QStringLiteral("送付状"), ButtonKind::Text);
    cover->setObjectName(QStringLiteral("coverSheetAction"));
    cover->setIcon(appIcon(AppIcon::Fax, primary(), 20));
    connect(cover, &QPushButton::clicked, this,
            [this] { fireAndForget(TASK_LABEL(RoomFilesLogic::createCoverSheet), m_logic->createCoverSheet()); });
    bar->addActionWidget(cover);
    outer->addWidget(bar);

    auto *chips = new QWidget(this);
    auto *chipRow = new QHBoxLayout(chips);
    chipRow->setContentsMargins(16, 10, 16, 10);
    chipRow->setSpacing(8);
    // The position of a chip carries its meaning: refresh() takes chip 0 as no category and chip i
    // as categories[i - 1]. The values, the labels and that rule have to change together.
    const QList<std::optional<QString>> values{std::nullopt, categories[0], categories[1], categories[2]};
    const QStringList labels{QStringLiteral("すべて"), categories[0], categories[1], categories[2]};
    for (int i = 0; i < values.size(); ++i) {
        QPushButton *c = chip(labels[i], i == 0, chips);
        c->setObjectName(QStringLiteral("category_%1").arg(i));
        // Copied for the handler, which runs long after this loop and its lists are gone.
        const std::optional<QString> value = values[i];
        connect(c, &QPushButton::clicked, this, [this, value] {
            fireAndForget(TASK_LABEL(RoomFilesLogic::selectCategory), m_logic->selectCategory(value));
        });
        chipRow->addWidget(c);
        m_chips << c;
    }
    chipRow->addStretch(1);
    outer->addWidget(chips);

    // refresh() picks the pages by number, so they must be added in this order: 0 the spinner, 1
    // the message, 2 the list.
    m_stack = new QStackedWidget(this);
    auto *busyPage = new QWidget;
    auto *busyLayout = new QVBoxLayout(busyPage);
    m_busy = spinner(28, busyPage);
    busyLayout->addWidget(m_busy, 0, Qt::AlignCenter);
    m_stack->addWidget(busyPage);

    auto *messagePage = new QWidget;
    auto *messageLayout = new QVBoxLayout(messagePage);
    messageLayout->addStretch(1);
    m_message = label(QString(), Text::Body, messagePage);
    m_message->setObjectName(QStringLiteral("filesMessage"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    messageLayout->addWidget(m_message);
    messageLayout->addStretch(1);
    m_stack->addWidget(messagePage);

    m_model = new RoomFileListModel(this);
    m_list = new QListView;
    m_list->setObjectName(QStringLiteral("roomFileList"));
    Accessibility::describeRows(m_list, QStringLiteral("ファイル"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new FileRowDelegate(m_model, m_list));
    m_list->setUniformItemSizes(true);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setMouseTracking(true);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Rows are pressed, not selected. The list still has a current row, which is what the menu key
    // acts on.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    Accessibility::onRowPressed(
        m_list, [this](const QModelIndex &index, std::optional<QPoint> point) { pressRow(index, point); });
    // The menu glyph at the end of a row is a button of its row, named after the file; the menu
    // key (or Shift+F10) on the current row opens it too.
    m_list->installEventFilter(this);
    Accessibility::setRowControls(m_list, [this](int row) {
        RowControl menu;
        menu.name = fileMenuName(m_model->file(row));
        const int width = m_list->viewport()->width();
        // Measured within the row, hence a top of 0. It covers the strip that pressRow() takes for
        // the menu.
        menu.rect = QRect(width - menuZone, 0, menuZone, rowHeight);
        menu.shortcut = QKeySequence(Qt::SHIFT | Qt::Key_F10).toString();
        menu.press = [this, row] {
            // The control holds a row number, and by the time it is pressed the list may have been
            // replaced by a shorter one.
            if (row < m_model->rowCount()) {
                fireAndForget(TASK_LABEL(RoomFilesScreen::openFileMenu), openFileMenu(m_model->file(row)));
            }
        };
        return QList<RowControl>{menu};
    });
    m_stack->addWidget(m_list);
    outer->addWidget(m_stack, 1);

    connect(&ImageLoader::instance(), &ImageLoader::loaded, this,
            [this](const QString &key) { m_model->pictureArrived(key); });
    // Connected before open(), so that the change to loading and the answer both reach refresh().
    // The direct call that follows sets the chips and the page for the state the logic starts in.
    connect(m_logic, &RoomFilesLogic::stateChanged, this, &RoomFilesScreen::refresh);
    refresh();
    m_logic->open();
}

QCoro::Task<QVariant> RoomFilesScreen::open(QWidget *context, qint64 roomId)
{
    auto make = [roomId] { return new RoomFilesScreen(roomId); };
    // Every back action closes the page with "resent".
    auto resent = [](RoomFilesScreen &screen) { return screen.m_logic->resent(); };
    co_return co_await RoomAdminUi::openPage(context, routeName, make, resent);
}

void RoomFilesScreen::refresh()
{
    for (int i = 0; i < m_chips.size(); ++i) {
        // A missing category differs from each of the three texts, so exactly one chip is checked.
        // Setting them from the logic also undoes a click that toggled the chip already chosen.
        const bool chosen = i == 0 ? !m_logic->category() : m_logic->category() == categories[i - 1];
        m_chips[i]->setChecked(chosen);
    }
    switch (m_logic->listState()) {
    case RoomFilesLogic::ListState::loading:
        // The model keeps the earlier rows behind the spinner; they are replaced when the new list
        // has loaded.
        m_stack->setCurrentIndex(0);
        break;
    case RoomFilesLogic::ListState::failed:
        m_message->setText(QStringLiteral("ファイルを取得できませんでした\n") + m_logic->listError());
        m_stack->setCurrentIndex(1);
        break;
    case RoomFilesLogic::ListState::loaded:
        // Done for an empty list too, so that the hidden view does not hold on to rows of the
        // previous one.
        m_model->setFiles(m_logic->files());
        if (m_logic->files().isEmpty()) {
            m_message->setText(QStringLiteral("ファイルはありません"));
            m_stack->setCurrentIndex(1);
        } else {
            m_stack->setCurrentIndex(2);
        }
        break;
    }
}

bool RoomFilesScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // F10 counts with Shift alone held, while the menu key counts with or without modifiers.
        const bool menuKey =
            key->key() == Qt::Key_Menu || (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier);
        const QModelIndex current = m_list->currentIndex();
        if (menuKey && current.isValid()) {
            fireAndForget(TASK_LABEL(RoomFilesScreen::openFileMenu), openFileMenu(m_model->file(current.row())));
            // Consumed, so the list does not handle the same key press again.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void RoomFilesScreen::pressRow(const QModelIndex &index, std::optional<QPoint> point)
{
    // A copy, as the row may be gone from the model while the action is still running.
    const RoomFile file = m_model->file(index.row());
    // In a viewport 400 wide, x from 352 on opens the menu. A press that comes without a point has
    // no position to test and activates the file.
    if (point && point->x() >= m_list->viewport()->width() - menuZone) {
        fireAndForget(TASK_LABEL(RoomFilesScreen::openFileMenu), openFileMenu(file));
    } else {
        fireAndForget(TASK_LABEL(RoomFilesLogic::activate), m_logic->activate(file));
    }
}

QString RoomFilesScreen::fileMenuName(const RoomFile &file) { return file.name + QStringLiteral("のメニュー"); }

// Shows the actions for one file and hands the chosen one to the logic. The file is held by value,
// so a reload while the sheet is open does not change which file is acted on.
QCoro::Task<> RoomFilesScreen::openFileMenu(RoomFile file)
{
    QList<SheetOption> options{SheetOption(QStringLiteral("ダウンロード")),
                               SheetOption(QStringLiteral("ルームに送信（再送）"))};
    const bool faxable = RoomFilesRules::isFaxable(file);
    if (faxable) {
        options << SheetOption(QStringLiteral("FAX で送信"));
    }
    options << SheetOption(QStringLiteral("削除"), true);
    const std::optional<int> chosen = co_await whileAlive(this, OptionSheet::pick(this, file.name, options));
    if (!chosen) {
        co_return;
    }
    // The position of the fax option, or -1, which matches no row, when it is not offered. For a
    // PDF row 2 is fax and row 3 deletes; for a text file row 2 already deletes.
    const int fax = faxable ? 2 : -1;
    if (*chosen == 0) {
        co_await whileAlive(this, m_logic->download(file));
    } else if (*chosen == 1) {
        co_await whileAlive(this, m_logic->resend(file));
    } else if (*chosen == fax) {
        co_await whileAlive(this, m_logic->sendFax(file));
    } else {
        // Deleting takes whatever row is left over, so an option added to the sheet needs a branch
        // of its own above. deleteFile() still asks for confirmation first.
        co_await whileAlive(this, m_logic->deleteFile(file));
    }
}

void RoomFilesScreen::showMessage(const QString &text) { showAppMessage(this, text); }

QCoro::Task<bool> RoomFilesScreen::confirmDelete(QString name)
{
    // Returned as it is, without a coroutine here: the caller awaits the dialog's own task.
    return InWindowDialog::confirm(this, QStringLiteral("ファイルを削除"),
                                   QStringLiteral("「") + name + QStringLiteral("」を削除します。元に戻せません。"),
                                   QStringLiteral("削除"), QStringLiteral("キャンセル"), true);
}

void RoomFilesScreen::viewImage(const RoomFile &file)
{
    if (Navigator *navigator = Navigator::of(this)) {
        // The lambda captures nothing and takes the navigator and the page as parameters.
        // Parameters are kept in the coroutine's frame, whereas captures would be gone with the
        // temporary lambda while the page is still open.
        fireAndForget(TASK_LABEL(RoomFilesScreen::viewImage), [](Navigator *n, QWidget *page) -> QCoro::Task<> {
            co_await n->push(page, imageRouteName);
        }(navigator, new ImageViewPage(ChatApiService::imageProxyUrl(file.path))));
    }
}

bool RoomFilesScreen::openFile(const QString &path) { return Downloads::open(path); }

QCoro::Task<> RoomFilesScreen::offerSaveAs(QString path)
{
    // The screen can be closed while the save dialog is open, so the message below is shown only
    // if it still exists; the log entry is written either way.
    QPointer<RoomFilesScreen> self(this);
    try {
        co_await Downloads::saveAs(this, std::move(path));
    } catch (const AppException &) {
        DebugLogger::instance().log(QStringLiteral("ルームのファイル: 名前を付けて保存に失敗"),
                                    std::current_exception());
        if (self) {
            showAppMessage(this, QStringLiteral("ファイルを保存できませんでした"));
        }
    }
}
