#include "test_registry.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#ifndef APP_SOURCE_ROOT
#define APP_SOURCE_ROOT ""
#endif

namespace {

// The text of the statement that begins at `from` (a "co_await"), up to its ';' at depth zero.
QString statementAt(const QString &text, qsizetype from)
{
    int depth = 0;
    for (qsizetype i = from; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('(') || c == QLatin1Char('[') || c == QLatin1Char('{')) {
            ++depth;
        } else if (c == QLatin1Char(')') || c == QLatin1Char(']') || c == QLatin1Char('}')) {
            if (--depth < 0) {
                return text.mid(from, i - from);
            }
        } else if (c == QLatin1Char(';') && depth == 0) {
            return text.mid(from, i - from);
        }
    }
    return text.mid(from);
}

// The text with comments, string and character literals blanked out (lengths and line breaks
// kept), so that only code is scanned.
QString codeOnly(const QString &text)
{
    QString out = text;
    enum class Mode { code, lineComment, blockComment, string, character, raw } mode = Mode::code;
    QString rawEnd;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = text.at(i);
        const QChar next = i + 1 < text.size() ? text.at(i + 1) : QChar();
        switch (mode) {
        case Mode::code:
            if (c == QLatin1Char('/') && next == QLatin1Char('/')) {
                mode = Mode::lineComment;
                out[i] = QLatin1Char(' ');
            } else if (c == QLatin1Char('/') && next == QLatin1Char('*')) {
                mode = Mode::blockComment;
                out[i] = QLatin1Char(' ');
            } else if (c == QLatin1Char('R') && next == QLatin1Char('"')) {
                const qsizetype open = text.indexOf(QLatin1Char('('), i + 2);
                if (open < 0) {
                    break;
                }
                rawEnd = QLatin1Char(')') + text.mid(i + 2, open - i - 2) + QLatin1Char('"');
                mode = Mode::raw;
            } else if (c == QLatin1Char('"')) {
                mode = Mode::string;
            } else if (c == QLatin1Char('\'') && !(i > 0 && text.at(i - 1).isLetterOrNumber())) {
                mode = Mode::character;
            }
            break;
        case Mode::lineComment:
            if (c == QLatin1Char('\n')) {
                mode = Mode::code;
            } else {
                out[i] = QLatin1Char(' ');
            }
            break;
        case Mode::blockComment:
            if (c == QLatin1Char('*') && next == QLatin1Char('/')) {
                out[i] = QLatin1Char(' ');
                out[i + 1] = QLatin1Char(' ');
                ++i;
                mode = Mode::code;
            } else if (c != QLatin1Char('\n')) {
                out[i] = QLatin1Char(' ');
            }
            break;
        case Mode::string:
        case Mode::character:
            if (c == QLatin1Char('\\')) {
                out[i] = QLatin1Char(' ');
                if (i + 1 < out.size()) {
                    out[i + 1] = QLatin1Char(' ');
                }
                ++i;
            } else if ((mode == Mode::string && c == QLatin1Char('"'))
                       || (mode == Mode::character && c == QLatin1Char('\''))) {
                mode = Mode::code;
            } else if (c != QLatin1Char('\n')) {
                out[i] = QLatin1Char(' ');
            }
            break;
        case Mode::raw:
            if (text.mid(i, rawEnd.size()) == rawEnd) {
                i += rawEnd.size() - 1;
                mode = Mode::code;
            } else if (c != QLatin1Char('\n')) {
                out[i] = QLatin1Char(' ');
            }
            break;
        }
    }
    return out;
}

bool isIdentifierChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); }

// A lambda with a non-empty capture list inside the statement.
bool hasCapturingLambda(const QString &statement)
{
    static const QRegularExpression lambda(QStringLiteral("\\[([^\\[\\]]+)\\]\\s*(\\(|\\{|mutable|->)"));
    auto it = lambda.globalMatch(statement);
    while (it.hasNext()) {
        const auto m = it.next();
        qsizetype before = m.capturedStart() - 1;
        while (before >= 0 && statement.at(before).isSpace()) {
            --before;
        }
        // "x[i](...)" is a subscript, not a lambda.
        if (before >= 0) {
            const QChar c = statement.at(before);
            if (isIdentifierChar(c) || c == QLatin1Char(')') || c == QLatin1Char(']')) {
                continue;
            }
        }
        return true;
    }
    return false;
}

} // namespace

