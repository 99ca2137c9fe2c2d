/*
 * Checks the way a room's file gets to the fax screen. RoomFilesRules decides which files qualify,
 * RoomFilesLogic downloads and prepares them, and RoomFilesScreen puts the choices in front of the
 * user. The logic tests run against a FakeRoom hub and FakeFaxView, which plays the user with
 * answers set beforehand and notes what it was asked. The last two tests open the real screen in a
 * test window, so that dialogs, sheets and navigation take part as well. Hub answers and view
 * answers have to be in place before the step that uses them.
 */
#include "room_fixture.h"
#include "test_pictures.h"
#include "test_registry.h"

#include "base/task_util.h"
#include "chat/screens/files/room_files_logic.h"
#include "chat/screens/files/room_files_screen.h"
#include "fax/ui/fax_send_screen.h"
#include "ui/app_style.h"
#include "ui/navigator.h"
#include "ui/option_sheet.h"
#include "ui/ui_test_window.h"
#include "ui/widgets/progress_dialog.h"

#include <QBuffer>
#include <QImage>
#include <QPointer>
#include <QPushButton>
#include <QTest>

using namespace RoomTest;

namespace {
// The 7 here and in the download paths has to be the room that roomId names, or the hub's answers
// would not meet the logic's requests.
const QString filesPath = QStringLiteral("/api/chat/room/7/files");

// Real PNG data, because FakeFaxView passes images on to the real conversion, which has to be able
// to decode them.
QByteArray pngBytes(int w, int h) { return plainPng(w, h, Qt::white); }

QJsonObject file(const QString &path, const QString &name, const QString &type, const QString &category)
{
    return QJsonObject{{"path", path}, {"name", name}, {"type", type}, {"size", 2048}, {"category", category}};
}

// The room's files at the hub: a photo, a PDF stored as a plain file with its extension in
// capitals, and an archive.
void serveFiles(FakeHub &hub)
{
    // The filter runs at the hub, as the request's category asks: with "写真" the answer holds a.png
    // alone, without a category it holds all three files.
    hub.on("GET", filesPath).handle([](const RecordedRequest &r) {
        const QString category = r.queryValue(QStringLiteral("category"));
        // The order matters to the screen tests, which take the PDF as files().at(1) and the
        // archive as files().at(2).
        QJsonArray all{file("rooms/7/a.png", "写真.png", "image", "写真"),
                       file("rooms/7/b.pdf", "REPORT.PDF", "file", "書類"),
                       file("rooms/7/c.zip", "資料.zip", "file", "ファイル")};
        QJsonArray out;
        for (const auto &v : all) {
            // An empty category, which is also what a request without that parameter is taken for,
            // lets every file through.
            if (category.isEmpty() || v.toObject().value("category").toString() == category) {
                out.append(v);
            }
        }
        return FakeAnswer::json(200, QJsonObject{{"files", out}});
    });
}

// Plays the user for RoomFilesLogic. The questions add their name to steps, so a test can check
// both which ones came up and in what order; the answers come from the fields a test sets
// beforehand.
class FakeFaxView : public RoomFilesView {
public:
    QStringList messages;
    QStringList steps;
    bool lowResolutionAnswer = true;
    bool conversionFails = false;
    // Three states: an empty outer optional means the sheet is dismissed, an outer one holding an
    // empty inner one means the cover sheet alone, and a number picks that candidate.
    std::optional<std::optional<int>> documentChoice; // index into the candidates; none inside: alone
    QList<RoomFile> candidates;
    std::optional<FaxCoverSheetResult> coverResult;
    // Stays empty when the cover sheet is opened with no document behind it, which is how a test
    // tells "alone" from "with a file".
    std::optional<QByteArray> coverPdf;
    QString coverName;
    struct Sent {
        QByteArray pdf;
        QString name;
        bool isCoverSheet = false;
    };
    QList<Sent> sent;
    int progressShown = 0;
    // Holds the last state only, so a false after a finished step shows that the dialog was taken
    // down again, on failure too.
    bool progressUp = false;

