/*
 * Shows one room's AI agent settings and passes the edits to a RoomAiAgentLogic, which holds the
 * state. The constructor lays out a fixed frame of top bar, body and save bar; after that each
 * stateChanged of the logic makes rebuild() empty the body and fill it with a spinner, a load
 * error or the form. The form's widgets do not outlive a rebuild, so whatever must last has to be
 * in the logic: text handlers write there on each keystroke and the next build reads it back. The
 * logic reaches the user through the view methods for messages, the replace question and closing.
 */
#include "chat/screens/settings/chat_room_ai_agent_screen.h"

#include "base/task_util.h"
#include "chat/screens/room_admin_widgets.h"
#include "ui/app_icons.h"
#include "ui/app_style.h"
#include "ui/in_window_dialog.h"
#include "ui/navigator.h"
#include "ui/plain_label.h"
#include "ui/top_bar.h"
#include "ui/widgets/app_message.h"
#include "ui/widgets/button_spinner.h"
#include "ui/widgets/guide_help_button.h"
#include "ui/widgets/setting_help_icon.h"
#include "ui/widgets/toggle_switch.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

using namespace RoomAdminUi;

namespace {
// One size for the heading icons and the help icons beside them, so that they match within a row.
constexpr int iconSize = 18;

// Makes a row as a widget with its own layout. Callers need both, the widget to place in a column
// and the layout to fill, so the layout comes back through the pointer, which must not be null.
QWidget *hbox(QWidget *parent, QHBoxLayout **layout, int spacing = 8)
{
    auto *w = new QWidget(parent);
    *layout = new QHBoxLayout(w);
    (*layout)->setContentsMargins(0, 0, 0, 0);
    (*layout)->setSpacing(spacing);
    return w;
}

// A field heading: the icon, the bold title and a help icon with the guide.
QWidget *heading(AppIcon icon, const QString &title, const QString &help, QWidget *parent)
{
    QHBoxLayout *row = nullptr;
    QWidget *w = hbox(parent, &row, 6);
    row->addWidget(iconLabel(icon, primary(), iconSize, w));
    row->addWidget(label(title, Text::Bold, w));
    row->addWidget(new SettingHelpIcon(help, RoomAiAgentLogic::guideUrl(), iconSize, w));
    // Takes up the spare width, so that icon, title and help icon stay together at the start of
    // the row.
    row->addStretch(1);
    return w;
}

// Makes a text field that already holds the logic's text. The text goes in through the
// constructor, before a caller connects textChanged, so building the form does not write back into
// the logic.
QLineEdit *lineField(const QString &objectName, const QString &text, const QString &hint, QWidget *parent)
{
    auto *edit = new QLineEdit(text, parent);
    edit->setObjectName(objectName);
    edit->setPlaceholderText(hint);
    // The hint doubles as the name for screen readers. Without one the object name stands in, for
    // instance "aiAgentFirstMessage", until the caller sets the visible title, as the greeting and
    // sheet fields do.
    edit->setAccessibleName(hint.isEmpty() ? objectName : hint);
    return edit;
}

// The counter's label (hidden without a limit), kept up to date by update().
class CounterLabel : public PlainLabel {
public:
    // Give it a parent before display() is called: making a widget without a parent visible opens
    // it as a window of its own.
    explicit CounterLabel(QWidget *parent) : PlainLabel(parent) { setAlignment(Qt::AlignRight); }
    void display(const std::optional<AiAgentCounter> &counter)
    {
        // Without a counter the label keeps its old text but is hidden, and a hidden widget takes
        // up no room in its layout.
        setVisible(counter.has_value());
        if (!counter) {
            return;
        }
        setText(counter->text);
        // The theme has a rule for each colour the logic gives ("#757575", ...).
        setProperty("aiAgentCounter", counter->color.name());
        setProperty("aiAgentCounterBold", counter->bold ? QStringLiteral("true") : QStringLiteral("false"));
        // Style sheet rules that test a property are not applied again when the property changes.
        // Without this step a counter that changes colour while the user types would keep its
        // former look.
        repolish(this);
    }
};

// Makes a framed box with a vertical layout. Callers fetch that layout with box->layout() and cast
// it to QVBoxLayout, so another kind of layout here would give them a null pointer.
QFrame *borderedBox(const QString &objectName, QWidget *parent)
{
    auto *box = new QFrame(parent);
    box->setObjectName(objectName);
    box->setProperty("aiAgentBox", QStringLiteral("true"));
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    return box;
}

// A tinted note: "info" (blue) or "warning" (yellow).
QLabel *noteBox(const QString &text, const QString &objectName, const QString &tint, QWidget *parent)
{
    auto *note = new PlainLabel(text, PlainLabel::Wrap::WordWrap, parent);
    note->setObjectName(objectName);
    note->setProperty("aiAgentNote", tint);
    return note;
}
} // namespace

