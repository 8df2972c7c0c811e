// The small modeless dialog in which the user types a new value for one data attribute.
#pragma once

#include <functional>
#include <string>

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

// Reference, tag and value text, in this order.
using WriteCallback = std::function<void(std::string, std::string, std::string)>;

class CWriteValueDlg : public QDialog {
    Q_OBJECT

public:
    CWriteValueDlg(QWidget* parent, std::string reference, std::string tag, WriteCallback callback);
    ~CWriteValueDlg() override;

    // Builds the controls of the template IDD_WRITE_VALUE, still hidden, and initialises them.
    bool Create();

    const std::string& reference() const { return m_reference; }
    const std::string& fcTag() const { return m_fcTag; }

public slots:
    void OnBnClickedOk();

protected:
    bool OnInitDialog();

private:
    std::string m_reference;
    std::string m_fcTag;
    WriteCallback m_callback;

    QPushButton* m_ok = nullptr;
    QLabel* m_label = nullptr;
    QLineEdit* m_newValue = nullptr;
};
