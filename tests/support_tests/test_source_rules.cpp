/*
 * Scans the project's own sources as text and fails a test, with file and line where it has them,
 * when a coding or layering rule is broken. Free functions do the work: codeOnly() blanks comments
 * and literals so that patterns match real code, and parseLibraries() turns the library file into
 * a graph that the layer, dependency and class checks look folders up in. Those checks take the
 * library text and a map of files as parameters and return messages, so the test class can run
 * them on the real tree and on small made-up inputs that prove they catch something.
 */
#include "test_registry.h"

#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <algorithm>
#include <functional>

#ifndef APP_SOURCE_ROOT
// Must be a string literal, since QStringLiteral() is applied to it, and must not end in a slash:
// the code appends "/src" to it and cuts root.size() + 1 characters off a path to make it
// relative.
#define APP_SOURCE_ROOT ""
#endif

namespace {

// The text of the statement that begins at `from` (a "co_await"), up to its ';' at depth zero.
QString statementAt(const QString &text, qsizetype from)
{
    // Counts the brackets opened since `from`, all three kinds in one counter. The text should
    // have gone through codeOnly() first, because a bracket or ';' inside a literal would be
    // counted like code.
    int depth = 0;
    for (qsizetype i = from; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('(') || c == QLatin1Char('[') || c == QLatin1Char('{')) {
            ++depth;
        } else if (c == QLatin1Char(')') || c == QLatin1Char(']') || c == QLatin1Char('}')) {
            // A closing bracket that was not opened after `from` belongs to an enclosing
            // expression, so the operand ends there. In "f(co_await g(x));" the first ')' brings
            // the depth back to 0 and the second to -1, which gives "co_await g(x)".
            if (--depth < 0) {
                return text.mid(from, i - from);
            }
        } else if (c == QLatin1Char(';') && depth == 0) {
            // A ';' inside a lambda body is passed over, because the body's '{' keeps the depth
            // above zero. Thus the whole lambda stays in the returned text.
            return text.mid(from, i - from);
        }
    }
    // The text ended before the statement did; what is left is still returned, so it is checked
    // too.
    return text.mid(from);
}

