/*
 * Checks two parts behind the account page: the parser that turns a membership answer into a typed
 * value, and the picker that turns a chosen file into bytes and a name. The parser tests are
 * driven by two tables, one of bodies that must parse with the fields expected, one of bodies that
 * must throw MembershipFormatError. The picker tests install a fake file dialog once and script
 * its answer before a pick, so no person has to choose a file.
 */
#include "test_env.h"
#include "test_registry.h"

#include "fake_file_picker.h"

#include "auth/avatar_picker.h"
#include "auth/fernio_membership.h"
#include "base/json_util.h"

#include <QFile>
#include <QTest>

namespace {
// The parse result is dereferenced without a check, so the rows below hold well-formed JSON; they
// test the kinds of the members, not the syntax.
FernioMembership parse(const QByteArray &text) { return FernioMembership::fromJson(*json::parseOrdered(text)); }
} // namespace

class TestFernioMembership : public QObject {
    Q_OBJECT
private slots:
    void parses_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("belongs");
        // Optional, so that a missing organization is told apart from an id of 0.
        QTest::addColumn<std::optional<qint64>>("orgId");
        QTest::addColumn<QString>("orgName"); // "<none>" for absent
        QTest::addColumn<QString>("userName");
        QTest::addColumn<QString>("group");
        // Flags are written as 0 or 1: "1 0 1500 1500" is over, not near, 1500 used of a cap of
        // 1500.
        QTest::addColumn<QString>("credit"); // "over near used cap"
        QTest::newRow("organisation only")
            << QByteArray("{\"belongs_to_organization\":true,\"organization\":{\"id\":12,\"name\":\"O\"}}") << true
            << std::optional<qint64>(12) << "O"
            << "<none>"
            << "<none>"
            << "0 0 0 0";
        // 1500.9 is cut to 1500; rounding would give 1501 and fail the row.
        QTest::newRow("credit cut toward zero")
            << QByteArray("{\"belongs_to_organization\":false,\"credit\":{\"over\":true,\"used\":1500.9,\"cap\":1500}}")
            << false << std::optional<qint64>() << "<none>"
            << "<none>"
            << "<none>"
            << "1 0 1500 1500";
        // -2.7 gives -2, which tells cutting toward zero from flooring, where the result would be
        // -3. A null cap reads as 0.
        QTest::newRow("negative fraction")
            << QByteArray("{\"belongs_to_organization\":false,\"credit\":{\"near\":true,\"used\":-2.7,\"cap\":null}}")
            << false << std::optional<qint64>() << "<none>"
            << "<none>"
            << "<none>"
            << "0 1 -2 0";
        // An explicit null block reads like a missing one: no names, and zeros for the credit.
        QTest::newRow("null blocks") << QByteArray("{\"belongs_to_organization\":false,\"organization\":null,\"user\":"
                                                   "null,\"user_group\":null,\"credit\":null}")
                                     << false << std::optional<qint64>() << "<none>"
                                     << "<none>"
                                     << "<none>"
                                     << "0 0 0 0";
        // User and group are read even when the user belongs to no organization.
        QTest::newRow("user and group") << QByteArray(
            "{\"belongs_to_organization\":false,\"user\":{\"name\":\"U\"},\"user_group\":{\"name\":\"G\",\"id\":3}}")
                                        << false << std::optional<qint64>() << "<none>"
                                        << "U"
                                        << "G"
                                        << "0 0 0 0";
        // The text "true" leaves the flag false and does not throw, unlike used and cap, where a
        // value of another kind is refused.
        QTest::newRow("only true is true in the credit")
            << QByteArray("{\"belongs_to_organization\":false,\"credit\":{\"over\":\"true\",\"near\":null}}") << false
            << std::optional<qint64>() << "<none>"
            << "<none>"
            << "<none>"
            << "0 0 0 0";
        // An unknown member placed before the known one must not fail the load.
        QTest::newRow("other members ignored") << QByteArray("{\"extra\":[1,2],\"belongs_to_organization\":false}")
                                               << false << std::optional<qint64>() << "<none>"
                                               << "<none>"
                                               << "<none>"
                                               << "0 0 0 0";
    }
    void parses()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, belongs);
        QFETCH(std::optional<qint64>, orgId);
        QFETCH(QString, orgName);
        QFETCH(QString, userName);
        QFETCH(QString, group);
        QFETCH(QString, credit);
        // A QString column cannot say "absent", so the marker becomes an empty optional. This
        // keeps a missing name apart from an empty one.
        const auto opt = [](const QString &s) {
            return s == QLatin1String("<none>") ? std::optional<QString>() : std::optional<QString>(s);
        };
        const FernioMembership m = parse(body);
        QCOMPARE(m.belongsToOrganization, belongs);
        QCOMPARE(m.organizationId, orgId);
        QCOMPARE(m.organizationName, opt(orgName));
        QCOMPARE(m.userName, opt(userName));
        QCOMPARE(m.userGroupName, opt(group));
        // One comparison covers the four credit members, and a failure prints them together.
        const QString shown = QStringLiteral("%1 %2 %3 %4")
                                  .arg(int(m.credit.over))
                                  .arg(int(m.credit.near))
                                  .arg(m.credit.used)
                                  .arg(m.credit.cap);
        QCOMPARE(shown, credit);
    }

    // These bodies must throw and not fall back to a default, because a default would look like a
    // real answer.
    void refusesMembersOfAnotherKind_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("used as text") << QByteArray(
            "{\"belongs_to_organization\":false,\"credit\":{\"used\":\"1500\"}}");
        QTest::newRow("cap as bool") << QByteArray("{\"belongs_to_organization\":false,\"credit\":{\"cap\":true}}");
        QTest::newRow("credit a list") << QByteArray("{\"belongs_to_organization\":false,\"credit\":[]}");
        QTest::newRow("user_group a list") << QByteArray("{\"belongs_to_organization\":false,\"user_group\":[]}");
        QTest::newRow("organization text") << QByteArray("{\"belongs_to_organization\":false,\"organization\":\"O\"}");
        QTest::newRow("user a number") << QByteArray("{\"belongs_to_organization\":false,\"user\":5}");
        // 12.0 has the same value as the 12 accepted above, but it is written as a fraction, and
        // the id is refused for that.
        QTest::newRow("id a fraction") << QByteArray(
            "{\"belongs_to_organization\":false,\"organization\":{\"id\":12.0}}");
        QTest::newRow("id as text") << QByteArray(
            "{\"belongs_to_organization\":false,\"organization\":{\"id\":\"12\"}}");
        QTest::newRow("name a number") << QByteArray(
            "{\"belongs_to_organization\":false,\"organization\":{\"name\":5}}");
        QTest::newRow("not an object") << QByteArray("[]");
        // Without the answer's point there is no membership to show: never a guessed "未所属".
        QTest::newRow("belongs missing") << QByteArray("{\"organization\":{\"id\":1,\"name\":\"O\"}}");
        // The envelope has no belongs_to_organization at its top level, so it counts as missing.
        QTest::newRow("wrapped in data") << QByteArray("{\"data\":[]}");
        QTest::newRow("belongs null") << QByteArray("{\"belongs_to_organization\":null}");
        QTest::newRow("belongs 1") << QByteArray("{\"belongs_to_organization\":1}");
        QTest::newRow("belongs as text") << QByteArray("{\"belongs_to_organization\":\"true\"}");
        // A member needs an organization block; a non-member does not, as rows of the first table
        // show.
        QTest::newRow("member without organization") << QByteArray("{\"belongs_to_organization\":true}");
        QTest::newRow("member with null organization")
            << QByteArray("{\"belongs_to_organization\":true,\"organization\":null}");
        // Counts beyond qint64: a plain cast of them would be undefined behaviour.
        QTest::newRow("used 1e300") << QByteArray("{\"belongs_to_organization\":false,\"credit\":{\"used\":1e300}}");
        QTest::newRow("cap -1e300") << QByteArray("{\"belongs_to_organization\":false,\"credit\":{\"cap\":-1e300}}");
        // This is 2^64 - 1. It fits an unsigned 64-bit integer but lies above the qint64 maximum
        // of 2^63 - 1.
        QTest::newRow("used past int64") << QByteArray(
            "{\"belongs_to_organization\":false,\"credit\":{\"used\":18446744073709551615}}");
    }
    void refusesMembersOfAnotherKind()
    {
        QFETCH(QByteArray, body);
        QVERIFY_THROWS_EXCEPTION(MembershipFormatError, parse(body));
    }
};

