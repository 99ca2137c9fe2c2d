/*
 * Checks how the AI agent records of a room are read from JSON and how the settings are written
 * back as a request body. In the reading tests a row's text goes through q, parse and fromJson, a
 * fieldsOf overload flattens the record into a QVariantMap, and matches compares that map with the
 * row's. The failure test runs the same reading and expects a format error; the body test sends
 * settings through fromJson and toRequestJson and compares the dumped bytes.
 */
#include "test_registry.h"

#include "record_fields.h"

#include "chat/models/room_ai_agent_config.h"

#include <QTest>

using RecordFields::opt;
using RecordFields::parse;
using RecordFields::q;

namespace {
// A purpose sits inside lists that are compared whole, so an expected purpose has to give both
// keys. This overload also has to stay above the ones whose lambdas call it, as those calls find
// only what is declared before them.
QVariantMap fieldsOf(const RoomAiAgentPurpose &p) { return {{"name", p.name}, {"fields", p.fields}}; }

QVariantMap fieldsOf(const RoomAiAgentSettings &s)
{
    // An absent preset becomes an invalid QVariant, which keeps "no preset" apart from a preset
    // that is an empty text.
    return {{"preset", opt(s.preset)},
            {"systemPrompt", s.systemPrompt},
            {"firstMessage", s.firstMessage},
            {"closingMessage", s.closingMessage},
            {"language", s.language},
            {"knowledgeUrl", s.knowledgeUrl},
            {"captureFields", s.captureFields},
            {"capturePurposes", RecordFields::listOf(s.capturePurposes, [](const auto &p) { return fieldsOf(p); })},
            {"voiceId", s.voiceId},
            {"dataSourceUrl", s.dataSourceUrl},
            {"dataSourceLabel", s.dataSourceLabel},
            {"search", s.search},
            {"display", s.display}};
}

QVariantMap fieldsOf(const RoomAiAgentPresetTemplate &t)
{
    return {{"label", t.label},
            {"systemPrompt", t.systemPrompt},
            {"firstMessage", t.firstMessage},
            {"closingMessage", t.closingMessage},
            {"captureFields", t.captureFields}};
}

// The keys here are the names the table rows use. At the top level matches looks only at keys the
// row names, but a nested value such as "settings" is compared as one map, so a row naming it must
// list every field of it.
QVariantMap fieldsOf(const RoomAiAgentConfig &c)
{
    QStringList voices;
    for (const auto &v : c.voices) {
        // Each voice is compared as its dumped JSON text, so a lost, added or changed key in it
        // shows up as a difference.
        voices << QString::fromUtf8(json::dump(v));
    }
    // Pairs of key and fields in a list, not a QVariantMap, because a QVariantMap sorts by key:
    // zeta, reception, alpha would come out as alpha, reception, zeta and the order could not be
    // tested.
    QVariantList templates;
    for (const auto &[key, t] : c.presetTemplates) {
        // The pair is wrapped in a QVariant so that it is added as one element; appending a bare
        // QVariantList would join its elements to the outer list and lose the pairing.
        templates.append(QVariant(QVariantList{key, fieldsOf(t)}));
    }
    QVariantList samples;
    for (const auto &[key, list] : c.captureSamples) {
        samples.append(
            QVariant(QVariantList{key, RecordFields::listOf(list, [](const auto &p) { return fieldsOf(p); })}));
    }
    return {{"settings", fieldsOf(c.settings)},
            {"voices", voices},
            {"defaultFirstMessage", c.defaultFirstMessage},
            {"defaultClosingMessage", c.defaultClosingMessage},
            {"provisioned", c.provisioned},
            {"presetTemplates", templates},
            {"captureSamples", samples},
            {"captureLimits", QVariantList{c.captureLimits.fields, c.captureLimits.purposes,
                                           c.captureLimits.purposeFields, c.captureLimits.total}}};
}

// Expected fields of settings read from an empty object or from null. The language is the one text
// with a default that isn't empty. It has to name every key that fieldsOf writes for settings,
// since config rows compare it as a nested map: a field added there must be added here too.
QVariantMap emptySettings()
{
    return {{"preset", QVariant()},
            {"systemPrompt", ""},
            {"firstMessage", ""},
            {"closingMessage", ""},
            {"language", "ja"},
            {"knowledgeUrl", ""},
            {"captureFields", QStringList{}},
            {"capturePurposes", QVariantList{}},
            {"voiceId", ""},
            {"dataSourceUrl", ""},
            {"dataSourceLabel", ""},
            {"search", QStringList{}},
            {"display", QStringList{}}};
}

// Expected fields of a template read from null or from an empty object, and the base for rows that
// set just a few of them. Like emptySettings, it must carry the same keys as its fieldsOf
// overload.
QVariantMap emptyTemplate()
{
    return {{"label", ""},
            {"systemPrompt", ""},
            {"firstMessage", ""},
            {"closingMessage", ""},
            {"captureFields", QStringList{}}};
}
} // namespace

