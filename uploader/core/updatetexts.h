// The uploader's texts by their number k in resources/lang/uploader.lang, and the
// one place that loads that table in the language the suite was set to.
#pragma once

#include <QString>

namespace zt::uploader {

enum Text : int {
    kTextSelectedFile = 1, // "Selected Update file :"; missing: German is used
    kTextState = 2,        // "State :"
    kTextLoadTip = 3,      // tooltip of Command3
    kTextStartTip = 4,     // tooltip of Command4
    kTextSelectTitle = 5,  // title of the file dialog
    kTextNoFile = 6,
    kTextProcessing = 7,
    kTextLooking = 8,
    kTextNoDevice = 9,
    kTextPreparing = 10,
    kTextUpdating = 11,
    kTextTimeout = 12,
    kTextSuccess = 13,
    kTextFailed = 14, // the device rejected the update
    kTextTryAgain = 15,
    kTextFinished = 16,
    kTextAborted = 17, // the transfer broke off
    kTextShutDown = 18,
    kTextServerNotRunning = 19,
    kTextInvalidFile = 20,
    // A file that cannot be read or is too large, a running server that may hold
    // the port, and a device lost during the transfer.
    kTextUnreadable = 21,      // "%1" is the path
    kTextTooLarge = 22,        // "%1" is the path
    kTextServerHoldsPort = 23, // the server holds the serial port: stop it, then OK
    kTextPortLost = 24,
};

// The fixed caption of the window and of its message boxes.
inline constexpr char kWindowTitle[] = "ZT-USB Uploader";
// What About shows: the program's version date.
inline constexpr char kAboutText[] = "Version Date 19:56 12.11.2004";

// Loads the string table into zt::lang() and picks the language from "Lang"
// (read once, without waiting for the server to have written it).
void loadUpdaterLanguage();

} // namespace zt::uploader
