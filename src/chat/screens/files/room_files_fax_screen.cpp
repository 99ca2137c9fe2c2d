// The fax steps of the room files screen: the progress indicator, the document sheet of a cover
// sheet and the fax screens pushed over the files.

#include "base/task_util.h"
#include "chat/screens/files/room_files_screen.h"
#include "chat/screens/room_admin_widgets.h"
#include "core/theme/app_theme.h"
#include "fax/ui/fax_resolution_notice.h"
#include "fax/ui/fax_send_screen.h"
#include "ui/app_icons.h"
#include "ui/navigator.h"
#include "ui/option_sheet.h"
#include "ui/widgets/progress_dialog.h"

#include <QPushButton>

void RoomFilesScreen::showProgress()
{
    // A repeated call replaces the dialog, so that no earlier one is left open without a pointer
    // to close it.
    hideProgress();
    m_progress = ProgressDialog::showOver(this);
}

void RoomFilesScreen::hideProgress()
{
    if (m_progress) {
        m_progress->close();
    }
    // Forgotten after closing, which makes a further call do nothing; showProgress() relies on
    // this when no dialog is open yet.
    m_progress = nullptr;
}

QCoro::Task<bool> RoomFilesScreen::confirmLowResolution(QByteArray bytes)
{
    co_return co_await confirmLowResolutionFax(this, std::move(bytes));
}

QCoro::Task<QByteArray> RoomFilesScreen::imageToPdf(QByteArray image)
{
    co_return co_await imageToFaxPdf(std::move(image));
}

// The candidates are held by value: the chosen row number refers to the list as it was offered,
// even if the files are reloaded while the sheet is open.
QCoro::Task<std::optional<std::optional<RoomFile>>> RoomFilesScreen::pickCoverSheetDocument(QList<RoomFile> candidates)
{
    const QColor ink = QColor::fromRgba(ThemeColors::primary);
    QList<SheetOption> options;
    options << SheetOption(QStringLiteral("送付状だけ送る"), false, false, appIcon(AppIcon::Document, ink, 22));
    // Row number of the first file. Row 0 is the cover sheet alone; with no candidates row 1 is
    // the information line, so files would start at 2.
    const int firstFile = candidates.isEmpty() ? 2 : 1;
    if (candidates.isEmpty()) {
        SheetOption none(QStringLiteral("このルームには FAX で送れるファイルがありません。"));
        none.dividerBefore = true;
        options << none;
    }
    for (int i = 0; i < candidates.size(); ++i) {
        const RoomFile &f = candidates.at(i);
        SheetOption row(f.name, false, false, appIcon(f.isImage() ? AppIcon::Image : AppIcon::Pdf, ink, 22));
        row.subtitle = RoomFilesRules::humanSize(f.size);
        row.dividerBefore = i == 0;
        options << row;
    }
    auto *sheet =
        new OptionSheet(QStringLiteral("一緒に送る書類を選ぶ\n送付状の後ろにつなげて 1 通で送ります。"), options);
    sheet->setObjectName(QStringLiteral("coverSheetDocumentSheet"));
    // Button 1 is the information line here, since it was added right after the cover sheet row.
    if (candidates.isEmpty()) {
        // A line of information, not a choice.
        sheet->optionButton(1)->setEnabled(false);
    }
    const std::optional<int> chosen = co_await sheet->showIn(this);
    if (!chosen) {
        co_return std::nullopt;
    }
    if (*chosen == 0) {
        // A filled outer value with nothing inside: go on without a document. Returning nullopt
        // here would read as a dismissed sheet and end createCoverSheet().
        co_return std::optional<RoomFile>();
    }
    // With three candidates, row 2 gives index 2 - 1 = 1, the second file. With none, row 1 gives
    // 1 - 2 = -1 and is treated like a dismissed sheet.
    const int index = *chosen - firstFile;
    if (index < 0 || index >= candidates.size()) {
        co_return std::nullopt;
    }
    co_return std::optional<RoomFile>(candidates.at(index));
}

QCoro::Task<std::optional<FaxCoverSheetResult>> RoomFilesScreen::openCoverSheet(std::optional<QByteArray> pdf,
                                                                                QString name)
{
    return FaxCoverSheetScreen::open(this, std::move(pdf), std::move(name));
}

void RoomFilesScreen::openFaxSend(QByteArray pdf, QString name, bool isCoverSheet)
{
    // The send screen is created only when there is a navigator to push it on; without one the
    // call does nothing.
    if (Navigator *navigator = Navigator::of(this)) {
        // Not waited for: the files screen stays as it is under the send screen.
        fireAndForget(
            TASK_LABEL(RoomFilesScreen::openFaxSend),
            navigator->push(new FaxSendScreen(m_logic->roomId(), std::move(pdf), std::move(name), isCoverSheet),
                            FaxSendScreen::routeName));
    }
}
