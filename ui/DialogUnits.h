// Dialog units: one horizontal unit is a quarter, one vertical unit an eighth, of the
// dialog font's average character width and height.
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QRect>
#include <QSize>

class DialogUnits {
public:
    explicit DialogUnits(const QFont& font) {
        const QFontMetrics metrics(font);
        const int alphabet =
            metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
        m_baseX = (alphabet / 26 + 1) / 2;
        m_baseY = metrics.height();
        if (m_baseX < 1) m_baseX = 1;
        if (m_baseY < 1) m_baseY = 1;
    }

    int x(int units) const { return (units * m_baseX + 2) / 4; }
    int y(int units) const { return (units * m_baseY + 4) / 8; }
    QSize size(int width, int height) const { return {x(width), y(height)}; }
    QRect rect(int left, int top, int width, int height) const { return {x(left), y(top), x(width), y(height)}; }

    int baseX() const { return m_baseX; }
    int baseY() const { return m_baseY; }

private:
    int m_baseX = 1;
    int m_baseY = 1;
};

// The dialog font of a template: the system's user-interface face at the given size.
inline QFont DialogFont(const QFont& base, int pointSize) {
    QFont font(base);
#ifdef Q_OS_WIN
    font.setFamily(QStringLiteral("MS Shell Dlg 2"));
#endif
    font.setPointSize(pointSize);
    return font;
}
