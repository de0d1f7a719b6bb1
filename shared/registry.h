// The suite's settings: named text values under key paths, all in one INI file.
//
// Key paths are written as registry key paths
// ("SOFTWARE\Vemo Vavodavuvi\ZT-Server\Settings"); they and the value names
// compare case-insensitively and a trailing backslash does not change the key,
// so the server's and the clients' spellings meet in the same group.
#pragma once

#include <QString>

namespace zt {

inline constexpr char kSuiteKey[] = "SOFTWARE\\Vemo Vavodavuvi\\";
inline constexpr char kServerSettingsKey[] = "SOFTWARE\\Vemo Vavodavuvi\\ZT-Server\\Settings";
inline constexpr char kEditorSettingsKey[] = "SOFTWARE\\TOLA\\Dekodo\\Settings";
inline constexpr char kUpdaterSettingsKey[] = "SOFTWARE\\TOLA\\Updater\\Settings";

enum RegType { RegSz = 1, RegDword = 4 };

// The file that holds every setting: $ZT_SETTINGS, else a per-user file in the
// standard configuration location.
QString settingsFilePath();

// The stored value, or defaultText when the file, the key or the value is missing
// or unreadable.
QString ReadRegValue(const QString &keyPath, const QString &valueName, const QString &defaultText);

// Stores the value as text (type RegSz or RegDword; anything else writes nothing).
// Returns 0 on success, a non-zero status otherwise; a failed write changes nothing.
int WriteRegValue(const QString &keyPath, const QString &valueName, const QString &value,
                  int type = RegSz);

} // namespace zt
