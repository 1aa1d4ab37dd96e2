// Reader for INI settings files with Windows private-profile semantics.
#ifndef FENCECOUNT_PROFILE_READER_H
#define FENCECOUNT_PROFILE_READER_H

#include <string>

namespace fencecount {

// Integer value of key in section of the INI file at path. Section and key
// names match case-insensitively, blanks around names and values are
// ignored, lines starting with ';' are comments, and the first occurrence of
// the section and of the key in it wins. A missing file, section or key, or
// an empty value, gives defaultValue; otherwise the value's leading integer
// (optional sign, decimal digits, saturated to the int range; one pair of
// enclosing quotes is dropped), 0 when it has
// no leading digits.
int getPrivateProfileInt(const std::string& section, const std::string& key, int defaultValue,
                         const std::string& path);

// Where the settings are read from: $FENCECOUNT_SETTINGS when set and not
// empty, otherwise fencecount.ini in the directory of the library.
std::string settingsFilePath();

}  // namespace fencecount

#endif