// Builds the parts that stay for the page's whole life. The body and the save button must exist
// before the first rebuild(), which uses both, and stateChanged is connected before load() starts
// so that its state changes reach the page.
ChatRoomAiAgentScreen::ChatRoomAiAgentScreen(qint64 roomId, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("chatRoomAiAgentScreen"));
    m_logic = new RoomAiAgentLogic(roomId, this, this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_topBar = new TopBar(QStringLiteral("AIエージェント"), this);
    m_topBar->addActionWidget(new GuideHelpButton(RoomAiAgentLogic::guideUrl(), QStringLiteral("使い方ガイドを開く")));
    outer->addWidget(m_topBar);
    m_body = new QWidget(this);
    m_bodyLayout = new QVBoxLayout(m_body);
    m_bodyLayout->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_body, 1);
    // The save bar lies outside the body, so it neither scrolls with the form nor is replaced by a
    // rebuild. Its click handler is therefore connected just once, here.
    m_saveBar = new QWidget(this);
    auto *bar = new QHBoxLayout(m_saveBar);
    bar->setContentsMargins(16, 8, 16, 12);
    m_save = filledButton(QStringLiteral("保存する"), std::nullopt, m_saveBar);
    m_save->setObjectName(QStringLiteral("aiAgentSave"));
    bar->addWidget(m_save);
    outer->addWidget(m_saveBar);
    connect(m_save, &QPushButton::clicked, this,
            [this] { fireAndForget(TASK_LABEL(RoomAiAgentLogic::save), m_logic->save()); });
    connect(m_logic, &RoomAiAgentLogic::stateChanged, this, &ChatRoomAiAgentScreen::rebuild);
    // Draws the logic's initial state, so the page has content before load() reports anything.
    rebuild();
    fireAndForget(TASK_LABEL(RoomAiAgentLogic::load), m_logic->load());
}

// Without a navigator around the context no screen is created and the answer is false. Otherwise
// the coroutine waits until the page is popped and reads its result.
QCoro::Task<bool> ChatRoomAiAgentScreen::open(QWidget *context, qint64 roomId)
{
    Navigator *navigator = Navigator::of(context);
    if (!navigator) {
        co_return false;
    }
    const QVariant result = co_await navigator->push(new ChatRoomAiAgentScreen(roomId), routeName);
    // A page that ends without a valid result counts as not saved, so callers get a plain false
    // instead of a third case.
    co_return result.isValid() && result.toBool();
}

void ChatRoomAiAgentScreen::showMessage(const QString &text, int durationMs)
{
    showAppMessage(this, text, std::nullopt, durationMs);
}

// Passes the dialog's task straight through. The title is empty, so the logic's message has to
// carry the whole question.
QCoro::Task<bool> ChatRoomAiAgentScreen::confirmReplace(QString message)
{
    return InWindowDialog::confirm(this, QString(), message, QStringLiteral("置き換える"),
                                   QStringLiteral("キャンセル"));
}

// Ends the page with the result that open() is waiting for.
void ChatRoomAiAgentScreen::close(bool result)
{
    // Pops only while this page is on top. pop() takes the topmost page, so if another page had
    // been opened over this one, that page would be closed with this page's result.
    if (Navigator *navigator = Navigator::of(this); navigator && navigator->topPage() == navigator->pageOf(this)) {
        navigator->pop(result);
    }
}

