// `AboutForm`: the editor's name and version, without a title bar; a click on
// the close label ends it.
#pragma once

#include <QFrame>

class QLabel;

namespace zt::dekodo {

class AboutForm : public QFrame
{
    Q_OBJECT
public:
    explicit AboutForm(QWidget *parent = nullptr);

    // The main window fills it right after showing the window.
    void setVersion(const QString &version);

private:
    QLabel *m_version; // Label3
};

} // namespace zt::dekodo
