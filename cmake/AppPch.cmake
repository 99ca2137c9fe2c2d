# Precompiled headers: the system headers that most units include, compiled once per build folder.
#
# A unit of ours is a few hundred lines; with the Qt, QCoro, JSON and standard headers it includes
# it is near 200,000, and parsing those is most of its compile time. Each set below is one target
# that compiles nothing but its headers; every library and test executable reuses one set
# (REUSE_FROM), so a build compiles three precompiled headers, not one per target.
#
# GCC takes a precompiled header only where the macros it tests are defined as they were when it
# was made (QT_GUI_LIB, say, or Qt Test's QT_TESTCASE_BUILDDIR, which names the target's folder):
# a set is made with the fewest Qt libraries its users all link, and in the folder of its users
# where a macro names a folder. CMake compiles with -Winvalid-pch, so with warnings as errors a set
# that does not fit a target fails the build instead of silently compiling without it.
#
# Only system headers go into a set: a set hides no include of the project's own (the source-rules
# test reads those), and a library below the UI kit never sees a widget header through one.
#
#   app_pch_base     Qt Core, QCoro's task, nlohmann/json and the standard library: every library
#                    below the UI kit, the two modules and the SIP agent
#   app_pch_widgets  the base set and Qt Gui and Widgets: the UI kit (ui), every library that
#                    depends on it, the applications and the benchmarks
#   app_pch_tests    the widgets set and Qt Test: the test executables and the test support library
#                    (made in tests/, see app_pch_set)
#
# APP_PCH=OFF (the root CMakeLists.txt) builds without them (the fuzz preset: clang), which also shows that every file
# includes what it uses.

set(APP_PCH_BASE_HEADERS
  <algorithm> <chrono> <exception> <functional> <map> <memory> <optional> <utility> <variant> <vector>
  <QByteArray> <QCoreApplication> <QDateTime> <QDebug> <QDir> <QElapsedTimer> <QFile> <QFileInfo>
  <QHash> <QJsonArray> <QJsonDocument> <QJsonObject> <QJsonValue> <QList> <QLocale> <QMap> <QObject>
  <QPointer> <QRegularExpression> <QSet> <QString> <QStringList> <QTimer> <QUrl> <QUuid> <QVariant>
  <qcoro/qcorotask.h> <nlohmann/json.hpp>)

set(APP_PCH_WIDGETS_HEADERS ${APP_PCH_BASE_HEADERS}
  <QAbstractButton> <QAbstractListModel> <QApplication> <QColor> <QEvent> <QFont> <QFontMetrics>
  <QFrame> <QHBoxLayout> <QIcon> <QImage> <QKeyEvent> <QLabel> <QLineEdit> <QListView> <QMouseEvent>
  <QPainter> <QPainterPath> <QPixmap> <QPushButton> <QRect> <QScrollArea> <QScrollBar> <QStyle>
  <QToolButton> <QVBoxLayout> <QWidget>)

set(APP_PCH_TESTS_HEADERS ${APP_PCH_WIDGETS_HEADERS} <QSignalSpy> <QTemporaryDir> <QTest>)

# app_pch_set(<name> HEADERS <headers...> DEPS <libraries...>)
#   The target of one set: it compiles the headers with the flags that linking DEPS gives (the
#   fewest its users all link) and one empty source.
function(app_pch_set name)
  if(NOT APP_PCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "HEADERS;DEPS" ${ARGN})
  set(source ${CMAKE_CURRENT_BINARY_DIR}/generated/pch/${name}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// The target of the precompiled headers ${name}; it has no code.\n")
  add_library(${name} OBJECT ${source})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)
  target_precompile_headers(${name} PRIVATE ${ARG_HEADERS})
endfunction()

# app_use_pch(<target> <set>)
#   The target's units include the set's precompiled headers first.
function(app_use_pch target set)
  if(APP_PCH AND TARGET ${set})
    target_precompile_headers(${target} REUSE_FROM ${set})
  endif()
endfunction()

app_pch_set(app_pch_base HEADERS ${APP_PCH_BASE_HEADERS} DEPS Qt6::Core QCoro6::Core nlohmann_json::nlohmann_json)
app_pch_set(app_pch_widgets HEADERS ${APP_PCH_WIDGETS_HEADERS}
  DEPS Qt6::Core Qt6::Gui Qt6::Widgets QCoro6::Core nlohmann_json::nlohmann_json)