    void showMessage(const QString &text) override { messages << text; }
    QCoro::Task<bool> confirmDelete(QString) override { co_return false; }
    void viewImage(const RoomFile &) override {}
    bool openFile(const QString &) override { return true; }
    QCoro::Task<> offerSaveAs(QString) override { co_return; }
    void showProgress() override
    {
        ++progressShown;
        progressUp = true;
    }
    void hideProgress() override { progressUp = false; }
    QCoro::Task<bool> confirmLowResolution(QByteArray) override
    {
        steps << QStringLiteral("lowResolution");
        const bool answer = lowResolutionAnswer;
        co_return answer;
    }
    // Notes the step, then either fails on request or runs the base class's real conversion, so
    // the bytes that reach sent are a genuine PDF.
    QCoro::Task<QByteArray> imageToPdf(QByteArray image) override
    {
        steps << QStringLiteral("convert");
        if (conversionFails) {
            // Thrown inside the coroutine, so it surfaces where the logic awaits the conversion;
            // its text is expected at the end of the message shown.
            throw AppException(QStringLiteral("画像を読み込めませんでした"));
        }
        co_return co_await RoomFilesView::imageToPdf(std::move(image));
    }
    // Keeps the offered list for the test, then turns documentChoice into the same three-state
    // result the real sheet gives.
    QCoro::Task<std::optional<std::optional<RoomFile>>> pickCoverSheetDocument(QList<RoomFile> offered) override
    {
        steps << QStringLiteral("sheet");
        candidates = offered;
        if (!documentChoice) {
            co_return std::nullopt;
        }
        if (!*documentChoice) {
            // The result here is an outer optional that holds an empty one, which is "no document"
            // and not the same as the nullopt above, "dismissed".
            co_return std::optional<RoomFile>();
        }
        // The index has to lie within the offered list; at() does not accept one beyond it.
        co_return std::optional<RoomFile>(offered.at(**documentChoice));
    }
    // Keeps the document and name it was handed, so a test can see what was to go behind the
    // sheet, and returns coverResult; an empty one means no sheet was made.
    QCoro::Task<std::optional<FaxCoverSheetResult>> openCoverSheet(std::optional<QByteArray> pdf, QString name) override
    {
        steps << QStringLiteral("coverSheet");
        coverPdf = pdf;
        coverName = name;
        auto answer = coverResult;
        co_return answer;
    }
    void openFaxSend(QByteArray pdf, QString name, bool isCoverSheet) override
    {
        sent << Sent{pdf, name, isCoverSheet};
    }
};

// Fills only the fields that the faxable rule and the download need; size and category keep their
// defaults.
RoomFile roomFile(const QString &path, const QString &name, const QString &type)
{
    RoomFile f;
    f.path = path;
    f.name = name;
    f.type = type;
    return f;
}
} // namespace

