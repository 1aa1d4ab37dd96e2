// The settings file's text read into sections and keys. The library counts
// with what this reads and the host program describes the same reading, so
// both take it from here; it needs nothing but the standard library.
#ifndef FENCECOUNT_FENCE_INI_TEXT_H
#define FENCECOUNT_FENCE_INI_TEXT_H

#include <sys/stat.h>

#include <string>
#include <vector>

namespace fencecount::ini {

// Names match without regard to case, blanks around names and values are
// dropped, lines starting with ';' are comments. Lines end at LF, CR LF or
// a lone CR; a leading UTF-8 byte-order mark is skipped.
struct Entry {
    std::string key;    // as written
    std::string value;  // as written, quotes kept
    int line;           // 1-based
};

struct Section {
    std::string name;  // lower case
    int line;          // of the header; 0 for the keys before any header
    bool headed;       // false: the keys before any header, which count nowhere
    std::vector<Entry> entries;
};

// The sections in file order. The keys before the first header, if any, come
// first in a section without header.
std::vector<Section> parse(const std::string& text);

// ASCII lower case; blanks (isspace) off both ends.
std::string lowerCase(std::string text);
std::string trim(const std::string& text);

// The section a lookup reads: the first with that name. The keys before any
// header belong to none.
const Section* findSection(const std::vector<Section>& sections, const std::string& name);

// The entry a lookup reads: the first of that key in the section found.
const Entry* findEntry(const std::vector<Section>& sections, const std::string& section, const std::string& key);

// The value as an integer: one pair of enclosing quotes (" or ') dropped,
// then an optional sign and decimal digits, saturated to the int range; 0
// without digits. An empty value gives defaultValue: the key counts as not
// given.
int integerValue(const std::string& value, int defaultValue);
bool givesValue(const std::string& value);

// A settings file larger than this is taken as no file, so a mistaken path
// cannot make a call read for long.
constexpr long long kMaxFileBytes = 1 << 20;

// The text of a regular file of at most kMaxFileBytes, read without waiting
// (a FIFO is not opened for a writer); anything else reads as no file:
// false, empty text. info, when given, receives the file's status.
bool readSmallRegularFile(const std::string& path, std::string& text, struct stat* info = nullptr);

}  // namespace fencecount::ini

#endif