class TestRoomAiAgentRecords : public QObject {
    Q_OBJECT
private slots:
    void configFromJson_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QVariantMap>("expected");
        QTest::newRow("empty object: every default") << q("{}")
                                                     << QVariantMap{{"settings", emptySettings()},
                                                                    {"voices", QStringList{}},
                                                                    {"defaultFirstMessage", ""},
                                                                    {"defaultClosingMessage", ""},
                                                                    {"provisioned", false},
                                                                    {"presetTemplates", QVariantList{}},
                                                                    {"captureSamples", QVariantList{}},
                                                                    {"captureLimits", QVariantList{0, 0, 0, 0}}};
        QTest::newRow("settings null") << q("{'settings': null}") << QVariantMap{{"settings", emptySettings()}};
        // The text, the number and the null are dropped without an error. The expected voice is
        // written without spaces because it is compared with dumped text.
        QTest::newRow("voices: only objects kept, unchanged")
            << q("{'voices': [{'voice_id': 'a', 'name': 'さくら', 'preview_url': 'https://v/a.mp3'}, 'b', 3, null]}")
            << QVariantMap{
                   {"voices", QStringList{q("{'voice_id':'a','name':'さくら','preview_url':'https://v/a.mp3'}")}}};
        // A text isn't converted to a bool, yet it doesn't fail either, unlike the wrong kinds
        // listed in wrongKindFails_data.
        QTest::newRow("provisioned as text is false")
            << q("{'provisioned': 'true'}") << QVariantMap{{"provisioned", false}};
        QTest::newRow("provisioned") << q(
            "{'provisioned': true, 'default_first_message': 'お電話ありがとうございます', "
            "'default_closing_message': 1}")
                                     << QVariantMap{{"provisioned", true},
                                                    {"defaultFirstMessage", "お電話ありがとうございます"},
                                                    {"defaultClosingMessage", "1"}};
        // The template expected for 'reception' below: in its capture fields the empty text is
        // dropped and the number 3 becomes "3", while the prompts missing from the input stay
        // empty.
        QVariantMap reception = emptyTemplate();
        reception["label"] = "受付";
        reception["firstMessage"] = "はい";
        reception["captureFields"] = QStringList{"名前", "3"};
        QTest::newRow("preset templates keep the hub's order; null is an empty template")
            << q("{'preset_templates': {'zeta': null, 'reception': {'label': '受付', 'first_message': 'はい', "
                 "'capture_fields': ['名前', '', 3]}, 'alpha': {}}}")
            << QVariantMap{{"presetTemplates",
                            QVariantList{QVariantList{"zeta", emptyTemplate()}, QVariantList{"reception", reception},
                                         QVariantList{"alpha", emptyTemplate()}}}};
        // Inside a list the stray 'x' is skipped, but a null in place of the list keeps its key:
        // 'a' is still there with an empty list.
        QTest::newRow("capture samples keep the hub's order; other elements skipped")
            << q("{'capture_samples': {'z': [{'name': '予約', 'fields': ['日時', 'ご用件']}, 'x'], 'a': null}}")
            << QVariantMap{
                   {"captureSamples",
                    QVariantList{QVariantList{"z", QVariantList{QVariantMap{
                                                       {"name", "予約"}, {"fields", QStringList{"日時", "ご用件"}}}}},
                                 QVariantList{"a", QVariantList{}}}}};
        // The expected list follows the order in fieldsOf: fields, purposes, purposeFields, total.
        // The fraction is cut, not rounded, so 4.8 gives 4.
        QTest::newRow("capture limits, fractions cut")
            << q("{'capture_limits': {'fields': 5, 'purposes': 3, 'purpose_fields': 4.8, 'total': 10}}")
            << QVariantMap{{"captureLimits", QVariantList{5, 3, 4, 10}}};
    }
    void configFromJson()
    {
        QFETCH(QByteArray, input);
        QFETCH(QVariantMap, expected);
        QVERIFY(RecordFields::matches(fieldsOf(RoomAiAgentConfig::fromJson(parse(input))), expected));
    }

    void settingsFromJson_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QVariantMap>("expected");
        QTest::newRow("empty object") << q("{}") << emptySettings();
        // The nested 'search' and 'display' lists of data_source_columns end up as direct fields
        // of the settings. The purpose 'skip' and the empty display column are dropped.
        QTest::newRow("every key")
            << q("{'preset': 'reception', 'system_prompt': 'p', 'first_message': 'f', 'closing_message': 'c', "
                 "'language': 'en', 'knowledge_url': 'https://k', 'capture_fields': ['名前'], "
                 "'capture_purposes': [{'name': '予約', 'fields': ['日時']}, 'skip'], 'voice_id': 'v1', "
                 "'data_source_url': 'https://d.csv', 'data_source_label': '在庫', "
                 "'data_source_columns': {'search': ['品番'], 'display': ['在庫数', '']}}")
            << QVariantMap{
                   {"preset", "reception"},
                   {"systemPrompt", "p"},
                   {"firstMessage", "f"},
                   {"closingMessage", "c"},
                   {"language", "en"},
                   {"knowledgeUrl", "https://k"},
                   {"captureFields", QStringList{"名前"}},
                   {"capturePurposes", QVariantList{QVariantMap{{"name", "予約"}, {"fields", QStringList{"日時"}}}}},
                   {"voiceId", "v1"},
                   {"dataSourceUrl", "https://d.csv"},
                   {"dataSourceLabel", "在庫"},
                   {"search", QStringList{"品番"}},
                   {"display", QStringList{"在庫数"}}};
        QTest::newRow("capture fields: texts, empty dropped")
            << q("{'capture_fields': ['名前', '', 3, null]}")
            << QVariantMap{{"captureFields", QStringList{"名前", "3"}}};
        QTest::newRow("language null") << q("{'language': null}") << QVariantMap{{"language", "ja"}};
        QTest::newRow("texts in text form")
            << q("{'system_prompt': 12, 'voice_id': 2.5}") << QVariantMap{{"systemPrompt", "12"}, {"voiceId", "2.5"}};
    }
    void settingsFromJson()
    {
        QFETCH(QByteArray, input);
        QFETCH(QVariantMap, expected);
        QVERIFY(RecordFields::matches(fieldsOf(RoomAiAgentSettings::fromJson(parse(input))), expected));
    }

    // Inputs that must be refused as a whole. The line is fine: a stray element within a list of
    // purposes is skipped, but an object in place of that list fails; a null template is empty,
    // but a text one fails; the number 12 is accepted as a system prompt, but a number as preset
    // fails.
    void wrongKindFails_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::newRow("settings a text") << q("{'settings': 'x'}");
        QTest::newRow("voices an object") << q("{'voices': {'voice_id': 'a'}}");
        QTest::newRow("templates a list") << q("{'preset_templates': []}");
        QTest::newRow("template a text") << q("{'preset_templates': {'a': 'x'}}");
        QTest::newRow("samples entry an object") << q("{'capture_samples': {'a': {'name': 'x'}}}");
        QTest::newRow("limits a list") << q("{'capture_limits': [1]}");
        QTest::newRow("limit as text") << q("{'capture_limits': {'total': '10'}}");
        QTest::newRow("preset a number") << q("{'settings': {'preset': 1}}");
        QTest::newRow("capture fields a text") << q("{'settings': {'capture_fields': '名前'}}");
        QTest::newRow("purposes an object") << q("{'settings': {'capture_purposes': {}}}");
        QTest::newRow("columns a list") << q("{'settings': {'data_source_columns': []}}");
        QTest::newRow("purpose fields a text") << q("{'settings': {'capture_purposes': [{'fields': 'x'}]}}");
        QTest::newRow("template fields a number") << q("{'preset_templates': {'a': {'capture_fields': 3}}}");
    }
    void wrongKindFails()
    {
        QFETCH(QByteArray, input);
        // Passes only if a ChatJson::FormatError is thrown; a call that returns normally or throws
        // another exception fails the row.
        QVERIFY(RecordFields::throwsFormatError([&] { RoomAiAgentConfig::fromJson(parse(input)); }));
    }

    // Looks up entries by their key in the JSON object; an unknown key gives a result that tests
    // as false instead of an empty template or list.
    void lookupByPresetKey()
    {
        const auto config =
            RoomAiAgentConfig::fromJson(parse(q("{'preset_templates': {'reception': {'label': '受付'}}, "
                                                "'capture_samples': {'reception': [{'name': 'n'}]}}")));
        QCOMPARE(config.presetTemplate("reception")->label, QStringLiteral("受付"));
        QVERIFY(!config.presetTemplate("other"));
        QCOMPARE(config.captureSample("reception")->size(), 1);
        QVERIFY(!config.captureSample("other"));
    }

    void requestBody_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QByteArray>("body");
        // Two kinds of empty text: the prompt and the two messages are sent as "", while
        // knowledge_url, voice_id and the data source's URL and label turn into null. The
        // data_source_columns key is left out entirely.
        QTest::newRow("empty settings: empty texts stay, optional ones null")
            << q("{}")
            << q("{'preset':null,'system_prompt':'','first_message':'','closing_message':'','language':'ja',"
                 "'knowledge_url':null,'capture_fields':[],'capture_purposes':[],'voice_id':null,"
                 "'data_source_url':null,'data_source_label':null}");
        QTest::newRow("columns without a data source are not sent")
            << q("{'data_source_label': '在庫', 'data_source_columns': {'search': ['品番'], 'display': ['在庫数']}}")
            << q("{'preset':null,'system_prompt':'','first_message':'','closing_message':'','language':'ja',"
                 "'knowledge_url':null,'capture_fields':[],'capture_purposes':[],'voice_id':null,"
                 "'data_source_url':null,'data_source_label':'在庫'}");
        // With a data source URL set, the columns are sent as the last key. The empty label still
        // becomes null, even next to a URL.
        QTest::newRow("every part")
            << q("{'preset': 'reception', 'system_prompt': 'p', 'first_message': 'f', 'closing_message': 'c', "
                 "'language': 'ja', 'knowledge_url': 'https://k', 'capture_fields': ['名前', '電話番号'], "
                 "'capture_purposes': [{'name': '予約', 'fields': ['日時']}], 'voice_id': 'v1', "
                 "'data_source_url': 'https://d.csv', 'data_source_label': '', "
                 "'data_source_columns': {'search': ['品番'], 'display': ['在庫数']}}")
            << q("{'preset':'reception','system_prompt':'p','first_message':'f','closing_message':'c','language':'ja',"
                 "'knowledge_url':'https://k','capture_fields':['名前','電話番号'],"
                 "'capture_purposes':[{'name':'予約','fields':['日時']}],'voice_id':'v1',"
                 "'data_source_url':'https://d.csv','data_source_label':null,"
                 "'data_source_columns':{'search':['品番'],'display':['在庫数']}}");
    }
    void requestBody()
    {
        QFETCH(QByteArray, settings);
        QFETCH(QByteArray, body);
        // Compared byte for byte, so the expected bodies must have the exact key order and no
        // spaces between tokens, whereas the settings input may be spaced freely because it is
        // parsed first.
        QCOMPARE(json::dump(RoomAiAgentSettings::fromJson(parse(settings)).toRequestJson()), body);
    }
};

APP_TEST(TestRoomAiAgentRecords);

#include "test_ai_agent_records.moc"