// Rules about the sources that the compiler cannot check for us.
class TestSourceRules : public QObject {
    Q_OBJECT
private slots:
    // GCC 12 destroys a capturing lambda twice when the lambda expression stands inside a
    // co_await expression (the captures are freed twice). Such a lambda must be named first.
    void noCapturingLambdaInsideCoAwait()
    {
        const QString root = QStringLiteral(APP_SOURCE_ROOT);
        QVERIFY2(!root.isEmpty(), "source root unknown");
        QStringList offenders;
        for (const QString &folder : {QStringLiteral("/src"), QStringLiteral("/tests"), QStringLiteral("/bench")}) {
            QDirIterator it(root + folder, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                QFile f(path);
                if (!f.open(QIODevice::ReadOnly)) {
                    continue;
                }
                const QString text = codeOnly(QString::fromUtf8(f.readAll()));
                static const QRegularExpression coAwait(QStringLiteral("\\bco_await\\b"));
                auto m = coAwait.globalMatch(text);
                while (m.hasNext()) {
                    const auto match = m.next();
                    const QString statement = statementAt(text, match.capturedStart());
                    if (hasCapturingLambda(statement)) {
                        const int line = text.left(match.capturedStart()).count(QLatin1Char('\n')) + 1;
                        offenders << path.mid(root.size() + 1) + QLatin1Char(':') + QString::number(line);
                    }
                }
            }
        }
        QVERIFY2(offenders.isEmpty(), qPrintable(QStringLiteral("name the lambda before co_await: ")
                                                 + offenders.join(QStringLiteral(", "))));
    }

    // QCoro 0.8's promise moves from whatever lvalue a coroutine co_returns, so "co_return m_x;"
    // empties the member. Values that outlive the coroutine are copied into a local first.
    void noCoReturnOfALongerLivedValue()
    {
        const QString root = QStringLiteral(APP_SOURCE_ROOT);
        static const QRegularExpression pattern(QStringLiteral(
            "\\bco_return\\s+\\*?(m_\\w+|\\w+->\\w+|\\w+\\(\\)\\s*(\\.|->)\\s*\\w+)\\s*;"));
        QStringList offenders;
        for (const QString &folder : {QStringLiteral("/src"), QStringLiteral("/tests"), QStringLiteral("/bench")}) {
            QDirIterator it(root + folder, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                QFile f(path);
                if (!f.open(QIODevice::ReadOnly)) {
                    continue;
                }
                const QString text = codeOnly(QString::fromUtf8(f.readAll()));
                auto m = pattern.globalMatch(text);
                while (m.hasNext()) {
                    const auto match = m.next();
                    const int line = text.left(match.capturedStart()).count(QLatin1Char('\n')) + 1;
                    offenders << path.mid(root.size() + 1) + QLatin1Char(':') + QString::number(line);
                }
            }
        }
        QVERIFY2(offenders.isEmpty(), qPrintable(QStringLiteral("copy into a local before co_return: ")
                                                 + offenders.join(QStringLiteral(", "))));
    }

    void detectorTable_data()
    {
        QTest::addColumn<QString>("statement");
        QTest::addColumn<bool>("flagged");
        QTest::newRow("capture inside") << "co_await q.run([x]() -> Task<> { co_return; })" << true;
        QTest::newRow("init capture") << "co_await q.run([v = std::move(v)] { f(v); })" << true;
        QTest::newRow("no capture") << "co_await q.run([]() -> Task<> { co_return; })" << false;
        QTest::newRow("named") << "co_await q.run(std::move(step))" << false;
        QTest::newRow("subscript call") << "co_await handlers[i](x)" << false;
        QTest::newRow("comment only") << codeOnly("x(); // co_await q.run([x] {})") << false;
    }
    void detectorTable()
    {
        QFETCH(QString, statement);
        QFETCH(bool, flagged);
        const QString code = codeOnly(statement);
        const qsizetype at = code.indexOf(QStringLiteral("co_await"));
        QCOMPARE(at >= 0 && hasCapturingLambda(statementAt(code, at)), flagged);
    }
};

APP_TEST(TestSourceRules);

#include "test_source_rules.moc"
