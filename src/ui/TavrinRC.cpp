/*
 * Gives access to the compiled-in style sheet and icon fonts, and draws icons from font glyphs.
 * The style sheet and font loaders register the resource collection themselves, so they work in
 * any order. An icon request looks up the code point by name, loads the font once and hands both
 * to an engine that draws the glyph at the requested size. A missing font or unknown name ends in
 * a null icon.
 */
#include "ui/TavrinRC.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>

// Q_INIT_RESOURCE must be used outside any namespace.
static void initResourceCollection() { Q_INIT_RESOURCE(resources); }
static void cleanupResourceCollection() { Q_CLEANUP_RESOURCE(resources); }

namespace sunvexa::rc {

namespace {

// Tracks whether the collection is registered, so that repeated register or unregister calls have
// no effect. It is a plain bool without locking.
bool g_registered = false;

// The font database needs a running QGuiApplication, so the first request for a font must come
// after that object exists.
QString loadFont(const QString& path) {
    registerResources();
    const int id = QFontDatabase::addApplicationFont(path);
    if (id < 0) return QString();
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    return families.isEmpty() ? QString() : families.first();
}

// Paints one glyph of an icon font, scaled to whatever size the icon is asked for.
class GlyphIconEngine : public QIconEngine {
public:
    GlyphIconEngine(QString family, char32_t codepoint, QColor colour)
        : m_family(std::move(family)), m_codepoint(codepoint), m_colour(std::move(colour)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        QFont font(m_family);
        // Leaves a small margin around the glyph: a 20 px high rect gives an 18 px font.
        font.setPixelSize(qRound(rect.height() * 0.9));
        QColor colour = m_colour;
        if (mode == QIcon::Disabled) colour.setAlphaF(0.4);
        painter->save();
        painter->setFont(font);
        painter->setPen(colour);
        // The Material code points lie above 0xFFFF and take two QChars, hence char32_t and
        // fromUcs4.
        painter->drawText(rect, Qt::AlignCenter, QString::fromUcs4(&m_codepoint, 1));
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap pix(size);
        // A new pixmap has undefined content; without the fill, the area around the glyph would
        // show it.
        pix.fill(Qt::transparent);
        QPainter painter(&pix);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pix;
    }

    QIconEngine* clone() const override { return new GlyphIconEngine(m_family, m_codepoint, m_colour); }

private:
    QString m_family;
    char32_t m_codepoint;
    QColor m_colour;
};

QIcon glyphIcon(const QString& family, char32_t codepoint, const QColor& colour) {
    if (family.isEmpty() || codepoint == 0) return QIcon();
    QColor c = colour;
    // The palette is read once, here, so an icon made earlier keeps its colour when the palette
    // changes.
    if (!c.isValid()) c = QApplication::palette().color(QPalette::ButtonText);
    // QIcon takes ownership of the engine.
    return QIcon(new GlyphIconEngine(family, codepoint, c));
}

}  // namespace

void registerResources() {
    if (g_registered) return;
    initResourceCollection();
    g_registered = true;
}

void unregisterResources() {
    if (!g_registered) return;
    cleanupResourceCollection();
    g_registered = false;
}

QString styleSheet() {
    registerResources();
    QFile file(QStringLiteral(":/tavrin-stylesheet"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return QString();
    return QString::fromUtf8(file.readAll());
}

QString mdiFontFamily() {
    // The static keeps the first result for the life of the process, even an empty one after a
    // failed load.
    static const QString family = loadFont(QStringLiteral(":/fonts/materialdesignicons-webfont.ttf"));
    return family;
}

QString phosphorBoldFontFamily() {
    static const QString family = loadFont(QStringLiteral(":/fonts/Phosphor-Bold.ttf"));
    return family;
}

QIcon mdiIcon(const QString& name, const QColor& colour) {
    static const QHash<QString, char32_t> codepoints = {
        {QStringLiteral("refresh"), 0xF0450},
        {QStringLiteral("close-thick"), 0xF1398},
        {QStringLiteral("help-circle-outline"), 0xF0625},
        {QStringLiteral("note-text-outline"), 0xF11D7},
        {QStringLiteral("information-outline"), 0xF02FD},
        {QStringLiteral("folder-outline"), 0xF0256},
        {QStringLiteral("content-save-outline"), 0xF0818},
        {QStringLiteral("delete-outline"), 0xF09E7},
    };
    // An unknown name yields code point 0, which glyphIcon turns into a null icon.
    return glyphIcon(mdiFontFamily(), codepoints.value(name, 0), colour);
}

QIcon phosphorBoldIcon(const QString& name, const QColor& colour) {
    static const QHash<QString, char32_t> codepoints = {
        {QStringLiteral("arrows-clockwise"), 0xE094},
    };
    return glyphIcon(phosphorBoldFontFamily(), codepoints.value(name, 0), colour);
}

}  // namespace sunvexa::rc