class TestRoomFilesFax : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { applyAppStyle(*qApp); }
    void init() { TestEnv::reset(); }

    // A file qualifies by its type or by its name's extension, so the rows vary both.
    void faxable_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("faxable");
        QTest::newRow("image") << "写真.jpg"
                               << "image" << true;
        // The type says only "file", so the extension decides, and it has to be compared without
        // regard to case.
        QTest::newRow("pdf in capitals, plain file") << "REPORT.PDF"
                                                     << "file" << true;
        QTest::newRow("pdf") << "a.pdf"
                             << "pdf" << true;
        QTest::newRow("archive") << "a.zip"
                                 << "file" << false;
        // The name is the bare word "pdf" with no dot, so it has no extension and must not pass
        // for a PDF.
        QTest::newRow("no dot") << "pdf"
                                << "file" << false;
    }
    void faxable()
    {
        QFETCH(QString, name);
        QFETCH(QString, type);
        QFETCH(bool, faxable);
        // The path is the same in every row, so the outcome can depend on name and type alone.
        QCOMPARE(RoomFilesRules::isFaxable(roomFile(QStringLiteral("rooms/7/x"), name, type)), faxable);
    }

    // One file to the fax screen: a PDF as served; an image after the question, converted.
    void sendOneFile()
    {
        FakeRoom r;
        const QByteArray pdf("%PDF-1.4 the room's report");
        r.hub.on("GET", QStringLiteral("/api/files/download/rooms/7/b.pdf")).reply(200, pdf);
        r.hub.on("GET", QStringLiteral("/api/files/download/rooms/7/a.png")).reply(200, pngBytes(300, 400));
        FakeFaxView view;
        RoomFilesLogic logic(roomId, &view);

        // An archive is refused before anything is fetched: one message, and the hub has seen no
        // request.
        TestEnv::await(logic.sendFax(roomFile(QStringLiteral("rooms/7/c.zip"), QStringLiteral("資料.zip"), "file")));
        QCOMPARE(view.messages, QStringList{"FAX で送れるのは画像か PDF のファイルです"});
        QCOMPARE(r.hub.requestCount(), 0);

        // Cleared once here and checked at the very end, so that check covers the PDF, the
        // declined image and the accepted image together.
        view.messages.clear();
        TestEnv::await(logic.sendFax(roomFile(QStringLiteral("rooms/7/b.pdf"), QStringLiteral("REPORT.PDF"), "file")));
        QCOMPARE(view.sent.size(), 1);
        QCOMPARE(view.sent[0].pdf, pdf);
        QCOMPARE(view.sent[0].name, QStringLiteral("REPORT.PDF"));
        QVERIFY(!view.sent[0].isCoverSheet);
        // A PDF is passed on untouched, so neither the resolution question nor the conversion may
        // have come up.
        QVERIFY(view.steps.isEmpty());
        QVERIFY(!view.progressUp);

        // Declining the question stops the step: it is recorded, no conversion follows and sent
        // still holds only the PDF from before.
        view.lowResolutionAnswer = false;
        TestEnv::await(logic.sendFax(roomFile(QStringLiteral("rooms/7/a.png"), QStringLiteral("写真.png"), "image")));
        QCOMPARE(view.steps, QStringList{"lowResolution"});
        QCOMPARE(view.sent.size(), 1);

        view.lowResolutionAnswer = true;
        view.steps.clear();
        TestEnv::await(logic.sendFax(roomFile(QStringLiteral("rooms/7/a.png"), QStringLiteral("写真.png"), "image")));
        QCOMPARE(view.steps, QStringList({"lowResolution", "convert"}));
        QCOMPARE(view.sent.size(), 2);
        QVERIFY(view.sent[1].pdf.startsWith("%PDF"));
        // The bytes are now a PDF, yet the name stays that of the picture the user chose.
        QCOMPARE(view.sent[1].name, QStringLiteral("写真.png"));
        QVERIFY(!view.progressUp);
        QVERIFY(view.messages.isEmpty());
    }

    // A failed download and a failed conversion have to end alike: one message with the same
    // opening, the progress dialog down, and nothing sent.
    void preparationFailures()
    {
        FakeRoom r;
        r.hub.onPrefix("GET", QStringLiteral("/api/files/download/")).reply(500, "{}");
        FakeFaxView view;
        RoomFilesLogic logic(roomId, &view);
        TestEnv::await(logic.sendFax(roomFile(QStringLiteral("rooms/7/b.pdf"), QStringLiteral("b.pdf"), "pdf")));
        QCOMPARE(view.messages.size(), 1);
        // Only the opening is compared, since the rest comes from the failed request.
        QVERIFY(view.messages[0].startsWith(QStringLiteral("ファイルを準備できませんでした: ")));
        QVERIFY(!view.progressUp);
        QVERIFY(view.sent.isEmpty());

        // The download now succeeds, so the failure can only come from the conversion.
        // lowResolutionAnswer is still true, so the question does not stop the step earlier.
        r.hub.onPrefix("GET", QStringLiteral("/api/files/download/")).reply(200, "not an image");
        view.messages.clear();
        view.conversionFails = true;
        TestEnv::await(logic.sendFax(roomFile(QStringLiteral("rooms/7/a.png"), QStringLiteral("a.png"), "image")));
        QCOMPARE(view.messages, QStringList{"ファイルを準備できませんでした: 画像を読み込めませんでした"});
        QVERIFY(!view.progressUp);
        QVERIFY(view.sent.isEmpty());
    }

    // The cover sheet: the documents of the list shown (its category), alone or with a file
    // behind it (an image without the low-resolution question), then the send screen.
    void coverSheet()
    {
        FakeRoom r;
        serveFiles(r.hub);
        r.hub.on("GET", QStringLiteral("/api/files/download/rooms/7/a.png")).reply(200, pngBytes(200, 200));
        FakeFaxView view;
        RoomFilesLogic logic(roomId, &view);
        // Not awaited, so the list is still on its way when the cover sheet is asked for.
        logic.open();
        // Sets the outer optional with nothing inside: the user picks the cover sheet alone.
        view.documentChoice = std::optional<int>();
        FaxCoverSheetResult alone;
        alone.pdfBytes = "%PDF cover";
        view.coverResult = alone;
        // Asked before the list has arrived: waits for it.
        TestEnv::await(logic.createCoverSheet());
        QStringList names;
        for (const RoomFile &f : view.candidates) {
            names << f.name;
        }
        // The archive is left out and the remaining files keep the order of the list.
        QCOMPARE(names, QStringList({"写真.png", "REPORT.PDF"}));
        QVERIFY(!view.coverPdf);
        QCOMPARE(view.coverName, QString());
        QCOMPARE(view.sent.size(), 1);
        QCOMPARE(view.sent[0].pdf, QByteArray("%PDF cover"));
        // With no documentName in the result, the fax carries the plain cover sheet name; the
        // merged result below adds "と" and the document's name to it.
        QCOMPARE(view.sent[0].name, QStringLiteral("FAX送付状"));
        QVERIFY(view.sent[0].isCoverSheet);

        // With "写真" chosen only the photo is offered; it goes behind the sheet converted.
        TestEnv::await(logic.selectCategory(QStringLiteral("写真")));
        // Cleared so that the order checked below belongs to this round alone: the sheet, the
        // conversion, then the cover sheet, with no "lowResolution" among them.
        view.steps.clear();
        // Index 0 is the photo, the only candidate once the category has been narrowed.
        view.documentChoice = std::optional<int>(0);
        FaxCoverSheetResult merged;
        merged.pdfBytes = "%PDF merged";
        merged.documentName = QStringLiteral("写真.png");
        view.coverResult = merged;
        TestEnv::await(logic.createCoverSheet());
        QCOMPARE(view.candidates.size(), 1);
        QCOMPARE(view.steps, QStringList({"sheet", "convert", "coverSheet"}));
        QVERIFY(view.coverPdf && view.coverPdf->startsWith("%PDF"));
        QCOMPARE(view.coverName, QStringLiteral("写真.png"));
        QCOMPARE(view.sent.size(), 2);
        QCOMPARE(view.sent[1].name, QStringLiteral("FAX送付状と写真.png"));

        // "ファイル": nothing faxable; dismissing the sheet ends the step.
        TestEnv::await(logic.selectCategory(QStringLiteral("ファイル")));
        // Empties the outer optional, which means dismissed. coverResult is still set from the
        // round before, so going on in spite of the dismissal would show up as a third entry in
        // sent.
        view.documentChoice.reset();
        TestEnv::await(logic.createCoverSheet());
        // The round before left one candidate here, so an empty list shows that the sheet was
        // opened again and offered no documents.
        QVERIFY(view.candidates.isEmpty());
        QCOMPARE(view.sent.size(), 2);

        // A failed list: no sheet at all.
        r.hub.on("GET", filesPath).reply(500, "{}");
        // The hub's answer for the list has just been replaced by an error, so this reload leaves
        // the logic with a failed list.
        TestEnv::await(logic.reload());
        view.steps.clear();
        TestEnv::await(logic.createCoverSheet());
        // Not even the document sheet was asked for; it would have left "sheet" in steps.
        QVERIFY(view.steps.isEmpty());
    }

    // The page goes while a file is being prepared (a tap on the call banner pops to the first
    // page): the progress dialog, which the user cannot dismiss, closes with it, and the file
    // that arrives afterwards opens nothing.
    void progressClosesWithItsPage()
    {
        FakeRoom r;
        serveFiles(r.hub);
        // hold() keeps the answer back until release(), which leaves the download pending for as
        // long as the test needs to take the page away.
        r.hub.on("GET", QStringLiteral("/api/files/download/rooms/7/b.pdf")).reply(200, "%PDF-1.4 report").hold();
        UiTestWindow w(QSize(430, 780));
        QVERIFY(w.exposed());
        fireAndForget(QStringLiteral("test.files"), RoomFilesScreen::open(w.home, roomId));
        // A QPointer turns null when its object is destroyed, so the page's end can be checked
        // below without touching a dead object.
        QPointer<RoomFilesScreen> s = qobject_cast<RoomFilesScreen *>(w.navigator()->topPage());
        QVERIFY(s);
        QTRY_COMPARE(s->logic()->files().size(), 3);
        // Awaiting this would block on the held answer, so it is started and left running.
        fireAndForget(QStringLiteral("test.fax"), s->logic()->sendFax(s->logic()->files().at(1)));
        // The request has to be at the hub before the page goes, otherwise the test would not
        // cover a download in progress.
        QVERIFY(r.hub.waitForHeld(1));
        QPointer<ProgressDialog> progress = w.window->findChild<ProgressDialog *>();
        QVERIFY(progress);
        QCOMPARE(w.host->topModal(), progress.data());
        Screenshots::save(w.window.get(), QStringLiteral("room_files_fax_preparing"));

        QCOMPARE(w.navigator()->popUntilFirst(), 1);
        QCOMPARE(w.host->topModal(), nullptr);
        // The dialog and the page may be destroyed only in a later turn of the event loop, hence
        // the retries here and on the next line.
        QTRY_VERIFY(!progress);
        QTRY_VERIFY(!s);
        // Released only now that the page is gone: the step resumes without its screen and must
        // neither open the fax screen nor raise a dialog.
        r.hub.release();
        TestEnv::drainEvents();
        QCOMPARE(w.navigator()->routeNames(), QStringList{"home"});
        QCOMPARE(w.host->topModal(), nullptr);
        Screenshots::save(w.window.get(), QStringLiteral("room_files_fax_page_gone"));
    }

    // The screen: "FAX で送信" only for faxable files; "送付状" opens the document sheet; a PDF
    // reaches the fax send screen.
    void screen()
    {
        FakeRoom r;
        serveFiles(r.hub);
        r.hub.on("GET", QStringLiteral("/api/files/download/rooms/7/b.pdf")).reply(200, "%PDF-1.4 report");
        UiTestWindow w(QSize(480, 640));
        QVERIFY(w.exposed());
        fireAndForget(QStringLiteral("test.files"), RoomFilesScreen::open(w.home, roomId));
        auto *s = qobject_cast<RoomFilesScreen *>(w.navigator()->topPage());
        QVERIFY(s);
        QTRY_COMPARE(s->logic()->files().size(), 3);

        // Opens a file's menu and returns its sheet with the labels in order. The menu's task
        // waits for a choice, so it is not awaited.
        auto menuLabels = [&](const RoomFile &f) {
            fireAndForget(QStringLiteral("test.menu"), s->openFileMenu(f));
            OptionSheet *sheet = nullptr;
            for (OptionSheet *open : w.window->findChildren<OptionSheet *>()) {
                // A finished sheet can still be a child of the window for a while, so only one
                // that is still open counts.
                if (!open->isFinished()) {
                    sheet = open;
                }
            }
            QStringList labels;
            // Without an open sheet the list stays empty, so the label comparison fails in place
            // of a null pointer being used here.
            for (int i = 0; sheet && i < sheet->optionCount(); ++i) {
                labels << sheet->optionButton(i)->text();
            }
            return std::make_pair(sheet, labels);
        };
        auto [zipSheet, zipLabels] = menuLabels(s->logic()->files().at(2));
        QCOMPARE(zipLabels, QStringList({"ダウンロード", "ルームに送信（再送）", "削除"}));
        // The first menu has to be closed and its events run before the second one opens.
        zipSheet->cancel();
        TestEnv::drainEvents();
        auto [pdfSheet, pdfLabels] = menuLabels(s->logic()->files().at(1));
        QCOMPARE(pdfLabels, QStringList({"ダウンロード", "ルームに送信（再送）", "FAX で送信", "削除"}));
        // Index 2 is "FAX で送信", as the label order just checked shows.
        pdfSheet->optionButton(2)->click();
        QTRY_COMPARE(w.navigator()->topRouteName(), FaxSendScreen::routeName);
        auto *send = qobject_cast<FaxSendScreen *>(w.navigator()->topPage());
        QVERIFY(send);
        QVERIFY(w.navigator()->pop());
        TestEnv::drainEvents();

        auto *cover = s->findChild<QPushButton *>(QStringLiteral("coverSheetAction"));
        QVERIFY(cover);
        QCOMPARE(cover->text(), QStringLiteral("送付状"));
        cover->click();
        OptionSheet *documents = nullptr;
        // The assignment inside the check needs the doubled parentheses; the pointer is fetched
        // anew on each retry until the sheet exists.
        QTRY_VERIFY((documents = w.window->findChild<OptionSheet *>(QStringLiteral("coverSheetDocumentSheet"))));
        // Three options: the cover sheet alone, then a.png and REPORT.PDF. The archive is not
        // offered.
        QCOMPARE(documents->optionCount(), 3);
        QCOMPARE(documents->optionButton(0)->text(), QStringLiteral("送付状だけ送る"));
        TestEnv::drainEvents();
        Screenshots::save(w.window.get(), QStringLiteral("room_files_cover_sheet_documents"));
        documents->optionButton(0)->click();
        QTRY_COMPARE(w.navigator()->topRouteName(), FaxCoverSheetScreen::routeName);
    }
};

APP_TEST(TestRoomFilesFax);
#include "test_room_files_fax.moc"