// Drives pickAvatarImage through the fake dialog. Each test sets its own answer before the pick
// and does not rely on one left by another test.
class TestAvatarPicker : public QObject {
    Q_OBJECT
    FakeFilePicker *picker = nullptr;

private slots:
    void initTestCase() { picker = &FakeFilePicker::install(); }

    void cancelledYieldsNone()
    {
        // A cancel can arrive as no answer or as an empty list; both give no image.
        picker->setAnswer(std::nullopt);
        QCOMPARE(TestEnv::await(pickAvatarImage()).has_value(), false);
        picker->setAnswer(QStringList());
        QCOMPARE(TestEnv::await(pickAvatarImage()).has_value(), false);
        // The options are those of the pick just made, so this check has to follow one.
        QVERIFY(picker->lastOptions().nameFilters.join(' ').contains("*.png"));
    }

    void readsTheFirstFile()
    {
        // The space and the Japanese letters check that such a path opens and that its name comes
        // back unchanged.
        const QString path = TestEnv::homeDir() + QStringLiteral("/顔 写真.jpg");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("JPEGDATA");
        // Closing flushes the buffered bytes, so the picker reads the whole file.
        file.close();
        // The test does not create other.png; the result has to come from the first entry.
        picker->setAnswer(QStringList{path, TestEnv::homeDir() + "/other.png"});
        const auto picked = TestEnv::await(pickAvatarImage());
        QVERIFY(picked);
        QCOMPARE(picked->bytes, QByteArray("JPEGDATA"));
        QCOMPARE(picked->fileName, QStringLiteral("顔 写真.jpg"));
    }

    void unreadableFileYieldsNone()
    {
        // Nothing creates missing.png here. A file that cannot be opened ends like a cancel, so a
        // caller has one case to handle.
        picker->setAnswer(QStringList{TestEnv::homeDir() + "/missing.png"});
        QCOMPARE(TestEnv::await(pickAvatarImage()).has_value(), false);
    }
};

APP_TEST(TestFernioMembership);
APP_TEST(TestAvatarPicker);

#include "test_fernio_membership.moc"
