/*
 * Builds and runs the modeless dialog in which one new value for a data attribute is typed. Create
 * lays out the OK button, the label and the edit box in dialog units, then OnInitDialog puts in
 * the texts of the language in force. OK passes the stored reference, the tag and the typed text
 * to the callback, then closes the dialog.
 */
#include "ui/CWriteValueDlg.h"

#include <utility>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "res/resource.h"
#include "ui/DialogUnits.h"
#include "ui/TextTable.h"

CWriteValueDlg::CWriteValueDlg(QWidget* parent, std::string reference, std::string tag, WriteCallback callback)
    : QDialog(parent), m_reference(std::move(reference)), m_fcTag(std::move(tag)), m_callback(std::move(callback)) {}

CWriteValueDlg::~CWriteValueDlg() = default;

bool CWriteValueDlg::Create() {
    // m_newValue is set only further down, so a second call keeps the controls already built
    // instead of stacking a new set.
    if (m_newValue) return true;

    setObjectName(QStringLiteral("IDD_WRITE_VALUE"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setModal(false);
    setFont(DialogFont(font(), 8));
    setWindowTitle(QString::fromUtf8("写值"));

    // Measured after the 8-point dialog font is set, so every rectangle below scales with that
    // font; with baseX 7, x(180) = (1260 + 2) / 4 = 315 pixels.
    const DialogUnits du(font());

    // Template order is the tab order: OK, label, edit box.
    m_ok = new QPushButton(QString::fromUtf8("确定"), this);
    m_ok->setObjectName(QStringLiteral("IDOK"));
    m_ok->setGeometry(du.rect(180, 6, 42, 14));
    m_ok->setDefault(true);

    m_label = new QLabel(QString::fromUtf8("新值:"), this);
    m_label->setObjectName(QStringLiteral("IDC_STATIC"));
    m_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_label->setGeometry(du.rect(6, 8, 34, 8));

    m_newValue = new QLineEdit(this);
    m_newValue->setObjectName(QStringLiteral("IDC_NEW_VALUE"));
    m_newValue->setGeometry(du.rect(44, 5, 128, 14));

    // Only OK and the edit box are tab stops, so this single call fixes the cycle between them.
    setTabOrder(m_ok, m_newValue);
    setFixedSize(du.size(229, 25));

    connect(m_ok, &QPushButton::clicked, this, &CWriteValueDlg::OnBnClickedOk);

    // Create returns what OnInitDialog returns.
    return OnInitDialog();
}

bool CWriteValueDlg::OnInitDialog() {
    m_newValue->setFocus();
    // The literals set in Create are replaced here by the text table's pair for the language in
    // force.
    setWindowTitle(Txt(TXT_WRITE_VALUE_CAPTION));
    m_label->setText(Txt(TXT_NEW_VALUE));
    m_newValue->setFocus();
    return false;
}

void CWriteValueDlg::OnBnClickedOk() {
    const QString text = m_newValue->text();
    // An empty box writes nothing, and the dialog stays open.
    if (text.isEmpty()) return;

    if (m_callback) {
        // The value goes out in the local 8-bit encoding, with its explicit byte count, not as
        // UTF-8.
        const QByteArray typed = text.toLocal8Bit();
        m_callback(m_reference, m_fcTag, std::string(typed.constData(), static_cast<std::size_t>(typed.size())));
    }
    // The dialog closes after OK even when no callback was given.
    accept();
}
