/*
 * Tests a room's file list on three levels: the plain rules for sizes, subtitles and names, the
 * logic object driven through a recording view, and the real page in a test window. A fake hub
 * answers the HTTP requests and keeps a record of them, so a test can compare what the user is
 * shown with what was sent. The hub is started once and reset before each test, and a test
 * registers its answers before it triggers the requests that need them. The temporary folder lives
 * as long as the test object, so tests that write there first remove what an earlier run may have
 * left.
 */
#include "fake_file_picker.h"
#include "room_screens_fixture.h"
#include "test_pictures.h"
#include "test_registry.h"
#include "ui/ui_test_window.h"

#include "base/task_util.h"
#include "chat/screens/files/room_files_screen.h"
#include "chat/screens/room_pictures.h"
#include "platform/downloads.h"
#include "ui/app_style.h"
#include "ui/image_loader.h"
#include "ui/in_window_dialog.h"
#include "ui/option_sheet.h"
#include "ui/plain_label.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QListView>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QtMath>

using namespace RoomScreensTest;

namespace {
// The 7 has to agree with the roomId that the logic and the page are built with; otherwise their
// requests would miss the answers registered under this path.
const QString filesPath = QStringLiteral("/api/chat/room/7/files");

// Tests pick these rows by position: 0 is the image, 1 the PDF with a capital extension, 2 a file
// with size 0 and no user. The hub gives the same three rows whatever category is asked for, so a
// changed order or count breaks tests further down.
QByteArray filesAnswer()
{
    return q("{'files':[{'path':'rooms/7/a.png','name':'写真.png','type':'image','size':1536,'category':'写真',"
             "'user':{'name':'佐藤 花子'}},{'path':'rooms/7/b.pdf','name':'見積書.PDF','type':'file','size':1048575,"
             "'category':'書類','user':{'name':'自分'}},{'path':'rooms/7/c.zip','name':'資料一式.zip','type':'file',"
             "'size':0,'category':'ファイル'}]}");
}

// Takes the page's place for the logic: it writes down each call and gives prepared answers, so
// the logic can be tested without a window.
class FakeFilesView : public RoomFilesView {
public:
    QStringList messages;
    // One answer is taken per question, so a test pushes an answer before each deleteFile call.
    Answers<bool> deleteAnswers;
    QStringList deleteNames;
    QStringList viewed;
    QStringList opened;
    QStringList savedAs;
    // False plays a desktop that refuses the file. The path is recorded in opened either way, so a
    // refused opening still counts as one call.
    bool openSucceeds = true;

    void showMessage(const QString &text) override { messages << text; }
    QCoro::Task<bool> confirmDelete(QString name) override
    {
        // Recorded before the answer is taken, so a declined question leaves its name here too.
        deleteNames << name;
        co_return deleteAnswers.next();
    }
    void viewImage(const RoomFile &file) override { viewed << file.path; }
    bool openFile(const QString &path) override
    {
        opened << path;
        return openSucceeds;
    }
    // Only notes the offer. The real picker and the copying are exercised on the page in
    // saveAsReplacesOnlyAWholeCopy.
    QCoro::Task<> offerSaveAs(QString path) override
    {
        savedAs << path;
        co_return;
    }
};

// The logic is given the address of view, so view must stay declared first: it is then built
// before the logic and destroyed after it. For the same reason an instance should stay where it
// was created.
struct Logic {
    FakeFilesView view;
    std::unique_ptr<RoomFilesLogic> logic = std::make_unique<RoomFilesLogic>(roomId, &view);
    // Says only that loading is over; a failed list counts as well, so callers still check the
    // files or the state.
    bool loaded() const { return logic->listState() != RoomFilesLogic::ListState::loading; }
};

// Type, size and uploader keep their defaults. Without the type "image", activate() takes the
// download path for such a file.
RoomFile fileNamed(const QString &name, const QString &path = QStringLiteral("rooms/7/x"))
{
    RoomFile f;
    f.name = name;
    f.path = path;
    return f;
}
} // namespace

// Qt Test runs the private slots in the order they are declared and calls a slot once for each row
// that the slot of the same name ending in _data provides.
class TestRoomFiles : public QObject {
    Q_OBJECT
    HubFixture f;
    // Holds the download folder "dl" and, beside it, the source file of the save-as test.
    QTemporaryDir folder;

private slots:
    void initTestCase()
    {
        applyAppStyle(*qApp);
        QVERIFY(f.start());
        QVERIFY(folder.isValid());
        // The folder is only named here, not created. Whoever saves the first file has to create
        // it, which lets downloads() check the permissions it gets.
        Downloads::setFolderForTests(folder.filePath(QStringLiteral("dl")));
    }
    void cleanupTestCase()
    {
        // The override is static and would outlive this object, while the temporary folder is
        // deleted with it, so the override is dropped here.
        Downloads::setFolderForTests(std::nullopt);
        f.finish();
    }
    void init() { f.reset(); }

