// The server's small windows: language selection at the first start, own IP
// address and the start-up picture. Its About window is the suite's AboutForm.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QWidget>

class QComboBox;

namespace zt::server {

// Shown at the very first start; stores "Lang" when OK is pressed.
class LangSelect : public QDialog
{
    Q_OBJECT
public:
    explicit LangSelect(QWidget *parent = nullptr);
    // The setting for a list text, or "" for a text that is not in the list.
    static QString langValueFor(const QString &shownText);
    // Closing the window (close button, Esc) takes the language shown, as OK does:
    // without a stored language every client would wait for ever.
    void reject() override;

private:
    void onOk();
    QComboBox *m_combo;
};

class IPForm : public QDialog
{
    Q_OBJECT
public:
    explicit IPForm(QWidget *parent = nullptr);
    static QString ownAddress();
};

class Startform : public QLabel
{
    Q_OBJECT
public:
    Startform();
};

} // namespace zt::server
