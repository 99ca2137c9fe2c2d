#pragma once

#include <QString>

// Masks what must not leave the device in a diagnostic text: values of secret-looking keys
// (plain "key=value", "key: value" and JSON-quoted "\"key\":\"value\""), Authorization header
// values, bare bearer tokens, runs of 7 or more digits and Japanese phone numbers written with
// blanks or hyphens. An empty text comes back unchanged.
QString maskSecrets(const QString &text);

// The masked end of the text: maskSecrets of a part at the text's end, which is also the end of
// maskSecrets(text), longer than minLength characters unless it is the whole masked text. Only as
// much of the text is masked as that needs, give or take a line.
QString maskSecretsEnd(const QString &text, qsizetype minLength);
