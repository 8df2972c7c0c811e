/*
 * Builds the modal about box from fixed dialog-unit coordinates. Each child's rectangle and the
 * window size pass through a DialogUnits converter made from the 9-point dialog font. The OK
 * button is the default one and closes the box through accept.
 */
#include "app/CAboutDlg.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include "ui/DialogUnits.h"

#ifndef RELVARO_VERSION
// RELVARO_VERSION must expand to a string literal, because it is joined to the UTF-8 text at
// compile time.
#define RELVARO_VERSION "1.0"
#endif
#ifndef VENDOR_NAME_ZH
#error "VENDOR_NAME_ZH is set at build time"
#endif

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    // IDD_ABOUTBOX: 170 x 62 dialog units, modal frame, 9-point dialog font.
    setObjectName(QStringLiteral("IDD_ABOUTBOX"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setModal(true);
    setWindowTitle(QString::fromUtf8("关于 Relvaro"));
    setFont(DialogFont(font(), 9));

    // Made after setFont, so every rectangle below follows the 9-point font rather than the
    // inherited one.
    const DialogUnits du(font());

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("IDR_MAINFRAME"));
    const QRect iconRect = du.rect(14, 14, 21, 20);
    // The pixmap is square: its side is the smaller side of the icon rectangle, and it sits at
    // that rectangle's top-left corner.
    const int side = qMin(iconRect.width(), iconRect.height());
    icon->setPixmap(QIcon(QStringLiteral(":/relvaro/relvaro.png")).pixmap(side, side));
    icon->setGeometry(iconRect.x(), iconRect.y(), side, side);

    auto* version = new QLabel(QString::fromUtf8("Relvaro，版本 " RELVARO_VERSION), this);
    version->setObjectName(QStringLiteral("IDC_STATIC"));
    version->setGeometry(du.rect(42, 14, 114, 8));

    auto* copyright = new QLabel(QString::fromUtf8("版权所有 (C) " VENDOR_NAME_ZH), this);
    copyright->setObjectName(QStringLiteral("IDC_STATIC"));
    copyright->setGeometry(du.rect(42, 26, 114, 8));

    auto* ok = new QPushButton(QString::fromUtf8("确定"), this);
    ok->setObjectName(QStringLiteral("IDOK"));
    ok->setGeometry(du.rect(113, 41, 50, 14));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    setFixedSize(du.size(170, 62));
}

CAboutDlg::~CAboutDlg() = default;
