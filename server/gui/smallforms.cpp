/*
 * Provides the server's three small windows. LangSelect stores the chosen language as the "Lang"
 * setting, both on OK and when the dialog is closed any other way. IPForm shows the first
 * non-loopback IPv4 address of this machine. Startform draws the start-up picture into a pixmap
 * and shows it as a frameless label.
 */
#include "server/gui/smallforms.h"

#include "shared/gui/pictures.h"
#include "shared/langtable.h"
#include "shared/registry.h"
#include "shared/serverendpoint.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace zt::server {

namespace {

// A name's position in this list gives its setting: position 4 ("Italiano") maps to "400".
// langValueFor depends on this order.
const QStringList kLanguageNames = {QStringLiteral("Deutsch"),  QStringLiteral("English"),
                                    QStringLiteral("Francais"), QStringLiteral("Nederlands"),
                                    QStringLiteral("Italiano"), QStringLiteral("Español")};

} // namespace

LangSelect::LangSelect(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("LangSelect"));
    setWindowTitle(QStringLiteral("ZT-USB Server"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Bitte Sprache wählen :"), this));
    layout->addWidget(new QLabel(QStringLiteral("Please select language :"), this));
    m_combo = new QComboBox(this);
    m_combo->setObjectName(QStringLiteral("Combo1"));
    m_combo->addItems(kLanguageNames);
    m_combo->setCurrentText(QStringLiteral("Deutsch"));
    layout->addWidget(m_combo);
    auto *ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("Command1"));
    ok->setDefault(true);
    layout->addWidget(ok);
    connect(ok, &QPushButton::clicked, this, &LangSelect::onOk);
    setFixedWidth(260);
    // The whole suite waits for this answer: it stays above every other window
    // (a client's waiting note included), at the centre of the screen, where
    // that note leaves room for it.
    setWindowFlag(Qt::WindowStaysOnTopHint);
    // The dialog is laid out before centring so that width() and height() are its real size; the
    // top-left corner is placed at the screen's centre minus half of each.
    adjustSize();
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

QString LangSelect::langValueFor(const QString &shownText)
{
    // indexOf matches the exact text: "Francais" gives 2, so "200", while an unlisted text gives
    // -1, so an empty string.
    const qsizetype index = kLanguageNames.indexOf(shownText);
    return index < 0 ? QString() : QString::number(index * 100);
}

void LangSelect::onOk()
{
    const QString value = langValueFor(m_combo->currentText());
    // An unknown text stores nothing, but the dialog still accepts and closes.
    if (!value.isEmpty())
        WriteRegValue(QLatin1String(kServerSettingsKey), QStringLiteral("Lang"), value);
    accept();
}

void LangSelect::reject()
{
    // Routes every way of closing the dialog through onOk, so a language is stored as on OK.
    onOk();
}

QString IPForm::ownAddress()
{
    // The address other machines reach this one under: the first IPv4 address
    // that is not the loopback.
    for (const QHostAddress &address : QNetworkInterface::allAddresses())
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            return address.toString();
    // Returned when there is no non-loopback IPv4 address, for example on a machine without a
    // network.
    return QStringLiteral("127.0.0.1");
}

IPForm::IPForm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("IPForm"));
    setWindowTitle(QLatin1String(kServerTitle));
    auto *layout = new QVBoxLayout(this);
    auto *label = new QLabel(text(35) + QStringLiteral(" : ") + ownAddress(), this);
    label->setObjectName(QStringLiteral("Label1"));
    layout->addWidget(label);
    auto *close = new QPushButton(text(34), this);
    close->setObjectName(QStringLiteral("Command1"));
    layout->addWidget(close);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
}

Startform::Startform() : QLabel(nullptr, Qt::SplashScreen | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("Startform"));
    // The label takes its fixed size from the finished 360×180 pixmap, with the text drawn over
    // the painted track.
    QPixmap picture(360, 180);
    picture.fill(kPictureGreen);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    paintTrack(p, 360, 134, 22, 22);
    p.setPen(Qt::white);
    QFont font = p.font();
    font.setPixelSize(34);
    font.setBold(true);
    p.setFont(font);
    p.drawText(QRect(0, 24, 360, 50), Qt::AlignCenter, QStringLiteral("ZT-USB Server"));
    font.setPixelSize(14);
    font.setBold(false);
    p.setFont(font);
    p.drawText(QRect(0, 76, 360, 30), Qt::AlignCenter, QStringLiteral("Vemo"));
    p.end();
    setPixmap(picture);
    setFixedSize(picture.size());
}

} // namespace zt::server