    void humanSize_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        // Size 0 gives no text at all, which lets the subtitle leave the size out.
        QTest::newRow("0") << qint64(0) << "";
        QTest::newRow("512") << qint64(512) << "512B";
        QTest::newRow("1024") << qint64(1024) << "1.0KB";
        // 1280 / 1024 is 1.25, shown with one decimal as 1.3.
        QTest::newRow("1280 rounds") << qint64(1280) << "1.3KB";
        QTest::newRow("1536") << qint64(1536) << "1.5KB";
        // The unit is chosen before rounding: 1048575 is below 1024 * 1024, so it stays in KB, and
        // 1023.999 then rounds to 1024.0.
        QTest::newRow("one byte short of a MB") << qint64(1048575) << "1024.0KB";
        // GB is the largest unit, so 5 * 1024 GB is written out as 5120.0GB. Starting from
        // qint64(5) keeps the whole product in 64 bits; as plain int it would overflow.
        QTest::newRow("5 TB stays in GB") << qint64(5) * 1024 * 1024 * 1024 * 1024 << "5120.0GB";
    }
    void humanSize()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(RoomFilesRules::humanSize(bytes), text);
    }

    // The separator appears only between two parts that are both present: an empty file gives an
    // empty string, and a size of 0 leaves the uploader's name alone.
    void subtitles()
    {
        RoomFile file;
        QCOMPARE(RoomFilesRules::subtitle(file), QString());
        file.size = 512;
        file.uploaderName = QStringLiteral("佐藤");
        QCOMPARE(RoomFilesRules::subtitle(file), QStringLiteral("512B ・ 佐藤"));
        file.size = 0;
        QCOMPARE(RoomFilesRules::subtitle(file), QStringLiteral("佐藤"));
    }

    // The name a download lands under: never outside the folder, never a name that hides its kind.
    void localNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path");
        // Two steps are checked in a row: "local" is what localName() makes of name and path,
        // "saved" is what sanitizedName() then makes of that. The first step only picks the last
        // segment; replacing unusable names is left to the second.
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("saved");
        QTest::newRow("folder parts") << "sub/dir/a.pdf"
                                      << "p"
                                      << "a.pdf"
                                      << "a.pdf";
        // The backslash separates folders just as the slash does, so the step upwards is cut off.
        QTest::newRow("backslash up") << "..\\x.txt"
                                      << "p"
                                      << "x.txt"
                                      << "x.txt";
        QTest::newRow("no name: path's last segment") << ""
                                                      << "rooms/1/b.png"
                                                      << "b.png"
                                                      << "b.png";
        // Dots alone pass localName() unchanged. As a file name they would mean a folder, so the
        // second step puts a fixed name in their place.
        QTest::newRow("dot dot") << ".."
                                 << "p"
                                 << ".."
                                 << "download";
        QTest::newRow("dot") << "."
                             << "p"
                             << "."
                             << "download";
        QTest::newRow("empty everything") << ""
                                          << ""
                                          << ""
                                          << "download";
        // Windows reserves CON for the console, with or without an extension; the underscore turns
        // it into an ordinary name.
        QTest::newRow("reserved device") << "CON"
                                         << "p"
                                         << "CON"
                                         << "_CON";
        // On NTFS the part after a colon names a stream inside the file "a", so the colon is
        // replaced.
        QTest::newRow("stream colon") << "a:b"
                                      << "p"
                                      << "a:b"
                                      << "a_b";
        // U+202E makes the text after it display from right to left: this name would look like
        // "xexe.pdf" although it ends in .exe. Removing the character lets the real ending show.
        QTest::newRow("right-to-left override")
            << QString::fromUtf8("x\u202Efdp.exe") << "p" << QString::fromUtf8("x\u202Efdp.exe") << "xfdp.exe";
    }
    void localNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, path);
        QFETCH(QString, local);
        QFETCH(QString, saved);
        const QString l = RoomFilesRules::localName(fileNamed(name, path));
        QCOMPARE(l, local);
        QCOMPARE(Downloads::sanitizedName(l), saved);
    }

    void categoriesReload_data()
    {
        QTest::addColumn<int>("chip");
        QTest::addColumn<QString>("query");
        // Without a category there is no query at all, not an empty category parameter.
        QTest::newRow("all") << 0 << "";
        // The expected text is the category's UTF-8 bytes, percent-encoded. It is compared with
        // the raw query, so the encoding itself is under test.
        QTest::newRow("photos") << 1 << "category=%E5%86%99%E7%9C%9F";
        QTest::newRow("documents") << 2 << "category=%E6%9B%B8%E9%A1%9E";
    }
    void categoriesReload()
    {
        QFETCH(int, chip);
        QFETCH(QString, query);
        f.hub.on("GET", filesPath).reply(200, filesAnswer());
        Logic l;
        l.logic->open();
        // open() returns before the list has arrived, so the test has to wait before it looks at
        // the files.
        QVERIFY(waitUntil([&] { return l.loaded(); }));
        QCOMPARE(l.logic->files().size(), 3);
        // Chip 0 means all files and has no entry in categories, so chip 1 stands for
        // categories[0].
        const std::optional<QString> category =
            chip == 0 ? std::nullopt : std::optional(RoomFilesRules::categories[chip - 1]);
        // The chosen chip again reloads too.
        TestEnv::await(l.logic->selectCategory(category));
        TestEnv::await(l.logic->selectCategory(category));
        const auto requests = f.hub.requests("GET", filesPath);
        // One request from open() and one for each of the two selections.
        QCOMPARE(requests.size(), 3);
        QCOMPARE(QString::fromLatin1(requests.last().rawQuery), query);
    }

    // A failed request still lets reload() finish normally; the failure is seen in the state, in
    // the error text and in the empty list.
    void failedListShowsTheReason()
    {
        f.hub.on("GET", filesPath).reply(500, q("{'message':'x'}"));
        Logic l;
        TestEnv::await(l.logic->reload());
        QCOMPARE(l.logic->listState(), RoomFilesLogic::ListState::failed);
        QVERIFY(!l.logic->listError().isEmpty());
        QVERIFY(l.logic->files().isEmpty());
    }

    void olderAnswerNeverReplacesANewerRequest()
    {
        // The held answer carries three files and the newer one none, so the two can be told apart
        // by the list.
        f.hub.on("GET", filesPath).reply(200, filesAnswer()).hold();
        Logic l;
        l.logic->open();
        // The first request must have reached the hub before the answers are exchanged below;
        // otherwise it could be given the new, empty answer and nothing would be late.
        QVERIFY(f.hub.waitForHeld(1));
        f.hub.on("GET", filesPath).clearAnswers().reply(200, q("{'files':[]}"));
        TestEnv::await(l.logic->selectCategory(QStringLiteral("写真")));
        QCOMPARE(l.logic->listState(), RoomFilesLogic::ListState::loaded);
        // The first answer goes out now; one more request after it makes sure it has been read.
        f.hub.release();
        TestEnv::await(l.logic->reload());
        TestEnv::drainEvents();
        QCOMPARE(l.logic->listState(), RoomFilesLogic::ListState::loaded);
        QVERIFY(l.logic->files().isEmpty());
    }

    void resendAndDelete()
    {
        f.hub.on("GET", filesPath).reply(200, filesAnswer());
        f.hub.on("POST", filesPath + QStringLiteral("/resend")).reply(200, "{}");
        f.hub.on("DELETE", filesPath).reply(200, "{}");
        Logic l;
        // A category is chosen first so that the reload after the deletion can be checked for
        // keeping it.
        TestEnv::await(l.logic->selectCategory(QStringLiteral("書類")));
        const RoomFile pdf = l.logic->files().at(1);

        // Declined: nothing sent.
        l.view.deleteAnswers.push(false);
        TestEnv::await(l.logic->deleteFile(pdf));
        QCOMPARE(l.view.deleteNames, QStringList{QStringLiteral("見積書.PDF")});
        QCOMPARE(f.hub.requests("DELETE", filesPath).size(), 0);

        // Accepted: the body names the path, and the list is fetched again in the chosen category.
        l.view.deleteAnswers.push(true);
        TestEnv::await(l.logic->deleteFile(pdf));
        QCOMPARE(lastBody(f.hub, "DELETE", filesPath), QByteArray("{\"path\":\"rooms/7/b.pdf\"}"));
        QCOMPARE(l.view.messages, QStringList{QStringLiteral("削除しました")});
        QVERIFY(f.hub.lastRequest("GET", filesPath).rawQuery.startsWith("category="));
        // Deleting does not set this flag; only the successful resend below does.
        QVERIFY(!l.logic->resent());

        TestEnv::await(l.logic->resend(pdf));
        QCOMPARE(lastBody(f.hub, "POST", filesPath + QStringLiteral("/resend")),
                 QByteArray("{\"path\":\"rooms/7/b.pdf\"}"));
        QCOMPARE(l.view.messages.last(), QStringLiteral("ルームに再送しました"));
        QVERIFY(l.logic->resent());

        // clearAnswers() takes the earlier 200 away so that the 403 is what the next requests get.
        f.hub.on("POST", filesPath + QStringLiteral("/resend")).clearAnswers().reply(403, "{}");
        f.hub.on("DELETE", filesPath).clearAnswers().reply(403, "{}");
        l.view.deleteAnswers.push(true);
        TestEnv::await(l.logic->resend(pdf));
        TestEnv::await(l.logic->deleteFile(pdf));
        // Only the last two messages belong to the refused resend and the refused deletion; both
        // use the same words. The parentheses around the list are needed because the macro would
        // otherwise split its arguments at the comma inside the braces.
        QCOMPARE(l.view.messages.mid(l.view.messages.size() - 2),
                 (QStringList{QStringLiteral("権限がありません"), QStringLiteral("権限がありません")}));
    }

    // Downloads land in the private folder under their cleaned names, never over another file;
    // only passive types are opened, anything else is offered for saving.
    void downloads_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QString>("savedName");
        QTest::addColumn<int>("openCalls");
        QTest::addColumn<int>("saveAsCalls");
        // The folder part "sub/" of the name is cut off, and an opening that works leaves no
        // reason to offer saving.
        QTest::newRow("pdf opened") << "sub/見積書.pdf" << true << "見積書.pdf" << 1 << 0;
        // Opening is tried once and refused, then saving is offered once, hence 1 and 1.
        QTest::newRow("desktop refuses: save as") << "a.pdf" << false << "a.pdf" << 1 << 1;
    }
    void downloads()
    {
        QFETCH(QString, name);
        QFETCH(bool, opens);
        QFETCH(QString, savedName);
        QFETCH(int, openCalls);
        QFETCH(int, saveAsCalls);
        // Starts without the folder: a leftover of the same name would push the first download to
        // another name, and the permissions checked below have to come from a newly made folder.
        QDir(folder.filePath(QStringLiteral("dl"))).removeRecursively();
        f.hub.on("GET", QStringLiteral("/api/files/download/rooms/7/b.pdf")).reply(200, "%PDF-1.4 body");
        Logic l;
        l.view.openSucceeds = opens;
        TestEnv::await(l.logic->download(fileNamed(name, QStringLiteral("rooms/7/b.pdf"))));
        QCOMPARE(l.view.opened.size(), openCalls);
        QCOMPARE(l.view.savedAs.size(), saveAsCalls);
        // The fake view records the path even when it refuses to open it, so first() is valid for
        // both rows.
        const QFileInfo saved(l.view.opened.first());
        QCOMPARE(saved.fileName(), savedName);
        QCOMPARE(saved.absolutePath(), QFileInfo(folder.filePath(QStringLiteral("dl"))).absoluteFilePath());
        QFile file(saved.absoluteFilePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("%PDF-1.4 body"));
        // Nobody, not even the owner, may execute the saved file.
        QVERIFY(!(saved.permissions() & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther)));
        // Qt's permission flags use one hex digit per class of user: 0x0070 covers the group and
        // 0x0007 everyone else. Masked with both, nothing may remain, so the folder belongs to its
        // owner alone.
        QCOMPARE(QFileInfo(saved.absolutePath()).permissions() & 0x0077, QFileDevice::Permissions());

        // The same name again is a new file beside the first.
        TestEnv::await(l.logic->download(fileNamed(name, QStringLiteral("rooms/7/b.pdf"))));
        QVERIFY(l.view.opened.last() != l.view.opened.first());
        QVERIFY(QFileInfo::exists(l.view.opened.first()));
    }

    // A second tap on a file row (the second click of a double click) while its download is on
    // its way neither fetches nor opens it again; another file may go meanwhile.
    void oneDownloadInFlightPerFile()
    {
        const QString pdfPath = QStringLiteral("/api/files/download/rooms/7/b.pdf");
        f.hub.on("GET", pdfPath).reply(200, "%PDF-1.4 body").hold();
        f.hub.on("GET", QStringLiteral("/api/files/download/rooms/7/d.txt")).reply(200, "text");
        Logic l;
        const RoomFile pdf = fileNamed(QStringLiteral("見積書.pdf"), QStringLiteral("rooms/7/b.pdf"));
        // The task is kept instead of awaited: its answer is held, so waiting for it here would
        // never end.
        auto first = l.logic->activate(pdf);
        QVERIFY(f.hub.waitForHeld(1));
        auto second = l.logic->activate(pdf);
        TestEnv::await(l.logic->activate(fileNamed(QStringLiteral("メモ.txt"), QStringLiteral("rooms/7/d.txt"))));
        // Releases on each turn instead of once: a second request, if one were sent, would then
        // not stall the wait but show up in the count below.
        QVERIFY(waitUntil([&] {
            f.hub.release();
            return first.isReady() && second.isReady();
        }));
        QCOMPARE(f.hub.requests("GET", pdfPath).size(), 1);
        // Two openings, the text file and the PDF. The text file was finished while the PDF was
        // still held, so the PDF comes last.
        QCOMPARE(l.view.opened.size(), 2);
        QCOMPARE(QFileInfo(l.view.opened.last()).fileName(), QStringLiteral("見積書.pdf"));
        // Once it is done, a new tap downloads it again.
        f.hub.on("GET", pdfPath).clearAnswers().reply(200, "%PDF-1.4 body");
        TestEnv::await(l.logic->activate(pdf));
        QCOMPARE(f.hub.requests("GET", pdfPath).size(), 2);
    }

    // A refused download ends in one message, and nothing is handed over for opening.
    void downloadFailures()
    {
        f.hub.on("GET", QStringLiteral("/api/files/download/x")).reply(404, "{}");
        Logic l;
        TestEnv::await(l.logic->download(fileNamed(QStringLiteral("a.txt"), QStringLiteral("x"))));
        QCOMPARE(l.view.messages, QStringList{QStringLiteral("ダウンロードに失敗しました")});
        QVERIFY(l.view.opened.isEmpty());
    }

    // "名前を付けて保存" over a file that is already there: the file is replaced only by a whole
    // copy; a copy that fails leaves it as it was and says so.
    void saveAsReplacesOnlyAWholeCopy_data()
    {
        QTest::addColumn<bool>("sourceThere");
        QTest::addColumn<bool>("targetIsFolder");
        // An empty text stands for success, where no message is expected.
        QTest::addColumn<QString>("message");
        QTest::newRow("copied") << true << false << "";
        QTest::newRow("the saved file is gone") << false << false << "ファイルを保存できませんでした";
        QTest::newRow("a folder of that name") << true << true << "ファイルを保存できませんでした";
    }
    void saveAsReplacesOnlyAWholeCopy()
    {
        QFETCH(bool, sourceThere);
        QFETCH(bool, targetIsFolder);
        QFETCH(QString, message);
        // A folder of its own for each row, so that its whole content can be listed at the end.
        QTemporaryDir chosen;
        const QString target = chosen.filePath(QStringLiteral("見積書.pdf"));
        if (targetIsFolder) {
            QVERIFY(QDir().mkpath(target));
        } else {
            QFile old(target);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("old copy");
        }
        const QString source = folder.filePath(QStringLiteral("saved.pdf"));
        // The source lies in the folder shared by the rows, so the file written by the row before
        // must go, or "the saved file is gone" would still find it.
        QFile::remove(source);
        if (sourceThere) {
            QFile saved(source);
            QVERIFY(saved.open(QIODevice::WriteOnly));
            saved.write("%PDF-1.4 new copy");
        }
        auto &picker = FakeFilePicker::install();
        // The answer has to be set before offerSaveAs() asks the picker for a target.
        picker.setSaveAnswer(target);
        f.hub.on("GET", filesPath).reply(200, q("{'files':[]}"));
        UiTestWindow w(QSize(520, 700));
        auto run = [](QWidget *context) -> QCoro::Task<> { co_await RoomFilesScreen::open(context, roomId); };
        fireAndForget(QStringLiteral("test"), run(w.home));
        // The page is already on top here, without any waiting: open() pushes it before it first
        // suspends. QPointer turns null once the page is destroyed, so it never dangles after the
        // page is closed.
        QPointer<RoomFilesScreen> screen = qobject_cast<RoomFilesScreen *>(w.navigator()->topPage());
        QVERIFY(screen);
        TestEnv::await(screen->offerSaveAs(source));
        // Only the file name is suggested, not the path inside the download folder.
        QCOMPARE(picker.suggestedSaveNames(), QStringList{QStringLiteral("saved.pdf")});
        QCOMPARE(currentMessage(), message);
        if (!message.isEmpty() && !targetIsFolder) {
            QVERIFY(waitUntil([&] { return screen->logic()->listState() == RoomFilesLogic::ListState::loaded; }));
            // Waits until the message has fully faded in, so that the picture does not catch it
            // half transparent.
            QVERIFY(waitUntil([] { return AppMessage::current() && AppMessage::current()->opacity() >= 1.0; }));
            TestEnv::drainEvents();
            Screenshots::save(w.window.get(), QStringLiteral("room_files_save_failed"));
        }
        if (!targetIsFolder) {
            QFile result(target);
            QVERIFY(result.open(QIODevice::ReadOnly));
            // With no source the copy fails, and the old content must still be there in full.
            QCOMPARE(result.readAll(), sourceThere ? QByteArray("%PDF-1.4 new copy") : QByteArray("old copy"));
        } else {
            QVERIFY(QFileInfo(target).isDir());
        }
        // Nothing half written is left beside it.
        QCOMPARE(QDir(chosen.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("見積書.pdf")});
        QTest::keyClick(w.navigator(), Qt::Key_Escape);
        QVERIFY(waitUntil([&] { return w.navigator()->topPage() != screen; }));
    }

    // The decision rests on the name alone. Capitals in the extension make no difference, and a
    // name without an extension is not opened directly.
    void openAllowList_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("direct");
        QTest::newRow("pdf") << "a.pdf" << true;
        QTest::newRow("png capitals") << "A.PNG" << true;
        QTest::newRow("exe") << "setup.exe" << false;
        QTest::newRow("desktop entry") << "x.desktop" << false;
        QTest::newRow("shell script") << "run.sh" << false;
        QTest::newRow("no extension") << "README" << false;
    }
    void openAllowList()
    {
        QFETCH(QString, name);
        QFETCH(bool, direct);
        QCOMPARE(Downloads::opensDirectly(name), direct);
    }

    void tapOnAnImageShowsIt()
    {
        Logic l;
        RoomFile image = fileNamed(QStringLiteral("a.png"), QStringLiteral("rooms/7/a.png"));
        // The type decides, not the extension: fileNamed() leaves it unset, and the download tests
        // rely on that.
        image.type = QStringLiteral("image");
        TestEnv::await(l.logic->activate(image));
        QCOMPARE(l.view.viewed, QStringList{QStringLiteral("rooms/7/a.png")});
        // The logic only passes the file on to the view and sends nothing itself.
        QCOMPARE(f.hub.requestCount(), 0);
    }

    // ---- the page ----------------------------------------------------------------------------------

    // An image row's thumbnail comes through the application's one image loader, with the hub
    // token (the image proxy is on the hub's origin), decoded at the thumbnail's size.
    void thumbnailThroughTheImageLoader()
    {
        // The loader is shared by the whole process. A picture still cached from before would be
        // shown without a request, and the wait for one below would fail.
        ImageLoader::instance().clearForTests();
        f.hub.on("GET", filesPath).reply(200, filesAnswer());
        const QString picturePath = QStringLiteral("/api/image/rooms/7/a.png");
        f.hub.on("GET", picturePath).reply(200, plainPng(400, 300));
        UiTestWindow w(QSize(520, 700));
        auto run = [](QWidget *context) -> QCoro::Task<> { co_await RoomFilesScreen::open(context, roomId); };
        fireAndForget(QStringLiteral("test"), run(w.home));
        QPointer<RoomFilesScreen> screen = qobject_cast<RoomFilesScreen *>(w.navigator()->topPage());
        QVERIFY(screen);
        QVERIFY(w.exposed());
        QVERIFY(f.hub.waitForRequests("GET", picturePath, 1));
        QCOMPARE(f.hub.requests("GET", picturePath).first().header("Authorization"), QByteArray("Bearer tok-1"));
        // The thumbnail is 44 logical pixels, converted to device pixels and rounded up: at a
        // ratio of 1.5 this gives 66.
        const int side = qCeil(44 * screen->devicePixelRatioF());
        // Has to describe the same picture at the same size as the page's own request, because the
        // loader is asked for its state and image by this value.
        const ImageRequest thumb =
            RoomPictures::request(ChatApiService::imageProxyUrl(QStringLiteral("rooms/7/a.png")), side);
        QVERIFY(waitUntil([&] { return ImageLoader::instance().state(thumb) == ImageLoader::State::ready; }));
        // Covering the square: the short side at the thumbnail's size.
        QCOMPARE(ImageLoader::instance().image(thumb).height(), side);
        TestEnv::drainEvents();
        Screenshots::save(w.window.get(), QStringLiteral("room_files_thumbnail"));
        QTest::keyClick(w.navigator(), Qt::Key_Escape);
        QVERIFY(waitUntil([&] { return w.navigator()->topPage() != screen; }));
    }

    // With the delete question open over the list, F5 (the list's reload key) does nothing; once
    // the question is answered it reloads the list again.
    void reloadKeyWaitsForTheDeleteQuestion()
    {
        f.hub.on("GET", filesPath).reply(200, filesAnswer());
        UiTestWindow w(QSize(520, 700));
        auto *screen = new RoomFilesScreen(roomId);
        fireAndForget(QStringLiteral("test"), w.navigator()->push(screen, QStringLiteral("files")));
        QVERIFY(w.exposed());
        // Qt reports no focus widget while the application has no active window, and the key
        // presses below are sent to that widget.
        w.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.window.get()));
        QVERIFY(waitUntil([&] { return screen->logic()->listState() == RoomFilesLogic::ListState::loaded; }));
        TestEnv::drainEvents();
        QListView *list = screen->listView();
        const QRect row = list->visualRect(list->model()->index(1, 0));
        // The click goes 20 pixels inside the row's right end, where the row's menu is. A click in
        // the middle would activate the file instead.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(row.right() - 20, row.center().y()));
        OptionSheet *sheet = nullptr;
        QVERIFY(waitUntil([&] { return (sheet = w.window->findChild<OptionSheet *>()) != nullptr; }));
        // The delete action is the last option of the menu.
        sheet->optionButton(sheet->optionCount() - 1)->click();
        InWindowDialog *question = nullptr;
        // Waiting for the dialog to be visible is not enough: F5 goes to the focused widget, so
        // the focus must already be inside the question. Dialogs that are finished but not yet
        // destroyed are passed over.
        QVERIFY(waitUntil([&] {
            for (auto *d : w.window->findChildren<InWindowDialog *>()) {
                if (d->isVisible() && !d->isFinished()) {
                    question = d;
                }
            }
            return question && question->isAncestorOf(QApplication::focusWidget());
        }));
        TestEnv::drainEvents();
        // Counted before the key press, as the base for both comparisons below.
        const qsizetype asked = f.hub.requests("GET", filesPath).size();
        auto *reload = screen->findChild<QToolButton *>(QStringLiteral("reloadFiles"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F5);
        QVERIFY(!reload->isDown());
        TestEnv::drainEvents();
        // Gives a request that might have been sent the time to arrive, so that the unchanged
        // count means something.
        QVERIFY(f.hub.quietFor());
        QCOMPARE(f.hub.requests("GET", filesPath).size(), asked);
        Screenshots::save(w.window.get(), QStringLiteral("room_files_delete_question"));

        question->cancel();
        // The focus has to be back on the page first, or the second F5 would not be sent to it.
        QVERIFY(waitUntil([&] { return screen->isAncestorOf(QApplication::focusWidget()); }));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F5);
        QVERIFY(f.hub.waitForRequests("GET", filesPath, static_cast<int>(asked) + 1));
    }

    void pageStatesAndResult()
    {
        f.hub.on("GET", filesPath).reply(200, filesAnswer());
        f.hub.on("POST", filesPath + QStringLiteral("/resend")).reply(200, "{}");
        // Keeps the picture from loading, so that the picture page at the end shows its failure
        // text.
        f.hub.on("GET", QStringLiteral("/api/image/rooms/7/a.png")).reply(404, "{}");
        UiTestWindow w(QSize(520, 700));
        // The outer optional stays empty while the page is open, which differs from a page that
        // closed with an empty QVariant.
        auto result = std::make_shared<std::optional<QVariant>>();
        // Both values are parameters, which are copied into the coroutine's frame. The shared
        // pointer thus keeps the result alive even if a failed check makes the test return before
        // the page is closed.
        auto run = [](QWidget *context, std::shared_ptr<std::optional<QVariant>> out) -> QCoro::Task<> {
            *out = co_await RoomFilesScreen::open(context, roomId);
        };
        fireAndForget(QStringLiteral("test"), run(w.home, result));
        QPointer<RoomFilesScreen> screen = qobject_cast<RoomFilesScreen *>(w.navigator()->topPage());
        QVERIFY(screen);
        QVERIFY(w.exposed());
        QVERIFY(waitUntil([&] { return screen->logic()->listState() == RoomFilesLogic::ListState::loaded; }));
        TestEnv::drainEvents();
        QCOMPARE(screen->listView()->model()->rowCount(), 3);
        Screenshots::save(w.window.get(), QStringLiteral("room_files_list"));

        // The row menu at the row's end: resend.
        QListView *list = screen->listView();
        const QRect row = list->visualRect(list->model()->index(1, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(row.right() - 20, row.center().y()));
        OptionSheet *sheet = nullptr;
        QVERIFY(waitUntil([&] {
            sheet = w.window->findChild<OptionSheet *>();
            return sheet != nullptr;
        }));
        // Row 1 is a PDF: it can be faxed.
        QCOMPARE(sheet->optionCount(), 4);
        QCOMPARE(sheet->optionButton(2)->text(), QStringLiteral("FAX で送信"));
        Screenshots::save(w.window.get(), QStringLiteral("room_files_menu"));
        sheet->optionButton(1)->click();
        QVERIFY(waitUntil([&] { return currentMessage() == QStringLiteral("ルームに再送しました"); }));

        // Empty and failed lists.
        f.hub.on("GET", filesPath).clearAnswers().reply(200, q("{'files':[]}"));
        // category_0 is the chip for all files, so category_3 is the third category. The fake hub
        // ignores the category, hence the new answer set just before the click.
        screen->findChild<QPushButton *>(QStringLiteral("category_3"))->click();
        QVERIFY(waitUntil([&] {
            return screen->findChild<PlainLabel *>(QStringLiteral("filesMessage"))->text()
                   == QStringLiteral("ファイルはありません");
        }));
        QVERIFY(screen->findChild<QPushButton *>(QStringLiteral("category_3"))->isChecked());
        QVERIFY(!screen->findChild<QPushButton *>(QStringLiteral("category_0"))->isChecked());
        f.hub.on("GET", filesPath).clearAnswers().reply(500, "{}");
        screen->findChild<QPushButton *>(QStringLiteral("category_0"))->click();
        // Only the first line is fixed; the reason follows after the line break and is not
        // compared.
        QVERIFY(waitUntil([&] {
            return screen->findChild<PlainLabel *>(QStringLiteral("filesMessage"))
                ->text()
                .startsWith(QStringLiteral("ファイルを取得できませんでした\n"));
        }));
        TestEnv::drainEvents();
        Screenshots::save(w.window.get(), QStringLiteral("room_files_failed"));
        // The reload action asks again in the chosen category.
        const int asked = f.hub.requests("GET", filesPath).size();
        screen->findChild<QToolButton *>(QStringLiteral("reloadFiles"))->click();
        QVERIFY(f.hub.waitForRequests("GET", filesPath, asked + 1));
        QVERIFY(waitUntil([&] { return screen->logic()->listState() == RoomFilesLogic::ListState::failed; }));

        // A tap on the image row opens the picture page; it cannot be loaded here.
        f.hub.on("GET", filesPath).clearAnswers().reply(200, filesAnswer());
        // This chip is already the chosen one; clicking it again still reloads, which brings the
        // three rows back.
        screen->findChild<QPushButton *>(QStringLiteral("category_0"))->click();
        QVERIFY(waitUntil([&] { return screen->listView()->model()->rowCount() == 3; }));
        TestEnv::drainEvents();
        // The rows were removed and filled again since the menu was used, so the position is asked
        // for anew. The middle of the row is clicked to stay clear of the menu at its end.
        const QRect first = list->visualRect(list->model()->index(0, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, first.center());
        QVERIFY(waitUntil([&] { return w.navigator()->topRouteName() == RoomFilesScreen::imageRouteName; }));
        QVERIFY(waitUntil([&] {
            auto *failed = w.navigator()->topPage()->findChild<PlainLabel *>(QStringLiteral("imageFailed"));
            return failed && failed->isVisible();
        }));
        Screenshots::save(w.window.get(), QStringLiteral("room_files_image_failed"));
        // The first Escape closes only the picture page and the list is on top again; the second
        // one below closes the list itself.
        QTest::keyClick(w.navigator(), Qt::Key_Escape);
        QVERIFY(waitUntil([&] { return w.navigator()->topPage() == screen; }));

        QTest::keyClick(w.navigator(), Qt::Key_Escape);
        // The value is written when open() resumes after the page has closed, which may be later
        // than the key press.
        QVERIFY(waitUntil([&] { return result->has_value(); }));
        // The first star goes through the shared pointer, the second through the optional. The
        // value is true here, after the successful resend from the row menu.
        QCOMPARE(**result, QVariant(true));
    }
};

APP_TEST(TestRoomFiles);

#include "test_room_files.moc"
