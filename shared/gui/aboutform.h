// `AboutForm`: a program's name and version under a drawn locomotive, in a window
// without a title bar; a click on the close label ends it. The server, the editor
// and the throttle show this one window, each with its own name and close text.
#pragma once

#include <QFrame>

class QLabel;

namespace zt {

// The version text every program's About window shows.
inline constexpr char kAboutVersion[] = "080604";

class AboutForm : public QFrame
{
    Q_OBJECT
public:
    explicit AboutForm(QWidget *parent = nullptr);

    // The program's name (`Label2`) and the close label's text (`Label1`).
    void setTexts(const QString &programName, const QString &closeText);
    // The version label (`Label3`).
    void setVersion(const QString &version);

    // The About window of `owner`'s menu item: made on first use and kept as the
    // owner's child, shown modeless in front with the texts given, the version
    // set right after showing. A window already open is brought to the front
    // with the texts of the current language.
    static AboutForm *open(QWidget *owner, const QString &programName, const QString &version,
                           const QString &closeText);

private:
    QLabel *m_name;    // Label2
    QLabel *m_version; // Label3
    QLabel *m_close;   // Label1
};

} // namespace zt