// The text with comments, string and character literals blanked out (lengths and line breaks
// kept), so that only code is scanned.
QString codeOnly(const QString &text)
{
    // The scan reads from `text` and writes to `out`. Looking ahead and behind therefore sees the
    // original characters, not the blanks already written, and an index means the same place in
    // both.
    QString out = text;
    enum class Mode { code, lineComment, blockComment, string, character, raw } mode = Mode::code;
    QString rawEnd;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = text.at(i);
        // At the last character the lookahead is a null QChar, which equals none of the characters
        // tested below, so no index runs past the end.
        const QChar next = i + 1 < text.size() ? text.at(i + 1) : QChar();
        switch (mode) {
        case Mode::code:
            if (c == QLatin1Char('/') && next == QLatin1Char('/')) {
                mode = Mode::lineComment;
                // Only the first slash is blanked here; the second is blanked by the next step,
                // which already runs in the comment mode.
                out[i] = QLatin1Char(' ');
            } else if (c == QLatin1Char('/') && next == QLatin1Char('*')) {
                mode = Mode::blockComment;
                out[i] = QLatin1Char(' ');
            } else if (c == QLatin1Char('R') && next == QLatin1Char('"')) {
                // A raw string has its own end mark, so it must be recognised before the plain
                // quote below; otherwise the first quote inside it would end it.
                const qsizetype open = text.indexOf(QLatin1Char('('), i + 2);
                if (open < 0) {
                    // Without a '(' this is no raw string. The mode stays as it is, and the next
                    // step reads the quote as the start of an ordinary string.
                    break;
                }
                // The end mark is built from the delimiter between the quote and the '('. For
                // R"x(a"b)x" the delimiter is x and the mark is )x", so the quote between a and b
                // does not end the literal.
                rawEnd = QLatin1Char(')') + text.mid(i + 2, open - i - 2) + QLatin1Char('"');
                mode = Mode::raw;
            } else if (c == QLatin1Char('"')) {
                // The quotes of an ordinary literal stay and its content goes: "a;b" keeps its two
                // quotes around three blanks. This also blanks the path of an #include "...",
                // which is why the include checks run on the raw text.
                mode = Mode::string;
            } else if (c == QLatin1Char('\'') && !(i > 0 && text.at(i - 1).isLetterOrNumber())) {
                // Reached only when no letter or digit stands before the quote. The one in 1'000
                // is a digit separator, and opening a literal there would blank the code that
                // follows it.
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
                // Both characters of the end mark are consumed together. If the '/' were read
                // again as code, a '/' or '*' right after it would seem to open a new comment.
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
                // A backslash can be the very last character of the text, and then there is no
                // partner to blank.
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
                // Moves to the last character of the end mark, and the loop's own step then goes
                // past it. Its quote is thus not read as the start of another string.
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
    // The bracket content must have at least one character, so "[]" never matches. What follows
    // must look like the rest of a lambda: a parameter list, a body, "mutable" or a return type.
    // This keeps a plain index such as "a[i] + 1" out.
    static const QRegularExpression lambda(QStringLiteral("\\[([^\\[\\]]+)\\]\\s*(\\(|\\{|mutable|->)"));
    auto it = lambda.globalMatch(statement);
    while (it.hasNext()) {
        const auto m = it.next();
        // Walks back over white space to the character before the '['. The index is -1 when the
        // match begins the statement; then nothing can be subscripted and the match counts as a
        // lambda.
        qsizetype before = m.capturedStart() - 1;
        while (before >= 0 && statement.at(before).isSpace()) {
            --before;
        }
        // "x[i](...)" is a subscript, not a lambda.
        if (before >= 0) {
            const QChar c = statement.at(before);
            if (isIdentifierChar(c) || c == QLatin1Char(')') || c == QLatin1Char(']')) {
                // Goes on to the next match instead of returning, because a real lambda may follow
                // a subscript in the same statement, as in "co_await handlers[i]([x] { f(x); })".
                continue;
            }
        }
        return true;
    }
    return false;
}

// ---- layers ------------------------------------------------------------------------------
// The layers of src/, bottom to top. A folder belongs to the longest prefix listed here.
struct LayerRule {
    // Relative to src/, without a slash at either end; layerOf() adds the separating slash itself.
    const char *folder;
    // A higher number is a higher layer, and an include or dependency may not go from a lower rank
    // to a higher one. Rows of one layer share a rank: between them the layer check is silent and
    // the library dependencies decide.
    int rank;
    // The name used in messages only; comparisons use the rank.
    const char *layer;
};
// The order of the rows does not matter to layerOf(), since the longest prefix wins. A row for a
// subfolder overrides that of its parent: "auth" has rank 3 but "auth/ui" has rank 5. There is no
// row for "chat" itself, so a new folder below it has no layer until it gets a row.
constexpr LayerRule layerTable[] = {
    {"base", 0, "base"},
    {"platform", 1, "platform"},
    {"core", 2, "core"},
    {"hub", 3, "services"},
    {"auth", 3, "services"},
    {"sip", 3, "services"},
    {"chat/models", 3, "services"},
    {"chat/utils", 3, "services"},
    {"chat/services", 3, "services"},
    {"update", 3, "services"},
    {"feedback", 3, "services"},
    {"kiosk", 3, "services"},
    {"fax", 3, "services"},
    {"ui", 4, "ui kit"},
    {"auth/ui", 5, "screens"},
    {"sip/ui", 5, "screens"},
    {"update/ui", 5, "screens"},
    {"feedback/ui", 5, "screens"},
    {"kiosk/ui", 5, "screens"},
    {"fax/ui", 5, "screens"},
    {"phone", 5, "screens"},
    {"chat/screens", 5, "screens"},
    {"chat/widgets", 5, "screens"},
    {"onboarding", 5, "screens"},
    {"app", 6, "shell"},
};

// Returns a pointer into layerTable, or null when no row covers the folder. Callers must test for
// null, and everyLayerRowRanksALibrary() relies on getting the address of the row itself rather
// than of a copy.
const LayerRule *layerOf(const QString &folder)
{
    const LayerRule *best = nullptr;
    qsizetype bestLength = -1;
    for (const LayerRule &rule : layerTable) {
        const QString prefix = QString::fromLatin1(rule.folder);
        // The slash after the prefix makes only whole folder names match, so "ui" does not cover
        // "uikit". For "auth/ui/login" both "auth" (4 characters) and "auth/ui" (7) match, and the
        // longer one gives the screens layer.
        if ((folder == prefix || folder.startsWith(prefix + QLatin1Char('/'))) && prefix.size() > bestLength) {
            best = &rule;
            bestLength = prefix.size();
        }
    }
    return best;
}

// The libraries of src/CMakeLists.txt: folder -> target, each target's project dependencies
// (transitively closed), and each target's rank: its place in the file, so that a library may
// depend only on the libraries defined above it.
struct LibraryGraph {
    // Holds the folder of a library and also its SUBDIRS, so several folders can lead to one
    // target. The lookup is exact: a subfolder the file does not list belongs to no library here.
    QHash<QString, QString> targetOfFolder;
    // The main folder alone, one per target; the SUBDIRS are not in it.
    QHash<QString, QString> folderOfTarget;
    // Only what the library itself names, and only project libraries. The closure over several
    // steps is not stored; reachable() works it out when asked.
    QHash<QString, QSet<QString>> directDeps;
    // The project dependencies as the file writes them, in its order.
    QHash<QString, QStringList> writtenDeps;
    // Counts from 0 in file order. This is not LayerRule::rank: two libraries of one layer have
    // different places in the file.
    QHash<QString, int> rank;
    // The file names a library leaves out of its folder (EXCLUDE).
    QHash<QString, QSet<QString>> excluded;

    // The libraries reached over one or more dependency steps. If c names b and b names a, then c
    // reaches both a and b. The target itself is not in the result unless a cycle leads back to
    // it.
    QSet<QString> reachable(const QString &target) const
    {
        QSet<QString> seen;
        QStringList todo{target};
        while (!todo.isEmpty()) {
            const QString t = todo.takeLast();
            for (const QString &dep : directDeps.value(t)) {
                // A library is queued only the first time it is seen, which is what makes the walk
                // end when dependencies form a cycle.
                if (!seen.contains(dep)) {
                    seen.insert(dep);
                    todo << dep;
                }
            }
        }
        return seen;
    }
};

LibraryGraph parseLibraries(const QString &cmakeText)
{
    LibraryGraph graph;
    // The arguments run to the first ')', so they must not contain one themselves.
    static const QRegularExpression call(QStringLiteral("app_library\\(([^)]*)\\)"));
    QHash<QString, QStringList> rawDeps;
    auto it = call.globalMatch(cmakeText);
    while (it.hasNext()) {
        const QStringList words =
            it.next().captured(1).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        // Only calls of the form "name DIR folder ..." describe a library; other text that fits
        // the pattern is passed over.
        if (words.size() < 3 || words.at(1) != QLatin1String("DIR")) {
            continue;
        }
        const QString target = words.at(0);
        graph.targetOfFolder.insert(words.at(2), target);
        graph.folderOfTarget.insert(target, words.at(2));
        // The size before the insertion is the next free place: 0 for the first library, 1 for the
        // second, and so on.
        graph.rank.insert(target, int(graph.rank.size()));
        // The keyword whose words are being read. Words before the first keyword, and those after
        // QRC, match no branch below and are dropped.
        QString section;
        for (qsizetype i = 3; i < words.size(); ++i) {
            const QString &w = words.at(i);
            if (w == QLatin1String("DEPS") || w == QLatin1String("EXCLUDE") || w == QLatin1String("QRC")
                || w == QLatin1String("SUBDIRS")) {
                section = w;
            } else if (section == QLatin1String("DEPS")) {
                // Only collected for now: a name may belong to a library further down the file,
                // which is not known yet at this point.
                rawDeps[target] << w;
            } else if (section == QLatin1String("EXCLUDE")) {
                graph.excluded[target].insert(w);
            } else if (section == QLatin1String("SUBDIRS")) {
                // A subfolder groups files of the library; it is no library of its own.
                graph.targetOfFolder.insert(words.at(2) + QLatin1Char('/') + w, target);
            }
        }
    }
    // Runs after the whole file has been read, so that a dependency on a library defined later is
    // kept and dependencyViolations() can report it. Names that are no library of this file, such
    // as Qt6::Core, drop out here.
    for (auto d = rawDeps.cbegin(); d != rawDeps.cend(); ++d) {
        for (const QString &dep : d.value()) {
            if (graph.folderOfTarget.contains(dep)) {
                graph.directDeps[d.key()].insert(dep);
                graph.writtenDeps[d.key()] << dep;
            }
        }
    }
    return graph;
}

// Every way the sources break the layering: an include of a higher layer, an include of a library
// the including library does not depend on, and a library depending on a higher layer.
// `files` maps a path relative to the root ("src/core/log/x.cpp") to its text.
QStringList layerViolations(const QString &cmakeText, const QMap<QString, QString> &files)
{
    const LibraryGraph graph = parseLibraries(cmakeText);
    QStringList out;
    for (auto t = graph.folderOfTarget.cbegin(); t != graph.folderOfTarget.cend(); ++t) {
        const LayerRule *own = layerOf(t.value());
        for (const QString &dep : graph.directDeps.value(t.key())) {
            const LayerRule *theirs = layerOf(graph.folderOfTarget.value(dep));
            // A library whose folder has no row in the table has no rank to compare and is passed
            // over. An equal rank is allowed.
            if (own && theirs && theirs->rank > own->rank) {
                out << QStringLiteral("src/CMakeLists.txt: %1 (%2) depends on %3 (%4): a library depends only on its "
                                      "own layer or those below it")
                           .arg(t.key(), QString::fromLatin1(own->layer), dep, QString::fromLatin1(theirs->layer));
            }
        }
    }
    // Captures the folder, which is the path up to the last slash: "core/log/x.h" gives
    // "core/log". An include in angle brackets or without a folder does not match, nor does one
    // behind "//", because '#' must be the first thing on the line after blanks.
    static const QRegularExpression include(QStringLiteral("^[ \\t]*#[ \\t]*include[ \\t]+\"([^\"]+)/[^/\"]+\""),
                                            QRegularExpression::MultilineOption);
    for (auto f = files.cbegin(); f != files.cend(); ++f) {
        const QString path = f.key();
        if (!path.startsWith(QLatin1String("src/"))) {
            continue;
        }
        // Skips the 4 characters of "src/" and stops before the last slash. For
        // "src/core/log/x.cpp" that slash is at 12, so 8 characters are taken: "core/log". For
        // "src/x.cpp" the length is -1, which mid() takes as the whole rest; "x.cpp" is then no
        // library's folder and the file is skipped below.
        const QString folder = path.mid(4, path.lastIndexOf(QLatin1Char('/')) - 4);
        const QString target = graph.targetOfFolder.value(folder);
        const LayerRule *own = layerOf(folder);
        if (target.isEmpty() || !own) {
            continue;
        }
        // Here a library may include what it reaches through others, not just what it names.
        // dependencyViolations() looks at the other side, whether each named dependency is used.
        const QSet<QString> allowed = graph.reachable(target);
        // Must search the raw text: codeOnly() would have blanked the paths between the quotes.
        auto m = include.globalMatch(f.value());
        while (m.hasNext()) {
            const auto match = m.next();
            const QString included = match.captured(1);
            const LayerRule *theirs = layerOf(included);
            const QString theirTarget = graph.targetOfFolder.value(included);
            // An include inside one library needs no dependency, and a folder that no library owns
            // or no layer covers cannot be judged.
            if (!theirs || theirTarget.isEmpty() || theirTarget == target) {
                continue;
            }
            const int line = f.value().left(match.capturedStart()).count(QLatin1Char('\n')) + 1;
            const QString where = path + QLatin1Char(':') + QString::number(line) + QStringLiteral(": includes \"")
                                  + match.captured(0).section(QLatin1Char('"'), 1, 1) + QStringLiteral("\"");
            // The layer is tested before the dependency, and one include gives at most one
            // message. An include of a higher layer is thus reported as such even when the
            // dependency is named.
            if (theirs->rank > own->rank) {
                // arg() binds tighter than '+', so the markers are filled in the literal alone and
                // a '%' in the path is left as it is.
                out << where
                           + QStringLiteral(" of the %1 layer from the %2 layer: a library includes only its own layer "
                                            "or those below it")
                                 .arg(QString::fromLatin1(theirs->layer), QString::fromLatin1(own->layer));
            } else if (!allowed.contains(theirTarget)) {
                out << where
                           + QStringLiteral(": %1 does not depend on %2 in src/CMakeLists.txt")
                                 .arg(target, theirTarget);
            }
        }
    }
    return out;
}

// The folder of a source under src/ ("src/chat/screens/room/x.cpp" -> "chat/screens/room").
QString folderOfSource(const QString &path) { return path.mid(4, path.lastIndexOf(QLatin1Char('/')) - 4); }

// Every dependency of src/CMakeLists.txt that points the wrong way or serves nothing: one on a
// library defined at or below the depending one (the file's order is the order of the layers,
// inside a layer too), and one that no include of the depending library's sources uses.
// `files` maps a path relative to the root ("src/core/log/x.cpp") to its text.
QStringList dependencyViolations(const QString &cmakeText, const QMap<QString, QString> &files)
{
    const LibraryGraph graph = parseLibraries(cmakeText);
    // The same pattern as in layerViolations(); change both together, or the two checks will
    // disagree on what counts as an include.
    static const QRegularExpression include(QStringLiteral("^[ \\t]*#[ \\t]*include[ \\t]+\"([^\"]+)/[^/\"]+\""),
                                            QRegularExpression::MultilineOption);
    // The libraries each library's own sources include.
    QHash<QString, QSet<QString>> included;
    for (auto f = files.cbegin(); f != files.cend(); ++f) {
        if (!f.key().startsWith(QLatin1String("src/"))) {
            continue;
        }
        const QString target = graph.targetOfFolder.value(folderOfSource(f.key()));
        // EXCLUDE is compared with the bare file name, so a file of that name in a listed
        // subfolder is left out too. Only this check leaves such files out; layerViolations()
        // still looks at their includes.
        if (target.isEmpty() || graph.excluded.value(target).contains(f.key().section(QLatin1Char('/'), -1))) {
            continue;
        }
        auto m = include.globalMatch(f.value());
        while (m.hasNext()) {
            const QString theirs = graph.targetOfFolder.value(m.next().captured(1));
            if (!theirs.isEmpty()) {
                // The library's own name can get in here as well. That does no harm, because a
                // dependency on itself is reported by its place in the file before this set is
                // asked.
                included[target].insert(theirs);
            }
        }
    }
    QStringList out;
    QStringList targets = graph.rank.keys();
    // The keys of a QHash come in no fixed order; sorting by place in the file makes the messages
    // follow the file.
    std::sort(targets.begin(), targets.end(),
              [&graph](const QString &a, const QString &b) { return graph.rank.value(a) < graph.rank.value(b); });
    for (const QString &target : targets) {
        for (const QString &dep : graph.writtenDeps.value(target)) {
            // Equality catches a library that names itself. A dependency reported here is not also
            // tested for use, so each one gives at most one message. Both ranks exist, since
            // writtenDeps holds only libraries of this file.
            if (graph.rank.value(dep) >= graph.rank.value(target)) {
                out << QStringLiteral(
                           "src/CMakeLists.txt: %1 depends on %2, which is defined at or below it: a library "
                           "depends only on libraries defined above it")
                           .arg(target, dep);
            } else if (!included.value(target).contains(dep)) {
                // Only the library's own includes count. A dependency that is there for the sake
                // of libraries built on this one is reported as well.
                out << QStringLiteral("src/CMakeLists.txt: %1 depends on %2, but no source of %1 includes a header of "
                                      "%2")
                           .arg(target, dep);
            }
        }
    }
    return out;
}

// Every member function defined in a library other than the one whose header declares its class:
// one library defines one class. `files` maps a path relative to the root to its text. A class
// name declared in headers of two libraries is left out (it is not known which one is meant).
QStringList classDefinitionViolations(const QString &cmakeText, const QMap<QString, QString> &files)
{
    const LibraryGraph graph = parseLibraries(cmakeText);
    auto libraryOf = [&graph](const QString &path) {
        return graph.targetOfFolder.value(path.mid(4, path.lastIndexOf(QLatin1Char('/')) - 4));
    };
    // Takes a class that begins in the first column, on a line without ';'. That leaves out
    // forward declarations and indented nested classes. The name must start with a capital letter,
    // and one attribute such as [[nodiscard]] may stand before it.
    static const QRegularExpression declaration(
        QStringLiteral("^(?:class|struct)[ \\t]+(?:\\[\\[\\w+\\]\\][ \\t]+)?([A-Z]\\w*)\\b[^;\\n]*$"),
        QRegularExpression::MultilineOption);
    // At the start of a line: a return type, then Class::[Nested::]member( .
    static const QRegularExpression definition(
        QStringLiteral("^(?:[A-Za-z_][^(){};=\\n]*[ *&])?((?:[A-Z]\\w*::)+)~?\\w+\\s*\\("),
        QRegularExpression::MultilineOption);
    // The headers must all be read before the first source is judged, hence two passes: a class's
    // header may come after the source in the map's order.
    QHash<QString, QSet<QString>> declaredIn;
    for (auto f = files.cbegin(); f != files.cend(); ++f) {
        if (f.key().startsWith(QLatin1String("src/")) && f.key().endsWith(QLatin1String(".h"))) {
            auto m = declaration.globalMatch(codeOnly(f.value()));
            while (m.hasNext()) {
                declaredIn[m.next().captured(1)].insert(libraryOf(f.key()));
            }
        }
    }
    QStringList out;
    for (auto f = files.cbegin(); f != files.cend(); ++f) {
        if (!f.key().startsWith(QLatin1String("src/")) || !f.key().endsWith(QLatin1String(".cpp"))) {
            continue;
        }
        const QString library = libraryOf(f.key());
        // Blanking keeps lengths and line breaks, so offsets in this text give the line numbers of
        // the real file.
        const QString code = codeOnly(f.value());
        auto m = definition.globalMatch(code);
        while (m.hasNext()) {
            const auto match = m.next();
            // The outermost class decides: "AuthService::Impl::" gives "AuthService", the name the
            // header declares at the start of a line.
            const QString cls = match.captured(1).section(QStringLiteral("::"), 0, 0);
            const QSet<QString> owners = declaredIn.value(cls);
            // No owner means that no header under src/ declares the name in the form looked for,
            // as with a class local to a source. Past this line there is exactly one owner, which
            // the message below relies on when it takes the set's first element.
            if (owners.size() != 1 || owners.contains(library)) {
                continue;
            }
            const int line = code.left(match.capturedStart()).count(QLatin1Char('\n')) + 1;
            // Each arg() call fills the lowest markers still left, so the order path, line, class,
            // owner, library has to match %1 to %5.
            out << QStringLiteral("%1:%2: defines a member of %3, declared in library %4, from library %5")
                       .arg(f.key())
                       .arg(line)
                       .arg(cls, *owners.cbegin(), library);
        }
    }
    return out;
}

// A file that cannot be opened gives an empty string, the same as an empty file. A caller that
// needs the content has to check for it, as includesFollowTheLayers() does.
QString readText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Every source under src/, by its path from the root ("src/core/log/x.cpp"), with its text.
QMap<QString, QString> sourceFiles()
{
    const QString root = QStringLiteral(APP_SOURCE_ROOT);
    QMap<QString, QString> files;
    QDirIterator it(root + QStringLiteral("/src"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Cuts the root and the slash after it, so keys begin with "src/", which the checks test
        // for. The QMap keeps them sorted, so messages per file come in path order.
        files.insert(path.mid(root.size() + 1), readText(path));
    }
    return files;
}

// "path:line" of every match of the pattern in the code (comments and literals left out) of the
// sources under src/ that skip (given the path from the root) does not leave out.
QStringList codeMatchesInSources(const QRegularExpression &pattern, const std::function<bool(const QString &)> &skip)
{
    const QString root = QStringLiteral(APP_SOURCE_ROOT);
    QStringList found;
    QDirIterator it(root + QStringLiteral("/src"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = path.mid(root.size() + 1);
        // skip() is asked before the file is read, and it gets the relative path, so exceptions
        // can be written as "src/...".
        if (skip(relative)) {
            continue;
        }
        // The same blanked text serves for matching and for counting lines.
        const QString text = codeOnly(readText(path));
        auto m = pattern.globalMatch(text);
        while (m.hasNext()) {
            const auto match = m.next();
            const int line = text.left(match.capturedStart()).count(QLatin1Char('\n')) + 1;
            found << relative + QLatin1Char(':') + QString::number(line);
        }
    }
    return found;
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
        // Without a root the folders below would not be the project's, and a scan that finds no
        // files would pass as if the rule were kept.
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
                    // Each co_await is looked at from its own position, so one nested in the
                    // operand of another is checked in its own right as well.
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
        // Matches a member "m_x", a field behind a pointer "p->x" or a field of a call's result
        // "f().x", each with an optional '*', directly before the ';'. A plain local as in
        // "co_return result;" does not match, and neither does "co_return m_list.size();", because
        // a call follows the member.
        static const QRegularExpression pattern(
            QStringLiteral("\\bco_return\\s+\\*?(m_\\w+|\\w+->\\w+|\\w+\\(\\)\\s*(\\.|->)\\s*\\w+)\\s*;"));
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

    // A task nobody waits for is labelled with the function it runs, as code the compiler checks
    // (TASK_LABEL), so that the label is a name a search finds. Helpers that pass a label on take
    // it as a parameter named "label".
    void fireAndForgetLabelsAreSymbols()
    {
        // The possessive "\s*+" matters. With a plain "\s*" the match could give the blank in
        // "fireAndForget( TASK_LABEL(" back; the lookahead would then see a blank instead of
        // TASK_LABEL and flag a correct call.
        static const QRegularExpression call(
            QStringLiteral("\\bfireAndForget(?:Call)?\\s*\\(\\s*+(?!TASK_LABEL\\s*\\(|label\\s*,)"));
        const QStringList offenders = codeMatchesInSources(
            call, [](const QString &relative) { return relative == QStringLiteral("src/base/task_util.h"); });
        QVERIFY2(offenders.isEmpty(), qPrintable(QStringLiteral("label the task with TASK_LABEL(Class::function): ")
                                                 + offenders.join(QStringLiteral(", "))));
    }

    // Looks live in the theme's one generated style sheet (src/core/theme): screens pick them by
    // object name or property and never set a style sheet of their own.
    void stylesComeFromTheTheme()
    {
        // The exceptions, each with its reason; never add a screen.
        static const QMap<QString, QString> exceptions{
            {QStringLiteral("src/ui/app_style.cpp"), QStringLiteral("installs the theme's sheet on the application")},
        };
        static const QRegularExpression call(QStringLiteral("\\bsetStyleSheet\\s*\\("));
        // `exceptions` is static, so this lambda can use it without a capture. Only its keys are
        // looked up; the values are reasons for the reader.
        const QStringList offenders = codeMatchesInSources(call, [](const QString &relative) {
            return relative.startsWith(QStringLiteral("src/core/theme/")) || exceptions.contains(relative);
        });
        QVERIFY2(offenders.isEmpty(),
                 qPrintable(QStringLiteral("move the rules into the theme (core/theme/screen_style_rules.cpp) and "
                                           "pick them by object name or property: ")
                            + offenders.join(QStringLiteral(", "))));
    }

    // Identifiers spell the word as the hub's keys and the records' names do ("organization");
    // comments and texts may say "organisation".
    void identifiersSpellOrganizationOneWay()
    {
        // There are no word boundaries, so the spelling is found in the middle of a longer name
        // too. An include path with it is not reported, since codeOnly() blanks what stands
        // between quotes.
        static const QRegularExpression british(QStringLiteral("[Oo]rganis"));
        const QStringList offenders = codeMatchesInSources(british, [](const QString &) { return false; });
        QVERIFY2(offenders.isEmpty(), qPrintable(QStringLiteral("spell it \"organization\" in identifiers: ")
                                                 + offenders.join(QStringLiteral(", "))));
    }

    // Dependencies point one way: no source includes a higher layer, or a library its own
    // library does not name among its dependencies.
    void includesFollowTheLayers()
    {
        const QString root = QStringLiteral(APP_SOURCE_ROOT);
        const QMap<QString, QString> files = sourceFiles();
        const QString cmake = readText(root + QStringLiteral("/src/CMakeLists.txt"));
        // Guards against passing for nothing: if the file could not be read or its calls no longer
        // fit the parser, no source would belong to a library and the check would find no
        // violation. The count includes SUBDIRS.
        QVERIFY(parseLibraries(cmake).targetOfFolder.size() > 20);
        const QStringList violations = layerViolations(cmake, files);
        QVERIFY2(violations.isEmpty(), qPrintable(violations.join(QLatin1Char('\n'))));
    }

    // Each library depends only on libraries defined above it in src/CMakeLists.txt, and only on
    // those its sources include.
    void dependenciesPointUpTheFileAndAreUsed()
    {
        const QString root = QStringLiteral(APP_SOURCE_ROOT);
        const QStringList violations =
            dependencyViolations(readText(root + QStringLiteral("/src/CMakeLists.txt")), sourceFiles());
        QVERIFY2(violations.isEmpty(), qPrintable(violations.join(QLatin1Char('\n'))));
    }

    // Every row of the layer table is the longest match of some library's folder in
    // src/CMakeLists.txt: a row that ranks no library is a leftover of a gone one.
    void everyLayerRowRanksALibrary()
    {
        const LibraryGraph graph =
            parseLibraries(readText(QStringLiteral(APP_SOURCE_ROOT) + QStringLiteral("/src/CMakeLists.txt")));
        QSet<const LayerRule *> used;
        // Iterating a QHash gives its values, here the main folder of each library. SUBDIRS do not
        // count, so a row that covers only such a subfolder is reported.
        for (const QString &folder : graph.folderOfTarget) {
            // May insert null for a library without a layer. That matches no row in the loop
            // below.
            used.insert(layerOf(folder));
        }
        QStringList unused;
        for (const LayerRule &rule : layerTable) {
            // Rows are compared by address, so the loop has to go over layerTable by reference; a
            // copy would never be found in the set.
            if (!used.contains(&rule)) {
                unused << QString::fromLatin1(rule.folder);
            }
        }
        QVERIFY2(unused.isEmpty(),
                 qPrintable(QStringLiteral("rows that rank no library: ") + unused.join(QStringLiteral(", "))));
    }

    // Each row gives a library file; the sources are the fixed ones in dependencyCheckCatches().
    // `expected` is the beginning of the one message wanted, or empty when the file must pass.
    void dependencyCheckCatches_data()
    {
        QTest::addColumn<QString>("cmake");
        QTest::addColumn<QString>("expected");
        const QString base = QStringLiteral("app_library(base DIR base)\napp_library(hub DIR hub DEPS base)\n");
        QTest::newRow("used and defined above") << base + "app_library(auth DIR auth DEPS base hub)\n"
                                                << "";
        // The places are base 0, hub 1 and auth 2, so hub names a library below itself although
        // both are of the services layer.
        QTest::newRow("defined below, inside one layer")
            << "app_library(base DIR base)\napp_library(hub DIR hub DEPS base auth)\n"
               "app_library(auth DIR auth DEPS base)\n"
            << "src/CMakeLists.txt: hub depends on auth, which is defined at or below it";
        QTest::newRow("on itself") << base + "app_library(auth DIR auth DEPS base auth hub)\n"
                                   << "src/CMakeLists.txt: auth depends on auth, which is defined at or below it";
        QTest::newRow("never included")
            << base + "app_library(fax DIR fax)\napp_library(auth DIR auth DEPS base hub fax)\n"
            << "src/CMakeLists.txt: auth depends on fax, but no source of auth includes a header of fax";
        // The one include of kiosk stands in auth's main.cpp, which EXCLUDE takes out, so the
        // dependency counts as unused. The next row is the same without EXCLUDE and must pass.
        QTest::newRow("included only by a left-out file")
            << base + "app_library(kiosk DIR kiosk)\napp_library(auth DIR auth EXCLUDE main.cpp DEPS base hub kiosk)\n"
            << "src/CMakeLists.txt: auth depends on kiosk, but no source of auth includes a header of kiosk";
        QTest::newRow("included by a source of its own")
            << base + "app_library(kiosk DIR kiosk)\napp_library(auth DIR auth DEPS base hub kiosk)\n"
            << "";
        QTest::newRow("included through a subfolder")
            << "app_library(base DIR base)\napp_library(hub DIR hub SUBDIRS rest DEPS base)\n"
               "app_library(auth DIR auth DEPS base hub)\n"
            << "";
        // Qt6::Core is not defined by the file, so the parser drops it and it is not reported as
        // unused.
        QTest::newRow("a dependency outside the project")
            << base + "app_library(auth DIR auth DEPS base hub Qt6::Core)\n"
            << "";
    }
    void dependencyCheckCatches()
    {
        QFETCH(QString, cmake);
        QFETCH(QString, expected);
        // The subfolder row needs an include that only its SUBDIRS entry can trace to hub; the
        // other rows include a header from hub's main folder.
        const QString hubInclude = cmake.contains(QStringLiteral("SUBDIRS rest"))
                                       ? QStringLiteral("hub/rest/hub_rest.h")
                                       : QStringLiteral("hub/hub_request.h");
        const QMap<QString, QString> files{
            {QStringLiteral("src/hub/hub_request.cpp"), QStringLiteral("#include \"base/clock.h\"\n")},
            {QStringLiteral("src/auth/auth_service.cpp"),
             QStringLiteral("#include \"base/clock.h\"\n#include \"%1\"\n").arg(hubInclude)},
            {QStringLiteral("src/auth/main.cpp"), QStringLiteral("#include \"kiosk/kiosk_controller.h\"\n")},
        };
        const QStringList violations = dependencyViolations(cmake, files);
        if (expected.isEmpty()) {
            QVERIFY2(violations.isEmpty(), qPrintable(violations.join(QLatin1Char('\n'))));
        } else {
            // Exactly one message is allowed, so the other dependencies in a row must be in order
            // and used by these sources. A new row has to keep to that.
            QCOMPARE(violations.size(), 1);
            QVERIFY2(violations.first().startsWith(expected), qPrintable(violations.first()));
        }
    }

    // One library defines one class: no source defines a member of a class another library's
    // header declares.
    void classesAreDefinedWhereDeclared()
    {
        const QString root = QStringLiteral(APP_SOURCE_ROOT);
        const QMap<QString, QString> files = sourceFiles();
        const QStringList violations =
            classDefinitionViolations(readText(root + QStringLiteral("/src/CMakeLists.txt")), files);
        QVERIFY2(violations.isEmpty(), qPrintable(violations.join(QLatin1Char('\n'))));
    }

    // Each row is the text of a source in the library app_account, while AuthService is declared
    // by a header of the library auth.
    void classDefinitionCheckCatches_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("flagged");
        QTest::newRow("member of another library's class") << "QCoro::Task<> AuthService::logout()\n{\n}\n" << true;
        // The return type names the class as well; the row shows that the nested member is traced
        // to its outer class and gives one message, not two.
        QTest::newRow("nested class's member") << "AuthService::State AuthService::Impl::read() const\n" << true;
        QTest::newRow("a call at the start of a line") << "void f() { AuthService::logout(); }\n" << false;
        QTest::newRow("a call in a body") << "void f()\n{\n    AuthService::logout();\n}\n" << false;
        QTest::newRow("its own class") << "void Scratch::run()\n{\n}\n" << false;
        QTest::newRow("in a comment") << "// void AuthService::logout()\n" << false;
    }
    void classDefinitionCheckCatches()
    {
        QFETCH(QString, source);
        QFETCH(bool, flagged);
        // Only the folders matter to this check. "base" is not defined here and is simply dropped.
        const QString cmake = QStringLiteral("app_library(auth DIR auth DEPS base)\n"
                                             "app_library(app_account DIR app/account DEPS auth)\n");
        const QMap<QString, QString> files{
            {QStringLiteral("src/auth/auth_service.h"), QStringLiteral("class AuthService {\npublic:\n};\n")},
            {QStringLiteral("src/app/account/scratch.h"), QStringLiteral("class Scratch {\n};\n")},
            {QStringLiteral("src/app/account/scratch.cpp"), source}};
        const QStringList violations = classDefinitionViolations(cmake, files);
        QCOMPARE(violations.size(), flagged ? 1 : 0);
        if (flagged) {
            QVERIFY2(violations.first().startsWith(QStringLiteral("src/app/account/scratch.cpp:1: defines a member "
                                                                  "of AuthService, declared in library auth")),
                     qPrintable(violations.first()));
        }
    }

    // These rows run against the project's real src/CMakeLists.txt, so they depend on the folders,
    // library names and dependencies in it. Renaming sip_directory, or letting chat_screens depend
    // on kiosk_ui, means changing the rows.
    void layerCheckCatches_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // The first include stays inside core/log and must give no message; the second proves the
        // line number.
        QTest::newRow("core includes the shell")
            << "src/core/log/scratch.cpp"
            << "#include \"core/log/debug_logger.h\"\n#include \"app/app_shell.h\"\n"
            << "src/core/log/scratch.cpp:2: includes \"app/app_shell.h\" of the shell layer from the core layer";
        QTest::newRow("a service includes a screen") << "src/sip/scratch.cpp"
                                                     << "#include \"phone/sip_home_screen.h\"\n"
                                                     << "src/sip/scratch.cpp:1: includes \"phone/sip_home_screen.h\" "
                                                        "of the screens layer from the services layer";
        QTest::newRow("same layer, not a dependency")
            << "src/sip/directory/scratch.cpp"
            << "\n\n#include \"sip/sync/sync_status_center.h\"\n"
            << "src/sip/directory/scratch.cpp:3: includes \"sip/sync/sync_status_center.h\": sip_directory does not "
               "depend on sip_sync";
        // Both libraries are of the screens layer, so the missing dependency is reported and not
        // the layer. The source lies in a subfolder, which the parser has to assign to
        // chat_screens.
        QTest::newRow("a library's subfolder, not a dependency")
            << "src/chat/screens/room/scratch.cpp"
            << "#include \"kiosk/ui/kiosk_screen.h\"\n"
            << "src/chat/screens/room/scratch.cpp:1: includes \"kiosk/ui/kiosk_screen.h\": chat_screens does not "
               "depend on kiosk_ui";
        QTest::newRow("below and allowed") << "src/ui/scratch.cpp"
                                           << "#include \"core/theme/app_theme.h\"\n"
                                           << "";
    }
    void layerCheckCatches()
    {
        QFETCH(QString, path);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const QString cmake = readText(QStringLiteral(APP_SOURCE_ROOT) + QStringLiteral("/src/CMakeLists.txt"));
        // The map holds this one source, but the dependencies between the real libraries are
        // checked in the same call. One pointing to a higher layer would add its own message and
        // fail these rows too.
        const QStringList violations = layerViolations(cmake, {{path, text}});
        if (expected.isEmpty()) {
            QVERIFY2(violations.isEmpty(), qPrintable(violations.join(QLatin1Char('\n'))));
        } else {
            QCOMPARE(violations.size(), 1);
            QVERIFY2(violations.first().startsWith(expected), qPrintable(violations.first()));
        }
    }

    void libraryDependingUpwardIsCaught()
    {
        // core has rank 2 and the shell rank 6, so only the first library points upward. base is
        // defined last on purpose of no consequence: this check compares layers, not places in the
        // file, and names are resolved after the whole text is read.
        const QString cmake =
            QStringLiteral("app_library(core_log DIR core/log DEPS base app_shell)\n"
                           "app_library(app_shell DIR app DEPS core_log)\napp_library(base DIR base)\n");
        const QStringList violations = layerViolations(cmake, {});
        QCOMPARE(violations.size(), 1);
        QVERIFY2(violations.first().contains(QStringLiteral("core_log (core) depends on app_shell (shell)")),
                 qPrintable(violations.first()));
    }

    void detectorTable_data()
    {
        // The rows are single statements, so the detector is tested without reading files. A row
        // flagged true must hold a lambda with captures inside the co_await operand.
        QTest::addColumn<QString>("statement");
        QTest::addColumn<bool>("flagged");
        QTest::newRow("capture inside") << "co_await q.run([x]() -> Task<> { co_return; })" << true;
        QTest::newRow("init capture") << "co_await q.run([v = std::move(v)] { f(v); })" << true;
        QTest::newRow("no capture") << "co_await q.run([]() -> Task<> { co_return; })" << false;
        QTest::newRow("named") << "co_await q.run(std::move(step))" << false;
        // The '[' follows a name, so this is an indexed handler being called, although the text
        // from '[' on looks like a lambda.
        QTest::newRow("subscript call") << "co_await handlers[i](x)" << false;
        // After blanking, no co_await is left in the text, so this row passes through the "not
        // found" case below.
        QTest::newRow("comment only") << codeOnly("x(); // co_await q.run([x] {})") << false;
    }
    void detectorTable()
    {
        QFETCH(QString, statement);
        QFETCH(bool, flagged);
        const QString code = codeOnly(statement);
        const qsizetype at = code.indexOf(QStringLiteral("co_await"));
        // The order of the two conditions matters: indexOf() gives -1 when there is no co_await,
        // and statementAt() must not be called with that.
        QCOMPARE(at >= 0 && hasCapturingLambda(statementAt(code, at)), flagged);
    }
};

APP_TEST(TestSourceRules);

#include "test_source_rules.moc"