// Replaces the whole body according to the logic's state. The cases are tested in order: loading
// wins over everything, then a missing config gives the error view, and what is left is the form.
void ChatRoomAiAgentScreen::rebuild()
{
    // The form's scroll position survives a rebuild.
    int scrolled = 0;
    // Read before the old form is taken down. When no form was there, for instance after the
    // spinner, the position stays 0 and the new form starts at the top.
    if (auto *old = m_body->findChild<QScrollArea *>(QStringLiteral("roomAdminScroll"))) {
        scrolled = old->verticalScrollBar()->value();
    }
    // takeAt() hands the item over to the caller, hence the delete below. Deleting the item does
    // not delete its widget, and a stretch has no widget at all, so the two are handled apart.
    while (QLayoutItem *item = m_bodyLayout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // Deletion waits for the event loop because this may run inside a signal of a widget
            // in the old form, such as a row's remove button. Hiding it now keeps the old form
            // from showing beside the new one until then.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    // Saving does not hide the form: the fields and the bar stay, and just the button is disabled
    // with its text changed, which stops a second click from starting another save.
    const bool formShown = !m_logic->loading() && m_logic->config();
    m_saveBar->setVisible(formShown);
    m_save->setText(m_logic->saving() ? QStringLiteral("保存中…") : QStringLiteral("保存する"));
    m_save->setEnabled(!m_logic->saving());
    if (m_logic->loading()) {
        m_bodyLayout->addStretch(1);
        m_bodyLayout->addWidget(spinner(32, m_body), 0, Qt::AlignCenter);
        m_bodyLayout->addStretch(1);
        return;
    }
    // Nothing can be edited without a config, so the error fills the page with a button that runs
    // load() again. An error that comes while a config is there appears as a line within the form
    // instead.
    if (!m_logic->config()) {
        auto *view = new QWidget(m_body);
        view->setObjectName(QStringLiteral("aiAgentLoadError"));
        auto *v = new QVBoxLayout(view);
        v->addStretch(1);
        auto *text = label(m_logic->error().value_or(QStringLiteral("設定を読み込めませんでした。")), Text::Body, view);
        text->setAlignment(Qt::AlignCenter);
        v->addWidget(text);
        QPushButton *retry = outlinedButton(QStringLiteral("再読み込み"), std::nullopt, view);
        retry->setObjectName(QStringLiteral("aiAgentReload"));
        connect(retry, &QPushButton::clicked, this,
                [this] { fireAndForget(TASK_LABEL(RoomAiAgentLogic::load), m_logic->load()); });
        v->addWidget(retry, 0, Qt::AlignCenter);
        v->addStretch(1);
        m_bodyLayout->addWidget(view);
        return;
    }
    QWidget *content = nullptr;
    QVBoxLayout *column = nullptr;
    QScrollArea *scroll = pageScroll(m_body, &content, &column);
    buildForm(column);
    column->addStretch(1);
    m_bodyLayout->addWidget(scroll);
    // A scroll bar cuts a value down to its range, and the range comes from the content's size.
    // The content therefore gets its size first; with a range still at 0, a position of 300 would
    // end up as 0.
    scroll->widget()->adjustSize();
    scroll->verticalScrollBar()->setValue(scrolled);
}

// Fills the column with one card holding all settings, from the preset down to the spreadsheet.
// Call it only when the logic has a config, as rebuild() checks: the optional is dereferenced
// without a test.
void ChatRoomAiAgentScreen::buildForm(QVBoxLayout *column)
{
    RoomAiAgentLogic *logic = m_logic;
    // A reference for use during this build alone. The handlers below capture the logic or the
    // widgets but not the config, since it may be replaced while the form is still shown.
    const RoomAiAgentConfig &config = *logic->config();
    QWidget *parent = column->parentWidget();
    QFrame *c = card(QStringLiteral("aiAgentForm"), parent);
    QVBoxLayout *l = cardLayout(c);
    l->setSpacing(10);
    column->addWidget(c);

    // Just a note: the fields below are built and can be edited whether or not the agent is
    // provisioned.
    if (!config.provisioned) {
        l->addWidget(
            noteBox(QStringLiteral(
                        "まだ有効化されていません。着信設定の「着信方式」で「AIエージェント」を選ぶと有効になります。"),
                    QStringLiteral("aiAgentNotProvisioned"), QStringLiteral("info"), c));
    }
    if (logic->error()) {
        auto *error = label(*logic->error(), Text::Danger, c);
        error->setObjectName(QStringLiteral("aiAgentError"));
        l->addWidget(error);
    }

    // Preset.
    l->addWidget(
        heading(AppIcon::Sparkle, QStringLiteral("用途プリセット"),
                QStringLiteral("選ぶと、AIへの指示・挨拶・確認事項に雛形が入ります。そのまま編集して使えます。"), c));
    auto *preset = new QComboBox(c);
    preset->setObjectName(QStringLiteral("aiAgentPreset"));
    preset->setAccessibleName(QStringLiteral("用途プリセット"));
    // The free entry gets no data, which is how the handler below tells it from a preset. It has
    // to stay at index 0, the index selected when the logic has no preset.
    preset->addItem(QStringLiteral("（自由設定）"));
    for (const auto &[key, tmpl] : config.presetTemplates) {
        preset->addItem(tmpl.label, key);
    }
    if (logic->preset() && preset->findData(*logic->preset()) < 0) {
        // A preset the hub no longer offers is shown by its key, so that saving keeps it.
        preset->addItem(*logic->preset(), *logic->preset());
    }
    // The templates start at index 1: with two of them and the second one set, findData() gives 2.
    // It cannot give -1 here, as an unknown key has just been added.
    preset->setCurrentIndex(logic->preset() ? preset->findData(*logic->preset()) : 0);
    // activated is sent for the user's choice and not for setCurrentIndex(), so building the form
    // does not apply a template. It is also sent when the user picks the entry that is already
    // current.
    connect(preset, &QComboBox::activated, this, [this, preset] {
        const QVariant data = preset->currentData();
        // An entry without data becomes an empty optional, meaning no preset, and not an empty
        // key.
        const std::optional<QString> key = data.isValid() ? std::optional<QString>(data.toString()) : std::nullopt;
        fireAndForget(TASK_LABEL(RoomAiAgentLogic::applyPreset), m_logic->applyPreset(key));
    });
    l->addWidget(preset);

    // Instruction and greetings.
    l->addWidget(heading(
        AppIcon::Robot, QStringLiteral("AIへの指示（プロンプト）"),
        QStringLiteral("どんなお店・会社で、何を聞き取ってほしいかを文章で書きます。専門知識は要りません。"), c));
    auto *prompt = new QPlainTextEdit(logic->instruction, c);
    prompt->setObjectName(QStringLiteral("aiAgentInstruction"));
    prompt->setAccessibleName(QStringLiteral("AIへの指示（プロンプト）"));
    prompt->setPlaceholderText(
        QStringLiteral("例：あなたは〇〇店の予約受付です。丁寧に日時・人数・氏名を伺ってください。"));
    // Room for about six lines in the current font plus 20 pixels for the frame and margins: a
    // line spacing of 18 gives 6 * 18 + 20 = 128. Longer text scrolls inside the field.
    prompt->setFixedHeight(prompt->fontMetrics().lineSpacing() * 6 + 20);
    // Tab moves on to the next field as in the single-line fields; by default a text edit would
    // insert a tab character.
    prompt->setTabChangesFocus(true);
    // Writes to the logic's text directly, which emits no signal, so typing does not rebuild the
    // form and take away the cursor.
    connect(prompt, &QPlainTextEdit::textChanged, this,
            [logic, prompt] { logic->instruction = prompt->toPlainText(); });
    l->addWidget(prompt);
    // Each entry points at the logic's member that holds the text, so one loop both fills the
    // field and connects it.
    const struct {
        const char *name;
        QString title;
        QString help;
        QString *text;
    } greetings[] = {
        {"aiAgentFirstMessage", QStringLiteral("通話開始時の挨拶"),
         QStringLiteral("電話がつながって最初に AI が話す言葉です。"), &logic->firstMessage},
        {"aiAgentClosingMessage", QStringLiteral("通話終了前の挨拶"),
         QStringLiteral("これを話し終えると通話を切ります。空にすると通話が終わらなくなるため、既定の挨拶を使います。"),
         &logic->closingMessage},
    };
    for (const auto &g : greetings) {
        l->addWidget(heading(AppIcon::Speaker, g.title, g.help, c));
        QLineEdit *edit = lineField(QString::fromLatin1(g.name), *g.text, QString(), c);
        edit->setAccessibleName(g.title);
        // The handler copies the pointer, not a reference to g: the table is gone when this method
        // returns, while the member it points at lives as long as the logic.
        QString *target = g.text;
        connect(edit, &QLineEdit::textChanged, this, [target](const QString &t) { *target = t; });
        l->addWidget(edit);
    }

    // Voice.
    if (!config.voices.isEmpty()) {
        // The whole section, preview button included, is left out when the hub gives no voices.
        l->addWidget(heading(AppIcon::Speaker, QStringLiteral("音声（AIの声）"),
                             QStringLiteral("日本語に対応した音声のみを表示しています。「試聴」で声を確認できます。"),
                             c));
        auto *voice = new QComboBox(c);
        voice->setObjectName(QStringLiteral("aiAgentVoice"));
        voice->setAccessibleName(QStringLiteral("音声（AIの声）"));
        voice->addItem(QStringLiteral("（既定の音声）"), QString());
        for (const ChatJson::Json &v : config.voices) {
            // The voices are raw JSON objects: the name is what the user sees and voice_id is the
            // data that goes back to the logic. Each is read with a fallback in case the field is
            // missing.
            const json::Fields fields(v);
            voice->addItem(fields.textForm("name", QString()), fields.textForm("voice_id", QString()));
        }
        // A saved voice that is no longer in the list gets an entry labelled with its id.
        // Otherwise findData() would give -1 below, the box would show nothing selected, and the
        // user could not tell that a voice is set.
        if (voice->findData(logic->voiceId()) < 0) {
            voice->addItem(logic->voiceId(), logic->voiceId());
        }
        voice->setCurrentIndex(voice->findData(logic->voiceId()));
        connect(voice, &QComboBox::activated, this, [logic, voice] {
            const QVariant data = voice->currentData();
            logic->setVoiceId(data.isValid() ? data.toString() : QString());
        });
        l->addWidget(voice);
        // During a preview the play icon is left out and the spinner takes its place at the
        // leading side. The button does not change by itself; the next rebuild draws it again from
        // previewing().
        QPushButton *preview = outlinedButton(QStringLiteral("試聴"),
                                              logic->previewing() ? std::nullopt : std::optional(AppIcon::Play), c);
        preview->setObjectName(QStringLiteral("aiAgentPreview"));
        if (logic->previewing()) {
            new ButtonSpinner(preview, 14, primary(), ButtonSpinner::Place::Leading, 10);
            preview->setMinimumWidth(96);
        }
        // Read while building, so a later change of canPreview() shows once stateChanged has
        // rebuilt the form.
        preview->setEnabled(logic->canPreview());
        connect(preview, &QPushButton::clicked, this,
                [this] { fireAndForget(TASK_LABEL(RoomAiAgentLogic::playVoicePreview), m_logic->playVoicePreview()); });
        l->addWidget(preview, 0, Qt::AlignLeft);
    }

    // Reference page.
    l->addWidget(heading(
        AppIcon::Link, QStringLiteral("参照するページ（1 ページ）"),
        QStringLiteral("この URL のページ 1 枚の内容を AI が読んで回答に使います。サイト全体は読み込みません。"
                       "複数ページにまたがる内容や、空き状況・在庫のように変わる情報は「スプレッドシート連携」を使って"
                       "ください。"),
        c));
    QLineEdit *page = lineField(QStringLiteral("aiAgentKnowledgeUrl"), logic->knowledgeUrl,
                                QStringLiteral("例：https://example.com/faq"), c);
    // Merely asks an on-screen keyboard for a URL layout. It does not check the text, which goes
    // to the logic as typed.
    page->setInputMethodHints(Qt::ImhUrlCharactersOnly);
    connect(page, &QLineEdit::textChanged, this, [logic](const QString &t) { logic->knowledgeUrl = t; });
    l->addWidget(page);

    // Hearing.
    QHBoxLayout *hearing = nullptr;
    // Built by hand instead of with heading(), because this row also has a second line of text and
    // a switch at the end.
    QWidget *hearingRow = hbox(c, &hearing, 6);
    hearing->addWidget(iconLabel(AppIcon::Checklist, primary(), iconSize, hearingRow), 0, Qt::AlignTop);
    auto *hearingTexts = new QVBoxLayout;
    hearingTexts->setSpacing(2);
    QHBoxLayout *titleLine = nullptr;
    QWidget *titleBox = hbox(hearingRow, &titleLine, 4);
    titleLine->addWidget(label(QStringLiteral("ヒアリング（確認事項）"), Text::Bold, titleBox));
    titleLine->addWidget(new SettingHelpIcon(
        QStringLiteral("オフ … どの用件でも同じ項目を伺います。オン … AI "
                       "が用件を聞き分けて、その用件の項目だけを伺います。⚠️ "
                       "保存すると、オフにしているほうの内容は使われません。"),
        RoomAiAgentLogic::guideUrl(), iconSize, titleBox));
    titleLine->addStretch(1);
    hearingTexts->addWidget(titleBox);
    // Spells out what the switch's present position means. It is written once per build and so
    // follows the switch through a rebuild.
    hearingTexts->addWidget(
        label(logic->usePurposes() ? QStringLiteral("用件ごとに変える") : QStringLiteral("どの用件でも同じ項目を伺う"),
              Text::Note, hearingRow));
    hearing->addLayout(hearingTexts, 1);
    auto *hearingSwitch = new ToggleSwitch(hearingRow);
    hearingSwitch->setObjectName(QStringLiteral("aiAgentUsePurposes"));
    hearingSwitch->setChecked(logic->usePurposes());
    hearingSwitch->setAccessibleName(QStringLiteral("ヒアリング（確認事項）"));
    // The switch only reports to the logic. Which of the two editors below is built depends on
    // usePurposes() at the next build.
    connect(hearingSwitch, &ToggleSwitch::clicked, this, [logic](bool on) { logic->setUsePurposes(on); });
    hearing->addWidget(hearingSwitch);
    l->addWidget(hearingRow);

    // One of the two editors is on the page at a time: a single list for all calls, or one list
    // for each purpose.
    if (!logic->usePurposes()) {
        l->addWidget(label(QStringLiteral("確認事項（カンマ区切り）"), Text::SemiBold, c));
        QLineEdit *common = lineField(QStringLiteral("aiAgentCommonFields"), logic->commonFields,
                                      QStringLiteral("お名前, 折り返し先"), c);
        auto *count = new CounterLabel(c);
        count->setObjectName(QStringLiteral("aiAgentCommonCounter"));
        count->display(logic->commonCounter());
        // Stores the text first, since the counter is computed from the logic's state; the other
        // way round it would lag one keystroke behind. Updating the label in place spares a
        // rebuild, which would replace the field being typed in.
        connect(common, &QLineEdit::textChanged, this, [logic, count](const QString &t) {
            logic->commonFields = t;
            count->display(logic->commonCounter());
        });
        l->addWidget(common);
        l->addWidget(count);
    } else {
        buildPurposes(l);
    }
    buildDataSource(l);
}

// Builds the editor with one block for each purpose, then the buttons to add purposes and a line
// of totals. The rows are known by their index in the logic's list, and the handlers keep that
// index.
void ChatRoomAiAgentScreen::buildPurposes(QVBoxLayout *column)
{
    RoomAiAgentLogic *logic = m_logic;
    QWidget *parent = column->parentWidget();
    QFrame *box = borderedBox(QStringLiteral("aiAgentPurposes"), parent);
    auto *l = qobject_cast<QVBoxLayout *>(box->layout());
    l->addWidget(
        label(QStringLiteral("お名前・電話番号など毎回伺う項目も、各用件に入れてください。"), Text::Note, box));
    // Created before the rows because their handlers capture it, although it is shown below them.
    // It gets its place and its first value at the end of this method.
    auto *total = new CounterLabel(box);
    total->setObjectName(QStringLiteral("aiAgentTotalCounter"));
    for (int i = 0; i < logic->purposes().size(); ++i) {
        const AiAgentPurposeRow &row = logic->purposes()[i];
        auto *rowBox = new QWidget(box);
        rowBox->setObjectName(QStringLiteral("purpose_") + QString::number(i));
        auto *v = new QVBoxLayout(rowBox);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(4);
        QHBoxLayout *nameLine = nullptr;
        QWidget *nameRow = hbox(rowBox, &nameLine);
        auto *nameBox = new QVBoxLayout;
        nameBox->setSpacing(2);
        nameBox->addWidget(label(QStringLiteral("用件"), Text::Small, nameRow));
        QLineEdit *name = lineField(QStringLiteral("purposeName"), row.name, QStringLiteral("予約"), nameRow);
        nameBox->addWidget(name);
        nameLine->addLayout(nameBox, 1);
        QToolButton *remove = iconButton(AppIcon::DeleteOutline, QStringLiteral("この用件を削除"), grey(), nameRow);
        remove->setObjectName(QStringLiteral("purposeRemove"));
        nameLine->addWidget(remove, 0, Qt::AlignBottom);
        v->addWidget(nameRow);
        v->addWidget(label(QStringLiteral("この用件の確認事項（カンマ区切り）"), Text::Small, rowBox));
        QLineEdit *fields = lineField(QStringLiteral("purposeFields"), row.fields,
                                      QStringLiteral("予約希望日時, 人数, メニュー"), rowBox);
        v->addWidget(fields);
        auto *count = new CounterLabel(rowBox);
        count->setObjectName(QStringLiteral("purposeCounter"));
        count->display(logic->purposeCounter(i));
        v->addWidget(count);
        // The index is right only for the list this form was built from. With rows 0, 1 and 2,
        // removing row 1 makes the old row 2 the new row 1, so the rows have to be built again
        // before another edit.
        connect(name, &QLineEdit::textChanged, this, [logic, i](const QString &t) { logic->setPurposeName(i, t); });
        // A change to one row's fields counts twice, for that row and for the sum over all
        // purposes, so both labels are refreshed after the text is stored.
        connect(fields, &QLineEdit::textChanged, this, [logic, i, count, total](const QString &t) {
            logic->setPurposeFields(i, t);
            count->display(logic->purposeCounter(i));
            total->display(logic->totalCounter());
        });
        connect(remove, &QToolButton::clicked, this, [logic, i] { logic->removePurpose(i); });
        l->addWidget(rowBox);
        l->addWidget(divider(box));
    }
    QHBoxLayout *buttons = nullptr;
    QWidget *buttonRow = hbox(box, &buttons, 4);
    QPushButton *add = textButton(QStringLiteral("用件を追加"), AppIcon::Add, buttonRow);
    add->setObjectName(QStringLiteral("purposeAdd"));
    connect(add, &QPushButton::clicked, this, [logic] { logic->addPurpose(); });
    buttons->addWidget(add);
    // Asked on each build, so the button comes and goes with the logic's state.
    if (logic->samplesOffered()) {
        QPushButton *sample = textButton(QStringLiteral("サンプルを入れる"), AppIcon::Sparkle, buttonRow);
        sample->setObjectName(QStringLiteral("purposeSample"));
        connect(sample, &QPushButton::clicked, this, [this] {
            fireAndForget(TASK_LABEL(RoomAiAgentLogic::applyCaptureSample), m_logic->applyCaptureSample());
        });
        buttons->addWidget(sample);
    }
    buttons->addStretch(1);
    l->addWidget(buttonRow);
    QHBoxLayout *totals = nullptr;
    QWidget *totalsRow = hbox(box, &totals, 6);
    totals->addWidget(label(QStringLiteral("用件"), Text::Small, totalsRow));
    // Shows the number of purposes. Unlike the sum of fields beside it, no text handler updates
    // it, so it changes with a rebuild.
    auto *purposes = new CounterLabel(totalsRow);
    purposes->setObjectName(QStringLiteral("aiAgentPurposesCounter"));
    purposes->display(logic->purposesCounter());
    totals->addWidget(purposes);
    totals->addStretch(1);
    totals->addWidget(label(QStringLiteral("項目の合計"), Text::Small, totalsRow));
    // Moves the label from the box into this row. Changing the parent hides a widget, so display()
    // comes afterwards and decides whether it is seen.
    total->setParent(totalsRow);
    total->display(logic->totalCounter());
    totals->addWidget(total);
    l->addWidget(totalsRow);
    column->addWidget(box);
}

// Builds the box for the published spreadsheet: the help, a warning about personal data and four
// text fields from a table, in the order they appear on the page.
void ChatRoomAiAgentScreen::buildDataSource(QVBoxLayout *column)
{
    RoomAiAgentLogic *logic = m_logic;
    QWidget *parent = column->parentWidget();
    QFrame *box = borderedBox(QStringLiteral("aiAgentDataSource"), parent);
    auto *l = qobject_cast<QVBoxLayout *>(box->layout());
    l->addWidget(heading(
        AppIcon::Document, QStringLiteral("スプレッドシート連携（公開 CSV）"),
        QStringLiteral("Google スプレッドシートなら「ファイル」→「共有」→「ウェブに公開」で、カンマ区切り形式（.csv）"
                       "として公開し、その URL を貼ってください。⚠️ Excel "
                       "ファイル（.xlsx）のリンクは読み込めません。"),
        box));
    l->addWidget(noteBox(QStringLiteral("⚠️ ウェブに公開したシートは、URL "
                                        "を知っていれば誰でも閲覧できます。氏名・電話番号などの"
                                        "個人情報は載せないでください。"),
                         QStringLiteral("aiAgentSheetWarning"), QStringLiteral("warning"), box));
    // As with the greetings, each entry points at the logic's own text. An empty explanation adds
    // no label, and an empty hint leaves the field without a placeholder.
    const struct {
        const char *name;
        QString title;
        QString explanation;
        QString hint;
        QString *text;
    } fields[] = {
        {"aiAgentSheetUrl", QStringLiteral("シートの公開 URL（CSV）"), QString(), QString(), &logic->sheetUrl},
        {"aiAgentSheetLabel", QStringLiteral("このデータは何か"),
         QStringLiteral("AI が「何を調べられるか」を判断する手がかりになります。"), QStringLiteral("予約の空き枠"),
         &logic->sheetLabel},
        {"aiAgentSearchColumns", QStringLiteral("検索に使う列（カンマ区切り）"),
         QStringLiteral("1 行目の見出しをそのまま書きます。空なら全列から探します。"), QStringLiteral("日付, メニュー"),
         &logic->searchColumns},
        {"aiAgentDisplayColumns", QStringLiteral("答えに使う列（カンマ区切り）"),
         QStringLiteral("空なら全列を渡します。"), QStringLiteral("日付, 時間, 空き"), &logic->displayColumns},
    };
    for (const auto &f : fields) {
        l->addWidget(label(f.title, Text::SemiBold, box));
        if (!f.explanation.isEmpty()) {
            l->addWidget(label(f.explanation, Text::Note, box));
        }
        QLineEdit *edit = lineField(QString::fromLatin1(f.name), *f.text, f.hint, box);
        // Replaces the name lineField() took from the hint, so that a screen reader says what the
        // field is for and not its sample value.
        edit->setAccessibleName(f.title);
        // Finds the URL field by the address of its text, so the entry can move within the table
        // without breaking this test.
        if (f.text == &logic->sheetUrl) {
            edit->setInputMethodHints(Qt::ImhUrlCharactersOnly);
        }
        QString *target = f.text;
        connect(edit, &QLineEdit::textChanged, this, [target](const QString &t) { *target = t; });
        l->addWidget(edit);
    }
    column->addWidget(box);
}
