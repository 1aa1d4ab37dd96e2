/*
 * Reads marked crossings from a CSV, pairs counting events with them one to one and sums up how
 * well the two agree. Rows go from the reader to scoreEvents, which splits them by fence and type,
 * pairs each group on its own and returns a Score. The Score's totals are added up from its fences
 * on each call, and scoreReport prints them. scoreEvents indexes arrays by a crossing's type, so
 * its rows must hold type 1 or 2, which the reader enforces.
 */
#include "hostlib/crossing_score.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace fencecount::scoring {
namespace {

// Carriage return counts as a blank because getline leaves one at the end of each line of a CRLF
// file.
std::string trimmed(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return {};
    const size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

std::vector<std::string> splitFields(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream stream(line);
    std::string field;
    while (std::getline(stream, field, ',')) fields.push_back(trimmed(field));
    // getline yields nothing after a final comma, so that empty field is added here: "1,2," gives
    // two fields from the loop and a third from this line.
    if (!line.empty() && line.back() == ',') fields.emplace_back();
    return fields;
}

// Accepts only text that is a number to its last character, so "12a" fails, and leaves value
// untouched on failure. Empty text is refused first because strtol would give 0 with nothing left
// over. errno is cleared since strtol sets it on overflow but never resets it.
bool parseLong(const std::string& text, long& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return false;
    value = parsed;
    return true;
}

// Ends are compared in order: 0,0 to 10,0 and 10,0 to 0,0 are the same segment but count as
// different.
bool sameEnds(const MarkedCrossing& a, const MarkedFence& b) {
    return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
}

}  // namespace

// Rows collect in a local vector and reach out only after the last line has passed, so a failure
// leaves the caller's vector as it was.
bool readMarkedCrossings(std::istream& in, std::vector<MarkedCrossing>& out, std::string& error) {
    static const char* const kColumns[] = {"fence", "x1", "y1", "x2", "y2", "frame", "type", "person"};
    constexpr int kColumnCount = 8;
    std::vector<MarkedCrossing> rows;
    std::string line;
    int lineNumber = 0;
    int position[kColumnCount];
    bool headerRead = false;
    size_t fieldsNeeded = 0;
    std::map<int, MarkedFence> fences;
    while (std::getline(in, line)) {
        ++lineNumber;
        if (trimmed(line).empty()) continue;
        const std::vector<std::string> fields = splitFields(line);
        if (!headerRead) {
            for (int c = 0; c < kColumnCount; ++c) {
                const auto found = std::find(fields.begin(), fields.end(), kColumns[c]);
                if (found == fields.end()) {
                    error = "line " + std::to_string(lineNumber) + ": no column '" + kColumns[c] +
                            "' (header fence,x1,y1,x2,y2,frame,type,person)";
                    return false;
                }
                position[c] = int(found - fields.begin());
                // Only the rightmost named column sets the minimum: with the eight names in fields
                // 0 to 7 and a note in field 8, a row of 8 fields is enough.
                fieldsNeeded = std::max(fieldsNeeded, size_t(position[c]) + 1);
            }
            headerRead = true;
            continue;
        }
        if (fields.size() < fieldsNeeded) {
            error = "line " + std::to_string(lineNumber) + ": " + std::to_string(fields.size()) +
                    " fields, expected " + std::to_string(fieldsNeeded);
            return false;
        }
        long values[kColumnCount];
        for (int c = 0; c < kColumnCount; ++c) {
            // The bound keeps each value within int for the casts below. Fields are reached
            // through position, so values follows the order of kColumns whatever order the file
            // uses.
            if (!parseLong(fields[position[c]], values[c]) || values[c] < -1000000000L || values[c] > 1000000000L) {
                error = "line " + std::to_string(lineNumber) + ": " + kColumns[c] + " '" + fields[position[c]] +
                        "' is not an integer";
                return false;
            }
        }
        MarkedCrossing row;
        row.fence = int(values[0]);
        row.x1 = int(values[1]);
        row.y1 = int(values[2]);
        row.x2 = int(values[3]);
        row.y2 = int(values[4]);
        row.frame = values[5];
        row.type = int(values[6]);
        row.person = int(values[7]);
        if (row.fence < 1) {
            error = "line " + std::to_string(lineNumber) + ": fence " + std::to_string(row.fence) + " (from 1 on)";
            return false;
        }
        if (row.type != 1 && row.type != 2) {
            error = "line " + std::to_string(lineNumber) + ": type " + std::to_string(row.type) + " (1 or 2)";
            return false;
        }
        const auto known = fences.find(row.fence);
        if (known == fences.end()) {
            fences[row.fence] = {row.fence, row.x1, row.y1, row.x2, row.y2};
        } else if (!sameEnds(row, known->second)) {
            error = "line " + std::to_string(lineNumber) + ": fence " + std::to_string(row.fence) +
                    " has other ends than on its earlier rows";
            return false;
        }
        rows.push_back(row);
    }
    // A header without rows is no error: it succeeds with an empty result.
    if (!headerRead) {
        error = "empty file (header fence,x1,y1,x2,y2,frame,type,person)";
        return false;
    }
    out = std::move(rows);
    return true;
}

bool readMarkedCrossingsFile(const std::string& path, std::vector<MarkedCrossing>& out, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read '" + path + "'";
        return false;
    }
    if (!readMarkedCrossings(in, out, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

std::vector<MarkedFence> fencesOf(const std::vector<MarkedCrossing>& crossings) {
    std::map<int, MarkedFence> fences;
    // emplace keeps the first entry for a number, so later rows of a fence change nothing.
    for (const MarkedCrossing& c : crossings) fences.emplace(c.fence, MarkedFence{c.fence, c.x1, c.y1, c.x2, c.y2});
    std::vector<MarkedFence> out;
    for (const auto& entry : fences) out.push_back(entry.second);
    return out;
}

int Score::marked() const {
    int total = 0;
    for (const FenceScore& f : fences) total += f.types[0].marked + f.types[1].marked;
    return total;
}

int Score::counted() const {
    int total = 0;
    for (const FenceScore& f : fences) total += f.types[0].counted + f.types[1].counted;
    return total;
}

int Score::matched() const {
    int total = 0;
    for (const FenceScore& f : fences) total += f.types[0].matched + f.types[1].matched;
    return total;
}

// Differences are taken per fence and type so that they cannot cancel: 3 too many of type 1 and 3
// too few of type 2 give 6, not 0.
int Score::countDifference() const {
    int total = 0;
    for (const FenceScore& f : fences)
        for (const TypeScore& t : f.types) total += std::abs(t.counted - t.marked);
    return total;
}

// With nothing marked there is no total to divide by, so the error is 0 when nothing was counted
// and 1 otherwise. The ratio can pass 1: 2 marked and 7 counted of one type on one fence give 2.5.
double Score::countError() const {
    const int all = marked();
    if (all == 0) return countDifference() == 0 ? 0.0 : 1.0;
    return double(countDifference()) / all;
}

// 13 marked, 12 counted and 12 matched give 24 / 25 = 0.96.
double Score::f1() const {
    const int sum = marked() + counted();
    return sum == 0 ? 1.0 : 2.0 * matched() / sum;
}

// details is added to and not cleared, so one object passed to several calls collects the results
// of them all.
Score scoreEvents(const std::vector<MarkedCrossing>& marked, const std::vector<CountEvent>& events,
                  const MatchWindow& window, const std::vector<int>& fences, MatchDetails* details) {
    auto wanted = [&fences](int fence) {
        return fences.empty() || std::find(fences.begin(), fences.end(), fence) != fences.end();
    };
    // Per fence and type: marked crossings and counted persons, by frame.
    std::map<int, std::vector<const MarkedCrossing*>> marks[2];
    std::map<int, std::vector<CountEvent>> persons[2];
    // Holds the fences that have a mark or an event. One with events alone still gets a score, all
    // of it extras.
    std::map<int, bool> seen;
    for (const MarkedCrossing& m : marked) {
        if (!wanted(m.fence)) continue;
        marks[m.type - 1][m.fence].push_back(&m);
        seen[m.fence] = true;
    }
    for (const CountEvent& e : events) {
        if (!wanted(e.fence) || (e.type != 1 && e.type != 2) || e.persons <= 0) continue;
        CountEvent one = e;
        one.persons = 1;
        // An event of 3 persons becomes three entries of one, so that each can take a crossing of
        // its own.
        for (int p = 0; p < e.persons; ++p) persons[e.type - 1][e.fence].push_back(one);
        seen[e.fence] = true;
    }
    Score score;
    for (const auto& entry : seen) {
        FenceScore fenceScore;
        fenceScore.fence = entry.first;
        for (int t = 0; t < 2; ++t) {
            std::vector<const MarkedCrossing*> m = marks[t][entry.first];
            std::vector<CountEvent> p = persons[t][entry.first];
            std::stable_sort(m.begin(), m.end(),
                             [](const MarkedCrossing* a, const MarkedCrossing* b) { return a->frame < b->frame; });
            std::stable_sort(p.begin(), p.end(),
                             [](const CountEvent& a, const CountEvent& b) { return a.frame < b.frame; });
            // Each person's window is an interval that slides forward with
            // its frame, so taking the earliest open crossing is a largest
            // one-to-one matching.
            std::vector<bool> used(m.size(), false);
            // Persons come by ascending frame, so a crossing too old for one is too old for those
            // after it, and oldest never has to go back.
            size_t oldest = 0;
            TypeScore& ts = fenceScore.types[t];
            ts.marked = int(m.size());
            ts.counted = int(p.size());
            for (const CountEvent& person : p) {
                while (oldest < m.size() && (used[oldest] || person.frame - m[oldest]->frame > window.maxDelay)) ++oldest;
                size_t k = oldest;
                while (k < m.size() && used[k]) ++k;
                // With a window of 5 to 45, crossings on frames 100 and 110 and persons on 112 and
                // 130, the first person takes 100 (delay 12) and the second 110 (delay 20). A
                // person on 102 would be an extra: delay 2 is too short, later crossings are
                // nearer still, and 100 stays open for the next person.
                if (k < m.size() && person.frame - m[k]->frame >= window.minDelay &&
                    person.frame - m[k]->frame <= window.maxDelay) {
                    used[k] = true;
                    ++ts.matched;
                    if (details != nullptr) details->delays.push_back(person.frame - m[k]->frame);
                } else if (details != nullptr) {
                    // Puts split persons back together: if 1 of 3 on a frame was matched, one
                    // extra with persons 2 results. Sorting by frame makes equal ones neighbours,
                    // so the last entry is enough to check.
                    if (!details->extra.empty() && details->extra.back().fence == person.fence &&
                        details->extra.back().frame == person.frame && details->extra.back().type == person.type)
                        ++details->extra.back().persons;
                    else
                        details->extra.push_back(person);
                }
            }
            if (details != nullptr)
                for (size_t k = 0; k < m.size(); ++k)
                    if (!used[k]) details->missed.push_back(*m[k]);
        }
        score.fences.push_back(fenceScore);
    }
    return score;
}

std::string scoreReport(const Score& score) {
    std::string text;
    char line[160];
    for (const FenceScore& f : score.fences) {
        for (int t = 0; t < 2; ++t) {
            const TypeScore& s = f.types[t];
            std::snprintf(line, sizeof line, "fence %d type %d: %d marked, %d counted, %d matched, %d missed, %d extra\n",
                          f.fence, t + 1, s.marked, s.counted, s.matched, s.misses(), s.extras());
            text += line;
        }
    }
    std::snprintf(line, sizeof line, "all: %d marked, %d counted, %d matched; count error %.1f %%, event F1 %.3f\n",
                  score.marked(), score.counted(), score.matched(), 100.0 * score.countError(), score.f1());
    return text + line;
}

}  // namespace fencecount::scoring
