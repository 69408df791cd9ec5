/*
 * Validates run records by handing the schema and the file paths to a Python script, and loads a
 * single record for tests that look at its fields. Problems are reported as non-fatal test
 * failures, so the calling test carries on after them.
 */
#include "support/sidecar_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>

#include "support/python_support.h"

namespace sunvexa::test {

QString sidecarSchemaPath() {
    return QStringLiteral(SUNVEXA_FIXTURES "/../../resources/schema/run-sidecar.schema.json");
}

void expectValidSidecars(const QStringList& paths) {
    // Looked for once per test program.
    static const auto python = pythonWithModule(QStringLiteral("jsonschema"));
    // std::nullopt (no Python started) and an empty string (no module) both end here, before any
    // file is looked at.
    if (!python || python->isEmpty()) {
        ADD_FAILURE() << "no python3 with the jsonschema package (scripts/setup installs python3-jsonschema)";
        return;
    }
    // The schema is checked against its own draft first, then every file against it; any
    // error is printed and ends the script with a failure.
    const QString script = QStringLiteral(R"(
import json, sys
from jsonschema.validators import validator_for
with open(sys.argv[1], encoding='utf-8') as f:
    schema = json.load(f)
cls = validator_for(schema)
cls.check_schema(schema)
validator = cls(schema)
bad = 0
for path in sys.argv[2:]:
    with open(path, encoding='utf-8') as f:
        doc = json.load(f)
    for error in validator.iter_errors(doc):
        bad += 1
        print(path, list(error.absolute_path), error.message, file=sys.stderr)
sys.exit(1 if bad else 0)
)");
    // With -c, sys.argv[0] is "-c" itself, so the schema arrives as argv[1] and the records from
    // argv[2] on. A non-zero exit is already reported by runPython(), which leaves only the failed
    // start to check.
    const auto out = runPython(script, QStringList{sidecarSchemaPath()} + paths, *python);
    if (!out) ADD_FAILURE() << "python3 could not be started";
}

QJsonObject readSidecar(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << path.toStdString();
        return {};
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    // Valid JSON whose top level is an array also fails here, and object() then returns an empty
    // object.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        ADD_FAILURE() << path.toStdString() << ": " << error.errorString().toStdString();
    return doc.object();
}

}  // namespace sunvexa::test
