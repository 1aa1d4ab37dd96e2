// Small text helpers shared by the host's readers of INI-like files: the
// settings file's own rules, so that every file the host reads trims and
// folds names alike.
#ifndef FENCECOUNT_HOSTLIB_TEXT_H
#define FENCECOUNT_HOSTLIB_TEXT_H

#include <string>
#include <utility>

#include "fence/ini_text.h"

namespace fencecount::hostlib {

// Blanks off both ends.
inline std::string trimBlanks(const std::string& text) { return ini::trim(text); }

// ASCII lower case.
inline std::string lowerCase(std::string text) { return ini::lowerCase(std::move(text)); }

}  // namespace fencecount::hostlib

#endif
